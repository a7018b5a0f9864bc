#include "internal/mailin/server.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/net/capped.h"
#include "platform/net/socket.h"
#include "platform/task_group.h"

namespace brivanta::mailin {

namespace {

constexpr std::size_t kMaxSessions = 32;
// Half the room, so one busy or hostile host leaves the rest for the others.
constexpr std::size_t kMaxSessionsPerPeer = 16;
// Accept errors in a row that are waited out before Serve gives up.
constexpr int kAcceptRetries = 20;
constexpr auto kAcceptPause = std::chrono::milliseconds(500);
constexpr std::int64_t kDefaultMaxSize = 4 << 20;
constexpr auto kDefaultTimeout = std::chrono::seconds(60);

}  // namespace

Server::Server() {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  closed_ = ctx;
  close_ = cancel;
}

Server::~Server() { Close(); }

std::int64_t Server::sizeLimit() const { return MaxSize > 0 ? MaxSize : kDefaultMaxSize; }

platform::Clock::Duration Server::timeout() const {
  return Timeout > platform::Clock::Duration::zero() ? Timeout : platform::Clock::Duration(kDefaultTimeout);
}

platform::Clock& Server::clock() const { return Clock != nullptr ? *Clock : platform::SystemClock(); }

void Server::logf(std::string_view line) const {
  if (Logf) Logf(line);
}

bool Server::enter() {
  std::lock_guard lk(mu_);
  if (closed_.Done()) return false;
  ++running_;
  return true;
}

void Server::leave() {
  std::lock_guard lk(mu_);
  if (--running_ == 0) idle_.notify_all();
}

void Server::Close() {
  close_();
  std::unique_lock lk(mu_);
  idle_.wait(lk, [this] { return running_ == 0; });
}

void Server::ServeConn(std::unique_ptr<platform::net::Conn> c) {
  if (!c) return;
  if (enter()) {
    runSession(closed_, *c);
    leave();
  }
  (void)c->Close();
}

platform::Result<void> Server::Serve(const platform::Context& ctx, platform::net::Listener& ln) {
  if (!enter()) {
    (void)ln.Close();
    return {};
  }
  // Destroyed in the reverse order: the sessions are waited for first, then
  // Close is told this call is over.
  struct Left {
    Server* s;
    ~Left() { s->leave(); }
  } left{this};
  auto [serving, stop] = platform::WithCancel(ctx);
  struct Unhook {
    const platform::Context& closed;
    std::uint64_t id;
    platform::CancelFunc stop;
    ~Unhook() {
      closed.StopCallback(id);
      stop();
    }
  } unhook{closed_, closed_.OnDone(stop), stop};
  // The sessions at once, in all and per peer; at the total a new one takes
  // the place of the oldest not signed in.
  platform::net::Admission slots({.total = kMaxSessions, .per_peer = kMaxSessionsPerPeer, .pool = Pool});
  platform::TaskGroup sessions;

  platform::Result<void> why;
  int errors = 0;
  for (;;) {
    slots.WaitRoom(serving);
    auto c = ln.Accept(serving);
    if (!c) {
      if (serving.Done()) break;
      if (platform::Is(c.error(), platform::net::ErrTimeout)) continue;
      if (platform::Is(c.error(), platform::net::ErrListenerClosed) || ++errors > kAcceptRetries) {
        why = platform::Fail(c.error());
        break;
      }
      if (!clock().Sleep(serving, kAcceptPause)) break;
      continue;
    }
    errors = 0;
    // Past the caps, with every session in the way signed in, a connection
    // costs no task and hears no greeting.
    std::shared_ptr<platform::net::Conn> held = slots.Admit(std::move(*c));
    if (!held) continue;
    // Its Close frees the place before the peer sees the connection close,
    // so a peer that reconnects at once finds it.
    const bool started = sessions.Go("mailin session", [this, serving, held] {
      runSession(serving, *held);
      (void)held->Close();
    });
    if (!started) (void)held->Close();
  }
  (void)ln.Close();
  return why;
}

}  // namespace brivanta::mailin
