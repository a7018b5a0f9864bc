#pragma once
// What the fuzz targets share: libFuzzer's input as the text or the bytes a
// decoder takes.
//
// Lifetime: both views are valid for the one call of LLVMFuzzerTestOneInput
// that was handed data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform::testing {

[[nodiscard]] inline std::string_view fuzzText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[nodiscard]] inline std::span<const std::uint8_t> fuzzBytes(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

// Whether every character of s is a digit or a lower-case letter a to f,
// as the identities made from MAC addresses are.
[[nodiscard]] inline bool isLowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace platform::testing
