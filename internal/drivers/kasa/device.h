#pragma once
// Client talks to one Kasa device over its local protocol: one request and
// one reply per TCP connection to port 9999, each framed and scrambled
// (proto.h), bounded by 10 seconds under the caller's context.
//
//   Client c{.Host = "192.168.1.30"};
//   auto info = c.SysInfo(ctx);
//   (void)c.SetRelay(ctx, info->ChildID("01"), true);
//
// Thread-safety: a Client keeps no connection and no state; calls may
// overlap freely (the device sees separate connections).
// Errors: the dialer's, the connection's and the JSON decoder's, unchanged;
// "kasa: reply of <n> bytes is too long", "kasa: device refused: <code>
// <message>", ErrNoReply, and "kasa: brightness <n> isn't 1 to 100".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/drivers/kasa/proto.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/tcp.h"

namespace brivanta::drivers::kasa {

// Opens a connection: (context, network "tcp", address "host:port").
using Dialer = std::function<platform::Result<std::unique_ptr<platform::net::Conn>>(
    const platform::Context& ctx, std::string_view network, std::string_view address)>;

// How long one request may take in all, and its connect alone.
inline constexpr std::chrono::seconds kRequestTimeout{10};
inline constexpr std::chrono::seconds kConnectTimeout{5};

// "host:9999", an IPv6 host in brackets.
[[nodiscard]] std::string DeviceAddress(std::string_view host);

struct Client {
  std::string Host;  // an IPv4 or IPv6 address, no port
  Dialer Dial;       // none: TCP with a 5-second connect timeout

  // Sends request (JSON text) and gives the reply's JSON text.
  [[nodiscard]] platform::Result<std::string> Exchange(const platform::Context& ctx, std::string_view request) const;
  // Exchange, with the reply decoded.
  [[nodiscard]] platform::Result<sysReply> Query(const platform::Context& ctx, std::string_view request) const;

  // The system information; a device that refuses (a non-zero "err_code")
  // gives "kasa: device refused: ..." in place of the record.
  [[nodiscard]] platform::Result<kasa::SysInfo> SysInfo(const platform::Context& ctx) const;
  // Switches the socket child (empty: the whole device) on or off.
  [[nodiscard]] platform::Result<void> SetRelay(const platform::Context& ctx, std::string_view child, bool on) const;
  // A dimmer's brightness, 1 to 100; the relay stays as it is.
  [[nodiscard]] platform::Result<void> SetBrightness(const platform::Context& ctx, std::int64_t percent) const;
};

// The default dialer: TCP with a 5-second connect timeout.
[[nodiscard]] platform::Result<std::unique_ptr<platform::net::Conn>> DialTCP(const platform::Context& ctx,
                                                                            std::string_view network,
                                                                            std::string_view address);

}  // namespace brivanta::drivers::kasa
