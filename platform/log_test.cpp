#include "platform/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace platform {
namespace {

TEST(Logger, LineHasStampAndGoesToOutputAndRing) {
  std::string out;
  LogRing ring(3);
  Logger log([&](std::string_view s) { out += s; }, &ring);
  log.Printf("timer {}: done", 3);
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d timer 3: done\n)"))) << out;
  auto lines = ring.Since();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].seq, 1u);
  EXPECT_EQ(lines[0].text, "timer 3: done");
}

TEST(LogRing, KeepsTheLastLines) {
  LogRing ring(2, 1);
  for (auto s : {"a", "b", "c"}) ring.Add(s);
  auto lines = ring.Since();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "b");
  EXPECT_EQ(lines[1].seq, 3u);
  EXPECT_EQ(ring.Since(2).size(), 1u);
}

}  // namespace
}  // namespace platform
