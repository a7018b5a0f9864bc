// Feeds arbitrary bytes to the state.json decoder, as a damaged or
// hand-edited file may hold them. Beyond "no crash": whatever decodes is
// written back in a form that decodes to the same state, so a save after a
// load never changes what the next start reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/state/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto s = brivanta::state::decodeState(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s) return 0;
  const std::string once = brivanta::state::encodeState(*s);
  auto again = brivanta::state::decodeState(once);
  if (!again || brivanta::state::encodeState(*again) != once) std::abort();
  return 0;
}
