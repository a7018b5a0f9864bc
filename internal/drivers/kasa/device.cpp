#include "internal/drivers/kasa/device.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "platform/stream.h"

namespace brivanta::drivers::kasa {

using platform::Errorf;
using platform::Fail;
using platform::Result;

std::string DeviceAddress(std::string_view host) { return platform::net::JoinHostPort(host, kPort); }

Result<std::unique_ptr<platform::net::Conn>> DialTCP(const platform::Context& ctx, std::string_view network,
                                                     std::string_view address) {
  if (network != "tcp") return Fail(Errorf("dial {}: unknown network", network));
  auto [dialCtx, cancel] = platform::WithTimeout(ctx, kConnectTimeout);
  auto c = platform::net::DialTCPAddress(dialCtx, address);
  cancel();
  return c;
}

Result<std::string> Client::Exchange(const platform::Context& parent, std::string_view request) const {
  auto [ctx, cancel] = platform::WithTimeout(parent, kRequestTimeout);
  struct release {
    platform::CancelFunc& f;
    ~release() { f(); }
  } r{cancel};
  auto conn = Dial ? Dial(ctx, "tcp", DeviceAddress(Host)) : DialTCP(ctx, "tcp", DeviceAddress(Host));
  if (!conn) return Fail(conn.error());
  struct closer {
    platform::net::Conn& c;
    ~closer() { (void)c.Close(); }
  } cl{**conn};
  // The context's deadline bounds every read and write below.
  const auto frame = Frame(request);
  if (auto w = (*conn)->Write(ctx, frame); !w) return Fail(w.error());
  std::array<std::uint8_t, 4> header{};
  if (auto h = platform::ReadFull(ctx, **conn, header); !h) return Fail(h.error());
  auto n = ReplyLength(header);
  if (!n) return Fail(n.error());
  std::vector<std::uint8_t> body(*n);
  if (auto b = platform::ReadFull(ctx, **conn, body); !b) return Fail(b.error());
  return Unscramble(body);
}

Result<sysReply> Client::Query(const platform::Context& ctx, std::string_view request) const {
  auto text = Exchange(ctx, request);
  if (!text) return Fail(text.error());
  return DecodeReply(*text);
}

Result<kasa::SysInfo> Client::SysInfo(const platform::Context& ctx) const {
  auto r = Query(ctx, SysInfoRequest());
  if (!r) return Fail(r.error());
  if (!r->GetSysinfo) return Fail(ErrNoReply);
  if (auto e = r->GetSysinfo->Err.err(); !e) return Fail(e.error());
  return std::move(*r->GetSysinfo);
}

Result<void> Client::SetRelay(const platform::Context& ctx, std::string_view child, bool on) const {
  auto r = Query(ctx, RelayRequest(child, on));
  if (!r) return Fail(r.error());
  if (!r->SetRelayState) return Fail(ErrNoReply);
  return r->SetRelayState->err();
}

Result<void> Client::SetBrightness(const platform::Context& ctx, std::int64_t percent) const {
  if (percent < 1 || percent > 100) return Fail(Errorf("kasa: brightness {} isn't 1 to 100", percent));
  auto r = Query(ctx, BrightnessRequest(percent));
  if (!r) return Fail(r.error());
  if (!r->SetBrightness) return Fail(ErrNoReply);
  return r->SetBrightness->err();
}

}  // namespace brivanta::drivers::kasa
