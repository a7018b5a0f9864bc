#include "platform/ec.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/hash.h"
#include "platform/hex.h"

namespace platform {
namespace {

std::vector<std::uint8_t> Hex(std::string_view s) { return HexDecode(s).value(); }

// The P-256 base point (SEC 2): the public key of the scalar 1.
constexpr const char* kG =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
constexpr const char* kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

TEST(EcPrivateKey, ScalarBounds) {
  auto one = EcPrivateKey::FromScalar(Hex("0000000000000000000000000000000000000000000000000000000000000001"));
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(HexEncode(one->PublicKey()), kG);
  EXPECT_EQ(HexEncode(one->Scalar()), "0000000000000000000000000000000000000000000000000000000000000001");

  struct Case {
    const char* name;
    std::vector<std::uint8_t> scalar;
  };
  const Case bad[] = {
      {"zero", std::vector<std::uint8_t>(32)},
      {"the group order", Hex(kOrder)},
      {"31 bytes", std::vector<std::uint8_t>(31, 1)},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    auto k = EcPrivateKey::FromScalar(c.scalar);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().Text(), "ec: scalar out of range");
    EXPECT_TRUE(Is(k.error(), ErrScalarOutOfRange));
  }
}

TEST(EcPrivateKey, FromRandomSkipsScalarsOutOfRange) {
  int calls = 0;
  RandomReader rand = [&](std::span<std::uint8_t> out) -> Result<void> {
    // First all 0xFF (above the order), then 0x01 bytes.
    std::fill(out.begin(), out.end(), calls++ == 0 ? 0xFF : 0x01);
    return {};
  };
  auto k = EcPrivateKey::FromRandom(rand);
  ASSERT_TRUE(k);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(HexEncode(k->Scalar()), "0101010101010101010101010101010101010101010101010101010101010101");
}

TEST(EcPublicKey, ParseRefusesBadPoints) {
  auto g = Hex(kG);
  auto off = g;
  off[64] ^= 1;
  auto compressed = g;
  compressed[0] = 0x02;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> point;
    const char* want;
  };
  const Case cases[] = {
      {"64 bytes", std::vector<std::uint8_t>(g.begin() + 1, g.end()), "ec: point must be 65 bytes, uncompressed"},
      {"not uncompressed", compressed, "ec: point must be 65 bytes, uncompressed"},
      {"off the curve", off, "ec: point is not on the P-256 curve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = EcPublicKey::Parse(c.point);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), c.want);
  }
  EXPECT_TRUE(EcPublicKey::Parse(g));
}

TEST(EcPrivateKey, SignVerifyAndAgree) {
  auto a = EcPrivateKey::Generate();
  auto b = EcPrivateKey::Generate();
  ASSERT_TRUE(a && b);
  const auto digest = Sha256Sum(Hex("616263"));
  auto sig = a->SignDigest(digest);
  ASSERT_TRUE(sig);
  auto pub = EcPublicKey::Parse(a->PublicKey());
  ASSERT_TRUE(pub);
  EXPECT_TRUE(pub->VerifyDigest(digest, *sig));
  auto other = Sha256Sum(Hex("616264"));
  EXPECT_FALSE(pub->VerifyDigest(other, *sig));

  auto ab = a->Ecdh(b->PublicKey());
  auto ba = b->Ecdh(a->PublicKey());
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(*ab, *ba);
  EXPECT_FALSE(a->Ecdh(std::vector<std::uint8_t>(65, 4)));

  auto again = EcPrivateKey::FromScalar(a->Scalar());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->PublicKey(), a->PublicKey());
}

// A key made by `openssl ecparam -name prime256v1 -genkey -noout`, in its
// SEC1 form and as `openssl pkcs8 -topk8 -nocrypt` wrote it; the public point
// from `openssl ec -pubout -conv_form uncompressed`.
TEST(EcPrivateKey, FromPem) {
  const char* sec1 =
      "-----BEGIN EC PRIVATE KEY-----\n"
      "MHcCAQEEICgdSCMFrOnVRNcYwLTwOVs8YX2BydDpuOQrddgU6CIFoAoGCCqGSM49\n"
      "AwEHoUQDQgAESN9yH10NAFRJEKAqrL9jdNATcjv/z2LJpeCMlQ5UajBISaFaGqHa\n"
      "M7KRaRG4gWIMsySllRft52fWERU2Zs80RQ==\n"
      "-----END EC PRIVATE KEY-----\n";
  const char* pkcs8 =
      "-----BEGIN PRIVATE KEY-----\n"
      "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgKB1IIwWs6dVE1xjA\n"
      "tPA5WzxhfYHJ0Om45Ct12BToIgWhRANCAARI33IfXQ0AVEkQoCqsv2N00BNyO//P\n"
      "Ysml4IyVDlRqMEhJoVoaodozspFpEbiBYgyzJKWVF+3nZ9YRFTZmzzRF\n"
      "-----END PRIVATE KEY-----\n";
  const char* pub =
      "0448df721f5d0d00544910a02aacbf6374d013723bffcf62c9a5e08c950e546a30"
      "4849a15a1aa1da33b2916911b881620cb324a59517ede767d611153666cf3445";
  for (const char* pem : {sec1, pkcs8}) {
    auto k = EcPrivateKey::FromPem(pem);
    ASSERT_TRUE(k) << k.error().Text();
    EXPECT_EQ(HexEncode(k->PublicKey()), pub);
    EXPECT_EQ(HexEncode(k->Scalar()), "281d482305ace9d544d718c0b4f0395b3c617d81c9d0e9b8e42b75d814e82205");
  }
  auto bad = EcPrivateKey::FromPem("not a key");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "ec: no PEM private key");
}

}  // namespace
}  // namespace platform
