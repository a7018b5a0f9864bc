#include "tandrel/onboarding/payload.h"

#include <gtest/gtest.h>

namespace tandrel::onboarding {
namespace {

// The example payload published with the Matter core specification.
Payload Example() {
  Payload p;
  p.VendorID = 0xFFF1;
  p.ProductID = 0x8000;
  p.Flow = Flow::kStandard;
  p.Capabilities = kOnNetwork;
  p.Discriminator = 3840;
  p.Passcode = 20202021;
  return p;
}

TEST(Payload, PublishedExampleCodes) {
  auto manual = Example().ManualCode();
  ASSERT_TRUE(manual) << manual.error().Text();
  EXPECT_EQ(*manual, "34970112332");
  auto qr = Example().QRCode();
  ASSERT_TRUE(qr) << qr.error().Text();
  EXPECT_EQ(*qr, "MT:Y.K90AFN00KA0648G00");
}

TEST(Payload, ManualCodeForms) {
  struct Case {
    const char* name;
    Flow flow;
    std::uint16_t discriminator;
    bool short_discriminator;
    const char* want;
  };
  // The long forms carry vendor 65521 and product 32769 after the passcode;
  // "749701123365521327694" is the published long-form example. The code for
  // discriminator 0 was checked by hand (Verhoeff over "0005491233" gives 6).
  const Case cases[] = {
      {"standard", Flow::kStandard, 3840, false, "34970112332"},
      {"short discriminator equals the full one's top bits", Flow::kStandard, 15, true, "34970112332"},
      {"user intent adds vendor and product", Flow::kUserIntent, 3840, false, "749701123365521327694"},
      {"custom adds vendor and product", Flow::kCustom, 3840, false, "749701123365521327694"},
      {"discriminator 0", Flow::kStandard, 0, false, "00054912336"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Payload p = Example();
    p.ProductID = 0x8001;
    p.Flow = c.flow;
    p.Discriminator = c.discriminator;
    p.ShortDiscriminator = c.short_discriminator;
    auto got = p.ManualCode();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Payload, CapabilitiesChangeOnlyTheSecondGroup) {
  Payload ble = Example();
  ble.Capabilities = kBLE;
  auto a = Example().QRCode();
  auto b = ble.QRCode();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*b, "MT:Y.K9042C00KA0648G00");  // the published BLE example
  ASSERT_EQ(a->size(), b->size());
  const std::string body_a = a->substr(3), body_b = b->substr(3);
  EXPECT_EQ(body_a.substr(0, 5), body_b.substr(0, 5));
  EXPECT_NE(body_a.substr(5, 5), body_b.substr(5, 5));
  EXPECT_EQ(body_a.substr(10), body_b.substr(10));
}

TEST(Payload, ExtraBytesJoinTheBase38Groups) {
  struct Case {
    std::vector<std::uint8_t> extra;
    const char* want;
  };
  // The 11 packed bytes end in the pair 68 02 ("8G00"); extra bytes complete
  // that group of three and start new ones. Worked out by hand:
  // 68 02 01 = 66152 -> "WU710"; a lone 02 -> "20"; 68 02 FF = 16712296 ->
  // "ANL08"; FF FF = 65535 -> "NE71".
  const Case cases[] = {
      {{}, "MT:Y.K90AFN00KA0648G00"},
      {{0x01}, "MT:Y.K90AFN00KA064WU710"},
      {{0x01, 0x02}, "MT:Y.K90AFN00KA064WU71020"},
      {{0xFF, 0xFF, 0xFF}, "MT:Y.K90AFN00KA064ANL08NE71"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Payload p = Example();
    p.Extra = c.extra;
    auto got = p.QRCode();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Payload, RefusedPayloads) {
  struct Case {
    const char* name;
    void (*change)(Payload&);
    const char* manual_err;  // nullptr: the manual code is made
    const char* qr_err;
  };
  const Case cases[] = {
      {"version 1", [](Payload& p) { p.Version = 1; }, "onboarding: version 1, want 0",
       "onboarding: version 1, want 0"},
      {"passcode 0", [](Payload& p) { p.Passcode = 0; }, "onboarding: invalid passcode",
       "onboarding: invalid passcode"},
      {"passcode 99999999", [](Payload& p) { p.Passcode = 99999999; }, "onboarding: invalid passcode",
       "onboarding: invalid passcode"},
      {"passcode 12345678", [](Payload& p) { p.Passcode = 12345678; }, "onboarding: invalid passcode",
       "onboarding: invalid passcode"},
      {"flow 3", [](Payload& p) { p.Flow = static_cast<Flow>(3); }, "onboarding: unknown commissioning flow 3",
       "onboarding: unknown commissioning flow 3"},
      {"discriminator 4096", [](Payload& p) { p.Discriminator = 4096; }, "onboarding: discriminator out of range",
       "onboarding: discriminator out of range"},
      {"short discriminator 16",
       [](Payload& p) {
         p.ShortDiscriminator = true;
         p.Discriminator = 16;
       },
       "onboarding: discriminator out of range", "onboarding: discriminator out of range"},
      {"short discriminator 15",
       [](Payload& p) {
         p.ShortDiscriminator = true;
         p.Discriminator = 15;
       },
       nullptr, "onboarding: a QR code needs the full 12-bit discriminator"},
      {"version checked before passcode",
       [](Payload& p) {
         p.Version = 2;
         p.Passcode = 0;
       },
       "onboarding: version 2, want 0", "onboarding: version 2, want 0"},
      {"passcode checked before flow and discriminator",
       [](Payload& p) {
         p.Passcode = 0;
         p.Flow = static_cast<Flow>(7);
         p.Discriminator = 5000;
       },
       "onboarding: invalid passcode", "onboarding: invalid passcode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Payload p = Example();
    c.change(p);
    auto manual = p.ManualCode();
    if (c.manual_err) {
      ASSERT_FALSE(manual);
      EXPECT_EQ(manual.error().Text(), c.manual_err);
    } else {
      EXPECT_TRUE(manual);
    }
    auto qr = p.QRCode();
    ASSERT_FALSE(qr);
    EXPECT_EQ(qr.error().Text(), c.qr_err);
  }
}

TEST(Payload, PasscodeAllowed) {
  const std::uint32_t refused[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555, 66666666,
                                   77777777, 88888888, 12345678, 87654321, 99999999, 134217727};
  for (auto v : refused) EXPECT_FALSE(PasscodeAllowed(v)) << v;
  const std::uint32_t allowed[] = {1, 20202021, 99999998, 11111112};
  for (auto v : allowed) EXPECT_TRUE(PasscodeAllowed(v)) << v;
}

}  // namespace
}  // namespace tandrel::onboarding
