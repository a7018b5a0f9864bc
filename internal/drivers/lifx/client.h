#pragma once
// Client asks one LIFX bulb over UDP: each request is one packet, tried up to
// three times with a wait per try, on a socket of its own that only takes the
// bulb's datagrams and is closed when the request returns. Nothing is cached
// between requests, so a bulb that moves is reached again as soon as the
// caller gives the client its new address.
//
//   lifx::Client c{.Host = "192.168.1.20", .MAC = "d0:73:d5:00:00:1a"};
//   auto st = c.Light(ctx);                        // GetColor → LightState
//   auto r = c.SetPower(ctx, true, 250ms);
//
// A request's packet is addressed to MAC (tagged, for every device, when the
// MAC is unknown), asks for a reply and carries the client's source and the
// next sequence number; only a reply carrying both back counts.
//
// Thread-safety: requests of one client (and of its copies, which share its
// numbering) may run at once, each on its own socket.
// Errors: "lifx: no address"; "lifx: message %d: no answer after %d tries";
// "lifx: the device doesn't take message %d" (the bulb answered
// StateUnhandled); the payload errors of proto.h; the context's error when
// the caller's context ends or the request's own limit (3 × the wait + 1 s)
// passes; socket errors while the context lives.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/drivers/lifx/proto.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/udp.h"

namespace brivanta::drivers::lifx {

// Tries per request.
inline constexpr int kTries = 3;

// Opens the socket of one request, for the network ("udp4") and the address
// ("host:port"); the request sends to that address and reads only what
// comes from it.
using Dialer = std::function<platform::Result<std::unique_ptr<platform::net::PacketConn>>(
    const platform::Context&, std::string_view network, std::string_view address)>;

// The context's error when it has ended, else err: a request cut short
// reports why, not the socket's complaint.
[[nodiscard]] platform::Error ctxErr(const platform::Context& ctx, const platform::Error& err);

// A source for a new client or a discovery: random, never 0 or 1.
[[nodiscard]] std::uint32_t newSource();

struct Client {
  std::string Host{};        // the bulb's IP address
  int Port = 0;              // 0 or less: 56700
  std::string MAC{};         // any form NormalMAC takes; empty when unknown
  Dialer Dial{};             // empty: a UDP socket on any local port
  std::chrono::milliseconds Wait{0};  // per try; 0 or less: 1 s

  // GetColor, expecting LightState.
  [[nodiscard]] platform::Result<State> Light(const platform::Context& ctx) const;
  // SetLightPower (level 65535 or 0), expecting StateLightPower.
  [[nodiscard]] platform::Result<void> SetPower(const platform::Context& ctx, bool on,
                                                std::chrono::nanoseconds transition) const;
  // SetColor, expecting LightState.
  [[nodiscard]] platform::Result<void> SetColor(const platform::Context& ctx, const HSBK& c,
                                                std::chrono::nanoseconds transition) const;
  // GetLabel, expecting StateLabel: the label of its first 32 bytes.
  [[nodiscard]] platform::Result<std::string> Label(const platform::Context& ctx) const;
  // GetVersion, expecting StateVersion.
  [[nodiscard]] platform::Result<lifx::Version> Version(const platform::Context& ctx) const;
  // GetHostFirmware, expecting StateHostFirmware.
  [[nodiscard]] platform::Result<lifx::HostFirmware> HostFirmware(const platform::Context& ctx) const;

  // Sends a message of type with payload and gives the payload of the first
  // matching reply of type want (a copy; empty for an empty one).
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> Request(const platform::Context& ctx,
                                                                    std::uint16_t type,
                                                                    std::span<const std::uint8_t> payload,
                                                                    std::uint16_t want) const;

  // The source and the sequence number of the next request: the source is
  // drawn at the first request and kept; the first sequence number is 1.
  [[nodiscard]] std::pair<std::uint32_t, std::uint8_t> next() const;

  // The client's own numbering, shared with its copies. Public only so the
  // client stays a record its callers fill by name; never set it.
  struct numbering {
    std::mutex mu;
    std::uint32_t source = 0;  // guarded by mu
    std::uint8_t seq = 0;      // guarded by mu
  };
  std::shared_ptr<numbering> numbers = std::make_shared<numbering>();
};

}  // namespace brivanta::drivers::lifx
