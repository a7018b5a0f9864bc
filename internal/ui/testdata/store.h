#pragma once
// What tests of the account store and of the pages over it share.
#include <cstdint>

namespace brivanta::ui::testing {

// PBKDF2 rounds of the passwords set by tests that don't check the count:
// the real count is slow on purpose, and a case that sets and checks
// passwords many times spent a minute of CPU on it.
inline constexpr std::uint32_t kFewRounds = 2;

}  // namespace brivanta::ui::testing
