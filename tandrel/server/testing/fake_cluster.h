#pragma once
// FakeCluster is a cluster for tests of the interaction-model server: its
// description is given whole; unsigned and list attributes hold plain
// numbers that writes change; reads, writes and invokes can be replaced per
// test; every call is counted.
//
// Thread-safety: every method may be called from any task.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "tandrel/dm/cluster.h"

namespace tandrel::server::testing {

class FakeCluster final : public dm::Cluster, public dm::Binder {
 public:
  using ReadFn = std::function<platform::Result<void>(const dm::Ctx&, tlv::Writer&, tlv::Tag)>;
  using WriteFn = std::function<platform::Result<void>(const dm::Ctx&, std::uint32_t, const dm::WriteValue&)>;
  using InvokeFn = std::function<platform::Result<dm::Response>(const dm::Ctx&, std::uint32_t, const tlv::Node&)>;

  explicit FakeCluster(dm::Info info) : info_(std::move(info)) {}

  [[nodiscard]] const dm::Info& Info() const override { return info_; }
  void Bind(dm::Notifier n) override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;

  // Stores a value and reports the attribute changed.
  void SetUint(std::uint32_t attribute, std::uint64_t v);
  void SetList(std::uint32_t attribute, std::vector<std::uint64_t> v);
  [[nodiscard]] std::uint64_t Uint(std::uint32_t attribute) const;
  [[nodiscard]] std::vector<std::uint64_t> List(std::uint32_t attribute) const;
  // Logs an event whose fields are {0: value}, or none when value is unset.
  std::uint64_t Emit(std::uint32_t event, std::uint8_t priority, std::uint8_t fabric_index,
                     std::optional<std::uint64_t> value);
  [[nodiscard]] dm::Notifier Notifier() const;

  // Replace the default behaviour; set before traffic.
  std::map<std::uint32_t, ReadFn> reads;
  WriteFn write;
  InvokeFn invoke;

  std::atomic<int> readCalls{0}, writeCalls{0}, invokeCalls{0};

 private:
  const dm::Info info_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  dm::Notifier n_;
  std::map<std::uint32_t, std::uint64_t> uints_;
  std::map<std::uint32_t, std::vector<std::uint64_t>> lists_;
};

}  // namespace tandrel::server::testing
