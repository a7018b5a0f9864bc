// Feeds arbitrary bytes to the reader of matter.json, which a user writes
// by hand, the file editor saves or a restore brings back. Beyond "no
// crash": whatever the reader accepts names only known drivers, each once.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/matterbridge/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::string, 4> known = {"virtual", "hue", "doorwatch", "zigbee"};
  auto c = brivanta::matterbridge::Parse(std::string_view(reinterpret_cast<const char*>(data), size), known);
  if (!c) return 0;
  if (c->Drivers.size() > known.size()) std::abort();
  for (auto it = c->Drivers.begin(); it != c->Drivers.end(); ++it) {
    if (std::find(known.begin(), known.end(), *it) == known.end()) std::abort();
    if (std::find(c->Drivers.begin(), it, *it) != it) std::abort();
  }
  return 0;
}
