#pragma once
// The DNS-SD browser: finds, within a fixed time, the instances of one or
// more service types on the local network with their host, port, TXT
// strings and addresses. Each Browse sends its own queries (at 0, 1, 4, 7 …
// seconds) and keeps what it learns only until it returns.
//
//   Browser b{.Interface = ifc};
//   auto found = b.Browse(ctx, 4s, {Name{{"_hue", "_tcp", "local"}}});
//
// Thread-safety: a Browser may run several Browse calls at once; each owns
// its sockets, reader tasks and learnt state. Browsed is used by one task.
// Errors: "mdns: nothing to browse" and "mdns: no socket to browse from"
// only; sockets that cannot be opened are left out, send errors ignored,
// malformed or unrelated datagrams dropped. The context ending is no error.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/interfaces.h"
#include "platform/net/udp.h"
#include "platform/clock.h"
#include "tandrel/mdns/message.h"

namespace tandrel::mdns {

// One browse result.
struct Instance {
  mdns::Name Name;   // the full instance name as received
  mdns::Name Type;   // the type it was found under, as the responder spelt it
  mdns::Name Host;   // the SRV target; empty while no live SRV is known
  std::uint16_t Port = 0;
  std::vector<std::string> TXT{};  // in record order, empty strings left out
  std::vector<platform::net::IP> Addrs{};  // IPv4 first, each family ascending

  // The first label of Name (the instance's own name), or "".
  [[nodiscard]] std::string Label() const;
  // The value of the first TXT string whose part before "=" is key (any
  // case): the part after "=", empty when there is none; and whether found.
  [[nodiscard]] std::pair<std::string, bool> Get(std::string_view key) const;
};

// What one browse has learnt.
class Browsed {
 public:
  explicit Browsed(std::vector<Name> types) : types_(std::move(types)) {}

  // Learns from one received datagram; anything but a response is ignored.
  void Add(std::span<const std::uint8_t> msg, platform::Clock::Time now);
  // The live instances, sorted by the key of their names; forgets the
  // instances whose pointer expired.
  [[nodiscard]] std::vector<Instance> Instances(platform::Clock::Time now);
  // The questions of the next query cycle.
  [[nodiscard]] std::vector<Question> Questions(platform::Clock::Time now);

 private:
  struct found {
    Instance inst;
    platform::Clock::Time expires{}, srvExp{}, txtExp{};
  };
  struct host {
    std::map<platform::net::IP, platform::Clock::Time> addrs;
  };
  std::vector<Name> types_;
  std::map<std::string, found> instances_;
  std::map<std::string, host> hosts_;
};

// The questions grouped into messages: pointer questions 24 to a message,
// then the others 2 to a message.
[[nodiscard]] std::vector<std::vector<Question>> queries(const std::vector<Question>& qs);

// The TXT strings of a record's data; a length past the end ends the list.
[[nodiscard]] std::vector<std::string> txtStrings(std::span<const std::uint8_t> data);

struct Browser {
  // The interface to browse on; none: no IPv6, and IPv4 multicast on the
  // system's default interface.
  std::optional<platform::net::Interface> Interface;
  // Must outlive every Browse call; unset: platform::SystemClock().
  platform::Clock* clock = nullptr;

  [[nodiscard]] platform::Result<std::vector<Instance>> Browse(const platform::Context& ctx,
                                                               platform::Clock::Duration wait,
                                                               const std::vector<Name>& types) const;
};

// One socket a browse or resolve queries from.
struct querySocket {
  std::shared_ptr<platform::net::PacketConn> conn;
  platform::net::Addr group;  // where its queries go
  bool mdns = false;          // port 5353: message ID 0
};

// Browse over sockets already open (they are closed on return).
[[nodiscard]] std::vector<Instance> browseOn(const platform::Context& ctx, platform::Clock::Duration wait,
                                             const std::vector<Name>& types, std::vector<querySocket> socks,
                                             platform::Clock& clock);

}  // namespace tandrel::mdns
