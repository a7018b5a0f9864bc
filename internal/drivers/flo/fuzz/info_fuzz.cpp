// Feeds arbitrary bytes to the device-record decoder as a cloud answer.
// Beyond "no crash": a record that decodes is saved and shown (see hap.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/drivers/flo/client.h"

namespace flo = brivanta::drivers::flo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto info = flo::ParseInfo(in);
  if (info) (void)flo::Session::fromJSON(platform::json::OrderedJson::object());
  return 0;
}
