#include "platform/net/capped.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace platform::net {

IP PeerGroup(const IP& ip, int v6_prefix) {
  const IP v = ip.Unmap();
  if (!v.Is6()) return v;
  auto b = v.As16();
  const int keep = std::clamp(v6_prefix, 0, 128);
  for (int i = 0; i < 16; ++i) {
    const int bits = std::clamp(keep - 8 * i, 0, 8);
    b[static_cast<std::size_t>(i)] &= static_cast<std::uint8_t>(0xff00u >> bits);
  }
  return IP::V6(b);
}

namespace {

// The places taken, shared by the listener and the connections it handed
// out, which may outlive it.
class Places {
 public:
  explicit Places(Caps caps) : caps_(caps) {}

  // Takes a place for a connection from peer; false when either cap is
  // reached.
  bool Take(const IP& peer) {
    std::lock_guard lk(mu_);
    auto [it, added] = per_peer_.try_emplace(peer, 0);
    if (total_ >= caps_.total || it->second >= caps_.per_peer) {
      if (added) per_peer_.erase(it);
      return false;
    }
    ++it->second;
    ++total_;
    return true;
  }

  void Give(const IP& peer) {
    std::lock_guard lk(mu_);
    auto it = per_peer_.find(peer);
    if (it == per_peer_.end()) return;
    if (--it->second == 0) per_peer_.erase(it);
    --total_;
  }

 private:
  // Fixed after construction.
  const Caps caps_;

  std::mutex mu_;
  // Guarded by mu_.
  std::size_t total_ = 0;
  std::map<IP, std::size_t> per_peer_;  // only peers with a place
};

// A connection holding a place; the first Close, or the destructor, gives it
// back.
class PlacedConn final : public Conn {
 public:
  PlacedConn(std::unique_ptr<Conn> inner, std::shared_ptr<Places> places, IP peer)
      : inner_(std::move(inner)), places_(std::move(places)), peer_(std::move(peer)) {}
  ~PlacedConn() override { release(); }

  Result<std::size_t> Read(const Context& ctx, std::span<std::uint8_t> buf) override { return inner_->Read(ctx, buf); }
  Result<std::size_t> Write(const Context& ctx, std::span<const std::uint8_t> data) override {
    return inner_->Write(ctx, data);
  }
  Result<void> Close() override {
    auto r = inner_->Close();
    release();
    return r;
  }
  Addr LocalAddr() const override { return inner_->LocalAddr(); }
  Addr RemoteAddr() const override { return inner_->RemoteAddr(); }
  bool IsTLS() const override { return inner_->IsTLS(); }
  Result<void> CloseWrite() override { return inner_->CloseWrite(); }
  int PollFd() const override { return inner_->PollFd(); }

 private:
  void release() {
    std::call_once(released_, [this] { places_->Give(peer_); });
  }

  // Fixed after construction.
  const std::unique_ptr<Conn> inner_;
  const std::shared_ptr<Places> places_;
  const IP peer_;
  std::once_flag released_;
};

class CappedListener final : public Listener {
 public:
  CappedListener(std::unique_ptr<Listener> inner, Caps caps)
      : inner_(std::move(inner)), v6_prefix_(caps.v6_prefix), places_(std::make_shared<Places>(caps)) {}

  Result<std::unique_ptr<Conn>> Accept(const Context& ctx) override {
    for (;;) {
      auto c = inner_->Accept(ctx);
      if (!c) return c;
      IP peer = PeerGroup((*c)->RemoteAddr().ip, v6_prefix_);
      if (!places_->Take(peer)) {
        (void)(*c)->Close();
        continue;
      }
      return std::unique_ptr<Conn>(new PlacedConn(std::move(*c), places_, std::move(peer)));
    }
  }

  Result<void> Close() override { return inner_->Close(); }
  net::Addr Addr() const override { return inner_->Addr(); }

 private:
  // Fixed after construction.
  const std::unique_ptr<Listener> inner_;
  const int v6_prefix_;
  const std::shared_ptr<Places> places_;
};

}  // namespace

std::unique_ptr<Listener> CapConnections(std::unique_ptr<Listener> inner, Caps caps) {
  return std::make_unique<CappedListener>(std::move(inner), caps);
}

}  // namespace platform::net
