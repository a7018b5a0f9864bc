#pragma once
// Client asks one Tuya device on the home network for its data points and
// sets them. Every request is a short exchange on a TCP connection of its
// own: connect, agree a session key (protocol 3.4 only), send one request
// frame, read up to four reply frames, close. Nothing stays open between
// requests, and the whole exchange has a 5-second budget.
//
//   Client c{.Host = "192.168.1.20", .ID = id, .Key = localKey, .Version = "3.4"};
//   auto dps = c.Status(ctx);                       // {"1": true, "20": ...}
//   (void)c.Set(ctx, {{"1", Value{false}}});
//
// Thread-safety: Status and Set may be called from any task; one client (and
// every copy of it, which shares its lock) makes one request at a time, the
// connection and handshake included.
// Lifetime: the clock must outlive the client.
// Errors: errVersion and errKeySize before connecting; the dialer's own;
// "tuya: the device didn't take the local key", "tuya: session key: <cause>",
// "tuya: can't read the reply (wrong local key?): <cause>", "tuya: the
// device refused (code <n>)[: <text>]", "tuya: no status in the device's
// reply", "tuya: no acknowledgement from the device"; a spent budget is the
// read's or write's error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "internal/drivers/tuya/proto.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/tcp.h"
#include "platform/random.h"

namespace brivanta::drivers::tuya {

// The devices' TCP port.
inline constexpr std::uint16_t kPort = 6668;
// One request's budget, the connect included; also the connect's own limit.
inline constexpr std::chrono::seconds kRequestBudget{5};

// A data point's value: true or false, a whole or a fractional number, a
// text; anything else (null, a list, an object) reads as std::monostate.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string>;
// Data points by number as text ("1", "20").
using DPs = std::map<std::string, Value>;

// Opens a connection to address ("host:port", an IPv6 host in brackets).
using Dialer = std::function<platform::Result<std::unique_ptr<platform::net::Conn>>(const platform::Context& ctx,
                                                                                  std::string_view address)>;

// "host:port", an IPv6 host in brackets.
[[nodiscard]] std::string deviceAddress(std::string_view host, std::uint16_t port);
// The default dialer: TCP with a 5-second connect time-out.
[[nodiscard]] platform::Result<std::unique_ptr<platform::net::Conn>> dialTCP(const platform::Context& ctx,
                                                                            std::string_view address);

struct Client {
  std::string Host{};     // an IPv4 or IPv6 address or a host name, no port
  std::string ID{};       // the device ID: "devId", "gwId" and "uid"
  std::string Key{};      // the local key, 16 characters
  std::string Version{};  // "3.3" or "3.4"; empty: "3.3"
  std::uint16_t Port = kPort;
  Dialer Dial{};                         // empty: dialTCP
  platform::Clock* Clock = nullptr;    // the budget's and "t"'s time; none: the system's
  platform::RandomReader Random{};       // the 3.4 nonce; empty: the secure generator
  // One request at a time; copies share it.
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();

  // The device's data points.
  [[nodiscard]] platform::Result<DPs> Status(const platform::Context& ctx) const;
  // Sets dps; succeeds once the device acknowledges.
  [[nodiscard]] platform::Result<void> Set(const platform::Context& ctx, const DPs& dps) const;
};

// The 3.4 handshake over s, all under the local key: sends a nonce, checks
// the device's proof of the key, proves it back; gives the session key.
[[nodiscard]] platform::Result<Bytes> Negotiate(const platform::Context& ctx, platform::Stream& s,
                                                std::span<const std::uint8_t> localKey,
                                                const platform::RandomReader& random);
// The two nonces XORed, encrypted as one AES block under the local key.
[[nodiscard]] platform::Result<Bytes> SessionKey(std::span<const std::uint8_t> localKey,
                                                 std::span<const std::uint8_t> local,
                                                 std::span<const std::uint8_t> remote);

// The requests' JSON bodies (members in name order), t the Unix seconds.
[[nodiscard]] std::string statusBody(std::string_view version, std::string_view id, std::int64_t t);
[[nodiscard]] std::string controlBody(std::string_view version, std::string_view id, const DPs& dps, std::int64_t t);
// The data points of a reply body: its "dps", else its "data"."dps"; none
// when the body is not such JSON.
[[nodiscard]] std::optional<DPs> dpsOf(std::span<const std::uint8_t> body);
// DPs as a JSON object's text.
[[nodiscard]] std::string dpsJSON(const DPs& dps);
// The error for a reply with a return code other than 0.
[[nodiscard]] platform::Error refused(const frame& f);

}  // namespace brivanta::drivers::tuya
