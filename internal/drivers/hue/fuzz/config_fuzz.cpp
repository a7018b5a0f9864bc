// Feeds arbitrary bytes to the hue.json reader, as a hand-edited file may
// hold them. Beyond "no crash": whatever Parse accepts validates again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/drivers/hue/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto c = brivanta::drivers::hue::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (c && !c->Validate()) std::abort();
  return 0;
}
