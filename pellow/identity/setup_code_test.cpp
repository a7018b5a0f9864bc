#include "pellow/identity/setup_code.h"

#include <gtest/gtest.h>

#include <deque>

namespace pellow::identity {
namespace {

TEST(ValidCode, Table) {
  struct Case {
    const char* name;
    std::string code;
    bool want;
  };
  const Case cases[] = {
      {"plain", "031-45-154", true},
      {"leading zeros", "000-00-001", true},
      {"nine eights but one", "888-88-887", true},
      {"one digit repeated", "111-11-111", false},
      {"zeros", "000-00-000", false},
      {"nines", "999-99-999", false},
      {"ascending run", "123-45-678", false},
      {"descending run", "876-54-321", false},
      {"blank for the first dash", "031 45-154", false},
      {"slash for the second dash", "031-45/154", false},
      {"dashes moved", "0314-5-154", false},
      {"nine digits", "031-45-1544", false},
      {"seven digits", "031-45-15", false},
      {"letter for a digit", "03a-45-154", false},
      {"non-ASCII byte for a digit", "0\xd9" "1-45-154", false},
      {"non-ASCII letter (two bytes)", "0\xc3\xa9-45-154", false},
      {"digits without dashes", "03145154", false},
      {"ten digits", "0314515400", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidCode(c.code), c.want);
  }
}

// A scripted random source: hands out the queued values in turn.
std::deque<std::uint64_t> script;
std::uint64_t Scripted(std::uint64_t n) {
  const std::uint64_t v = script.front();
  script.pop_front();
  EXPECT_LT(v, n);
  return v;
}

TEST(NewCode, DrawsAgainOnTrivialCodesAndKeepsLeadingZeros) {
  script = {11111111, 12345678, 7};
  EXPECT_EQ(NewCode(Scripted), "000-00-007");
  EXPECT_TRUE(script.empty());
  script = {99999998};
  EXPECT_EQ(NewCode(Scripted), "999-99-998");

  for (int i = 0; i < 200; ++i) {
    const std::string c = NewCode();
    ASSERT_EQ(c.size(), 10u) << c;
    ASSERT_TRUE(ValidCode(c)) << c;
  }
}

TEST(NewSetupID, Alphabet) {
  script = {0, 9, 10, 35};
  EXPECT_EQ(NewSetupID(Scripted), "09AZ");
  for (int i = 0; i < 200; ++i) {
    const std::string id = NewSetupID();
    ASSERT_EQ(id.size(), 4u);
    for (char c : id) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << id;
  }
}

// Expected payloads computed once with a short Python script from the bit
// layout (code, bit 28, category << 31; base 36, zero-padded to nine digits).
TEST(SetupURI, KnownAnswers) {
  struct Case {
    const char* code;
    std::int64_t category;
    const char* setupID;
    const char* want;
  };
  const Case cases[] = {
      {"031-45-154", 2, "ABCD", "X-HM://0023ISYWYABCD"},    // n = 0x1102ffdc2: bit 32 for category 2
      {"031-45-154", 17, "7OSX", "X-HM://00GW95DQA7OSX"},   // n = 0x8902ffdc2: bits 31 and 35
      {"518-08-582", 256 + 5, "", "X-HM://0052VG2TI"},      // only the category's low 8 bits; no setup ID
      {"000-00-001", 0, "0000", "X-HM://0004FTI4H0000"},    // bit 28 alone plus 1
      {"999-99-999", 255, "ZZZZ", "X-HM://06ZQJ7UGVZZZZ"},  // the largest number
      {"not-a-code", 2, "ABCD", "X-HM://0023GXK3KABCD"},    // not a number: counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(SetupURI(c.code, c.category, c.setupID), c.want);
  }
  EXPECT_EQ(SetupURI("518-08-582", 5, "").size(), 16u);
}

// SHA-512 of the setup ID followed by the accessory ID, first 4 bytes in
// base64, computed once with Python's hashlib.
TEST(SetupHash, KnownAnswers) {
  EXPECT_EQ(SetupHash("ABCD", "3C:0F:A1:52:7E:D4"), "XrNLSg==");
  EXPECT_EQ(SetupHash("7OSX", "11:22:33:44:55:66"), "qzwG2g==");
  EXPECT_EQ(SetupHash("", ""), "z4PhNQ==");
}

}  // namespace
}  // namespace pellow::identity
