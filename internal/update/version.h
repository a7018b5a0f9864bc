#pragma once
// Version texts of the program: three non-negative decimal numbers joined by
// dots (major.minor.patch), without signs or leading zeros ("0" itself is
// allowed); white space around the text is ignored. Anything else ("1.0",
// "v1.0.0", "1.0.0-beta", "1.01.0") is not a version.
//
// Thread-safety: pure functions.
#include <cstdint>
#include <optional>
#include <string_view>

namespace brivanta::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// The three numbers of a version text, or nothing when it is not one.
[[nodiscard]] std::optional<Version> Parse(std::string_view text);

// True only when both are versions and latest is greater than current.
[[nodiscard]] bool Newer(std::string_view current, std::string_view latest);

}  // namespace brivanta::update
