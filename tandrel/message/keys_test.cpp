/*
 * Compares the key derivations with known answers and checks that the group functions refuse keys
 * of the wrong length. The group test feeds the operational key it has just derived into the next
 * two steps, so an error in the first shows up in all three.
 */
#include "tandrel/message/keys.h"

#include <gtest/gtest.h>

#include "platform/hex.h"
#include "tandrel/tlv/testdata/hex.h"
#include "tandrel/message/errors.h"

namespace tandrel::message {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tandrel::testing::FromHex;

// The group-key example of the Matter core specification (epoch key,
// compressed fabric ID, operational key, group session ID 0xB9F7); the privacy
// key and the session keys were computed with `openssl kdf ... HKDF`.
TEST(GroupKeys, KnownAnswers) {
  auto op = GroupOperationalKey(FromHex("235bf7e62823d358dca4ba50b1535f4b"), 0x87e1b004e235a130);
  ASSERT_TRUE(op);
  EXPECT_EQ(platform::HexEncode(*op), "a6f5306baf6d050af23ba4bd6b9dd960");
  auto sid = GroupSessionID(*op);
  ASSERT_TRUE(sid);
  EXPECT_EQ(*sid, 0xB9F7);
  auto pk = PrivacyKey(*op);
  ASSERT_TRUE(pk);
  EXPECT_EQ(platform::HexEncode(*pk), "01f8d1927126f194082572d49b1fdc73");
}

TEST(SessionKeys, KnownAnswers) {
  struct Case {
    const char* name;
    const char* secret;
    const char* salt;
    const char* info;
    const char* want;  // I2R, R2I, AttestationChallenge
  };
  // The secret isn't held to 16 bytes as the group keys are: these cases use 32 and 4.
  const Case cases[] = {
      {"no salt", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", "SessionKeys",
       "55a9b5ed14a55487c1db7639b40cfd5d7d4ceb5900bfd13810a62f41880350cf19bc31a6703a5b71d253157769c86102"},
      {"with salt", "00010203", "aabbccdd", "SessionResumptionKeys",
       "15663ae5ef956a40811815a497661bf0daf651a32111376e058809f022aa86a381af84a499232a3dc755b2f300fd2465"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = DeriveSessionKeys(FromHex(c.secret), FromHex(c.salt), c.info);
    ASSERT_TRUE(k);
    // Joined in the order in which the 48 bytes are split, so exchanging the two directions would
    // fail here.
    EXPECT_EQ(platform::HexEncode(k->I2R) + platform::HexEncode(k->R2I) + platform::HexEncode(k->AttestationChallenge),
              c.want);
  }
}

TEST(GroupKeys, RefuseKeysOtherThan16Bytes) {
  // One byte too short, and twice the right size, so neither a missing lower nor a missing upper
  // limit goes unnoticed.
  for (std::size_t n : {15u, 32u}) {
    SCOPED_TRACE(n);
    const Bytes key(n, 1);
    EXPECT_TRUE(platform::Is(PrivacyKey(key).error(), ErrKeySize));
    EXPECT_TRUE(platform::Is(GroupOperationalKey(key, 1).error(), ErrKeySize));
    auto sid = GroupSessionID(key);
    // Has to hold before error() is read on the next line.
    ASSERT_FALSE(sid);
    EXPECT_EQ(sid.error().Text(), "message: keys must be 16 bytes");
  }
}

}  // namespace
}  // namespace tandrel::message
