// Feeds arbitrary bytes to the decoders of a light's "/elgato/accessory-info"
// and "/elgato/lights" answers, for the sanitizers to watch.
#include <cstddef>
#include <cstdint>

#include "internal/drivers/elgato/client.h"
#include "platform/testing/fuzz.h"

namespace elgato = brivanta::drivers::elgato;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  (void)elgato::decodeInfo(text);
  (void)elgato::decodeLights(text);
  return 0;
}
