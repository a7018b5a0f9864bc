/*
 * Compares the modular arithmetic with OpenSSL's BIGNUM results, both sides written out as
 * 384-byte hex. Operands reach OpenSSL through bytes(), so the byte round trip is the ground the
 * other comparisons stand on. Each random test seeds its own generator with a fixed number, which
 * keeps its inputs independent of the other tests. Hand-picked operands such as 0 and N-1 sit
 * beside the random ones, because that is where wrap-around happens.
 */
#include "pellow/srp/arith.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>

#include "platform/hex.h"

namespace pellow::srp::detail {
namespace {

// OpenSSL's big numbers are the independent reference for every result here.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// With a null target BN_bin2bn allocates the number, and the returned Bn owns it. An empty span
// gives 0.
Bn ToBn(std::span<const std::uint8_t> b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }
Bn ToBn(const elem& x) { return ToBn(bytes(x)); }

std::string BnHex(const BIGNUM* b) {
  std::vector<std::uint8_t> out(kBytes);
  // BN_bn2binpad keeps leading zeros and returns -1 for a number over 384 bytes, so equal values
  // give equal strings.
  EXPECT_EQ(BN_bn2binpad(b, out.data(), static_cast<int>(out.size())), static_cast<int>(kBytes));
  return platform::HexEncode(out);
}

std::vector<std::uint8_t> RandomBytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// A random number below N.
elem RandomElem(std::mt19937_64& rng) { return reduce(fromBytes(RandomBytes(rng, kBytes))); }

TEST(Arith, PrimeIsRfc5054Group) {
  Bn p(BN_get_rfc3526_prime_3072(nullptr));
  EXPECT_EQ(platform::HexEncode(primeBytes()), BnHex(p.get()));
}

TEST(Arith, Constants) {
  const Consts& c = consts();
  // Unsigned multiplication wraps modulo 2^64, where -1 is the value with all bits set.
  EXPECT_EQ(c.N.l[0] * c.n0inv, ~std::uint64_t{0}) << "N * n0inv = -1 mod 2^64";

  Bn n = ToBn(c.N);
  Bn r(BN_new());
  BN_set_bit(r.get(), 3072);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  Bn want(BN_new());
  BN_mod(want.get(), r.get(), n.get(), ctx.get());
  EXPECT_EQ(platform::HexEncode(bytes(c.one)), BnHex(want.get())) << "one = R mod N";
  // Squares want in place, so the check of one has to come first: (R mod N)^2 mod N is R^2 mod N.
  BN_mod_mul(want.get(), want.get(), want.get(), n.get(), ctx.get());
  EXPECT_EQ(platform::HexEncode(bytes(c.rr)), BnHex(want.get())) << "rr = R^2 mod N";
}

TEST(Arith, BytesRoundTripAndShortInput) {
  std::mt19937_64 rng(1);
  const auto b = RandomBytes(rng, kBytes);
  EXPECT_EQ(platform::HexEncode(bytes(fromBytes(b))), platform::HexEncode(b));

  const std::uint8_t shortIn[] = {0x01, 0x02, 0x03};
  const elem x = fromBytes(shortIn);
  EXPECT_EQ(x.l[0], 0x010203u);
  for (std::size_t i = 1; i < kLimbs; ++i) EXPECT_EQ(x.l[i], 0u);
  const auto out = bytes(x);
  EXPECT_EQ(platform::HexEncode(std::span(out).last(3)), "010203");
  EXPECT_EQ(out[0], 0) << "leading zero bytes kept";
  EXPECT_TRUE(isZero(fromBytes({})));
}

TEST(Arith, Reduce) {
  const elem& n = consts().N;
  // N itself must come out as 0: the subtraction has to happen on equality too, not just above N.
  EXPECT_TRUE(isZero(reduce(n)));
  std::mt19937_64 rng(2);
  for (int i = 0; i < 20; ++i) {
    auto b = RandomBytes(rng, kBytes);
    b[0] = 0xff;  // top bits set: mostly at or above N
    Bn want(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    BN_mod(want.get(), ToBn(b).get(), ToBn(n).get(), ctx.get());
    EXPECT_EQ(platform::HexEncode(bytes(reduce(fromBytes(b)))), BnHex(want.get())) << i;
  }
}

TEST(Arith, AddAndMulMatchReference) {
  std::mt19937_64 rng(3);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  Bn n = ToBn(consts().N);
  elem nm1 = consts().N;
  // N is odd, so taking 1 from the lowest limb cannot borrow from the next.
  nm1.l[0] -= 1;
  // These meet the edges: (N-1)*(N-1) is 1 mod N, (N-1)+1 wraps to exactly 0, and 0 takes part as
  // an operand.
  std::vector<std::pair<elem, elem>> pairs = {{nm1, nm1}, {nm1, consts().plainOne}, {elem{}, nm1}};
  for (int i = 0; i < 30; ++i) pairs.emplace_back(RandomElem(rng), RandomElem(rng));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [x, y] = pairs[i];
    Bn want(BN_new());
    // The temporaries from ToBn live until the end of the full statement, so the raw pointers stay
    // valid during the call.
    BN_mod_mul(want.get(), ToBn(x).get(), ToBn(y).get(), n.get(), ctx.get());
    EXPECT_EQ(platform::HexEncode(bytes(mulMod(x, y))), BnHex(want.get()));
    BN_mod_add(want.get(), ToBn(x).get(), ToBn(y).get(), n.get(), ctx.get());
    EXPECT_EQ(platform::HexEncode(bytes(addMod(x, y))), BnHex(want.get()));
    EXPECT_EQ(platform::HexEncode(bytes(fromMont(toMont(x)))), platform::HexEncode(bytes(x)));
  }
}

TEST(Arith, ExpModMatchesReference) {
  std::mt19937_64 rng(4);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  Bn n = ToBn(consts().N);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> exp;
    elem base;
  };
  elem five;
  five.l[0] = 5;
  elem nm1 = consts().N;
  nm1.l[0] -= 1;
  // N-1 is -1 mod N, so the odd exponent 0x0101 = 257 must give N-1 back. An empty exponent counts
  // as 0 on both sides.
  std::vector<Case> cases = {
      {"zero exponent gives 1", {0x00}, RandomElem(rng)},
      {"exponent 00 01 gives the base", {0x00, 0x01}, RandomElem(rng)},
      {"empty exponent gives 1", {}, RandomElem(rng)},
      {"base 0", {0x03}, elem{}},
      {"base N-1, odd exponent", {0x01, 0x01}, nm1},
      {"all nibbles", platform::HexDecode("0123456789abcdeffedcba9876543210").value(), five},
      {"32-byte exponent", RandomBytes(rng, 32), five},
      {"64-byte exponent", RandomBytes(rng, 64), RandomElem(rng)},
      {"384-byte exponent", RandomBytes(rng, 384), RandomElem(rng)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bn want(BN_new());
    Bn e = ToBn(c.exp);
    BN_mod_exp(want.get(), ToBn(c.base).get(), e.get(), n.get(), ctx.get());
    EXPECT_EQ(platform::HexEncode(bytes(expMod(c.exp, c.base))), BnHex(want.get()));
  }
}

TEST(Arith, SelAndSubFrom) {
  elem a, b;
  a.l[0] = 1;
  b.l[0] = 2;
  // Limb 47 weighs 2^(64*47) = 2^3008; setting the lowest and highest limbs exercises both ends of
  // the number.
  b.l[47] = 9;
  EXPECT_EQ(sel(a, b, 0).l, a.l);
  EXPECT_EQ(sel(a, b, 1).l, b.l);
  elem x = a;
  EXPECT_EQ(subFrom(x, b), 1u) << "1 - (2 + 9*2^3008) borrows";
  x = b;
  EXPECT_EQ(subFrom(x, a), 0u);
  EXPECT_EQ(x.l[0], 1u);
  EXPECT_EQ(x.l[47], 9u);
}

}  // namespace
}  // namespace pellow::srp::detail
