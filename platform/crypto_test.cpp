#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "platform/cipher.h"
#include "platform/hash.h"
#include "platform/hex.h"

namespace platform {
namespace {

std::vector<std::uint8_t> H(std::string_view s) { return HexDecode(s).value(); }
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Hex, RoundTripAndErrors) {
  EXPECT_EQ(HexEncode(H("00aBff10")), "00abff10");
  EXPECT_EQ(HexDecode("abc").error().Text(), "hex: odd length 3");
  EXPECT_EQ(HexDecode("0g").error().Text(), "hex: invalid byte 0x67 at 1");
}

// Published vectors: FIPS 180-2 (SHA-256 "abc"), RFC 4231 case 2 (HMAC),
// RFC 5869 case 1 (HKDF), RFC 7914 section 11 (PBKDF2-HMAC-SHA256).
TEST(Hash, KnownAnswers) {
  // RFC 1321's test suite.
  EXPECT_EQ(HexEncode(Md5Sum({})), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexEncode(Md5Sum(Bytes("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HexEncode(Sha256Sum(Bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexEncode(HmacSha256(Bytes("Jefe"), Bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  std::vector<std::uint8_t> okm(42);
  ASSERT_TRUE(Hkdf(Hash::kSha256, H("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), H("000102030405060708090a0b0c"),
                   H("f0f1f2f3f4f5f6f7f8f9"), okm));
  EXPECT_EQ(HexEncode(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

  std::vector<std::uint8_t> dk(64);
  ASSERT_TRUE(Pbkdf2(Hash::kSha256, Bytes("passwd"), Bytes("salt"), 1, dk));
  EXPECT_EQ(HexEncode(dk),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  ASSERT_TRUE(Pbkdf2(Hash::kSha256, Bytes("Password"), Bytes("NaCl"), 80000, dk));
  EXPECT_EQ(HexEncode(dk),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

// PBKDF2-HMAC-SHA-256 agrees with OpenSSL's own where the published vectors
// don't reach: a key longer than a block (hashed first), empty inputs, and
// lengths that end inside a block.
TEST(Pbkdf2, AgreesWithOpenSSL) {
  const std::string longKey(100, 'k');
  struct Case {
    std::string_view password, salt;
    std::uint32_t iterations;
    std::size_t length;
  } const cases[] = {
      {"", "", 1, 32},           {"p", "", 2, 1},         {longKey, "salt", 3, 33},
      {std::string_view(longKey).substr(0, 64), "s", 2, 64}, {"password", "salt", 1000, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password.substr(0, 8)) + "/" + std::string(c.salt) + "/" + std::to_string(c.length));
    std::vector<std::uint8_t> got(c.length), want(c.length);
    ASSERT_TRUE(Pbkdf2(Hash::kSha256, Bytes(c.password), Bytes(c.salt), c.iterations, got));
    static const std::uint8_t kEmpty = 0;
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.password.empty() ? "" : c.password.data(), static_cast<int>(c.password.size()),
                                c.salt.empty() ? &kEmpty : reinterpret_cast<const std::uint8_t*>(c.salt.data()),
                                static_cast<int>(c.salt.size()), static_cast<int>(c.iterations), EVP_sha256(),
                                static_cast<int>(c.length), want.data()),
              1);
    EXPECT_EQ(HexEncode(got), HexEncode(want));
  }
  std::vector<std::uint8_t> dk(16);
  EXPECT_EQ(Pbkdf2(Hash::kSha256, Bytes("p"), Bytes("s"), 0, dk).error().Text(), "crypto: PBKDF2 failed");
}

TEST(Hash, RunningSumContinues) {
  Sha256 h;
  h.Write(Bytes("ab"));
  const Sha256 copy = h;
  h.Write(Bytes("c"));
  EXPECT_EQ(h.Sum(), Sha256Sum(Bytes("abc")));
  EXPECT_EQ(copy.Sum(), Sha256Sum(Bytes("ab")));
}

TEST(Hkdf, EmptySaltIsZeroSalt) {
  std::vector<std::uint8_t> a(16), b(16);
  ASSERT_TRUE(Hkdf(Hash::kSha256, Bytes("secret"), {}, Bytes("info"), a));
  ASSERT_TRUE(Hkdf(Hash::kSha256, Bytes("secret"), std::vector<std::uint8_t>(32), Bytes("info"), b));
  EXPECT_EQ(a, b);
}

// FIPS 197 appendix C.1.
TEST(Aes, KnownAnswerAndKeySizes) {
  auto aes = NewAes(H("000102030405060708090a0b0c0d0e0f"));
  ASSERT_TRUE(aes);
  std::vector<std::uint8_t> block = H("00112233445566778899aabbccddeeff");
  (*aes)->Encrypt(block, block);
  EXPECT_EQ(HexEncode(block), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ((*aes)->BlockSize(), 16u);
  EXPECT_TRUE(NewAes(std::vector<std::uint8_t>(32)));
  EXPECT_EQ(NewAes(std::vector<std::uint8_t>(15)).error().Text(), "crypto: AES key is 15 bytes, want 16, 24 or 32");
}

// NIST SP 800-38A, F.2.1 and F.2.2: the first two blocks of AES-128-CBC.
TEST(AesCbc, KnownAnswerAndErrors) {
  const auto key = H("2b7e151628aed2a6abf7158809cf4f3c"), iv = H("000102030405060708090a0b0c0d0e0f");
  const auto plain = H("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  auto sealed = AesCbc(Direction::kEncrypt, key, iv, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(HexEncode(*sealed), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  auto opened = AesCbc(Direction::kDecrypt, key, iv, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
  EXPECT_TRUE(AesCbc(Direction::kEncrypt, key, iv, {}));
  EXPECT_EQ(AesCbc(Direction::kEncrypt, key, iv, H("00")).error().Text(),
            "crypto: AES-CBC input of 1 bytes isn't whole blocks");
  EXPECT_EQ(AesCbc(Direction::kEncrypt, key, H("00"), plain).error().Text(), "crypto: AES-CBC wants a 16-byte IV");
  EXPECT_EQ(AesCbc(Direction::kEncrypt, H("00"), iv, plain).error().Text(),
            "crypto: AES key is 1 bytes, want 16, 24 or 32");
}

}  // namespace
}  // namespace platform
