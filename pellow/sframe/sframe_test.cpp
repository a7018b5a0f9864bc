#include "pellow/sframe/sframe.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/hex.h"

namespace pellow::sframe {
namespace {

std::string Hex(ByteView b) { return platform::HexEncode(b); }

Bytes Raw(const std::string& hex) {
  auto b = platform::HexDecode(hex);
  EXPECT_TRUE(b) << hex;
  return b ? *b : Bytes{};
}

const Bytes kBase = Raw("000102030405060708090a0b0c0d0e0f");

Key MustKey(Suite suite, std::uint64_t kid, ByteView base = kBase) {
  auto k = NewKey(suite, kid, base);
  EXPECT_TRUE(k) << k.error().Text();
  if (!k) std::abort();
  return *k;
}

// RFC 9605 appendix C.1 (a selection covering every width of key ID and
// counter at both ends), then the edge cases of key ID 256 and small values.
TEST(SFrameHeader, KnownAnswers) {
  struct Case {
    std::uint64_t kid, ctr;
    const char* hex;
  };
  const Case cases[] = {
      {0, 0, "00"},
      {0, 1, "01"},
      {0, 0xff, "08ff"},
      {0, 0x100, "090100"},
      {0, 0xffffffff, "0bffffffff"},
      {0, 0x0100000000000000, "0f0100000000000000"},
      {0, 0xffffffffffffffff, "0fffffffffffffffff"},
      {1, 0, "10"},
      {1, 0x10000, "1a010000"},
      {0xff, 0, "80ff"},
      {0xff, 0xff, "88ffff"},
      {0x100, 0, "900100"},
      {0x100, 0xffff, "990100ffff"},
      {0xffff, 0x1000000, "9bffff01000000"},
      {0x10000, 0x0000010000000000, "ad010000010000000000"},
      {0xffffff, 0xffffffffffffff, "aeffffffffffffffffffff"},
      {0x1000000, 0x100, "b9010000000100"},
      {0xffffffff, 1, "b1ffffffff"},
      {0x100000000, 0xffffffffff, "cc0100000000ffffffffff"},
      {0x10000000000, 0x1000000, "db01000000000001000000"},
      {0xffffffffffff, 0, "d0ffffffffffff"},
      {0x1000000000000, 0xffffffffffffffff, "ef01000000000000ffffffffffffffff"},
      {0x100000000000000, 0x100000000000000, "ff01000000000000000100000000000000"},
      {0xffffffffffffffff, 0xffffffffffffffff, "ffffffffffffffffffffffffffffffffff"},
      // Key ID 256 at each counter width.
      {256, 7, "970100"},
      {256, 8, "98010008"},
      {256, 255, "980100ff"},
      {256, 256, "9901000100"},
      {256, 65536, "9a0100010000"},
      {3, 5, "35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes h = Header(c.kid, c.ctr);
    EXPECT_EQ(Hex(h), c.hex);

    // The header parses back from a frame that goes on after it, and every
    // shorter prefix is refused.
    Bytes frame = h;
    frame.push_back(0xEE);
    auto got = ParseHeader(frame);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->KID, c.kid);
    EXPECT_EQ(got->Counter, c.ctr);
    EXPECT_EQ(got->Length, h.size());
    for (std::size_t n = 0; n < h.size(); ++n) {
      auto cut = ParseHeader(ByteView(h).first(n));
      ASSERT_FALSE(cut) << n;
      EXPECT_TRUE(platform::Is(cut.error(), ErrBadHeader));
      EXPECT_EQ(cut.error().Text(), "sframe: bad header");
    }
  }
}

TEST(SFrameHeader, Malformed) {
  for (const char* hex : {"", "9001", "980100", "f0ffffffffffffff"}) {
    SCOPED_TRACE(hex);
    auto got = ParseHeader(Raw(hex));
    ASSERT_FALSE(got);
    EXPECT_TRUE(platform::Is(got.error(), ErrBadHeader));
  }
  // A wider encoding than needed is still read.
  auto wide = ParseHeader(Raw("98000503"));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->KID, 5u);
  EXPECT_EQ(wide->Counter, 3u);
  EXPECT_EQ(wide->Length, 4u);
}

// RFC 9605 appendix C.3 for suites 1 to 5, and for suites 6 to 8 the vectors
// published with their registration (draft-barnes-sframe-iana-256): key ID
// 0x123, counter 0x4567, the base key 00..0f, metadata "IETF SFrame WG" and
// plaintext "draft-ietf-sframe-enc". They check the key schedule, the nonce
// and the sealing together.
TEST(SFrameKey, KnownAnswers) {
  const Bytes metadata = Raw("4945544620534672616d65205747");
  const Bytes pt = Raw("64726166742d696574662d736672616d652d656e63");
  struct Case {
    Suite suite;
    const char* ct;
  };
  const Case cases[] = {
      {1, "9901234567449408b6f490086165b9d6f62b24ae1a59a56486b4ae8ed036b88912e24f11"},
      {2, "99012345673f31438db4d09434e43afa0f8a2f00867a2be085046a9f5cb4f101d607"},
      {3, "990123456717fc8af28a5a695afcfc6c8df6358a17e26b2fcb3bae32e443"},
      {4, "9901234567b7412c2513a1b66dbb48841bbaf17f598751176ad847681a69c6d0b091c07018ce4adb34eb"},
      {5, "990123456794f509d36e9beacb0e261d99c7d1e972f1fed787d4049f17ca21353c1cc24d56ceabced279"},
      {6, "9901234567b369e03ec6467ad505ddc84914115069280c5c797555be6e32cde6ac25bc9e"},
      {7, "990123456797cb5644d8831ff8bdc080249990b24b569144cab2a87be22c20d97976"},
      {8, "9901234567112a94a288b85b49ffef1d279f2830165c39d76cac8884011c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    const Key k = MustKey(c.suite, 0x123);
    const Bytes sealed = k.Seal(0x4567, metadata, pt);
    EXPECT_EQ(Hex(sealed), c.ct);
    EXPECT_EQ(sealed.size(), 5 + pt.size() + k.TagSize());
    auto opened = k.Open(metadata, Raw(c.ct));
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(*opened, pt);
  }
}

TEST(SFrameKey, UnknownSuites) {
  for (Suite s : {Suite{0}, Suite{9}, Suite{0xFFFF}}) {
    auto k = NewKey(s, 1, kBase);
    ASSERT_FALSE(k);
    EXPECT_TRUE(platform::Is(k.error(), ErrUnknownSuite));
    EXPECT_EQ(k.error().Text(), "sframe: unknown cipher suite");
  }
}

TEST(SFrameKey, TagSizes) {
  const std::size_t want[] = {10, 8, 4, 16, 16, 10, 8, 4};
  for (Suite s = 1; s <= 8; ++s) EXPECT_EQ(MustKey(s, 0).TagSize(), want[s - 1]) << s;
}

// Every change to a sealed frame, or to its metadata, is refused; and a
// frame opens only under the key ID it was sealed with.
TEST(SFrameKey, OpenRefuses) {
  const Bytes metadata = Raw("0102");
  Bytes pt(100);
  for (std::size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<std::uint8_t>(i);
  for (Suite s = 1; s <= 8; ++s) {
    SCOPED_TRACE(s);
    const Key k = MustKey(s, 256);
    const Bytes sealed = k.Seal(1000, metadata, pt);
    const std::size_t hlen = Header(256, 1000).size();

    for (std::size_t i = 0; i < sealed.size(); ++i) {
      Bytes bad = sealed;
      bad[i] ^= 0x01;
      auto got = k.Open(metadata, bad);
      ASSERT_FALSE(got) << i;
      // A changed key ID byte names another key; any other change fails the tag.
      const bool kidByte = i >= 1 && i < 3;
      EXPECT_TRUE(platform::Is(got.error(), kidByte ? ErrWrongKeyID : ErrAuthFailed)) << i << got.error().Text();
    }
    auto otherMeta = k.Open(Raw("0103"), sealed);
    ASSERT_FALSE(otherMeta);
    EXPECT_TRUE(platform::Is(otherMeta.error(), ErrAuthFailed));

    // Bodies shorter than the tag, down to none at all.
    for (std::size_t n = hlen; n < hlen + k.TagSize(); ++n) {
      auto got = k.Open(metadata, ByteView(sealed).first(n));
      ASSERT_FALSE(got) << n;
      EXPECT_TRUE(platform::Is(got.error(), ErrAuthFailed));
      EXPECT_EQ(got.error().Text(), "sframe: authentication failed");
    }

    auto wrong = MustKey(s, 257).Open(metadata, sealed);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(platform::Is(wrong.error(), ErrWrongKeyID));
    EXPECT_EQ(wrong.error().Text(), "sframe: wrong key ID");

    // The same key ID from another base key fails the tag.
    auto other = MustKey(s, 256, Raw("ff")).Open(metadata, sealed);
    ASSERT_FALSE(other);
    EXPECT_TRUE(platform::Is(other.error(), ErrAuthFailed));
  }
}

TEST(SFrameKey, SealShapes) {
  // An empty plaintext is the header and the tag alone: for suite 6 and
  // counter 0, 3 + 10 bytes.
  EXPECT_EQ(MustKey(6, 256).Seal(0, {}, {}).size(), 3u + 10u);
  for (Suite s = 1; s <= 8; ++s) {
    SCOPED_TRACE(s);
    const Key k = MustKey(s, 256);
    const Bytes empty = k.Seal(0, {}, {});
    EXPECT_EQ(empty.size(), 3u + k.TagSize());
    EXPECT_EQ(Hex(ByteView(empty).first(3)), "900100");
    auto opened = k.Open({}, empty);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_TRUE(opened->empty());
  }

  // A frame of many blocks, not a multiple of 16 bytes, round-trips in every
  // suite and its ciphertext differs from the plaintext.
  Bytes big(100003);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  for (Suite s = 1; s <= 8; ++s) {
    SCOPED_TRACE(s);
    const Key k = MustKey(s, 9);
    const Bytes sealed = k.Seal(0x123456789, {}, big);
    ASSERT_EQ(sealed.size(), Header(9, 0x123456789).size() + big.size() + k.TagSize());
    EXPECT_FALSE(std::equal(big.begin(), big.end(), sealed.begin() + 7));
    auto back = k.Open({}, sealed);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, big);
  }
}

TEST(SFrameSender, CountsFrames) {
  Sender s(MustKey(4, 2));
  const Bytes pt = Raw("00112233");
  const Bytes a = s.Protect(pt);
  const Bytes b = s.Protect(pt);
  EXPECT_EQ(s.Counter(), 2u);
  EXPECT_EQ(a[0], 0x20);  // key ID 2, counter 0
  EXPECT_EQ(b[0], 0x21);  // counter 1
  EXPECT_NE(Bytes(a.begin() + 1, a.end()), Bytes(b.begin() + 1, b.end()));
  EXPECT_EQ(a, MustKey(4, 2).Seal(0, {}, pt));
  for (const Bytes& f : {a, b}) {
    auto got = MustKey(4, 2).Open({}, f);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, pt);
  }
}

// Computed with: openssl kdf -keylen 64 -kdfopt digest:SHA512
//   -kdfopt hexkey:000102030405060708090a0b0c0d0e0f -kdfopt hexsalt:<SSRC>
//   -kdfopt "info:SFrame 1.0 RTP Stream" HKDF
TEST(SFrameStreamBaseKey, KnownAnswers) {
  struct Case {
    std::uint32_t ssrc;
    const char* want;
  };
  const Case cases[] = {
      {0x12345678,
       "3b5371e24952c36b9888d0697a5d598c332186622" "72b867fd34a7fa0cdff39508ca8f08a726008aa7020477c4af201a003cc178836a27dc828797b88b252e530"},
      {1,
       "4303825b3d8ea6cff83f47ed3a0437ef7fa6e852" "559936e2927470a1686087b2d5e9b8f6f499d14bfbd6fbcb59a2b8c6327055367b2a5dc4e62107c423e33741"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssrc);
    auto got = StreamBaseKey(kBase, c.ssrc);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(Hex(*got), c.want);
  }
}

}  // namespace
}  // namespace pellow::sframe
