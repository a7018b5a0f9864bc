// Feeds arbitrary bytes to the reader of a plug's answer to a signed
// message, and its payload to the reading of the plug's state, for the
// sanitizers to watch.
#include <cstddef>
#include <cstdint>

#include "internal/drivers/meross/local.h"
#include "platform/testing/fuzz.h"

namespace meross = brivanta::drivers::meross;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto payload = meross::decodeAnswer("Appliance.System.All", platform::testing::fuzzText(data, size));
  if (payload) (void)meross::decodeState(*payload);
  return 0;
}
