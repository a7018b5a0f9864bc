#pragma once
// Finding Yeelight bulbs: one search datagram sent to the multicast group
// (239.255.255.250 port 1982 in the program), then every usable answer from
// a bulb not yet seen counts until the wait is over. An answer (or a bulb's
// NOTIFY) is HTTP-style: a first line, then headers that give the bulb's
// address ("Location: yeelight://ip:port"), ID, model, firmware, name and the
// methods it supports.
//
//   auto found = Discover(ctx, *conn, kSearchAddress, kSearchWait);
//
// Thread-safety: Discover reads the socket its caller owns and closes; it is
// not called twice at once on one socket. ParseReply and NormalID are pure.
// Errors: a destination that is no IPv4 address and port, a failed send, and
// a read error other than the wait's end, the context's end or a closed
// socket (then the error alone, without what was found before it).
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/udp.h"

namespace brivanta::drivers::yeelight {

// Where and how long the glue looks.
inline constexpr std::string_view kSearchAddress = "239.255.255.250:1982";
inline constexpr std::chrono::seconds kSearchWait{3};

// One bulb that answered the search.
struct Found {
  std::string IP;                    // from "Location", as written
  std::string ID;                    // NormalID of "Id"
  std::string Model;                 // "Model"
  std::string Firmware;              // "Fw_ver"
  std::vector<std::string> Support;  // "Support", split at white space
  std::string Name;                  // "Name"

  // Whether method is one of Support.
  [[nodiscard]] bool Has(std::string_view method) const;
  friend bool operator==(const Found&, const Found&) = default;
};

// The search datagram, exactly as sent (86 bytes).
[[nodiscard]] const std::string& searchMessage();

// The bulb an answer or a NOTIFY describes; nullopt when the datagram is not
// a usable answer.
[[nodiscard]] std::optional<Found> ParseReply(std::span<const std::uint8_t> datagram);
[[nodiscard]] std::optional<Found> ParseReply(std::string_view datagram);

// The ID in normal form: white space trimmed, lower case, a leading "0x"
// dropped, then 1 to 32 of 0-9 and a-f; "" when it is not an ID.
[[nodiscard]] std::string NormalID(std::string_view id);

// The key the bridge numbers a bulb's accessory by: "yeelight:" and the
// normal ID (the ID as given when it has none).
[[nodiscard]] std::string Key(std::string_view id);

// Sends the search to dest ("ip:port", IPv4) and gathers the answers for
// wait (on clock; null is the system's) or until ctx ends.
[[nodiscard]] platform::Result<std::vector<Found>> Discover(const platform::Context& ctx,
                                                           platform::net::PacketConn& conn, std::string_view dest,
                                                           platform::Clock::Duration wait,
                                                           platform::Clock* clock = nullptr);

// The search step of the program: a UDP socket for IPv4 on any port, Discover
// toward kSearchAddress for kSearchWait, the socket closed.
[[nodiscard]] platform::Result<std::vector<Found>> findYeelight(const platform::Context& ctx);

}  // namespace brivanta::drivers::yeelight
