#include "platform/strings.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Strings, FormatDuration) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  const Case cases[] = {{0s, "0s"},        {30s, "30s"},      {90s, "1m30s"},       {2h, "2h0m0s"},
                        {1500ms, "1.5s"},  {250ms, "250ms"},  {1500ns, "1.5\xC2\xB5s"}, {-5s, "-5s"},
                        {200ms, "200ms"},  {10min, "10m0s"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Strings, CutUTF8NeverSplitsACharacter) {
  const std::string s = "ab\xE2\x80\xA6";  // "ab…"
  EXPECT_EQ(CutUTF8(s, 4), "ab");
  EXPECT_EQ(CutUTF8(s, 5), s);
  EXPECT_EQ(CutUTF8(s, 2), "ab");
  EXPECT_EQ(Quote("a\"b\n\x01"), "\"a\\\"b\\n\\x01\"");
  EXPECT_EQ(TrimSpace("  x y\n"), "x y");
}

}  // namespace
}  // namespace platform
