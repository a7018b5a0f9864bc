#pragma once
// Packets in the package's tests are written as hex with blanks between
// their fields.
#include <string>
#include <string_view>

#include "internal/drivers/mqtt/packet.h"
#include "platform/hex.h"

namespace brivanta::drivers::mqtt::testing {

inline Bytes hex(std::string_view s) {
  std::string clean;
  for (char ch : s) {
    if (ch != ' ') clean.push_back(ch);
  }
  auto b = platform::HexDecode(clean);
  return b ? *b : Bytes{};
}

}  // namespace brivanta::drivers::mqtt::testing
