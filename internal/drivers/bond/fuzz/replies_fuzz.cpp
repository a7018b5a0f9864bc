// Every decoder of a Bond Bridge's answers, fed the same bytes: none may
// crash, hang or read past the input, whatever the bridge sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/drivers/bond/client.h"

namespace bond = brivanta::drivers::bond;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)bond::decodeVersion(in);
  (void)bond::decodeToken(in);
  (void)bond::decodeDeviceList(in);
  (void)bond::decodeDevice(in, "device a1");
  (void)bond::decodeProperties(in, "properties of a1");
  (void)bond::decodeState(in, "state of a1");
  return 0;
}
