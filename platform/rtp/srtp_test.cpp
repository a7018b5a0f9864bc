// The SRTP wrapper is checked against a small SRTP written here from the
// protocol's definitions over OpenSSL (AES counter mode, the key derivation
// and HMAC-SHA1 tags), in both directions and for both suites, so a wrong
// suite or key layout in the wrapper cannot pass by agreeing with itself.
#include "platform/rtp/srtp.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/rtp/rtp.h"

namespace platform::rtp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes aesCM(const Bytes& key, const std::array<std::uint8_t, 16>& iv, std::span<const std::uint8_t> in) {
  const EVP_CIPHER* c = key.size() == 32 ? EVP_aes_256_ctr() : EVP_aes_128_ctr();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0;
  EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Session key of a label (key derivation rate 0).
Bytes derive(const Bytes& key, const Bytes& salt, std::uint8_t label, std::size_t len) {
  std::array<std::uint8_t, 16> iv{};
  std::copy(salt.begin(), salt.end(), iv.begin());
  iv[7] ^= label;
  return aesCM(key, iv, Bytes(len, 0));
}

Bytes hmac10(const Bytes& key, std::span<const std::uint8_t> msg) {
  unsigned int n = 0;
  std::array<std::uint8_t, 20> mac{};
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), mac.data(), &n);
  return Bytes(mac.begin(), mac.begin() + 10);
}

std::array<std::uint8_t, 16> packetIV(const Bytes& sessSalt, std::uint32_t ssrc, std::uint64_t index) {
  std::array<std::uint8_t, 16> iv{};
  std::copy(sessSalt.begin(), sessSalt.end(), iv.begin());
  for (int i = 0; i < 4; ++i) iv[4 + i] ^= static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  for (int i = 0; i < 6; ++i) iv[8 + i] ^= static_cast<std::uint8_t>(index >> (40 - 8 * i));
  return iv;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct RefSRTP {
  Bytes key, salt;

  // RTP with roll-over counter 0: index = sequence number.
  Bytes protectRTP(const Bytes& plain) const {
    const Bytes ke = derive(key, salt, 0, key.size()), ka = derive(key, salt, 1, 20), ks = derive(key, salt, 2, 14);
    const std::uint16_t seq = static_cast<std::uint16_t>(plain[2] << 8 | plain[3]);
    Bytes out(plain.begin(), plain.begin() + 12);
    Bytes enc = aesCM(ke, packetIV(ks, be32(&plain[8]), seq), std::span(plain).subspan(12));
    out.insert(out.end(), enc.begin(), enc.end());
    Bytes auth = out;
    auth.insert(auth.end(), {0, 0, 0, 0});
    Bytes tag = hmac10(ka, auth);
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
  }
  // Empty when the tag does not verify.
  Bytes unprotectRTP(const Bytes& sealed) const {
    const Bytes ke = derive(key, salt, 0, key.size()), ka = derive(key, salt, 1, 20), ks = derive(key, salt, 2, 14);
    Bytes body(sealed.begin(), sealed.end() - 10), auth = body;
    auth.insert(auth.end(), {0, 0, 0, 0});
    if (hmac10(ka, auth) != Bytes(sealed.end() - 10, sealed.end())) return {};
    const std::uint16_t seq = static_cast<std::uint16_t>(body[2] << 8 | body[3]);
    Bytes out(body.begin(), body.begin() + 12);
    Bytes dec = aesCM(ke, packetIV(ks, be32(&body[8]), seq), std::span(body).subspan(12));
    out.insert(out.end(), dec.begin(), dec.end());
    return out;
  }
  Bytes protectRTCP(const Bytes& plain, std::uint32_t index) const {
    const Bytes ke = derive(key, salt, 3, key.size()), ka = derive(key, salt, 4, 20), ks = derive(key, salt, 5, 14);
    Bytes out(plain.begin(), plain.begin() + 8);
    Bytes enc = aesCM(ke, packetIV(ks, be32(&plain[4]), index), std::span(plain).subspan(8));
    out.insert(out.end(), enc.begin(), enc.end());
    const std::uint32_t ei = 0x80000000u | index;
    out.insert(out.end(), {static_cast<std::uint8_t>(ei >> 24), static_cast<std::uint8_t>(ei >> 16),
                           static_cast<std::uint8_t>(ei >> 8), static_cast<std::uint8_t>(ei)});
    Bytes tag = hmac10(ka, out);
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
  }
  Bytes unprotectRTCP(const Bytes& sealed) const {
    const Bytes ke = derive(key, salt, 3, key.size()), ka = derive(key, salt, 4, 20), ks = derive(key, salt, 5, 14);
    Bytes body(sealed.begin(), sealed.end() - 10);
    if (hmac10(ka, body) != Bytes(sealed.end() - 10, sealed.end())) return {};
    const std::uint32_t ei = be32(&body[body.size() - 4]);
    if ((ei & 0x80000000u) == 0) return {};
    body.resize(body.size() - 4);
    Bytes out(body.begin(), body.begin() + 8);
    Bytes dec = aesCM(ke, packetIV(ks, be32(&body[4]), ei & 0x7FFFFFFF), std::span(body).subspan(8));
    out.insert(out.end(), dec.begin(), dec.end());
    return out;
  }
};

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

Bytes rtpPacket(std::uint16_t seq) {
  RtpPacket p{.Marker = true, .PayloadType = 99, .SequenceNumber = seq, .Timestamp = 123456, .SSRC = 0x1234ABCD,
              .Payload = pattern(300, static_cast<std::uint8_t>(seq))};
  return marshal(p);
}

Bytes senderReport() {
  return marshal(SenderReport{.SSRC = 0x1234ABCD, .NTPTime = 0xE1234567'89ABCDEFull, .RTPTime = 9000,
                              .Packets = 7, .Octets = 7000, .Reports = {}});
}

struct SuiteCase {
  Suite suite;
  std::size_t keyLen;
};

class CryptoSuite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(CryptoSuite, AgreesWithTheReferenceBothWaysForRTPAndRTCP) {
  const auto [suite, klen] = GetParam();
  const RefSRTP ref{pattern(klen, 0x11), pattern(kSaltLen, 0x5A)};
  auto out = Crypto::New(suite, ref.key, ref.salt, Crypto::kOut);
  auto in = Crypto::New(suite, ref.key, ref.salt, Crypto::kIn);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  ASSERT_TRUE(in.has_value()) << in.error().Text();

  for (std::uint16_t seq : {1, 2, 500}) {
    const Bytes plain = rtpPacket(seq);
    Bytes sealed = plain;
    ASSERT_TRUE((*out)->ProtectRTP(sealed).has_value());
    EXPECT_EQ(sealed.size(), plain.size() + kSRTPTrailer);
    EXPECT_EQ(sealed, ref.protectRTP(plain)) << "seq " << seq;
    EXPECT_EQ(ref.unprotectRTP(sealed), plain);

    Bytes fromRef = ref.protectRTP(rtpPacket(static_cast<std::uint16_t>(seq + 1000)));
    auto n = (*in)->UnprotectRTP(fromRef);
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    EXPECT_EQ(Bytes(fromRef.begin(), fromRef.begin() + static_cast<std::ptrdiff_t>(*n)),
              rtpPacket(static_cast<std::uint16_t>(seq + 1000)));
  }

  // SRTCP: libsrtp2 numbers our first report 1, the next 2.
  const Bytes sr = senderReport();
  for (std::uint32_t index : {1u, 2u}) {
    Bytes sealed = sr;
    ASSERT_TRUE((*out)->ProtectRTCP(sealed).has_value());
    EXPECT_EQ(sealed.size(), sr.size() + kSRTCPTrailer);
    EXPECT_EQ(sealed, ref.protectRTCP(sr, index));
    EXPECT_EQ(ref.unprotectRTCP(sealed), sr);

    Bytes fromRef = ref.protectRTCP(sr, index + 40);
    auto n = (*in)->UnprotectRTCP(fromRef);
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    EXPECT_EQ(Bytes(fromRef.begin(), fromRef.begin() + static_cast<std::ptrdiff_t>(*n)), sr);
  }
}

INSTANTIATE_TEST_SUITE_P(Suites, CryptoSuite,
                         ::testing::Values(SuiteCase{Suite::kAES128, 16}, SuiteCase{Suite::kAES256, 32}));

TEST(Crypto, RefusesKeysAndSaltsOfTheWrongLength) {
  struct Case {
    Suite suite;
    std::size_t key, salt;
  } cases[] = {{Suite::kAES128, 32, 14}, {Suite::kAES128, 16, 12}, {Suite::kAES256, 16, 14},
               {Suite::kAES256, 32, 0},  {Suite::kAES128, 0, 14}};
  for (const auto& c : cases) {
    auto r = Crypto::New(c.suite, pattern(c.key, 1), pattern(c.salt, 2), Crypto::kOut);
    EXPECT_FALSE(r.has_value()) << c.key << "/" << c.salt;
  }
  EXPECT_FALSE(Crypto::New(static_cast<Suite>(2), pattern(16, 1), pattern(14, 2), Crypto::kOut).has_value());
}

TEST(Crypto, InboundRefusesTamperedReplayedAndForeignPackets) {
  const Bytes key = pattern(16, 3), salt = pattern(14, 4);
  auto out = Crypto::New(Suite::kAES128, key, salt, Crypto::kOut);
  auto in = Crypto::New(Suite::kAES128, key, salt, Crypto::kIn);
  auto other = Crypto::New(Suite::kAES128, pattern(16, 9), salt, Crypto::kIn);
  ASSERT_TRUE(out && in && other);

  Bytes sealed = rtpPacket(7);
  ASSERT_TRUE((*out)->ProtectRTP(sealed).has_value());
  Bytes tampered = sealed;
  tampered[20] ^= 1;
  EXPECT_FALSE((*in)->UnprotectRTP(tampered).has_value());
  Bytes copy = sealed;
  EXPECT_FALSE((*other)->UnprotectRTP(copy).has_value());
  Bytes first = sealed;
  EXPECT_TRUE((*in)->UnprotectRTP(first).has_value());
  Bytes again = sealed;
  EXPECT_FALSE((*in)->UnprotectRTP(again).has_value()) << "a replay must not verify";

  Bytes rtcp = senderReport();
  ASSERT_TRUE((*out)->ProtectRTCP(rtcp).has_value());
  rtcp[10] ^= 0x80;
  EXPECT_FALSE((*in)->UnprotectRTCP(rtcp).has_value());
  Bytes tiny{0x80, 0xC8};
  EXPECT_FALSE((*in)->UnprotectRTCP(tiny).has_value());
}

TEST(Crypto, OutboundSendsARepeatedPacketAgain) {
  // A camera that repeats a packet gets it forwarded under the same number.
  auto out = Crypto::New(Suite::kAES128, pattern(16, 3), pattern(14, 4), Crypto::kOut);
  ASSERT_TRUE(out.has_value());
  Bytes a = rtpPacket(100), b = rtpPacket(100);
  ASSERT_TRUE((*out)->ProtectRTP(a).has_value());
  ASSERT_TRUE((*out)->ProtectRTP(b).has_value());
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace platform::rtp
