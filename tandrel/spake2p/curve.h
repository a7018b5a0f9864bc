#pragma once
// P-256 arithmetic for SPAKE2+ over OpenSSL's raw point operations: scalars
// as 32-byte big-endian numbers, points in the 65-byte uncompressed form.
// Internal to package spake2p.
//
// Thread-safety: the curve and the constants M and N are built once and only
// read afterwards; every function may be called from any task.
// Errors: DecodePoint gives "spake2p: point must be 65 bytes, uncompressed" or
// "spake2p: point is not on the P-256 curve"; Mul fails with
// ErrIdentity when the result is the point at infinity.
#include <array>
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace tandrel::spake2p::curve {

using Scalar = std::array<std::uint8_t, 32>;
using Point = std::array<std::uint8_t, 65>;

extern const platform::Error ErrIdentity;  // a result at infinity

// The RFC 9383 points M and N for P-256, uncompressed.
[[nodiscard]] const Point& M();
[[nodiscard]] const Point& N();

// True when s lies in 1..n-1.
[[nodiscard]] bool InRange(std::span<const std::uint8_t> s);

// in (big-endian, any length) modulo the group order n, in constant time.
[[nodiscard]] Scalar Reduce(std::span<const std::uint8_t> in);

// Checks the encoding and that the point is on the curve.
[[nodiscard]] platform::Result<Point> DecodePoint(std::span<const std::uint8_t> b);

// a·G + b·P (a or b may be null to leave its term out).
[[nodiscard]] platform::Result<Point> Mul(const Scalar* a, const Scalar* b, const Point* p);

// P - b·Q.
[[nodiscard]] platform::Result<Point> SubMul(const Point& p, const Scalar& b, const Point& q);

}  // namespace tandrel::spake2p::curve
