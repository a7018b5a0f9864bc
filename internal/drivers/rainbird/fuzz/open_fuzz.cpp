// Feeds arbitrary bytes to the reply opener as the module's answer, under a
// fixed password. Beyond "no crash": what opens re-seals and opens to the
// same text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "internal/drivers/rainbird/crypt.h"

namespace rainbird = brivanta::drivers::rainbird;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto got = rainbird::open("hunter2", std::span(data, size));
  if (!got) return 0;
  const std::array<std::uint8_t, 16> iv{};
  const auto again = rainbird::open("hunter2", rainbird::seal("hunter2", *got, iv));
  if (!again || *again != *got) std::abort();
  return 0;
}
