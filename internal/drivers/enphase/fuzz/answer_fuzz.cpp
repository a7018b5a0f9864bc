// Feeds arbitrary bytes to the readers of a gateway's info.xml and
// production.json, and as a token to the reading of its expiry. Beyond "no
// crash": the figures said never to be below 0 aren't.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/drivers/enphase/client.h"
#include "platform/testing/fuzz.h"

namespace enphase = brivanta::drivers::enphase;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  if (auto info = enphase::ParseInfo(text)) (void)info->Major();
  if (auto r = enphase::ParseProduction(text)) {
    if (r->Production < 0 || r->ProductionWh < 0 || r->ConsumptionWh < 0) std::abort();
  }
  (void)enphase::TokenExpiry(text);
  return 0;
}
