#include "internal/driver/uuid.h"

#include <cstdint>

#include "platform/random.h"

namespace brivanta::driver {

platform::Result<std::string> RandomUUID(Letters letters) {
  std::uint8_t b[16];
  if (auto r = platform::SecureRandom(b); !r) return platform::Fail(r.error());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  const char* digits = letters == Letters::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace brivanta::driver
