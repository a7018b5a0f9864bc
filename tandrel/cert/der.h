#pragma once
// The small DER toolkit of package cert: builders for the X.509 form of a
// certificate and the reader of one X.509 Extension. Internal to the package.
//
// Thread-safety: pure functions.
// Errors: futureCritical gives the plain errors "not a SEQUENCE", "no OID"
// and "no value".
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/error.h"

namespace tandrel::cert {

// The tag, the length of the joined parts, then the parts.
[[nodiscard]] std::vector<std::uint8_t> der(std::uint8_t tag, std::initializer_list<std::span<const std::uint8_t>> parts);
// One byte below 128, 0x81 and one byte below 256, else 0x82 and two bytes.
[[nodiscard]] std::vector<std::uint8_t> derLen(std::size_t n);
// The INTEGER of an unsigned big-endian number.
[[nodiscard]] std::vector<std::uint8_t> derUint(std::span<const std::uint8_t> be);
// The INTEGER of a small non-negative number.
[[nodiscard]] std::vector<std::uint8_t> derSmallInt(std::uint8_t v);
// The BIT STRING of X.509 KeyUsage bits (bit i of v is named bit i).
[[nodiscard]] std::vector<std::uint8_t> derBits(std::uint16_t v);

// Reads one DER X.509 Extension: whether it is marked critical.
[[nodiscard]] platform::Result<bool> futureCritical(std::span<const std::uint8_t> ext);

}  // namespace tandrel::cert
