#pragma once
// Responder is the one multicast DNS responder the program shares. It
// publishes the Matter node (the commissionable service while a window is
// open, one operational service per fabric), the program's other DNS-SD
// services and the host's addresses on every socket it serves; it answers
// queries, announces at start and after each change, sends goodbyes for what
// disappears and withdraws everything when closed. It does not probe for
// name conflicts, delay or aggregate answers, or use known answers.
//
//   auto r = NewResponder(addrs, node);
//   auto l4 = Listen4(&ifc);
//   platform::TaskGroup tasks;
//   tasks.Go("mdns4", [&] { (void)(*r)->Serve(std::move(l4->conn), l4->group); });
//   ...
//   (void)(*r)->Close();   // goodbyes, then the sockets close and Serve returns
//
// Thread-safety: every method may be called from any task; changes are
// applied one after another under one lock and no packet is sent under it.
// Set Logf before the first Serve.
// Lifetime: the responder owns the sockets given to Serve from then on and
// closes them in Close; it must outlive its Serve tasks. The clock must
// outlive the responder.
// Errors: invalid descriptions are refused with the texts of Node::validate
// and Service::validate and nothing changes; send errors of announcements and
// goodbyes are ignored; reply send errors go to Logf.
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/udp.h"
#include "platform/clock.h"
#include "tandrel/mdns/service.h"
#include "tandrel/mdns/zone.h"

namespace tandrel::mdns {

class Responder {
 public:
  // Optional: reply send errors ("mdns: reply to %v: %v"); unset is silent.
  platform::LogFunc Logf;

  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // A copy of the addresses being published.
  [[nodiscard]] std::vector<platform::net::IP> Addrs() const;
  // Publishes these addresses; false (and nothing sent) when the list holds
  // the same addresses as now in any order. A true result with an error
  // means the change was refused.
  [[nodiscard]] std::pair<bool, platform::Result<void>> SetAddrs(const std::vector<platform::net::IP>& addrs);
  // Publishes the commissionable service with the window's mode and
  // discriminator when a window is given (none: no commissionable service),
  // and one operational service per identity.
  [[nodiscard]] platform::Result<void> Advertise(const std::optional<Commissioning>& window,
                                                 const std::vector<Operational>& ops);
  // Replaces the whole list of other services.
  [[nodiscard]] platform::Result<void> SetServices(const std::vector<Service>& services);

  // Serves one socket until Close (success) or a read error other than a
  // time-out (that error). Announces at once and again one second later.
  // After Close it returns platform::net::ErrClosed at once.
  [[nodiscard]] platform::Result<void> Serve(std::shared_ptr<platform::net::PacketConn> conn,
                                             const platform::net::Addr& group);

  // The reply packets to one datagram and whether they go back by unicast
  // to the source; none when there is nothing to say.
  [[nodiscard]] std::pair<std::vector<std::vector<std::uint8_t>>, bool> Replies(std::span<const std::uint8_t> msg,
                                                                              const platform::net::Addr& from) const;
  // The first of those packets, or an empty one.
  [[nodiscard]] std::pair<std::vector<std::uint8_t>, bool> Reply(std::span<const std::uint8_t> msg,
                                                                const platform::net::Addr& from) const;

  // Sends goodbyes for everything on every served socket and closes them;
  // gives the first close error. Later calls do nothing.
  [[nodiscard]] platform::Result<void> Close();

 private:
  friend platform::Result<std::unique_ptr<Responder>> NewResponder(const std::vector<platform::net::IP>&,
                                                                   const Node&, platform::Clock&);
  struct advertised {
    Node node;
    std::vector<platform::net::IP> ips;
    bool commissionable = true;
    std::vector<Operational> ops{};
    std::vector<Service> services{};
  };
  struct served {
    std::shared_ptr<platform::net::PacketConn> conn;
    platform::net::Addr group;
  };

  Responder(Node node, advertised adv, zone z, platform::Clock& clock);
  [[nodiscard]] platform::Result<void> change(const std::function<void(advertised&)>& edit);
  void sendAll(const served& s, const std::vector<std::vector<std::uint8_t>>& packets);
  [[nodiscard]] platform::Result<void> send(platform::net::PacketConn& conn, std::span<const std::uint8_t> p,
                                            const platform::net::Addr& to);
  [[nodiscard]] std::shared_ptr<const zone> currentZone() const;

  // Fixed after construction.
  const Node node_;
  platform::Clock& clock_;

  std::atomic<bool> done_{false};
  mutable std::mutex mu_;
  // Guarded by mu_.
  advertised adv_;
  std::shared_ptr<const zone> zone_;
  std::vector<served> conns_;
};

// A responder for the node on these addresses, publishing the commissionable
// service and nothing else yet; no socket is opened. Fails with the first
// validation error of the node.
[[nodiscard]] platform::Result<std::unique_ptr<Responder>> NewResponder(
    const std::vector<platform::net::IP>& addrs, const Node& node, platform::Clock& clock = platform::SystemClock());

}  // namespace tandrel::mdns
