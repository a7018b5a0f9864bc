#pragma once
// Constant-time arithmetic modulo the one SRP prime N (the 3072-bit group of
// RFC 5054): fixed numbers of 48 limbs of 64 bits, least significant first,
// multiplied in Montgomery form. Nothing secret steers a branch or an
// address: every loop has a fixed count, conditional subtraction and table
// lookups go through masks, and the zero test ORs every limb.
//
// Internal to the srp package; public only so the tests can reach it.
// Thread-safety: the constants are made once, on first use (a thread-safe
// static), and only read afterwards; the functions keep no other state.
#include <array>
#include <cstdint>
#include <span>

namespace pellow::srp::detail {

inline constexpr std::size_t kLimbs = 48;
inline constexpr std::size_t kBytes = kLimbs * 8;  // 384

struct elem {
  std::array<std::uint64_t, kLimbs> l{};
};

struct Consts {
  elem N;
  std::uint64_t n0inv = 0;  // -N^-1 mod 2^64
  elem one;                 // R mod N, R = 2^3072: 1 in Montgomery form
  elem rr;                  // R^2 mod N
  elem plainOne;            // the number 1
};

// The group's constants.
[[nodiscard]] const Consts& consts();

// The prime as 384 big-endian bytes.
[[nodiscard]] std::array<std::uint8_t, kBytes> primeBytes();

// A big-endian number of at most 384 bytes (shorter means leading zeros).
// Requires: b.size() <= kBytes.
[[nodiscard]] elem fromBytes(std::span<const std::uint8_t> b);
// The 384-byte big-endian form, leading zero bytes included.
[[nodiscard]] std::array<std::uint8_t, kBytes> bytes(const elem& x);
[[nodiscard]] bool isZero(const elem& x);

// x -= y over all limbs; the final borrow (0 or 1).
std::uint64_t subFrom(elem& x, const elem& y);
// y when flag is 1, x when it is 0, chosen by mask.
[[nodiscard]] elem sel(const elem& x, const elem& y, std::uint64_t flag);
// A value below 2N (plus carry * 2^3072) brought below N.
[[nodiscard]] elem reduceOnce(const elem& x, std::uint64_t carry);
[[nodiscard]] elem reduce(const elem& x);
[[nodiscard]] elem addMod(const elem& x, const elem& y);
// x * y * R^-1 mod N.
[[nodiscard]] elem montMul(const elem& x, const elem& y);
[[nodiscard]] elem toMont(const elem& x);
[[nodiscard]] elem fromMont(const elem& x);
// x * y mod N.
[[nodiscard]] elem mulMod(const elem& x, const elem& y);
// base^e mod N for a big-endian exponent; the work depends only on e's length.
[[nodiscard]] elem expMod(std::span<const std::uint8_t> e, const elem& base);

}  // namespace pellow::srp::detail
