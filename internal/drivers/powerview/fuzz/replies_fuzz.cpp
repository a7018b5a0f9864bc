// Every decoder of a PowerView hub's answers, fed the same bytes: none may
// crash, hang or read past the input, whatever the hub sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/drivers/powerview/client.h"

namespace powerview = brivanta::drivers::powerview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)powerview::decodeGatewayInfo(in);
  (void)powerview::decodeUserData(in);
  (void)powerview::decodeShades2(in);
  (void)powerview::decodeShades3(in);
  (void)powerview::decodeName(in);
  return 0;
}
