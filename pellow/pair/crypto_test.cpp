#include "pellow/pair/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/hex.h"

namespace pellow::pair {
namespace {

std::vector<std::uint8_t> hex(const std::string& s) { return platform::HexDecode(s).value(); }
std::vector<std::uint8_t> textBytes(std::string_view s) { return {s.begin(), s.end()}; }

// The encodings of the eight points of small order: y little-endian, the top
// bit the sign of x. The y values come from the curve equation (solved
// independently in Python for the points whose double is of order 4 or less,
// each checked to reach the identity within eight additions); "+ p" is the
// same y written plus the prime 2^255 - 19, which still fits in 255 bits.
const struct {
  const char* name;
  const char* hex;
} kSmallOrder[] = {
    {"identity", "0100000000000000000000000000000000000000000000000000000000000000"},
    {"identity + p", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"order 4, x even", "0000000000000000000000000000000000000000000000000000000000000000"},
    {"order 4, x odd", "0000000000000000000000000000000000000000000000000000000000000080"},
    {"order 4 + p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"order 8, first y", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
    {"order 8, first y, x odd", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"},
    {"order 8, second y", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
    {"order 8, second y, x odd", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"},
};

// Under a key of small order, a signature whose R is a point of small order
// and whose S is zero verifies for a share of all messages; every such key is
// refused, whatever the message and whichever of those signatures comes.
TEST(VerifyEd25519, RefusesKeysOfSmallOrder) {
  for (const auto& key : kSmallOrder) {
    SCOPED_TRACE(key.name);
    int accepted = 0;
    for (int m = 0; m < 16; ++m) {
      const std::string msg = "message " + std::to_string(m);
      for (const auto& r : kSmallOrder) {
        std::vector<std::uint8_t> sig = hex(r.hex);
        sig.resize(64, 0);
        accepted += VerifyEd25519(hex(key.hex), textBytes(msg), sig);
      }
    }
    EXPECT_EQ(accepted, 0);
  }
}

// Keys of ordinary seeds still verify their own signatures and refuse a
// changed message.
TEST(VerifyEd25519, KeepsOrdinaryKeys) {
  for (std::uint8_t fill = 1; fill <= 16; ++fill) {
    SCOPED_TRACE(static_cast<int>(fill));
    const std::vector<std::uint8_t> seed(32, fill);
    auto priv = Ed25519FromSeed(seed);
    ASSERT_TRUE(priv.has_value());
    const auto pub = std::span<const std::uint8_t>(*priv).subspan(32);
    auto sig = SignEd25519(*priv, textBytes("pair verify"));
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(VerifyEd25519(pub, textBytes("pair verify"), *sig));
    EXPECT_FALSE(VerifyEd25519(pub, textBytes("pair verifz"), *sig));
  }
}

}  // namespace
}  // namespace pellow::pair
