// Feeds arbitrary bytes to the value decoder. Beyond "no crash, no read out
// of bounds, no runaway recursion" it checks that whatever decodes and can be
// written again comes back as the same value (compared by its encoding, so
// that NaNs compare too). The zero-ended text form is read without a UTF-8
// check that the other text forms have, so such a text may not come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pellow/hds/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellow;
  auto v = hds::Unmarshal(std::span(data, size));
  if (!v) return 0;
  auto once = hds::appendValue({}, *v);
  if (!once) return 0;  // UUIDs and dates are read, never written
  auto again = hds::Unmarshal(*once);
  if (!again) {
    if (again.error().Text() == "hds: text isn't UTF-8") return 0;
    std::abort();
  }
  auto twice = hds::appendValue({}, *again);
  if (!twice || *twice != *once) std::abort();
  return 0;
}
