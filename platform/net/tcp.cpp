#include "platform/net/tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/chan.h"
#include "platform/net/socket.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace platform::net {

const Error ErrListenerClosed = Error::Sentinel("use of closed network connection");

namespace {

class TCPConn final : public Conn {
 public:
  TCPConn(std::unique_ptr<Socket> sock, Addr local, Addr remote)
      : sock_(std::move(sock)), local_(std::move(local)), remote_(std::move(remote)) {}
  ~TCPConn() override { (void)sock_->Close(); }

  Result<std::size_t> Read(const Context& ctx, std::span<std::uint8_t> buf) override {
    bool waited = false;
    const auto start = wait_first_.load(std::memory_order_relaxed) ? Socket::Start::kWait : Socket::Start::kTry;
    auto n = sock_->Do(
        "read tcp", POLLIN, ctx, std::nullopt,
        [&](int fd) { return static_cast<long>(::recv(fd, buf.data(), buf.size(), 0)); }, start, &waited);
    if (!n) return Fail(n.error());
    // A read that had to wait is most likely followed by another that must
    // (a kept-alive client sends its next request only once it has our
    // answer), unless it filled the buffer: then more is probably waiting.
    wait_first_.store(waited && static_cast<std::size_t>(*n) < buf.size(), std::memory_order_relaxed);
    if (*n == 0 && !buf.empty()) return Fail(platform::ErrEOF);
    return static_cast<std::size_t>(*n);
  }

  Result<std::size_t> Write(const Context& ctx, std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      auto n = sock_->Do("write tcp", POLLOUT, ctx, std::nullopt, [&](int fd) {
        return static_cast<long>(::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL));
      });
      if (!n) return Fail(n.error());
      done += static_cast<std::size_t>(*n);
    }
    return done;
  }

  Result<void> CloseWrite() override {
    auto r = sock_->With("shutdown", [](int fd) { return static_cast<long>(::shutdown(fd, SHUT_WR)); });
    if (!r) return Fail(r.error());
    return {};
  }

  Result<void> Close() override {
    (void)Shutdown();
    return sock_->Close();
  }
  Result<void> Shutdown() override {
    auto r = sock_->With("shutdown", [](int fd) { return static_cast<long>(::shutdown(fd, SHUT_RDWR)); });
    if (!r) return Fail(r.error());
    return {};
  }

  Addr LocalAddr() const override { return local_; }
  Addr RemoteAddr() const override { return remote_; }
  int PollFd() const override { return sock_->Fd(); }

 private:
  const std::unique_ptr<Socket> sock_;
  const Addr local_;
  const Addr remote_;
  // Whether the next Read waits before it tries.
  std::atomic<bool> wait_first_ = false;
};

class TCPListener final : public Listener {
 public:
  TCPListener(int fd, int family, platform::net::Addr addr) : sock_(fd, family), addr_(std::move(addr)) {}
  ~TCPListener() override { (void)sock_.Close(); }

  Result<std::unique_ptr<Conn>> Accept(const Context& ctx) override {
    SockAddr from;
    auto fd = sock_.Do("accept tcp", POLLIN, ctx, std::nullopt, [&](int lfd) {
      from.len = sizeof from.ss;
      return static_cast<long>(::accept4(lfd, from.ptr(), &from.len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    });
    if (!fd) {
      if (platform::Is(fd.error(), platform::net::ErrClosed)) return Fail(ErrListenerClosed);
      return Fail(fd.error());
    }
    SockAddr local;
    local.len = sizeof local.ss;
    ::getsockname(static_cast<int>(*fd), local.ptr(), &local.len);
    // Small answers and events go out at once instead of waiting for the
    // peer's delayed acknowledgement of what went before.
    const int one = 1;
    (void)::setsockopt(static_cast<int>(*fd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<Conn>(new TCPConn(std::make_unique<Socket>(static_cast<int>(*fd), sock_.Family()),
                                             platform::net::FromSockAddr(local.ptr(), local.len),
                                             platform::net::FromSockAddr(from.ptr(), from.len)));
  }

  Result<void> Close() override { return sock_.Close(); }
  platform::net::Addr Addr() const override { return addr_; }

 private:
  Socket sock_;
  const platform::net::Addr addr_;
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// host:port, an IPv6 address in brackets.
using LookupAnswer = Result<std::vector<platform::net::IP>>;

// The addresses of a name, from the system's resolver; blocks until it
// answers.
LookupAnswer resolve(const std::string& host) {
  // The resolver reads a C string, which would end at a NUL: such a name is
  // none, rather than the name before it.
  if (host.find('\0') != std::string::npos) {
    return Fail(platform::Errorf("lookup {}: no such host", platform::Quote(host)));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return Fail(platform::Errorf("lookup {}: {}", host, ::gai_strerror(rc)));
  std::vector<platform::net::IP> ips;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    const Addr a = platform::net::FromSockAddr(ai->ai_addr, ai->ai_addrlen);
    if (a.ip.IsValid() && std::find(ips.begin(), ips.end(), a.ip) == ips.end()) ips.push_back(a.ip);
  }
  ::freeaddrinfo(res);
  if (ips.empty()) return Fail(platform::Errorf("lookup {}: no such host", host));
  return ips;
}

// The names of an address, from the system's resolver; blocks until it
// answers.
Result<std::vector<std::string>> reverse(const platform::net::IP& ip) {
  SockAddr sa;
  auto made = platform::net::ToSockAddr(Addr{ip, 0}, ip.Is4() ? AF_INET : AF_INET6);
  if (!made) return Fail(made.error());
  sa = *made;
  char name[NI_MAXHOST];
  const int rc = ::getnameinfo(sa.ptr(), sa.len, name, sizeof name, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) return Fail(platform::Errorf("lookup {}: {}", ip.String(), ::gai_strerror(rc)));
  return std::vector<std::string>{name};
}

// Name lookups run as tasks of one process-wide group, a few at a time.
// getaddrinfo cannot be interrupted, so a caller whose context ends stops
// waiting and leaves its task to finish and drop the answer; the bound keeps
// names that never answer from piling up tasks, and a caller waits for a free
// slot as long as its context lets it.
class Lookups {
 public:
  // Never destroyed: a lookup nobody waits for may still run while the
  // process exits.
  static Lookups& Get() {
    static Lookups* l = new Lookups();
    return *l;
  }

  LookupAnswer Lookup(const Context& ctx, const std::string& host) {
    return Run<std::vector<platform::net::IP>>(ctx, host, [host] { return resolve(host); });
  }

  // fn on the group, once a slot is free; what is looked up names the
  // error of a task that cannot start.
  template <typename T>
  Result<T> Run(const Context& ctx, const std::string& what, std::function<Result<T>()> fn) {
    if (auto err = ctx.Err()) return Fail(*err);
    if (auto r = slots_.Send(ctx, true); !r) return Fail(r.error());
    auto answer = std::make_shared<platform::Chan<Result<T>>>(1);
    const bool started = group_.Go("lookup", [this, answer, fn = std::move(fn)] {
      struct Release {
        platform::Chan<bool>& slots;
        ~Release() { (void)slots.TryRecv(); }
      } release{slots_};
      (void)answer->TrySend(fn());
    });
    if (!started) {
      (void)slots_.TryRecv();
      // The group never closes: the system gave no thread.
      return Fail(platform::Errorf("lookup {}: cannot start a lookup task", what));
    }
    auto got = answer->Recv(ctx);
    if (!got) return Fail(got.error());
    return std::move(*got);
  }

 private:
  static constexpr std::size_t kMaxLookups = 16;

  Lookups() = default;

  platform::Chan<bool> slots_{kMaxLookups};  // one value per lookup running
  platform::TaskGroup group_;
};

Result<std::unique_ptr<Conn>> connectTo(const Context& ctx, const Addr& addr) {
  const int family = addr.ip.Is4() ? AF_INET : AF_INET6;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SocketError("socket", errno));
  auto sock = std::make_unique<Socket>(fd, family);
  auto sa = platform::net::ToSockAddr(addr, family);
  if (!sa) return Fail(sa.error());
  // A non-blocking connect is in progress until the socket is writable; asked
  // again, connect says whether it succeeded.
  auto r = sock->Do("connect", POLLOUT, ctx, std::nullopt, [&](int s) -> long {
    if (::connect(s, sa->ptr(), sa->len) == 0 || errno == EISCONN) return 0;
    if (errno == EALREADY) errno = EINPROGRESS;
    return -1;
  });
  if (!r) return Fail(r.error());
  SockAddr local;
  local.len = sizeof local.ss;
  (void)sock->With("getsockname", [&](int s) { return static_cast<long>(::getsockname(s, local.ptr(), &local.len)); });
  const int one = 1;
  (void)sock->With("setsockopt", [&](int s) {
    return static_cast<long>(::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one));
  });
  return std::unique_ptr<Conn>(
      new TCPConn(std::move(sock), platform::net::FromSockAddr(local.ptr(), local.len), addr));
}

}  // namespace

std::string JoinHostPort(std::string_view host, std::uint16_t port) {
  return fmt::format("{}:{}", URLHost(host), port);
}

std::string URLHost(std::string_view host) {
  if (auto ip = IP::Parse(host); ip && ip->Is6()) return fmt::format("[{}]", host);
  return std::string(host);
}

Result<std::unique_ptr<Conn>> DialTCPAddress(const Context& ctx, std::string_view address) {
  const std::size_t colon = address.rfind(':');
  std::uint16_t port = 0;
  if (colon == std::string_view::npos ||
      std::from_chars(address.data() + colon + 1, address.data() + address.size(), port).ec != std::errc()) {
    return Fail(Errorf("dial tcp {}: missing port in address", address));
  }
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return DialTCP(ctx, host, port);
}

Result<std::vector<IP>> LookupIP(const Context& ctx, std::string_view host) {
  if (auto ip = platform::net::IP::Parse(host)) return std::vector<IP>{*ip};
  return Lookups::Get().Lookup(ctx, std::string(host));
}

Result<std::vector<std::string>> LookupAddr(const Context& ctx, const IP& ip) {
  return Lookups::Get().Run<std::vector<std::string>>(ctx, ip.String(), [ip] { return reverse(ip); });
}

Result<std::unique_ptr<Conn>> DialTCP(const Context& ctx, std::string_view host, std::uint16_t port) {
  auto found = LookupIP(ctx, host);
  if (!found) return Fail(Wrap(found.error(), "dial tcp"));
  const std::vector<platform::net::IP> ips = std::move(*found);
  const std::string where = "dial tcp " + JoinHostPort(host, port);
  std::optional<platform::Error> last;
  for (const auto& ip : ips) {
    auto c = connectTo(ctx, Addr{ip, port});
    if (c) return c;
    last = c.error();
    if (ctx.Done()) break;
  }
  return Fail(Wrap(*last, where));
}

Result<std::unique_ptr<Listener>> ListenTCP(const Addr& addr, ListenOptions opts) {
  const std::string where = "listen tcp " + addr.String();
  if (!addr.ip.IsValid()) return Fail(platform::Errorf("{}: no IP", where));
  const int family = addr.ip.Is4() ? AF_INET : AF_INET6;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SocketError(where, errno));
  FdCloser closer{fd};
  const int one = 1, zero = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return Fail(SocketError(where, errno));
  if (family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) {
    return Fail(SocketError(where, errno));
  }
  auto sa = platform::net::ToSockAddr(addr, family);
  if (!sa) return Fail(Wrap(sa.error(), where));
  // A second, the least the system counts in: a silent client is let
  // through at its first retransmitted handshake. Without it (an old
  // system), connections come as soon as they are made, which the caller
  // copes with anyway.
  if (opts.clients_speak_first) (void)::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &one, sizeof one);
  if (::bind(fd, sa->ptr(), sa->len) != 0 || ::listen(fd, SOMAXCONN) != 0) return Fail(SocketError(where, errno));
  SockAddr bound;
  bound.len = sizeof bound.ss;
  if (::getsockname(fd, bound.ptr(), &bound.len) != 0) return Fail(SocketError(where, errno));
  closer.fd = -1;
  return std::unique_ptr<Listener>(new TCPListener(fd, family, platform::net::FromSockAddr(bound.ptr(), bound.len)));
}

}  // namespace platform::net
