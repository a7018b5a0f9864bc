// Every decoder of a Nuki Bridge's and the bridge finder's answers, fed the
// same bytes: none may crash, hang or read past the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/drivers/nuki/client.h"

namespace nuki = brivanta::drivers::nuki;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)nuki::decodeInfo(in);
  (void)nuki::decodeList(in);
  (void)nuki::decodeFinder(in);
  return 0;
}
