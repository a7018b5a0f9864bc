#include "internal/drivers/androidtv/pairing.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/drivers/androidtv/fake_tv_test.h"
#include "platform/x509.h"

namespace brivanta::drivers::androidtv {
namespace {

const platform::Context kCtx = platform::Context::Background();

TEST(AndroidTVPairing, PairsAndPinsTheTV) {
  testing::FakePairingTV tv;
  auto id = NewIdentity("brivanta");
  ASSERT_TRUE(id);
  int asked = 0;
  auto r = Pair(kCtx, tv.Dial(), "192.168.1.20", *id, "Brivanta Helper", [&]() -> platform::Result<std::string> {
    asked++;
    return " " + tv.Code() + " ";  // as typed, with spaces around
  });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(tv.secretRight);
  EXPECT_EQ(tv.clientName, "Brivanta Helper");
  // The TV saw the identity's own certificate; the identity pins the TV's.
  EXPECT_EQ(platform::HexEncode(platform::Sha256Sum(tv.clientCert)), platform::CertPin(id->CertPEM()).value());
  EXPECT_EQ(id->Pin(), platform::CertPin(tv.TV().CertPEM()).value());
  EXPECT_TRUE(id->Paired());
}

TEST(AndroidTVPairing, Failures) {
  // A mistyped code is caught before the TV sees the secret.
  {
    testing::FakePairingTV tv;
    auto id = NewIdentity("brivanta").value();
    auto r = Pair(kCtx, tv.Dial(), "tv", id, "Brivanta Helper", [&]() -> platform::Result<std::string> {
      std::string code = tv.Code();
      code[0] = code[0] == '0' ? '1' : '0';
      return code;
    });
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("doesn't match this pairing; check it on screen"), std::string::npos)
        << r.error().Text();
    EXPECT_EQ(tv.steps, 3);
    EXPECT_FALSE(id.Paired());
  }
  // The user gives up: the code function's error as it is.
  {
    testing::FakePairingTV tv;
    auto id = NewIdentity("brivanta").value();
    auto r = Pair(kCtx, tv.Dial(), "tv", id, "Brivanta Helper",
                  [&]() -> platform::Result<std::string> { return platform::Fail("gave up"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "gave up");
  }
  // The TV refuses the right secret: its status, and no pin.
  {
    testing::FakePairingTV tv;
    tv.secretStatus = 402;
    auto id = NewIdentity("brivanta").value();
    auto r = Pair(kCtx, tv.Dial(), "tv", id, "Brivanta Helper",
                  [&]() -> platform::Result<std::string> { return tv.Code(); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "TV rejected the code");
    EXPECT_TRUE(tv.secretRight);
    EXPECT_FALSE(id.Paired());
  }
}

}  // namespace
}  // namespace brivanta::drivers::androidtv
