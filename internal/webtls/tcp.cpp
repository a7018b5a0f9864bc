/*
 * Opens a listening TCP socket and wraps what it accepts as connections. Accepting, receiving and
 * sending go through Socket::Do, which is given the poll event to wait for and the caller's
 * context; the sockets are made non-blocking for that. A descriptor has one owner at a time: a
 * guard during setup, then the listener or connection that closes it.
 */
#include "internal/webtls/tcp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/socket.h"

namespace brivanta::webtls {

using platform::Context;
using platform::Fail;
using platform::Result;
using platform::net::Addr;
using platform::net::SockAddr;
using platform::net::Socket;
using platform::net::SocketError;

const platform::Error ErrListenerClosed = platform::Error::Sentinel("use of closed network connection");

namespace {

class TCPConn final : public Conn {
 public:
  TCPConn(int fd, int family, Addr local, Addr remote)
      : sock_(fd, family), local_(std::move(local)), remote_(std::move(remote)) {}
  ~TCPConn() override { (void)sock_.Close(); }

  Result<std::size_t> Read(const Context& ctx, std::span<std::uint8_t> buf) override {
    auto n = sock_.Do("read tcp", POLLIN, ctx, std::nullopt,
                      [&](int fd) { return static_cast<long>(::recv(fd, buf.data(), buf.size(), 0)); });
    if (!n) return Fail(n.error());
    // recv gives 0 when the peer has finished sending, but also for an empty buffer, which is no
    // end of stream.
    if (*n == 0 && !buf.empty()) return Fail(platform::ErrEOF);
    return static_cast<std::size_t>(*n);
  }

  Result<std::size_t> Write(const Context& ctx, std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    // send may take only part: of 10 bytes it may take 4, and the next round offers the 6 from
    // offset 4. After an error the caller is not told how much went out.
    while (done < data.size()) {
      auto n = sock_.Do("write tcp", POLLOUT, ctx, std::nullopt, [&](int fd) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; the default SIGPIPE would end
        // the process.
        return static_cast<long>(::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL));
      });
      if (!n) return Fail(n.error());
      done += static_cast<std::size_t>(*n);
    }
    return done;
  }

  // The shutdown comes first because it wakes a task polling this descriptor, which a bare close
  // does not do on Linux.
  Result<void> Close() override {
    (void)sock_.With("shutdown", [](int fd) { return static_cast<long>(::shutdown(fd, SHUT_RDWR)); });
    return sock_.Close();
  }

  Addr LocalAddr() const override { return local_; }
  Addr RemoteAddr() const override { return remote_; }

 private:
  Socket sock_;
  const Addr local_;
  const Addr remote_;
};

class TCPListener final : public Listener {
 public:
  TCPListener(int fd, int family, platform::net::Addr addr) : sock_(fd, family), addr_(std::move(addr)) {}
  ~TCPListener() override { (void)sock_.Close(); }

  Result<std::unique_ptr<Conn>> Accept(const Context& ctx) override {
    SockAddr from;
    auto fd = sock_.Do("accept tcp", POLLIN, ctx, std::nullopt, [&](int lfd) {
      // accept4 overwrites the length, so it is set again for each try.
      from.len = sizeof from.ss;
      return static_cast<long>(::accept4(lfd, from.ptr(), &from.len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    });
    if (!fd) {
      if (platform::Is(fd.error(), platform::net::ErrClosed)) return Fail(ErrListenerClosed);
      return Fail(fd.error());
    }
    SockAddr local;
    // Asked of the accepted socket, since the listener's own address may be a wildcard.
    local.len = sizeof local.ss;
    ::getsockname(static_cast<int>(*fd), local.ptr(), &local.len);
    return std::unique_ptr<Conn>(new TCPConn(static_cast<int>(*fd), sock_.Family(),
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

}  // namespace

Result<std::unique_ptr<Listener>> ListenTCP(const Addr& addr) {
  const std::string where = "listen tcp " + addr.String();
  if (!addr.ip.IsValid()) return Fail(platform::Errorf("{}: no IP", where));
  const int family = addr.ip.Is4() ? AF_INET : AF_INET6;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SocketError(where, errno));
  // Closes fd on each early return below. The error is built before the guard runs, so its close
  // cannot disturb errno.
  FdCloser closer{fd};
  const int one = 1, zero = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return Fail(SocketError(where, errno));
  // Turned off explicitly because the default is a system setting; a listener on :: then takes
  // IPv4 clients too.
  if (family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) {
    return Fail(SocketError(where, errno));
  }
  auto sa = platform::net::ToSockAddr(addr, family);
  if (!sa) return Fail(Wrap(sa.error(), where));
  if (::bind(fd, sa->ptr(), sa->len) != 0 || ::listen(fd, SOMAXCONN) != 0) return Fail(SocketError(where, errno));
  // Read back after bind, so that port 0 becomes the port the kernel chose.
  SockAddr bound;
  bound.len = sizeof bound.ss;
  if (::getsockname(fd, bound.ptr(), &bound.len) != 0) return Fail(SocketError(where, errno));
  // Disarms the guard: the listener owns fd from here.
  closer.fd = -1;
  return std::unique_ptr<Listener>(new TCPListener(fd, family, platform::net::FromSockAddr(bound.ptr(), bound.len)));
}

}  // namespace brivanta::webtls
