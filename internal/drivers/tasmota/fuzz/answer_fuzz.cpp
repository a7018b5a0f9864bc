// Feeds arbitrary bytes to the decoders of a device's "Status 0" reply and
// of its state object ("StatusSTS"). Beyond "no crash": relays are numbered
// from 1, and an identity is empty or 12 lower-case hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/drivers/tasmota/client.h"
#include "platform/testing/fuzz.h"

namespace tasmota = brivanta::drivers::tasmota;

namespace {

void checkSTS(const tasmota::STS& s) {
  if (!s.Power.empty() && s.Power.begin()->first < 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = platform::testing::fuzzText(data, size);
  if (auto s = tasmota::decodeSTS(text)) checkSTS(*s);
  if (auto st = tasmota::decodeStatus("Status 0", text)) {
    checkSTS(st->State);
    const std::string id = st->ID();
    if (!id.empty() && (id.size() != 12 || !platform::testing::isLowerHex(id))) std::abort();
  }
  return 0;
}
