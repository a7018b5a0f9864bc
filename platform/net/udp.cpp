/*
 * Wraps a non-blocking UDP socket in calls that wait under a context and a deadline. Listen does
 * all the fallible setup on a bare descriptor and builds the UDPConn last. From then on system
 * calls reach the descriptor through sock_: Do for reads and writes, which may have to wait for
 * readiness, and With for calls that complete at once. The socket's family, fixed by the address
 * given to Listen, decides which form of each multicast option is used.
 */
#include "platform/net/udp.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::net {

Result<std::unique_ptr<UDPConn>> UDPConn::Listen(const Addr& local, const UDPOptions& opts) {
  const std::string where = "listen udp " + local.String();
  if (!local.ip.IsValid()) return Fail(Errorf("{}: no IP", where));
  const int family = local.ip.Is4() ? AF_INET : AF_INET6;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return Fail(SocketError(where, errno));
  // Closes the descriptor on each early return below. The error is built from errno before this
  // destructor runs, so close cannot disturb it.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  const int one = 1;
  // Both options have to be set before bind to affect it; they let several sockets share one port,
  // as multicast listeners do.
  if (opts.reuse_addr) {
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
      return Fail(SocketError(where, errno));
    }
  }
  if (family == AF_INET6) {
    // Set either way, so the result does not depend on the system's bindv6only default.
    const int v6only = opts.v6_only ? 1 : 0;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) {
      return Fail(SocketError(where, errno));
    }
  }
  auto sa = ToSockAddr(local, family);
  if (!sa) return Fail(Wrap(sa.error(), where));
  if (::bind(fd, sa->ptr(), sa->len) != 0) return Fail(SocketError(where, errno));
  SockAddr bound;
  bound.len = sizeof bound.ss;
  if (::getsockname(fd, bound.ptr(), &bound.len) != 0) return Fail(SocketError(where, errno));
  Addr actual = FromSockAddr(bound.ptr(), bound.len);
  if (!local.ip.IsUnspecified()) actual.ip = local.ip;  // keep the zone as given
  // The UDPConn takes the descriptor over, so the guard must let go of it.
  closer.fd = -1;
  return std::unique_ptr<UDPConn>(new UDPConn(fd, family, actual));
}

bool UDPConn::IsIPv6() const { return sock_.Family() == AF_INET6; }

// One call takes one datagram. Whatever does not fit in buf is discarded by the system and the
// returned size does not show it, so buf must hold the largest datagram expected. A size of 0 is
// an empty datagram, not an end.
Result<Datagram> UDPConn::ReadFrom(const Context& ctx, std::span<std::uint8_t> buf, Deadline deadline) {
  SockAddr from;
  auto n = sock_.Do(read_what_, POLLIN, ctx, deadline, [&](int fd) {
    // recvfrom overwrites the length with the size of the address it stored, so each attempt must
    // start from the full size again.
    from.len = sizeof from.ss;
    return static_cast<long>(::recvfrom(fd, buf.data(), buf.size(), 0, from.ptr(), &from.len));
  });
  if (!n) return Fail(n.error());
  return Datagram{static_cast<std::size_t>(*n), FromSockAddr(from.ptr(), from.len)};
}

Result<void> UDPConn::WriteTo(const Context& ctx, std::span<const std::uint8_t> data, const Addr& to,
                              Deadline deadline) {
  auto sa = ToSockAddr(to, sock_.Family());
  if (!sa) return Fail(Wrap(sa.error(), "write udp"));
  auto n = sock_.Do("write udp " + to.String(), POLLOUT, ctx, deadline, [&](int fd) {
    return static_cast<long>(::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, sa->ptr(), sa->len));
  });
  // The byte count is not checked because a datagram is sent whole or not at all.
  if (!n) return Fail(n.error());
  return {};
}

Result<void> UDPConn::Close() { return sock_.Close(); }

Result<void> UDPConn::SetOpt(const char* what, int level, int name, const void* v, socklen_t len) {
  // v is read during this call only, so callers may pass a local variable.
  auto r = sock_.With(what, [&](int fd) { return static_cast<long>(::setsockopt(fd, level, name, v, len)); });
  if (!r) return Fail(r.error());
  return {};
}

Result<void> UDPConn::JoinGroup(const IP& group, int ifindex) {
  // The socket's family picks the request, not the group's.
  if (IsIPv6()) {
    ipv6_mreq m{};
    const auto b = group.As16();
    std::memcpy(&m.ipv6mr_multiaddr, b.data(), 16);
    m.ipv6mr_interface = static_cast<unsigned>(ifindex);
    return SetOpt("join group", IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m);
  }
  const IP g = group.Unmap();
  if (!g.Is4()) return Fail(Errorf("join group {}: not IPv4", group.String()));
  ip_mreqn m{};
  std::memcpy(&m.imr_multiaddr, g.Bytes().data(), 4);
  // The interface is chosen by number and the address field stays zero; index 0 leaves the choice
  // to the system.
  m.imr_ifindex = ifindex;
  return SetOpt("join group", IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}

// Membership is held per group and interface, so pass the same pair that JoinGroup was given.
Result<void> UDPConn::LeaveGroup(const IP& group, int ifindex) {
  if (IsIPv6()) {
    ipv6_mreq m{};
    const auto b = group.As16();
    std::memcpy(&m.ipv6mr_multiaddr, b.data(), 16);
    m.ipv6mr_interface = static_cast<unsigned>(ifindex);
    return SetOpt("leave group", IPPROTO_IPV6, IPV6_LEAVE_GROUP, &m, sizeof m);
  }
  const IP g = group.Unmap();
  if (!g.Is4()) return Fail(Errorf("leave group {}: not IPv4", group.String()));
  ip_mreqn m{};
  std::memcpy(&m.imr_multiaddr, g.Bytes().data(), 4);
  m.imr_ifindex = ifindex;
  return SetOpt("leave group", IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
}

// Affects outgoing multicast only; JoinGroup decides where groups are received. IPv6 takes the
// bare index, IPv4 a structure around it.
Result<void> UDPConn::SetMulticastInterface(int ifindex) {
  if (IsIPv6()) {
    const unsigned idx = static_cast<unsigned>(ifindex);
    return SetOpt("multicast interface", IPPROTO_IPV6, IPV6_MULTICAST_IF, &idx, sizeof idx);
  }
  ip_mreqn m{};
  m.imr_ifindex = ifindex;
  return SetOpt("multicast interface", IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
}

Result<void> UDPConn::SetMulticastLoopback(bool on) {
  const int v = on ? 1 : 0;
  if (IsIPv6()) return SetOpt("multicast loopback", IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &v, sizeof v);
  return SetOpt("multicast loopback", IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v);
}

// Unicast packets keep their own limit. With 1, multicast stays on the local link; 255 is the
// highest value accepted.
Result<void> UDPConn::SetMulticastTTL(int ttl) {
  if (IsIPv6()) return SetOpt("multicast hops", IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl);
  return SetOpt("multicast ttl", IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
}

// Without this option, sending to an IPv4 broadcast address fails with a permission error.
Result<void> UDPConn::SetBroadcast(bool on) {
  const int v = on ? 1 : 0;
  return SetOpt("broadcast", SOL_SOCKET, SO_BROADCAST, &v, sizeof v);
}

// Sends nothing: the system records the peer, picks a source address, and from then on delivers
// only datagrams from that peer. This is why With is enough and no context is taken.
Result<void> UDPConn::Connect(const Addr& peer) {
  const std::string what = "dial udp " + peer.String();
  auto sa = ToSockAddr(peer, sock_.Family());
  if (!sa) return Fail(Wrap(sa.error(), what));
  auto r = sock_.With(what.c_str(), [&](int fd) { return static_cast<long>(::connect(fd, sa->ptr(), sa->len)); });
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace platform::net
