// Feeds arbitrary bytes to the readers of a device's setup.xml, of its
// GetBinaryState answer and of a BinaryState text, all XML or text a device
// on the home network writes, for the sanitizers to watch.
#include <cstddef>
#include <cstdint>

#include "internal/drivers/wemo/client.h"
#include "platform/testing/fuzz.h"

namespace wemo = brivanta::drivers::wemo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  if (auto s = wemo::ParseSetup(text)) (void)s->Kind();
  (void)wemo::parseState(text);
  (void)wemo::ParseBinaryState(text);
  return 0;
}
