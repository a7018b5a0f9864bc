// Feeds arbitrary bytes to the readers of what a Hue bridge answers: the
// event stream's event data (any host that gets between us and the bridge,
// or a confused bridge, may send them) and a light list. Beyond "no crash":
// every turn read names a dial.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "internal/drivers/hue/light/decode.h"
#include "internal/drivers/hue/light/hue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& t : brivanta::drivers::hue::light::parseTurns(text)) {
    if (t.Rotary.empty()) std::abort();
  }
  auto doc = platform::json::Parse(text);
  if (doc) (void)brivanta::drivers::hue::light::decode::Lights(*doc);
  return 0;
}
