#include "internal/ui/api_devices.h"

#include <gtest/gtest.h>

#include <string>

namespace brivanta::ui {
namespace {

TEST(CleanHueName, Table) {
  struct Case {
    const char* in;
    const char* out;
    bool ok;
  };
  const Case cases[] = {
      {"Desk", "Desk", true},
      {"  Desk \t  lamp\n ", "Desk lamp", true},
      {"\xc2\xa0" "Desk" "\xe3\x80\x80" "lamp", "Desk lamp", true},  // no-break and ideographic spaces
      {"   ", "", false},
      {"", "", false},
      {"abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345", true},  // 32 bytes
      {"abcdefghijklmnopqrstuvwxyz0123456", "abcdefghijklmnopqrstuvwxyz0123456", false},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9\xc3\xa9",
       true},  // 16 two-byte letters
      {"bad \xff" " name", "bad \xff" " name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto [out, ok] = cleanHueName(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(ok, c.ok);
  }
  std::string wide;
  for (int i = 0; i < 32; ++i) wide += "\xc3\xa9";
  EXPECT_FALSE(cleanHueName(wide).second) << "32 two-byte letters are 64 bytes";
}

}  // namespace
}  // namespace brivanta::ui
