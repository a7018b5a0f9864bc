#pragma once
// Hexadecimal text of byte strings, in both directions.
//
// Thread-safety: pure functions.
// Errors: HexDecode gives "hex: odd length %d" or "hex: invalid byte %#02x at
// %d"; it accepts upper and lower case and no separators.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string HexEncode(std::span<const std::uint8_t> b);

[[nodiscard]] Result<std::vector<std::uint8_t>> HexDecode(std::string_view s);

}  // namespace platform
