// Feeds arbitrary bytes to the decoder of a controller's description (the
// answer to "/api/v1/<token>/"), for the sanitizers to watch.
#include <cstddef>
#include <cstdint>

#include "internal/drivers/nanoleaf/client.h"
#include "platform/testing/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)brivanta::drivers::nanoleaf::decodeInfo(platform::testing::fuzzText(data, size));
  return 0;
}
