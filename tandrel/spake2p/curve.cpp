/*
 * Does the P-256 arithmetic under the SPAKE2+ session, turning byte arrays into OpenSSL objects
 * and results back into bytes. Points come in through ToPoint, which rejects those off the curve,
 * and computed points leave through Encode, which refuses the identity. The group, its order and
 * the constants M and N are static locals built on first use. Bad input comes back as an error,
 * while a failed object allocation or a bad constant aborts the process.
 */
#include "tandrel/spake2p/curve.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/hex.h"

namespace tandrel::spake2p::curve {

const platform::Error ErrIdentity = platform::Error::Sentinel("spake2p: shared point is the identity");

namespace {

// The clearing variants overwrite the memory before freeing it, since scalars and intermediate
// points can be secret.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using EcPoint = std::unique_ptr<EC_POINT, PointFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

// The constants are fixed at build time; failing to set them up means the
// library itself is broken.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "spake2p: %s\n", what);
  std::abort();
}

// The group is never freed: it is shared by all calls until the process ends. The static
// initializer runs once even when several threads arrive together.
const EC_GROUP* Group() {
  static const EC_GROUP* g = [] {
    EC_GROUP* x = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (x == nullptr) Die("no P-256 curve");
    return x;
  }();
  return g;
}

// The length is 1 format byte plus two 32-byte coordinates. Going through DecodePoint makes a
// mistyped constant stop the process at first use instead of giving wrong shares.
Point FromHex(const char* hex) {
  auto b = platform::HexDecode(hex);
  if (!b || b->size() != 65) Die("bad constant point");
  Point p{};
  std::copy(b->begin(), b->end(), p.begin());
  if (!DecodePoint(p)) Die("constant point not on the curve");
  return p;
}

const Scalar& Order() {
  static const Scalar n = [] {
    Scalar s{};
    // Padding to a fixed 32 bytes matters because InRange and Reduce index the order by byte
    // position.
    if (BN_bn2binpad(EC_GROUP_get0_order(Group()), s.data(), 32) != 32) Die("bad group order");
    return s;
  }();
  return n;
}

EcPoint NewPoint() {
  EcPoint p(EC_POINT_new(Group()));
  if (!p) Die("out of memory");
  return p;
}

// The value may be secret, so it goes on OpenSSL's secure heap if one is set up, and the flag asks
// for constant-time code where OpenSSL offers it.
Bn ToBn(const Scalar& s) {
  Bn b(BN_secure_new());
  if (!b || BN_bin2bn(s.data(), 32, b.get()) == nullptr) Die("out of memory");
  BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  return b;
}

// Null means the bytes are no curve point, as oct2point checks the curve equation. P-256 has
// cofactor 1, so no separate subgroup check is needed.
EcPoint ToPoint(const Point& p, BN_CTX* ctx) {
  EcPoint q = NewPoint();
  if (EC_POINT_oct2point(Group(), q.get(), p.data(), p.size(), ctx) != 1) return nullptr;
  return q;
}

platform::Result<Point> Encode(const EC_POINT* p, BN_CTX* ctx) {
  // Infinity has no 65-byte form, so it is caught before encoding and gets an error of its own
  // that callers can tell apart.
  if (EC_POINT_is_at_infinity(Group(), p) == 1) return platform::Fail(ErrIdentity);
  Point out{};
  if (EC_POINT_point2oct(Group(), p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx) != out.size()) {
    return platform::Fail("spake2p: point encoding failed");
  }
  return out;
}

}  // namespace

const Point& M() {
  static const Point m = FromHex(
      "04886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"
      "5ff355163e43ce224e0b0e65ff02ac8e5c7be09419c785e0ca547d55a12e2d20");
  return m;
}

const Point& N() {
  static const Point n = FromHex(
      "04d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49"
      "07d60aa6bfade45008a636337f5168c64d9bd36034808cd564490b1e656edbe7");
  return n;
}

bool InRange(std::span<const std::uint8_t> s) {
  if (s.size() != 32) return false;
  bool zero = true;
  for (std::uint8_t b : s) zero = zero && b == 0;
  if (zero) return false;
  const Scalar& n = Order();
  // Both numbers are big-endian, so the first differing byte decides: n-1 passes, n and above do
  // not.
  for (std::size_t i = 0; i < 32; ++i) {
    if (s[i] != n[i]) return s[i] < n[i];
  }
  return false;  // equal to n
}

// Feeds in the bits from the top, doubling r each time. As r < n before a step, 2r + bit is below
// 2n and one subtraction is enough. With n = 7 and in = 13 (binary 1101), r goes 1, 3, 6, then 13
// - 7 = 6. Empty input gives zero.
Scalar Reduce(std::span<const std::uint8_t> in) {
  // Little-endian 64-bit limbs of n and of the running value r (< n).
  std::uint64_t n[4] = {}, r[4] = {};
  const Scalar& nb = Order();
  for (int i = 0; i < 4; ++i) {
    // Byte 31 is the lowest, so limb 0 is built from bytes 31 down to 24 and limb 3 from bytes 7
    // down to 0.
    for (int k = 0; k < 8; ++k) n[i] |= std::uint64_t{nb[31 - (8 * i + k)]} << (8 * k);
  }
  for (std::uint8_t byte : in) {
    for (int bit = 7; bit >= 0; --bit) {
      // r = 2r + bit; it may carry out of 256 bits, since r < n < 2^256.
      const std::uint64_t carry = r[3] >> 63;
      for (int i = 3; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 63);
      r[0] = (r[0] << 1) | ((byte >> bit) & 1);
      // t = r - n; keep t when r (with its carry) reached n.
      std::uint64_t t[4], borrow = 0;
      for (int i = 0; i < 4; ++i) {
        // If the limb difference is negative, it wraps and the high half is all ones, so its
        // lowest bit is the borrow. For 5 - 7, t[i] is 2^64 - 2 and borrow is 1.
        const unsigned __int128 d = static_cast<unsigned __int128>(r[i]) - n[i] - borrow;
        t[i] = static_cast<std::uint64_t>(d);
        borrow = static_cast<std::uint64_t>(d >> 64) & 1;
      }
      // With a carry the true value is 2^256 + r, which is above n, so t is taken even though the
      // subtraction borrowed. Without one, a missing borrow means r >= n.
      const std::uint64_t take = carry | (borrow ^ 1);
      const std::uint64_t mask = ~(take - 1);  // all ones when take is 1
      for (int i = 0; i < 4; ++i) r[i] = (t[i] & mask) | (r[i] & ~mask);
    }
  }
  Scalar out{};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 8; ++k) out[31 - (8 * i + k)] = static_cast<std::uint8_t>(r[i] >> (8 * k));
  }
  for (auto& x : r) x = 0;
  return out;
}

platform::Result<Point> DecodePoint(std::span<const std::uint8_t> b) {
  if (b.size() != 65 || b[0] != 0x04) return platform::Fail("spake2p: point must be 65 bytes, uncompressed");
  Point p{};
  std::copy(b.begin(), b.end(), p.begin());
  BnCtx ctx(BN_CTX_new());
  if (!ctx) Die("out of memory");
  if (!ToPoint(p, ctx.get())) return platform::Fail("spake2p: point is not on the P-256 curve");
  return p;
}

platform::Result<Point> Mul(const Scalar* a, const Scalar* b, const Point* p) {
  BnCtx ctx(BN_CTX_secure_new());
  if (!ctx) Die("out of memory");
  Bn an = a ? ToBn(*a) : nullptr;
  Bn bn = b ? ToBn(*b) : nullptr;
  EcPoint pp = p ? ToPoint(*p, ctx.get()) : nullptr;
  if (p && !pp) return platform::Fail("spake2p: point is not on the P-256 curve");
  EcPoint out = NewPoint();
  // OpenSSL wants the generator's scalar first, then the point and its scalar, so bn follows pp. A
  // null scalar drops its term.
  if (EC_POINT_mul(Group(), out.get(), an.get(), pp.get(), bn.get(), ctx.get()) != 1) {
    return platform::Fail("spake2p: point multiplication failed");
  }
  return Encode(out.get(), ctx.get());
}

platform::Result<Point> SubMul(const Point& p, const Scalar& b, const Point& q) {
  BnCtx ctx(BN_CTX_secure_new());
  if (!ctx) Die("out of memory");
  EcPoint pp = ToPoint(p, ctx.get());
  EcPoint qq = ToPoint(q, ctx.get());
  if (!pp || !qq) return platform::Fail("spake2p: point is not on the P-256 curve");
  Bn bn = ToBn(b);
  EcPoint bq = NewPoint();
  EcPoint out = NewPoint();
  // Subtraction is done as multiply, negate, add, and the chain stops at the first failure. If P
  // equals b·Q the sum is infinity and Encode returns ErrIdentity, which Session::Finish looks
  // for.
  if (EC_POINT_mul(Group(), bq.get(), nullptr, qq.get(), bn.get(), ctx.get()) != 1 ||
      EC_POINT_invert(Group(), bq.get(), ctx.get()) != 1 ||
      EC_POINT_add(Group(), out.get(), pp.get(), bq.get(), ctx.get()) != 1) {
    return platform::Fail("spake2p: point arithmetic failed");
  }
  return Encode(out.get(), ctx.get());
}

}  // namespace tandrel::spake2p::curve
