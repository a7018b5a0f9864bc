#include "internal/drivers/lifx/client.h"

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/net/ip.h"
#include "platform/net/socket.h"

namespace brivanta::drivers::lifx {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using platform::net::Addr;

namespace {

constexpr std::size_t kReadBuffer = 4096;
constexpr auto kDefaultWait = std::chrono::seconds(1);

std::string hostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// The program's own socket: IPv4, any local port.
Result<std::unique_ptr<platform::net::PacketConn>> plainDial(const platform::Context&, std::string_view,
                                                             std::string_view address) {
  const auto to = Addr::Parse(address);
  if (!to || !to->ip.Is4()) return Fail(Errorf("lifx: {} isn't an IPv4 address and port", address));
  auto conn = platform::net::UDPConn::Listen(Addr{platform::net::IP::V4Any(), 0});
  if (!conn) return Fail(conn.error());
  return std::unique_ptr<platform::net::PacketConn>(std::move(*conn));
}

}  // namespace

platform::Error ctxErr(const platform::Context& ctx, const platform::Error& err) {
  if (auto e = ctx.Err()) return *e;
  return err;
}

std::uint32_t newSource() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uint32_t s = 0;
  while (s < 2) s = static_cast<std::uint32_t>(gen() >> 32);
  return s;
}

std::pair<std::uint32_t, std::uint8_t> Client::next() const {
  std::lock_guard lk(numbers->mu);
  if (numbers->source < 2) numbers->source = newSource();
  return {numbers->source, ++numbers->seq};
}

Result<std::vector<std::uint8_t>> Client::Request(const platform::Context& ctx, std::uint16_t type,
                                                  std::span<const std::uint8_t> payload, std::uint16_t want) const {
  if (Host.empty()) return Fail("lifx: no address");
  const auto [source, seq] = next();
  const lifx::Target target = TargetOf(MAC);
  const bool tagged = std::all_of(target.begin(), target.end(), [](std::uint8_t b) { return b == 0; });
  const auto packet = Packet({.Tagged = tagged,
                              .Source = source,
                              .Target = target,
                              .AckRequired = false,
                              .ResRequired = true,
                              .Sequence = seq,
                              .Type = type},
                             payload);

  const std::chrono::milliseconds wait = Wait.count() > 0 ? Wait : kDefaultWait;
  auto [rctx, cancel] = platform::WithTimeout(ctx, kTries * wait + std::chrono::seconds(1));
  const std::string address = hostPort(Host, Port > 0 ? Port : kPort);
  auto conn = Dial ? Dial(rctx, "udp4", address) : plainDial(rctx, "udp4", address);
  if (!conn) {
    cancel();
    return Fail(conn.error());
  }
  const auto peer = Addr::Parse(address);
  auto done = [&](Result<std::vector<std::uint8_t>> r) {
    (void)(*conn)->Close();
    cancel();
    return r;
  };
  if (!peer) return done(Fail(Errorf("lifx: {} isn't an address and port", address)));

  std::vector<std::uint8_t> buf(kReadBuffer);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (auto w = (*conn)->WriteTo(rctx, packet, *peer); !w) return done(Fail(ctxErr(rctx, w.error())));
    const auto deadline = platform::SystemClock().Now() + wait;
    for (;;) {
      auto got = (*conn)->ReadFrom(rctx, buf, deadline);
      if (!got) {
        if (platform::Is(got.error(), platform::net::ErrTimeout) && !rctx.Done()) break;  // the next try
        return done(Fail(ctxErr(rctx, got.error())));
      }
      // Only the bulb's datagrams count, as on a socket connected to it.
      if (got->from.ip.Unmap() != peer->ip.Unmap() || got->from.port != peer->port) continue;
      auto d = Decode(std::span<const std::uint8_t>(buf.data(), got->size));
      if (!d || d->Header.Source != source || d->Header.Sequence != seq) continue;
      if (d->Header.Type == want) return done(std::vector<std::uint8_t>(d->Payload.begin(), d->Payload.end()));
      if (d->Header.Type == kStateUnhandled) {
        return done(Fail(Errorf("lifx: the device doesn't take message {}", type)));
      }
    }
  }
  return done(Fail(Errorf("lifx: message {}: no answer after {} tries", type, kTries)));
}

Result<State> Client::Light(const platform::Context& ctx) const {
  auto p = Request(ctx, kGetColor, {}, kLightState);
  if (!p) return Fail(p.error());
  return parseState(*p);
}

Result<void> Client::SetPower(const platform::Context& ctx, bool on, std::chrono::nanoseconds transition) const {
  auto p = Request(ctx, kSetLightPower, setPowerPayload(on, transition), kStateLightPower);
  if (!p) return Fail(p.error());
  return {};
}

Result<void> Client::SetColor(const platform::Context& ctx, const HSBK& c, std::chrono::nanoseconds transition) const {
  auto p = Request(ctx, kSetColor, setColorPayload(c, transition), kLightState);
  if (!p) return Fail(p.error());
  return {};
}

Result<std::string> Client::Label(const platform::Context& ctx) const {
  auto p = Request(ctx, kGetLabel, {}, kStateLabel);
  if (!p) return Fail(p.error());
  return label(std::span<const std::uint8_t>(*p).first(std::min<std::size_t>(p->size(), 32)));
}

Result<lifx::Version> Client::Version(const platform::Context& ctx) const {
  auto p = Request(ctx, kGetVersion, {}, kStateVersion);
  if (!p) return Fail(p.error());
  return parseVersion(*p);
}

Result<lifx::HostFirmware> Client::HostFirmware(const platform::Context& ctx) const {
  auto p = Request(ctx, kGetHostFirmware, {}, kStateHostFirmware);
  if (!p) return Fail(p.error());
  return parseHostFirmware(*p);
}

}  // namespace brivanta::drivers::lifx
