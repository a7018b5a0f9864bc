/*
 * Checks the content encoding against published vectors first, then on damaged input. Keys and
 * messages are written as URL-safe base64 and pass through one helper, so the decoder is exercised
 * along with the ciphers. Decryption is compared with known text; encryption is checked by
 * reproducing a known message byte for byte and by a round trip.
 */
#include "platform/push/ece.h"

#include <gtest/gtest.h>

namespace platform::push {
namespace {

// A literal that does not decode is recorded as a failure without stopping the test, and the empty
// result keeps the caller from reading an absent value.
Bytes b64(std::string_view s) {
  auto b = FromBase64URL(s);
  EXPECT_TRUE(b.has_value()) << s;
  return b ? *b : Bytes{};
}

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// The aes128gcm examples of RFC 8188, section 3: one record, and several
// records of 25 bytes with the key ID "a1" and padding.
TEST(Ece, ContentVectors) {
  auto one = DecryptContent(b64("I1BsxtFttlv3u_Oo94xnmwAAEAAA-NAVub2qFgBEuQKRapoZu-IxkIva3MEB1PD-ly8Thjg"),
                            b64("yqdlZ-tYemfogSmv7Ws5PQ"));
  ASSERT_TRUE(one.has_value()) << one.error().Text();
  EXPECT_EQ(text(*one), "I am the walrus");

  auto many = DecryptContent(
      b64("uNCkWiNYzKTnBN9ji3-qWAAAABkCYTHOG8chz_gnvgOqdGYovxyjuqRyJFjEDyoF1Fvkj6hQPdPHI51OEUKEpgz3SsLWIqS_uA"),
      b64("BO3ZVPxUlnLORbVGMpbT1Q"));
  ASSERT_TRUE(many.has_value()) << many.error().Text();
  EXPECT_EQ(text(*many), "I am the walrus");
}

// RFC 8291, appendix A: the message, the receiver's keys and auth secret.
TEST(Ece, WebPushVector) {
  const Bytes msg = b64(
      "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl"
      "7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN");
  const Bytes uaPrivate = b64("q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94");
  const Bytes auth = b64("BTBZMqHH6r4Tts7J_aSIgg");
  auto got = DecryptWebPush(msg, uaPrivate, auth);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(text(*got), "When I grow up, I want to be a watermelon");

  // The sender's side with the appendix's sender key and salt gives the same bytes.
  auto as = EcPrivateKey::FromScalar(b64("yfVZwWD-o47AYiE3JiSTS1eTXI3EAvpf7ABIyTK-sGu"));
  ASSERT_TRUE(as.has_value());
  const std::string plain = "When I grow up, I want to be a watermelon";
  // Sender key and salt are both fixed, which makes the output deterministic, so the whole message
  // can be compared.
  auto sent = EncryptWebPush({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()},
                             b64("BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4"),
                             auth, *as, b64("DGv6ra1nlYgDCS1FRnbzlw"));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, msg);
}

TEST(Ece, RefusesDamage) {
  const Bytes ikm = b64("yqdlZ-tYemfogSmv7Ws5PQ");
  const Bytes salt(16, 7);
  const std::string plain(100, 'x');
  // A 40-byte record spends 16 bytes on the tag and 1 on the delimiter, leaving 23 for text: 100
  // bytes take four full records and a fifth with 8.
  auto body = EncryptContent({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, ikm, salt, 40, {});
  ASSERT_TRUE(body.has_value());
  auto back = DecryptContent(*body, ikm);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(text(*back), plain);

  // Some cuts fall exactly between records, where the remaining tags still verify and the missing
  // last-record delimiter is what gives the loss away.
  for (std::size_t n = 0; n < body->size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(DecryptContent(std::span(*body).first(n), ikm).has_value()) << "every truncation is refused";
  }
  Bytes flipped = *body;
  flipped.back() ^= 1;
  EXPECT_FALSE(DecryptContent(flipped, ikm).has_value());
  Bytes tiny = *body;
  // The record size is big-endian in bytes 16 to 19, after the salt; 40 fits in the last of them,
  // so this one byte makes it 17.
  tiny[19] = 17;  // a record size below tag and delimiter
  EXPECT_FALSE(DecryptContent(tiny, ikm).has_value());
  EXPECT_FALSE(DecryptWebPush(*body, Bytes(32, 1), Bytes(16, 0)).has_value()) << "no sender key in the header";
}

TEST(Ece, Base64URL) {
  EXPECT_EQ(Base64URL(Bytes{0xfb, 0xff}), "-_8");
  EXPECT_EQ(b64("-_8="), (Bytes{0xfb, 0xff}));
  // One base64 character carries 6 bits, too few for a byte.
  EXPECT_FALSE(FromBase64URL("a").has_value());
  EXPECT_FALSE(FromBase64URL("ab$d").has_value());
}

}  // namespace
}  // namespace platform::push
