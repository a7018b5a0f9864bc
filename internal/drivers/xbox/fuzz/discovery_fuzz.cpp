// Feeds arbitrary bytes to the reader of discovery responses, as any host
// on the network may send them to the console's port. Beyond "no crash, no
// read out of bounds": what it accepts fits in the datagram it came in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "internal/drivers/xbox/smartglass.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::xbox;
  auto d = ParseDiscovery(std::span<const std::uint8_t>(data, size));
  if (d && d->Name.size() + d->UUID.size() + 22 > size) std::abort();
  return 0;
}
