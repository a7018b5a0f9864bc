#include "platform/net/socket.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace platform::net {

const Error ErrClosed = Error::Sentinel("use of closed network connection");
const Error ErrTimeout = Error::Sentinel("i/o timeout");

Error SocketError(std::string_view what, int err) {
  return Errorf("{}: {}", what, std::strerror(err));
}

Result<SockAddr> ToSockAddr(const Addr& a, int family) {
  SockAddr out;
  if (!a.ip.IsValid()) return Fail(Errorf("address {}: no IP", a.String()));
  if (family == AF_INET) {
    const IP ip = a.ip.Unmap();
    if (!ip.Is4()) return Fail(Errorf("address {}: not IPv4", a.String()));
    auto* sin = reinterpret_cast<sockaddr_in*>(&out.ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(a.port);
    std::memcpy(&sin->sin_addr, ip.Bytes().data(), 4);
    out.len = sizeof(sockaddr_in);
    return out;
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.ss);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(a.port);
  const auto b = a.ip.As16();
  std::memcpy(&sin6->sin6_addr, b.data(), 16);
  if (const std::string& zone = a.ip.Zone(); !zone.empty()) {
    // A NUL would end the interface's name early.
    unsigned index = zone.find('\0') == std::string::npos ? ::if_nametoindex(zone.c_str()) : 0;
    if (index == 0) {
      auto [end, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
      if (ec != std::errc() || end != zone.data() + zone.size()) {
        return Fail(Errorf("address {}: no interface {}", a.String(), zone));
      }
    }
    sin6->sin6_scope_id = index;
  }
  out.len = sizeof(sockaddr_in6);
  return out;
}

Addr FromSockAddr(const sockaddr* sa, socklen_t len) {
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
    return Addr{IP::V4(p[0], p[1], p[2], p[3]), ntohs(sin->sin_port)};
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::array<std::uint8_t, 16> b;
    std::memcpy(b.data(), &sin6->sin6_addr, 16);
    IP ip = IP::V6(b).Unmap();
    if (ip.Is6() && sin6->sin6_scope_id != 0) {
      if (auto name = InterfaceNames::System().Name(sin6->sin6_scope_id)) {
        ip = ip.WithZone(*name);
      } else {
        ip = ip.WithZone(std::to_string(sin6->sin6_scope_id));
      }
    }
    return Addr{ip, ntohs(sin6->sin6_port)};
  }
  return Addr{};
}

InterfaceNames::InterfaceNames(Lookup lookup, Clock& clock, Clock::Duration keep)
    : lookup_(std::move(lookup)), clock_(clock), keep_(keep) {}

std::optional<std::string> InterfaceNames::Name(unsigned index) {
  const Clock::Time now = clock_.Now();
  {
    std::lock_guard lk(mu_);
    if (auto it = names_.find(index); it != names_.end() && now - it->second.at < keep_) return it->second.name;
  }
  // Looked up outside the lock: two tasks meeting a new index may both ask.
  std::optional<std::string> name = lookup_(index);
  std::lock_guard lk(mu_);
  if (!name) {
    names_.erase(index);
    return name;
  }
  if (names_.size() >= kMaxKept && !names_.contains(index)) {
    auto oldest = names_.begin();
    for (auto it = names_.begin(); it != names_.end(); ++it) {
      if (it->second.at < oldest->second.at) oldest = it;
    }
    names_.erase(oldest);
  }
  names_[index] = kept{*name, now};
  return name;
}

InterfaceNames& InterfaceNames::System() {
  // A minute: a renamed interface shows its new name soon, and a busy
  // network costs one lookup per interface a minute.
  static InterfaceNames names(
      [](unsigned index) -> std::optional<std::string> {
        char name[IF_NAMESIZE];
        if (::if_indextoname(index, name) == nullptr) return std::nullopt;
        return std::string(name);
      },
      SystemClock(), std::chrono::minutes(1));
  return names;
}

Socket::Socket(int fd, int family)
    : family_(family), fd_(fd) {}

Socket::~Socket() {
  (void)Close();
  if (wake_ >= 0) ::close(wake_);
}

Result<void> Socket::Enter() {
  std::lock_guard lk(mu_);
  if (closed_) return Fail(ErrClosed);
  ++active_;
  return {};
}

void Socket::Leave() {
  std::lock_guard lk(mu_);
  if (--active_ == 0) idle_.notify_all();
}

Result<void> Socket::Close() {
  std::unique_lock lk(mu_);
  if (closed_) return Fail(ErrClosed);
  closed_ = true;
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }
  idle_.wait(lk, [&] { return active_ == 0; });
  const int fd = fd_;
  fd_ = -1;
  lk.unlock();
  if (::close(fd) != 0) return Fail(SocketError("close", errno));
  return {};
}

int Socket::Fd() {
  std::lock_guard lk(mu_);
  return closed_ ? -1 : fd_;
}

Result<long> Socket::With(const char* what, const std::function<long(int fd)>& fn) {
  if (auto r = Enter(); !r) return Fail(r.error());
  const long n = fn(fd_);
  const int err = errno;
  Leave();
  if (n < 0) return Fail(SocketError(what, err));
  return n;
}

Result<void> Socket::Wait(short events, const Context& ctx, Deadline deadline) {
  int wake;
  {
    std::lock_guard lk(mu_);
    // Closed before it was made: Close rang nothing this wait could see.
    if (closed_) return Fail(ErrClosed);
    if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake = wake_;
  }
  pollfd fds[3] = {{fd_, events, 0}, {wake, POLLIN, 0}, {ctx.DoneFd(), POLLIN, 0}};
  for (;;) {
    if (ctx.Done()) return Fail(*ctx.Err());
    int timeout = -1;
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return Fail(ErrTimeout);
      // Round up so the wait never ends just before the deadline.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      timeout = ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
    }
    const int n = ::poll(fds, fds[2].fd >= 0 ? 3 : 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SocketError("poll", errno));
    }
    if (fds[1].revents != 0) return Fail(ErrClosed);
    if (fds[2].fd >= 0 && fds[2].revents != 0 && ctx.Done()) return Fail(*ctx.Err());
    if (fds[0].revents != 0) return {};
  }
}

Result<long> Socket::Do(std::string_view what, short events, const Context& ctx, Deadline deadline,
                        const std::function<long(int fd)>& op, Start start, bool* waited) {
  if (auto r = Enter(); !r) return Fail(r.error());
  struct Leaver {
    Socket* s;
    ~Leaver() { s->Leave(); }
  } leaver{this};
  if (waited != nullptr) *waited = false;
  if (ctx.Done()) return Fail(*ctx.Err());
  if (deadline && *deadline <= std::chrono::steady_clock::now()) return Fail(ErrTimeout);
  for (bool wait = start == Start::kWait;; wait = true) {
    if (wait) {
      if (waited != nullptr) *waited = true;
      if (auto w = Wait(events, ctx, deadline); !w) return Fail(w.error());
    }
    long n;
    while ((n = op(fd_)) < 0 && errno == EINTR) {
    }
    if (n >= 0) return n;
    const int err = errno;
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINPROGRESS) return Fail(SocketError(what, err));
  }
}

}  // namespace platform::net
