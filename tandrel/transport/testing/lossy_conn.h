#pragma once
// LossyConn wraps a PacketConn and lets a test decide the fate of every
// datagram written through it: pass, drop, duplicate, hold back (to be sent
// after later ones, which reorders them), or fail the write. It also keeps a
// copy of every datagram the node asked to write.
//
// Thread-safety: every method may be called from any task.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/udp.h"

namespace tandrel::transport::testing {

class LossyConn final : public platform::net::PacketConn {
 public:
  // kFail: the write gives an error ("lossy: write refused") and sends nothing.
  enum class Fate { kPass, kDrop, kDuplicate, kHold, kFail };
  using Filter = std::function<Fate(std::span<const std::uint8_t>)>;

  explicit LossyConn(std::unique_ptr<platform::net::PacketConn> inner) : inner_(std::move(inner)) {}

  void SetFilter(Filter f);
  // Sends the held datagrams, oldest first.
  void Release();
  // Every datagram written so far, whatever its fate.
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> Written() const;
  [[nodiscard]] std::size_t WrittenCount() const;
  // Datagrams handed on to the socket (a duplicate counts twice, a held one
  // once released).
  [[nodiscard]] std::size_t PassedCount() const;

  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context& ctx, std::span<std::uint8_t> buf,
                                                     platform::net::Deadline deadline) override;
  platform::Result<void> WriteTo(const platform::Context& ctx, std::span<const std::uint8_t> data,
                                 const platform::net::Addr& to, platform::net::Deadline deadline) override;
  platform::Result<void> Close() override { return inner_->Close(); }
  platform::net::Addr LocalAddr() const override { return inner_->LocalAddr(); }

 private:
  void countPassed(std::size_t n);

  const std::unique_ptr<platform::net::PacketConn> inner_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  Filter filter_;
  std::vector<std::vector<std::uint8_t>> written_;
  std::vector<std::pair<std::vector<std::uint8_t>, platform::net::Addr>> held_;
  std::size_t passed_ = 0;
};

}  // namespace tandrel::transport::testing
