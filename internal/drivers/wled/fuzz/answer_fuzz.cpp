// Feeds arbitrary bytes to the decoders of a controller's "/json/info" and
// "/json/state" answers, and what they read to the identity and colour
// readings the accessory makes of them. Beyond "no crash": an identity is
// empty or 12 lower-case hexadecimal digits, and a primary colour's channels
// and its hue and saturation stay in their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/drivers/wled/client.h"
#include "internal/drivers/wled/color.h"
#include "platform/testing/fuzz.h"

namespace wled = brivanta::drivers::wled;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  if (auto info = wled::decodeInfo(text)) {
    const std::string id = wled::ID(*info);
    if (!id.empty() && (id.size() != 12 || !platform::testing::isLowerHex(id))) std::abort();
  }
  if (auto st = wled::decodeState(text)) {
    for (const wled::Segment& s : st->Seg) {
      const auto c = s.Primary();
      if (!c) continue;
      for (auto v : {c->R, c->G, c->B}) {
        if (v < 0 || v > 255) std::abort();
      }
      const auto [h, sat] = wled::RGBToHS(*c);
      if (!(h >= 0 && h <= 360 && sat >= 0 && sat <= 100)) std::abort();
    }
  }
  return 0;
}
