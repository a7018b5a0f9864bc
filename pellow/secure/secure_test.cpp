#include "pellow/secure/secure.h"

#include <gtest/gtest.h>

#include "platform/hex.h"

namespace pellow::secure {
namespace {

std::vector<std::uint8_t> H(std::string_view hex) { return platform::HexDecode(hex).value(); }

std::vector<std::uint8_t> Seq(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

// Expected keys computed once with HMAC-SHA-512 from Python's standard
// library (RFC 5869 written out by hand), not with the code under test.
TEST(Key, KnownAnswers) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> secret;
    const char* salt;
    const char* info;
    const char* want;
  };
  const Case cases[] = {
      {"pair setup key", std::vector<std::uint8_t>(22, 0x0b), "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info",
       "af57b1adbdc91b8db159d11d654af3e0573a7120d682b48506f9d04696ea522f"},
      {"control read", Seq(64), "Control-Salt", "Control-Read-Encryption-Key",
       "c2f56f1912e2fc1f6604fd5bccab619272f687345aa4bce1c3c857421bd3b821"},
      {"control write", Seq(64), "Control-Salt", "Control-Write-Encryption-Key",
       "5a6cb19bcbe7d4df2dd8279f39562f7fae2dbf73eb5a4f98849c245c82b2fe96"},
      {"all empty", {}, "", "", "9d73c98e791e80ebe5b4cb45693aa32fdd44b5fa3edab3ec82f9d0f4d66905e2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::HexEncode(Key(c.secret, c.salt, c.info)), c.want);
  }
}

TEST(Nonce, Layout) {
  EXPECT_EQ(platform::HexEncode(Nonce(0)), "000000000000000000000000");
  EXPECT_EQ(platform::HexEncode(Nonce(1)), "000000000100000000000000");
  EXPECT_EQ(platform::HexEncode(Nonce(0x0102030405060708)), "000000000807060504030201");
  EXPECT_EQ(platform::HexEncode(LabelNonce("PV-Msg02")), "00000000" + platform::HexEncode(std::vector<std::uint8_t>(
                                                                   {'P', 'V', '-', 'M', 's', 'g', '0', '2'})));
  EXPECT_EQ(platform::HexEncode(LabelNonce("AB")), "000000004142000000000000") << "short label is zero-filled";
  EXPECT_EQ(platform::HexEncode(LabelNonce("ABCDEFGHIJ")), "000000004142434445464748") << "at most 8 bytes";
}

// RFC 8439 section 2.8.2: the AEAD construction's own test vector.
TEST(ChaCha20Poly1305, Rfc8439Vector) {
  const auto key = H("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  NonceBytes nonce;
  const auto n = H("070000004041424344454647");
  std::copy(n.begin(), n.end(), nonce.begin());
  const auto aad = H("50515253c0c1c2c3c4c5c6c7");
  const std::string_view text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  const std::vector<std::uint8_t> pt(text.begin(), text.end());
  const char* want =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b29"
      "05d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b"
      "6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  auto aead = ChaCha20Poly1305::New(key);
  ASSERT_TRUE(aead.has_value());
  std::vector<std::uint8_t> out(pt.size() + kTagSize);
  (*aead)->Seal(out, nonce, pt, aad);
  EXPECT_EQ(platform::HexEncode(out), want);

  // Opened in place: the plaintext lands where the ciphertext was.
  auto sealed = out;
  ASSERT_TRUE((*aead)->Open(std::span(sealed).first(pt.size()), nonce, sealed, aad).has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(sealed.begin(), sealed.begin() + pt.size()), pt);

  auto bad = out;
  bad[0] ^= 1;
  std::vector<std::uint8_t> plain(pt.size());
  auto r = (*aead)->Open(plain, nonce, bad, aad);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), ErrAuthentication));
}

// Expected ciphertexts computed once with Python's cryptography package
// (ChaCha20Poly1305 with the nonce 00000000 followed by the label).
TEST(Seal, KnownAnswersAndOpen) {
  struct Case {
    const char* label;
    const char* plain;
    const char* want;
  };
  const Case cases[] = {
      {"PS-Msg05", "hello", "5c9fee01061a743ae7b4aca3e424c8143a5092f000"},
      {"PV-Msg02", "", "d01e0146e9a8d9509bea64bf578429c5"},
  };
  const auto key = Seq(32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string_view p = c.plain;
    const std::vector<std::uint8_t> plain(p.begin(), p.end());
    auto sealed = Seal(std::span<const std::uint8_t, 32>(key.data(), 32), c.label, plain);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(platform::HexEncode(*sealed), c.want);
    auto opened = Open(key, c.label, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plain);
  }
}

TEST(Open, Refusals) {
  const auto key = Seq(32);
  const auto sealed = H("5c9fee01061a743ae7b4aca3e424c8143a5092f000");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> key;
    const char* label;
    std::vector<std::uint8_t> sealed;
    const platform::Error* want;
  };
  auto flipped = sealed;
  flipped.back() ^= 0x80;
  auto other = key;
  other[31] ^= 1;
  const Case cases[] = {
      {"short key", Seq(31), "PS-Msg05", sealed, &ErrBadKeyLength},
      {"long key", Seq(33), "PS-Msg05", sealed, &ErrBadKeyLength},
      {"other key", other, "PS-Msg05", sealed, &ErrAuthentication},
      {"other label", key, "PS-Msg06", sealed, &ErrAuthentication},
      {"tag bit flipped", key, "PS-Msg05", flipped, &ErrAuthentication},
      {"shorter than a tag", key, "PS-Msg05", std::vector<std::uint8_t>(15, 0), &ErrAuthentication},
      {"empty", key, "PS-Msg05", {}, &ErrAuthentication},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Open(c.key, c.label, c.sealed);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), *c.want)) << got.error().Text();
  }
}

}  // namespace
}  // namespace pellow::secure
