#include "internal/drivers/samsungtv/wol.h"

#include "platform/net/wake.h"
#include "platform/strings.h"

namespace brivanta::drivers::samsungtv {

using platform::Fail;
using platform::Result;

Result<std::vector<std::uint8_t>> MagicPacket(std::string_view mac) {
  auto p = platform::net::MagicPacket(mac);
  if (!p) {
    return Fail(platform::Errorf("samsungtv: {} isn't a MAC address like aa:bb:cc:dd:ee:ff", platform::Quote(mac)));
  }
  return std::vector<std::uint8_t>(p->begin(), p->end());
}

Result<void> Wake(const platform::Context& ctx, std::string_view mac, const Sender& send) {
  auto p = MagicPacket(mac);
  if (!p) return Fail(p.error());
  if (auto e = ctx.Err()) return Fail(platform::Wrapf(*e, "samsungtv: wake: {}", e->Text()));
  const Sender s = send ? send : Sender(platform::net::SendBroadcast);
  for (int i = 0; i < kWakeSends; ++i) {
    if (auto r = s(kWakeAddress, *p); !r) {
      return Fail(platform::Wrapf(r.error(), "samsungtv: wake: {}", r.error().Text()));
    }
  }
  return {};
}

}  // namespace brivanta::drivers::samsungtv
