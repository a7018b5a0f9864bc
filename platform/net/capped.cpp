#include "platform/net/capped.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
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

// Connections open at once in all the program's listeners: with the one or
// two tasks and the few descriptors each costs, it bounds what floods on
// every port together can take (under 400 threads and 600 descriptors).
constexpr std::size_t kListenersPool = 192;
// Connections ended to make room whose tasks have not closed them yet, at
// most, before accepting waits for them: on a busy machine a flood would
// otherwise start tasks faster than the ended ones finish.
constexpr std::size_t kMaxEnding = 16;

}  // namespace

// Every place of a pool's listeners, oldest first.
struct ConnectionPool::State {
  explicit State(std::size_t t) : total(t) {}

  struct Place {
    std::uint64_t owner;  // its admission
    IP peer;
    bool kept = false;
    bool spared = false;       // never ended for a newer one while set
    bool ending = false;       // ended for a newer one, not closed yet; counts in no cap
    std::weak_ptr<Conn> conn;  // ended when the place is taken from it
  };

  // A place for a connection of owner from peer under caps; nullopt when
  // there is no room. A connection that had to make room is in victim, to
  // be closed once the lock is let go.
  std::optional<std::uint64_t> Take(std::uint64_t owner, const Caps& caps, const IP& peer,
                                    const std::shared_ptr<Conn>& conn, std::shared_ptr<Conn>& victim) {
    std::lock_guard lk(mu);
    // A peer at its own cap only churns its own places: refused, at no
    // cost. Otherwise the narrower scope at its cap gives up a place, which
    // makes room in the pool too, where the victim counts as well.
    if (count(owner, &peer) >= caps.per_peer || caps.total == 0 || total == 0) return std::nullopt;
    enum class Scope { kOwner, kPool };
    std::optional<Scope> full;
    if (count(owner, nullptr) >= caps.total) {
      full = Scope::kOwner;
    } else if (places.size() - ending >= total) {
      full = Scope::kPool;
    }
    if (full) {
      const auto in = [&](const Place& p) { return *full == Scope::kPool || p.owner == owner; };
      auto it = Victim(in);
      if (it == places.end()) return std::nullopt;
      victim = it->second.conn.lock();
      Uncount(it->second);
      it->second.ending = true;
      ++ending;
    }
    const std::uint64_t id = next++;
    places.emplace(id, Place{.owner = owner, .peer = peer, .kept = false, .conn = conn});
    ++owners[owner];
    ++peers[{owner, peer}];
    return id;
  }

  void Give(std::uint64_t id) {
    std::lock_guard lk(mu);
    auto it = places.find(id);
    if (it == places.end()) return;
    if (it->second.ending) {
      --ending;
      ended.notify_all();
    } else {
      Uncount(it->second);
    }
    places.erase(it);
  }

  // Whether fewer than kMaxEnding connections ended for newer ones are
  // still to be closed.
  bool Room() const { return ending.load(std::memory_order_relaxed) < kMaxEnding; }

  // Waits until fewer than kMaxEnding connections ended for newer ones are
  // still to be closed, or ctx ends.
  void WaitRoom(const Context& ctx) {
    if (Room()) return;
    // Hooked without the lock: an ended ctx runs the hook at once.
    const std::uint64_t hook = ctx.OnDone([this] {
      std::lock_guard lk(mu);
      ended.notify_all();
    });
    {
      std::unique_lock lk(mu);
      ended.wait(lk, [&] { return ending < kMaxEnding || ctx.Done(); });
    }
    ctx.StopCallback(hook);
  }

  // Marks the place kept, or with leave gives it back; one already ending
  // for a newer connection stays as it is, its connection being ended.
  void Keep(std::uint64_t id, bool leave) {
    std::lock_guard lk(mu);
    auto it = places.find(id);
    if (it == places.end() || it->second.ending) return;
    if (!leave) {
      it->second.kept = true;
      return;
    }
    Uncount(it->second);
    places.erase(it);
  }

  void Spare(std::uint64_t id, bool on) {
    std::lock_guard lk(mu);
    if (auto it = places.find(id); it != places.end()) it->second.spared = on;
  }

 private:
  using Places = std::map<std::uint64_t, Place>;

  // Places of owner (from peer, when given); under mu.
  std::size_t count(std::uint64_t owner, const IP* peer) const {
    if (peer == nullptr) {
      auto it = owners.find(owner);
      return it == owners.end() ? 0 : it->second;
    }
    auto it = peers.find({owner, *peer});
    return it == peers.end() ? 0 : it->second;
  }

  // Of the places in scope neither kept nor spared, the oldest of the peer that holds the
  // most of them (of two such peers, the one whose oldest is older); end()
  // when every one is kept. Under mu.
  template <typename In>
  Places::iterator Victim(const In& in) {
    struct Seen {
      std::size_t n = 0;
      Places::iterator oldest;
    };
    std::map<IP, Seen> by_peer;
    for (auto it = places.begin(); it != places.end(); ++it) {
      if (it->second.kept || it->second.spared || it->second.ending || !in(it->second)) continue;
      auto [s, added] = by_peer.try_emplace(it->second.peer);
      if (added) s->second.oldest = it;
      ++s->second.n;
    }
    Places::iterator best = places.end();
    std::size_t most = 0;
    for (const auto& [peer, s] : by_peer) {
      if (s.n > most || (s.n == most && s.oldest->first < best->first)) {
        most = s.n;
        best = s.oldest;
      }
    }
    return best;
  }

  // Takes a place out of its owner's and its peer's counts.
  void Uncount(const Place& p) {
    if (auto o = owners.find(p.owner); o != owners.end() && --o->second == 0) owners.erase(o);
    if (auto q = peers.find({p.owner, p.peer}); q != peers.end() && --q->second == 0) peers.erase(q);
  }

  // Fixed after construction.
  const std::size_t total;

  std::mutex mu;
  std::condition_variable ended;  // a place ending was given back, or a waiter's ctx ended
  // Places ending; written under mu, read without it by the look before
  // each accept, which every listener of the pool takes.
  std::atomic<std::size_t> ending{0};
  // Guarded by mu.
  Places places;  // by the order they were taken
  std::map<std::uint64_t, std::size_t> owners;
  std::map<std::pair<std::uint64_t, IP>, std::size_t> peers;
  std::uint64_t next = 0;
};

ConnectionPool::ConnectionPool(std::size_t total) : s_(std::make_shared<State>(total)) {}

std::shared_ptr<ConnectionPool> ListenersPool() {
  static const std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>(kListenersPool);
  return pool;
}

namespace {

// A connection holding a place; the first Close, or the destructor, gives it
// back.
class PlacedConn final : public Conn {
 public:
  PlacedConn(std::shared_ptr<Conn> inner, std::shared_ptr<ConnectionPool::State> places, std::uint64_t id,
             bool keptLeave)
      : inner_(std::move(inner)), places_(std::move(places)), id_(id), keptLeave_(keptLeave) {}
  ~PlacedConn() override { release(); }

  Result<std::size_t> Read(const Context& ctx, std::span<std::uint8_t> buf) override { return inner_->Read(ctx, buf); }
  Result<std::size_t> Write(const Context& ctx, std::span<const std::uint8_t> data) override {
    return inner_->Write(ctx, data);
  }
  // The place first, so a peer that connects again as soon as it sees the
  // end finds it free.
  Result<void> Close() override {
    release();
    return inner_->Close();
  }
  Addr LocalAddr() const override { return inner_->LocalAddr(); }
  Addr RemoteAddr() const override { return inner_->RemoteAddr(); }
  bool IsTLS() const override { return inner_->IsTLS(); }
  Result<void> CloseWrite() override { return inner_->CloseWrite(); }
  Result<void> Shutdown() override { return inner_->Shutdown(); }
  int PollFd() const override { return inner_->PollFd(); }
  void Keep() override {
    places_->Keep(id_, keptLeave_);
    inner_->Keep();
  }
  void Spare(bool on) override {
    places_->Spare(id_, on);
    inner_->Spare(on);
  }

 private:
  void release() {
    // Not std::call_once, whose every first call ends in a futex wake-up
    // (glibc's), a system call per connection for nothing.
    if (!released_.exchange(true, std::memory_order_acq_rel)) places_->Give(id_);
  }

  // Fixed after construction. Shared with the pool, which ends it when its
  // place is taken for a newer connection.
  const std::shared_ptr<Conn> inner_;
  const std::shared_ptr<ConnectionPool::State> places_;
  const std::uint64_t id_;
  const bool keptLeave_;
  std::atomic<bool> released_{false};
};

std::uint64_t newOwner() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

Admission::Admission(Caps caps)
    : caps_(std::move(caps)),
      places_(caps_.pool ? caps_.pool->s_
                         : std::make_shared<ConnectionPool::State>(std::numeric_limits<std::size_t>::max())),
      owner_(newOwner()) {}

void Admission::WaitRoom(const Context& ctx) { places_->WaitRoom(ctx); }

bool Admission::Room() const { return places_->Room(); }

std::unique_ptr<Conn> Admission::Admit(std::unique_ptr<Conn> c) {
  std::shared_ptr<Conn> inner(std::move(c));
  std::shared_ptr<Conn> victim;
  const auto id = places_->Take(owner_, caps_, PeerGroup(inner->RemoteAddr().ip, caps_.v6_prefix), inner, victim);
  // Ended both ways, not closed: its task sees the end wherever it reads or
  // writes (a poller too, which a closed descriptor would leave waiting),
  // and closes it.
  if (victim) (void)victim->Shutdown();
  if (!id) {
    (void)inner->Close();
    return nullptr;
  }
  return std::make_unique<PlacedConn>(std::move(inner), places_, *id, caps_.kept_leave);
}

namespace {

class CappedListener final : public Listener {
 public:
  CappedListener(std::unique_ptr<Listener> inner, Caps caps) : inner_(std::move(inner)), admission_(std::move(caps)) {}

  Result<std::unique_ptr<Conn>> Accept(const Context& ctx) override {
    for (;;) {
      admission_.WaitRoom(ctx);
      auto c = inner_->Accept(ctx);
      if (!c) return c;
      if (auto placed = admission_.Admit(std::move(*c))) return placed;
    }
  }

  Result<void> Close() override { return inner_->Close(); }
  net::Addr Addr() const override { return inner_->Addr(); }

 private:
  // Fixed after construction.
  const std::unique_ptr<Listener> inner_;
  Admission admission_;
};

}  // namespace

std::unique_ptr<Listener> CapConnections(std::unique_ptr<Listener> inner, Caps caps) {
  return std::make_unique<CappedListener>(std::move(inner), std::move(caps));
}

}  // namespace platform::net
