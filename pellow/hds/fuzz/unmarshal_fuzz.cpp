// Feeds arbitrary bytes to the value decoder. Beyond "no crash, no read out
// of bounds, no runaway recursion" it checks that whatever decodes and can be
// written again comes back as the same value (compared by its encoding, so
// that NaNs compare too).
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
  if (!again) std::abort();
  auto twice = hds::appendValue({}, *again);
  if (!twice || *twice != *once) std::abort();
  return 0;
}
