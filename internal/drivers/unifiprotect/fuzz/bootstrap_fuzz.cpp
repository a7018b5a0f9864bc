// Feeds arbitrary bytes to the decoder of a console's bootstrap, and each
// camera read to the doorbell test, for the sanitizers to watch.
#include <cstddef>
#include <cstdint>

#include "internal/drivers/unifiprotect/client.h"
#include "platform/testing/fuzz.h"

namespace protect = brivanta::drivers::unifiprotect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto b = protect::decodeBootstrap(platform::testing::fuzzText(data, size));
  if (!b) return 0;
  for (const protect::Camera& c : b->Cameras) (void)c.Doorbell();
  return 0;
}
