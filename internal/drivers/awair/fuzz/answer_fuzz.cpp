// A monitor's answers come from the network: the decoders must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/drivers/awair/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::awair;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto info = decodeInfo(text)) (void)FromInfo("192.0.2.30", *info);
  (void)decodeData(text);
  return 0;
}
