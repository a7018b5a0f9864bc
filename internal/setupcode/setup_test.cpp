/*
 * Checks how setups are drawn, validated, encoded as codes and stored as JSON. The drawing tests
 * feed New from FixedBytes, so each expected passcode, discriminator and ID can be worked out by
 * hand from the listed bytes. Most tests walk a table of cases and name the failing row through
 * SCOPED_TRACE. The JSON tests keep decoding and validity apart: a record can decode well and
 * still not be Valid.
 */
#include "internal/setupcode/setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace brivanta::setupcode {
namespace {

// A random source that hands out fixed bytes and fails once they run out.
platform::RandomReader FixedBytes(std::vector<std::uint8_t> bytes) {
  // The queue is shared, so copies of the returned function go on from the same place instead of
  // each starting again at the first byte.
  auto left = std::make_shared<std::deque<std::uint8_t>>(bytes.begin(), bytes.end());
  return [left](std::span<std::uint8_t> out) -> platform::Result<void> {
    // Checked before a byte is taken: a request that is too long fails whole and leaves the queue
    // as it was.
    if (left->size() < out.size()) return platform::Fail("fixed: out of bytes");
    for (auto& b : out) {
      b = left->front();
      left->pop_front();
    }
    return {};
  };
}

TEST(Setup, NewDrawsFromTheRandomSource) {
  // 20202021 << 5 = 0x268844A0; 0xFF00 keeps 0xF00 = 3840.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* unique_id;
    setupcode::Setup want;
  };
  // Each passcode draw takes 4 bytes, the discriminator 2 and a drawn ID 6. A refused passcode
  // costs 4 fresh bytes, so those rows list two passcode draws before the discriminator. In the
  // row about the low 5 bits, 0x3F >> 5 = 1, which is allowed at once; the next two bytes give
  // discriminator 0 and the last four stay unread.
  const Case cases[] = {
      {"good first draw", {0x26, 0x88, 0x44, 0xA0, 0xFF, 0x00}, "AABBCCDDEEFF", {20202021, 3840, "AABBCCDDEEFF"}},
      {"passcode 0 thrown away",
       {0x00, 0x00, 0x00, 0x00, 0x26, 0x88, 0x44, 0xA0, 0xFF, 0x00},
       "X",
       {20202021, 3840, "X"}},
      {"134217727 thrown away",
       {0xFF, 0xFF, 0xFF, 0xFF, 0x26, 0x88, 0x44, 0xA0, 0x0A, 0xBC},
       "X",
       {20202021, 0xABC, "X"}},
      {"12345678 thrown away (12345678 << 5 = 0x178C29C0)",
       {0x17, 0x8C, 0x29, 0xC0, 0x00, 0x00, 0x00, 0x20, 0x00, 0x01},
       "X",
       {1, 1, "X"}},
      {"low 5 bits of the draw are dropped",
       {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       "X",
       {1, 0, "X"}},
      {"empty unique ID drawn as 12 upper-case hex digits",
       {0x26, 0x88, 0x44, 0xA0, 0x00, 0x07, 0x01, 0x23, 0xAB, 0xCD, 0xEF, 0x0F},
       "",
       {20202021, 7, "0123ABCDEF0F"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = New(FixedBytes(c.bytes), c.unique_id);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Passcode, c.want.Passcode);
    EXPECT_EQ(got->Discriminator, c.want.Discriminator);
    EXPECT_EQ(got->UniqueID, c.want.UniqueID);
    // A drawn setup must pass the same check as a stored one; discriminator 0 counts as valid.
    EXPECT_TRUE(got->Valid());
  }
}

TEST(Setup, NewReturnsTheRandomSourcesError) {
  // Each source runs dry at a different draw. The second gives passcode 0, which is refused, and
  // the next draw finds no bytes; the third has 1 byte left where the discriminator needs 2; the
  // fourth has 1 left where the ID needs 6.
  const std::vector<std::uint8_t> short_sources[] = {
      {},                                       // no passcode
      {0x00, 0x00, 0x00, 0x00},                 // only a refused passcode
      {0x26, 0x88, 0x44, 0xA0, 0xFF},           // no discriminator
      {0x26, 0x88, 0x44, 0xA0, 0xFF, 0x00, 1},  // no unique ID
  };
  for (const auto& bytes : short_sources) {
    // The empty ID matters: with one given, New would not ask for the last 6 bytes and the fourth
    // source would succeed.
    auto got = New(FixedBytes(bytes), "");
    ASSERT_FALSE(got) << bytes.size();
    EXPECT_EQ(got.error().Text(), "fixed: out of bytes");
  }
}

TEST(Setup, Valid) {
  struct Case {
    const char* name;
    setupcode::Setup s;
    bool want;
  };
  // Each false row breaks one rule and keeps the other two fields good, so a failure points at the
  // rule. The "limits" row holds the largest accepted value of all three fields.
  const Case cases[] = {
      {"good", {20202021, 3840, "AABBCCDDEEFF"}, true},
      {"limits", {99999998, 4095, std::string(16, 'x')}, true},
      {"refused passcode", {12345678, 3840, "A"}, false},
      {"passcode 0", {0, 3840, "A"}, false},
      {"passcode above 99999998", {99999999, 3840, "A"}, false},
      {"discriminator 4096", {20202021, 4096, "A"}, false},
      {"empty unique ID", {20202021, 3840, ""}, false},
      {"17-byte unique ID", {20202021, 3840, std::string(17, 'x')}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s.Valid(), c.want);
  }
}

// Pins both codes for one known setup as whole strings, so a change in any payload field that
// reaches them shows up here.
TEST(Setup, CodesOfTheExampleSetup) {
  const setupcode::Setup s{20202021, 3840, "AABBCCDDEEFF"};
  auto codes = s.Codes();
  ASSERT_TRUE(codes) << codes.error().Text();
  EXPECT_EQ(codes->Manual, "3497-011-2332");
  EXPECT_EQ(codes->QR, "MT:Y.K90AFN00KA0648G00");

  const auto p = s.Payload();
  EXPECT_EQ(p.Version, 0);
  EXPECT_EQ(p.VendorID, 0xFFF1);
  EXPECT_EQ(p.ProductID, 0x8000);
  EXPECT_EQ(p.Flow, tandrel::onboarding::Flow::kStandard);
  // Written as a number, not as kOnNetwork, so that a changed constant fails the test.
  EXPECT_EQ(p.Capabilities, 0x04);
  // Payload doesn't set these two, so this pins the defaults it relies on: the full discriminator
  // and no extra data.
  EXPECT_FALSE(p.ShortDiscriminator);
  EXPECT_TRUE(p.Extra.empty());

  // Passcode 0 is refused while the code is made, and Codes must hand that error on with its text
  // unchanged.
  auto bad = setupcode::Setup{0, 3840, "A"}.Codes();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "onboarding: invalid passcode");
}

TEST(Setup, ManualCodeAlwaysInFourThreeFourForm) {
  // Setups drawn from a fixed stream of varied bytes: every valid one shows
  // 4-3-4 digits.
  std::vector<std::uint8_t> bytes;
  // A linear congruential generator: the same bytes on every run, with unsigned arithmetic that
  // wraps by definition. Bits 16 to 23 are used because the lowest bits of such a generator repeat
  // after short periods.
  std::uint32_t x = 12345;
  // 1200 bytes for the 150 setups below. Each needs at least 6, or 900 together, which leaves 300
  // bytes for 75 refused passcodes. Raising the number of setups needs more bytes, or New fails
  // when they run out.
  for (int i = 0; i < 6 * 200; ++i) {
    x = x * 1103515245 + 12345;
    bytes.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  auto rand = FixedBytes(bytes);
  for (int i = 0; i < 150; ++i) {
    auto s = New(rand, "id");
    ASSERT_TRUE(s);
    auto codes = s->Codes();
    ASSERT_TRUE(codes);
    const std::string& m = codes->Manual;
    // 11 digits and 2 dashes. This is asserted first, so the two index checks below stay inside
    // the string.
    ASSERT_EQ(m.size(), 13u) << m;
    EXPECT_EQ(m[4], '-') << m;
    EXPECT_EQ(m[8], '-') << m;
  }
}

TEST(Setup, JSONRoundTrip) {
  const setupcode::Setup s{20202021, 3840, "AABB<&>"};
  const std::string text = ToJSON(s);
  EXPECT_EQ(text, R"({"passcode":20202021,"discriminator":3840,"uniqueID":"AABB\u003c\u0026\u003e"})");
  auto back = FromJSON(text);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Passcode, s.Passcode);
  EXPECT_EQ(back->Discriminator, s.Discriminator);
  EXPECT_EQ(back->UniqueID, s.UniqueID);
}

TEST(Setup, FromJSONIsForgiving) {
  struct Case {
    const char* name;
    const char* text;
    setupcode::Setup want;
    // What Valid must say about the decoded setup; the decoding itself has to succeed in every
    // row.
    bool valid;
  };
  // 4096 fits the uint16 field, so it decodes although it needs 13 bits. In the row with missing
  // keys, the passcode is null and the discriminator absent, and both end up 0.
  const Case cases[] = {
      {"other letter case and unknown keys",
       R"({"Passcode": 20202021, "DISCRIMINATOR": 3840, "UniqueId": "ID", "extra": [1, {"a": 2}]})",
       {20202021, 3840, "ID"},
       true},
      {"missing keys and nulls leave zero", R"({"passcode": null, "uniqueID": "ID"})", {0, 0, "ID"}, false},
      {"null document", "null", {0, 0, ""}, false},
      {"refused passcode decodes but is not valid",
       R"({"passcode":12345678,"discriminator":1,"uniqueID":"A"})",
       {12345678, 1, "A"},
       false},
      {"discriminator 4096 decodes but is not valid",
       R"({"passcode":1,"discriminator":4096,"uniqueID":"A"})",
       {1, 4096, "A"},
       false},
      {"17-byte unique ID decodes but is not valid",
       R"({"passcode":1,"discriminator":1,"uniqueID":"12345678901234567"})",
       {1, 1, "12345678901234567"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FromJSON(c.text);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Passcode, c.want.Passcode);
    EXPECT_EQ(got->Discriminator, c.want.Discriminator);
    EXPECT_EQ(got->UniqueID, c.want.UniqueID);
    EXPECT_EQ(got->Valid(), c.valid);
  }
}

TEST(Setup, FromJSONErrors) {
  struct Case {
    const char* text;
    const char* want;  // whole message, or a prefix when it ends in "..."
  };
  // The first two rows are broken JSON, where the wording belongs to the parser and only the
  // prefix is pinned. 4294967296 and 65536 are each one more than their field can hold.
  const Case cases[] = {
      {"", "json: ..."},
      {R"({"passcode": 1)", "json: ..."},
      {"[1]", "json: cannot unmarshal array into a setup"},
      {R"({"passcode": "20202021"})", "json: cannot unmarshal string into passcode of type uint32"},
      {R"({"passcode": -1})", "json: cannot unmarshal number -1 into passcode of type uint32"},
      {R"({"passcode": 4294967296})", "json: cannot unmarshal number 4294967296 into passcode of type uint32"},
      {R"({"passcode": 1.5})", "json: cannot unmarshal number 1.5 into passcode of type uint32"},
      {R"({"discriminator": 65536})", "json: cannot unmarshal number 65536 into discriminator of type uint16"},
      {R"({"discriminator": true})", "json: cannot unmarshal bool into discriminator of type uint16"},
      {R"({"uniqueID": 7})", "json: cannot unmarshal number into uniqueID of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = FromJSON(c.text);
    ASSERT_FALSE(got);
    std::string want = c.want;
    // "json: ..." is cut by 3 characters to "json: ", and the message has to start with that.
    if (want.ends_with("...")) {
      EXPECT_TRUE(got.error().Text().starts_with(want.substr(0, want.size() - 3))) << got.error().Text();
    } else {
      EXPECT_EQ(got.error().Text(), want);
    }
  }
}

}  // namespace
}  // namespace brivanta::setupcode
