#include "pellow/srp/arith.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hex.h"

namespace pellow::srp::detail {
namespace {

using u128 = unsigned __int128;

// The 3072-bit prime of RFC 5054 (the same as RFC 3526's group 15).
constexpr std::string_view kPrimeHex = R"(
  FFFFFFFF FFFFFFFF C90FDAA2 2168C234 C4C6628B 80DC1CD1 29024E08
  8A67CC74 020BBEA6 3B139B22 514A0879 8E3404DD EF9519B3 CD3A431B
  302B0A6D F25F1437 4FE1356D 6D51C245 E485B576 625E7EC6 F44C42E9
  A637ED6B 0BFF5CB6 F406B7ED EE386BFB 5A899FA5 AE9F2411 7C4B1FE6
  49286651 ECE45B3D C2007CB8 A163BF05 98DA4836 1C55D39A 69163FA8
  FD24CF5F 83655D23 DCA3AD96 1C62F356 208552BB 9ED52907 7096966D
  670C354E 4ABC9804 F1746C08 CA18217C 32905E46 2E36CE3B E39E772C
  180E8603 9B2783A2 EC07A28F B5C55DF0 6F4C52C9 DE2BCBF6 95581718
  3995497C EA956AE5 15D22618 98FA0510 15728E5A 8AAAC42D AD33170D
  04507A33 A85521AB DF1CBA64 ECFB8504 58DBEF0A 8AEA7157 5D060C7D
  B3970F85 A6E1E4C7 ABF5AE8C DB0933D7 1E8C94E0 4A25619D CEE3D226
  1AD2EE6B F12FFA06 D98A0864 D8760273 3EC86A64 521F2B18 177B200C
  BBE11757 7A615D6C 770988C0 BAD946E2 08E24FA0 74E5AB31 43DB5BFC
  E0FD108E 4B82D120 A93AD2CA FFFFFFFF FFFFFFFF)";

// The hexadecimal text without its white space, decoded; a fault in the
// constant above is a programming error, found by the first test.
std::vector<std::uint8_t> mustHex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') digits.push_back(c);
  }
  auto b = platform::HexDecode(digits);
  if (!b || b->size() != kBytes) std::abort();
  return std::move(*b);
}

// 1 when a == b, else 0, without a branch.
std::uint64_t ctEq(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t x = a ^ b;
  return ((x | (0 - x)) >> 63) ^ 1;
}

elem reduceOnceBy(const elem& x, std::uint64_t carry, const elem& n) {
  elem t = x;
  const std::uint64_t borrow = subFrom(t, n);
  return sel(x, t, carry | (borrow ^ 1));
}

elem addModBy(const elem& x, const elem& y, const elem& n) {
  elem s;
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < kLimbs; ++i) {
    const u128 v = u128{x.l[i]} + y.l[i] + carry;
    s.l[i] = static_cast<std::uint64_t>(v);
    carry = static_cast<std::uint64_t>(v >> 64);
  }
  return reduceOnceBy(s, carry, n);
}

Consts makeConsts() {
  Consts c;
  c.N = fromBytes(mustHex(kPrimeHex));
  std::uint64_t x = 1;
  for (int i = 0; i < 6; ++i) x *= 2 - c.N.l[0] * x;  // each step doubles the correct low bits
  c.n0inv = 0 - x;
  subFrom(c.one, c.N);  // 0 - N over 48 limbs is 2^3072 - N = R mod N, as N > 2^3071
  c.rr = c.one;
  for (int i = 0; i < 3072; ++i) c.rr = addModBy(c.rr, c.rr, c.N);
  c.plainOne.l[0] = 1;
  return c;
}

}  // namespace

const Consts& consts() {
  static const Consts c = makeConsts();
  return c;
}

std::array<std::uint8_t, kBytes> primeBytes() { return bytes(consts().N); }

elem fromBytes(std::span<const std::uint8_t> b) {
  elem x;
  if (b.size() > kBytes) std::abort();  // callers check lengths first
  for (std::size_t i = 0; i < b.size(); ++i) {
    const std::size_t bit = 8 * (b.size() - 1 - i);  // place of this byte from the bottom
    x.l[bit / 64] |= std::uint64_t{b[i]} << (bit % 64);
  }
  return x;
}

std::array<std::uint8_t, kBytes> bytes(const elem& x) {
  std::array<std::uint8_t, kBytes> out;
  for (std::size_t i = 0; i < kBytes; ++i) {
    const std::size_t bit = 8 * (kBytes - 1 - i);
    out[i] = static_cast<std::uint8_t>(x.l[bit / 64] >> (bit % 64));
  }
  return out;
}

bool isZero(const elem& x) {
  std::uint64_t acc = 0;
  for (std::uint64_t v : x.l) acc |= v;
  return acc == 0;
}

std::uint64_t subFrom(elem& x, const elem& y) {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < kLimbs; ++i) {
    const u128 v = u128{x.l[i]} - y.l[i] - borrow;
    x.l[i] = static_cast<std::uint64_t>(v);
    borrow = static_cast<std::uint64_t>(v >> 64) & 1;
  }
  return borrow;
}

elem sel(const elem& x, const elem& y, std::uint64_t flag) {
  const std::uint64_t mask = 0 - flag;
  elem out;
  for (std::size_t i = 0; i < kLimbs; ++i) out.l[i] = x.l[i] ^ ((x.l[i] ^ y.l[i]) & mask);
  return out;
}

elem reduceOnce(const elem& x, std::uint64_t carry) { return reduceOnceBy(x, carry, consts().N); }

elem reduce(const elem& x) { return reduceOnce(x, 0); }

elem addMod(const elem& x, const elem& y) { return addModBy(x, y, consts().N); }

elem montMul(const elem& x, const elem& y) {
  const Consts& c = consts();
  std::array<std::uint64_t, kLimbs + 2> t{};
  for (std::size_t i = 0; i < kLimbs; ++i) {
    // t += x * y_i
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < kLimbs; ++j) {
      const u128 v = u128{x.l[j]} * y.l[i] + t[j] + carry;
      t[j] = static_cast<std::uint64_t>(v);
      carry = static_cast<std::uint64_t>(v >> 64);
    }
    u128 v = u128{t[kLimbs]} + carry;
    t[kLimbs] = static_cast<std::uint64_t>(v);
    t[kLimbs + 1] = static_cast<std::uint64_t>(v >> 64);

    // t += m * N, which clears the lowest word, then drop that word.
    const std::uint64_t m = t[0] * c.n0inv;
    v = u128{m} * c.N.l[0] + t[0];
    carry = static_cast<std::uint64_t>(v >> 64);
    for (std::size_t j = 1; j < kLimbs; ++j) {
      v = u128{m} * c.N.l[j] + t[j] + carry;
      t[j - 1] = static_cast<std::uint64_t>(v);
      carry = static_cast<std::uint64_t>(v >> 64);
    }
    v = u128{t[kLimbs]} + carry;
    t[kLimbs - 1] = static_cast<std::uint64_t>(v);
    t[kLimbs] = t[kLimbs + 1] + static_cast<std::uint64_t>(v >> 64);
    t[kLimbs + 1] = 0;
  }
  elem out;
  for (std::size_t i = 0; i < kLimbs; ++i) out.l[i] = t[i];
  return reduceOnce(out, t[kLimbs]);
}

elem toMont(const elem& x) { return montMul(x, consts().rr); }

elem fromMont(const elem& x) { return montMul(x, consts().plainOne); }

elem mulMod(const elem& x, const elem& y) { return montMul(toMont(x), y); }

elem expMod(std::span<const std::uint8_t> e, const elem& base) {
  std::array<elem, 16> table;
  table[0] = consts().one;
  table[1] = toMont(base);
  for (std::size_t i = 2; i < 16; ++i) table[i] = montMul(table[i - 1], table[1]);

  elem acc = consts().one;
  auto step = [&](std::uint64_t nibble) {
    for (int k = 0; k < 4; ++k) acc = montMul(acc, acc);
    elem pick;
    for (std::size_t j = 0; j < 16; ++j) pick = sel(pick, table[j], ctEq(j, nibble));
    acc = montMul(acc, pick);
  };
  for (std::uint8_t byte : e) {
    step(byte >> 4);
    step(byte & 15);
  }
  return fromMont(acc);
}

}  // namespace pellow::srp::detail
