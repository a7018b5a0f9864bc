// Feeds arbitrary bytes to the decoders of a gateway's "/lights" and
// "/sensors" answers, for the sanitizers to watch.
#include <cstddef>
#include <cstdint>

#include "internal/drivers/deconz/client.h"
#include "platform/testing/fuzz.h"

namespace deconz = brivanta::drivers::deconz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  (void)deconz::decodeLights(text);
  (void)deconz::decodeSensors(text);
  return 0;
}
