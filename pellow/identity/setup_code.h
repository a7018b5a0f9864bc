#pragma once
// Setup codes and the setup payload of a HomeKit accessory.
//
// A setup code is eight decimal digits written DDD-DD-DDD; the twelve trivial
// ones (a digit eight times, 12345678, 87654321) are never valid. The code is
// the SRP password of pair setup exactly as written. A setup ID is four
// characters of 0-9 and A-Z (or none).
//
// The setup payload, which the QR code carries, is "X-HM://", nine base-36
// digits (upper case, zero-padded) of a number n, then the setup ID:
//   bits 0-30   the code's eight digits as one number
//   bit  28     always set: the accessory is reached over IP
//   bits 31-38  the accessory category's low 8 bits
// The setup hash announced over DNS-SD is the standard base64 of the first 4
// bytes of SHA-512(setup ID + accessory pairing identifier).
//
// Thread-safety: the functions keep no state; the trivial codes are a
// constant table.
// Errors: none. A random source that fails is fatal (RandomBelow aborts).
#include <cstdint>
#include <string>
#include <string_view>

namespace pellow::identity {

// A draw of a uniformly distributed integer in [0, n).
using DrawBelow = std::uint64_t (*)(std::uint64_t n);

[[nodiscard]] bool ValidCode(std::string_view code);

// A new random valid setup code; draw is the random source (tests give their
// own).
[[nodiscard]] std::string NewCode(DrawBelow draw = nullptr);

// A new random setup ID.
[[nodiscard]] std::string NewSetupID(DrawBelow draw = nullptr);

// The setup payload. Requires: a code that ValidCode accepts (text that is not
// a number counts as 0).
[[nodiscard]] std::string SetupURI(std::string_view code, std::int64_t category, std::string_view setupID);

// Eight characters ending in "==".
[[nodiscard]] std::string SetupHash(std::string_view setupID, std::string_view accessoryID);

}  // namespace pellow::identity
