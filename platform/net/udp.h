#pragma once
// PacketConn is a datagram endpoint as the protocol code sees it; UDPConn is
// the one backed by a UDP socket of the system (IPv4 or IPv6), with the
// multicast controls that mDNS, SSDP and Matter groups need. Tests give the
// protocol code their own PacketConn.
//
//   auto conn = UDPConn::Listen(Addr{IP::V4Any(), 5353}, {.reuse_addr = true});
//   (*conn)->JoinGroup(IP::V4(224, 0, 0, 251), ifindex);
//   auto got = (*conn)->ReadFrom(ctx, buf);          // waits for a datagram
//
// Thread-safety: every method may be called from any task; reads and writes
// may run at the same time, and Close wakes a task waiting in ReadFrom.
// Lifetime: a UDPConn closes its socket when destroyed.
// Errors: ErrClosed after Close, ErrTimeout past the deadline, the context's
// error when it ends; system errors read "<op> udp <addr>: <reason>".
#include <cstdint>
#include <memory>
#include <span>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/net/socket.h"

namespace platform::net {

// One received datagram: its size in the caller's buffer and its source.
struct Datagram {
  std::size_t size = 0;
  Addr from;
};

class PacketConn {
 public:
  virtual ~PacketConn() = default;
  // Waits for one datagram and copies it into buf; a longer one is cut to
  // the buffer's size.
  [[nodiscard]] virtual Result<Datagram> ReadFrom(const Context& ctx, std::span<std::uint8_t> buf,
                                                  Deadline deadline = std::nullopt) = 0;
  // Sends one datagram to `to`.
  [[nodiscard]] virtual Result<void> WriteTo(const Context& ctx, std::span<const std::uint8_t> data,
                                             const Addr& to, Deadline deadline = std::nullopt) = 0;
  [[nodiscard]] virtual Result<void> Close() = 0;
  [[nodiscard]] virtual Addr LocalAddr() const = 0;
};

struct UDPOptions {
  // SO_REUSEADDR and SO_REUSEPORT, so several programs may bind one port
  // (5353, 1900).
  bool reuse_addr = false;
  // For an IPv6 socket: take IPv6 only (true) or IPv4 in IPv6 form as well.
  bool v6_only = true;
};

class UDPConn final : public PacketConn {
 public:
  // Opens a socket of local.ip's family bound to local (port 0 picks a free
  // port; 0.0.0.0 or :: binds every address).
  [[nodiscard]] static Result<std::unique_ptr<UDPConn>> Listen(const Addr& local, const UDPOptions& opts = {});

  Result<Datagram> ReadFrom(const Context& ctx, std::span<std::uint8_t> buf,
                            Deadline deadline = std::nullopt) override;
  Result<void> WriteTo(const Context& ctx, std::span<const std::uint8_t> data, const Addr& to,
                       Deadline deadline = std::nullopt) override;
  Result<void> Close() override;
  // The bound address with the port the system chose.
  Addr LocalAddr() const override { return local_; }

  // Multicast controls. An interface index of 0 leaves the choice to the
  // system (its default route).
  [[nodiscard]] Result<void> JoinGroup(const IP& group, int ifindex);
  [[nodiscard]] Result<void> LeaveGroup(const IP& group, int ifindex);
  // The interface multicast datagrams are sent on.
  [[nodiscard]] Result<void> SetMulticastInterface(int ifindex);
  // Whether our own multicast datagrams come back to this host's sockets.
  [[nodiscard]] Result<void> SetMulticastLoopback(bool on);
  // TTL (IPv4) or hop limit (IPv6) of multicast datagrams.
  [[nodiscard]] Result<void> SetMulticastTTL(int ttl);
  [[nodiscard]] Result<void> SetBroadcast(bool on);
  // Ties the socket to one peer: only its datagrams are read, and a peer
  // that refuses them (an ICMP "port unreachable") fails the next read or
  // write with ECONNREFUSED instead of leaving it to wait out its deadline.
  // Writes still name their address, which must be that peer.
  [[nodiscard]] Result<void> Connect(const Addr& peer);

  bool IsIPv6() const;

 private:
  UDPConn(int fd, int family, Addr local)
      : sock_(fd, family), local_(std::move(local)), read_what_("read udp " + local_.String()) {}
  [[nodiscard]] Result<void> SetOpt(const char* what, int level, int name, const void* v, socklen_t len);

  Socket sock_;
  const Addr local_;
  const std::string read_what_;
};

}  // namespace platform::net
