// Feeds arbitrary bytes to the reader of a light's datagrams (scan replies
// and status), which any sender on the home network can send to the listen
// port, and a status's colour to the hue and saturation Home is shown.
// Beyond "no crash": a colour of channels 0 to 255 gives a hue of 0 to 360
// and a saturation of 0 to 100.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "internal/drivers/govee/proto.h"
#include "platform/testing/fuzz.h"

namespace govee = brivanta::drivers::govee;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = govee::Parse(platform::testing::fuzzBytes(data, size));
  if (!r) return 0;
  const auto* st = std::get_if<govee::Status>(&*r);
  if (st == nullptr) return 0;
  const govee::HS hs = govee::RGBToHS(st->Color);
  const auto inRange = [](std::int64_t v) { return v >= 0 && v <= 255; };
  if (inRange(st->Color.R) && inRange(st->Color.G) && inRange(st->Color.B) &&
      !(hs.Hue >= 0 && hs.Hue <= 360 && hs.Sat >= 0 && hs.Sat <= 100)) {
    std::abort();
  }
  return 0;
}
