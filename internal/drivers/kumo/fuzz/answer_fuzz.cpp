// The sign-in's answer and a unit's answers come from outside: the
// decoders must take any bytes, however deep.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/drivers/kumo/cloud.h"
#include "internal/drivers/kumo/local.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::drivers::kumo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parseLogin(text);
  (void)decodeAnswer(text);
  return 0;
}
