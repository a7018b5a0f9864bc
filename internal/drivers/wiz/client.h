#pragma once
// Client asks one WiZ light or plug: each call sends one request datagram to
// UDP port 38899 of the device and waits for the reply that names the same
// method, trying up to 3 times.
//
//   wiz::Client c{.Host = "192.168.1.40"};
//   auto pilot = c.GetPilot(ctx);                       // a poll
//   auto ok = c.SetPilot(ctx, {{"state", true}});      // a write from Home
//
// One try waits Wait (2 s by default) for the answer; the whole call has 3 ×
// Wait + 1 s (7 s by default). Waits are measured on Clock, so tests move
// time by hand.
//
// Thread-safety: a Client is a plain value that keeps nothing between calls;
// calls may run on several tasks at once, each on a connection of its own
// (its own local port), so every answer reaches the call that asked.
// Lifetime: Clock, when set, must outlive the calls.
// Errors: "wiz: no address"; "wiz: <method>: no answer after 3 tries";
// "wiz: <method> refused: <code> <message>"; "wiz: <method>: <cause>" for a
// result that does not decode; "wiz: setPilot wasn't taken"; the context's
// error when the caller's context ends or the call's own time is up; the
// dialer's and the socket's errors otherwise.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/drivers/wiz/proto.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::wiz {

// A datagram connection aimed at one device: Write sends it a datagram, Read
// gives only the datagrams it sends back (a longer one cut to the buffer).
class Conn {
 public:
  virtual ~Conn() = default;
  [[nodiscard]] virtual platform::Result<void> Write(const platform::Context& ctx,
                                                     std::span<const std::uint8_t> data) = 0;
  [[nodiscard]] virtual platform::Result<std::size_t> Read(const platform::Context& ctx,
                                                           std::span<std::uint8_t> buf) = 0;
};

// Opens a connection: (context, network "udp4", address "host:port").
using Dialer = std::function<platform::Result<std::unique_ptr<Conn>>(
    const platform::Context& ctx, std::string_view network, std::string_view address)>;

// The plain dial: a UDP socket on a free local port aimed at address, which
// must be an IPv4 address and port.
[[nodiscard]] platform::Result<std::unique_ptr<Conn>> DialUDP(const platform::Context& ctx, std::string_view network,
                                                              std::string_view address);

// "host:38899", an IPv6 host in brackets.
[[nodiscard]] std::string DeviceAddress(std::string_view host);

// The wait of one try when Wait is 0 or less.
inline constexpr std::chrono::seconds kDefaultWait{2};
inline constexpr int kTries = 3;

// Reads a reply's result into the caller's record.
using ResultDecoder = std::function<platform::Result<void>(const platform::json::OrderedJson& result)>;

struct Client {
  std::string Host;  // the device's IP address
  Dialer Dial;       // none: DialUDP
  platform::Clock::Duration Wait{};  // one try's wait; 0 or less: 2 s
  platform::Clock* Clock = nullptr;  // none: the system's

  // Sends method with params (an object) and waits for its reply; into,
  // when set, reads the reply's result.
  [[nodiscard]] platform::Result<void> Call(const platform::Context& ctx, std::string_view method,
                                            const platform::json::OrderedJson& params,
                                            const ResultDecoder& into = {}) const;
  // "setPilot" with the members to change; an answer without "success"
  // true fails.
  [[nodiscard]] platform::Result<void> SetPilot(const platform::Context& ctx,
                                                const platform::json::OrderedJson& params) const;
  // "getPilot" and "getSystemConfig" with empty params.
  [[nodiscard]] platform::Result<Pilot> GetPilot(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<wiz::SystemConfig> GetSystemConfig(const platform::Context& ctx) const;
};

}  // namespace brivanta::drivers::wiz
