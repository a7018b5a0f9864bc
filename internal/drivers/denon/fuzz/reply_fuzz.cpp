// Feeds arbitrary bytes to the readers of a receiver's answers: the
// control-port lines (through a state), the main zone's status XML and the
// device description XML. Beyond "no crash": a volume stays within its
// steps and a MAC found is six pairs of lower-case hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/drivers/denon/client.h"
#include "platform/testing/fuzz.h"

namespace denon = brivanta::drivers::denon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = platform::testing::fuzzText(data, size);
  denon::State s;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= in.size(); ++i) {
    if (i == in.size() || in[i] == '\r' || in[i] == '\n') {
      (void)s.apply(in.substr(start, i - start));
      start = i + 1;
    }
  }
  if (s.Volume < 0 || s.Volume > 99) std::abort();
  if (auto st = denon::parseStatus(in); st && (st->Volume < 0 || st->Volume > 98)) std::abort();
  if (auto d = denon::parseDeviceInfo(in)) {
    std::string hex;
    for (std::size_t i = 0; i < d->MAC.size(); ++i) {
      if (i % 3 == 2) {
        if (d->MAC[i] != ':') std::abort();
      } else {
        hex += d->MAC[i];
      }
    }
    if (!d->MAC.empty() && (d->MAC.size() != 17 || !platform::testing::isLowerHex(hex))) std::abort();
  }
  return 0;
}
