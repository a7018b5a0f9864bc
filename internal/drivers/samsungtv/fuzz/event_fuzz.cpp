// Feeds arbitrary bytes to the decoder of the TV's remote-channel messages,
// as any host answering on port 8002 may send them.
#include <cstddef>
#include <cstdint>

#include "internal/drivers/samsungtv/remote.h"
#include "platform/testing/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)brivanta::drivers::samsungtv::DecodeEvent(platform::testing::fuzzText(data, size));
  return 0;
}
