#include "platform/unicode_case.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(UnicodeCase, FoldAndLower) {
  struct Case {
    std::string_view in, folded, lower;
  };
  const Case cases[] = {
      {"Porch", "porch", "porch"},
      {"ÉTÉ Garten", "été garten", "été garten"},
      {"Straße", "strasse", "straße"},  // folding expands ß; lower case keeps it
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", "σίσυφοσ"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FoldCase(c.in), c.folded);
    EXPECT_EQ(LowerText(c.in), c.lower);
  }
}

TEST(UnicodeCase, BytesThatAreNotUTF8) {
  const std::string bad = "AB\xff\xc3" "C";
  EXPECT_EQ(FoldCase(bad), "ab\xff\xc3" "c");   // ASCII letters only
  EXPECT_EQ(LowerText(bad), "ab\xff\xc3" "c");  // each stray byte kept
  EXPECT_EQ(LowerText("\xc3\x89\xff"), "\xc3\xa9\xff");
}

}  // namespace
}  // namespace platform
