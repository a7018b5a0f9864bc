/*
 * Feeds messages through a logger into a local string and a small ring, then compares the two. The
 * output carries a 20-character stamp and a line end, while the ring keeps the bare message with
 * its number and time.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"

namespace platform {
namespace {

TEST(Logger, LineHasStampAndGoesToOutputAndRing) {
  std::string out;
  LogRing ring(3);
  Logger log([&](std::string_view s) { out += s; }, &ring);
  log.Printf("timer {}: done", 3);
  // "2006/01/02 15:04:05 " then the message.
  ASSERT_EQ(out.size(), 20 + std::string("timer 3: done\n").size()) << out;
  // The stamp is the current local time here, so only its shape is checked; the size assertion
  // above keeps out[i] in range.
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(out[i] >= '0' && out[i] <= '9') << out;
    } else {
      EXPECT_EQ(out[i], shape[i]) << out;
    }
  }
  EXPECT_EQ(out.substr(20), "timer 3: done\n");
  auto lines = ring.Since();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].seq, 1u);
  EXPECT_EQ(lines[0].text, "timer 3: done");
}

// A message that carries a device's name or a server's error text is one
// line, on the output and in the ring, with its control characters escaped.
TEST(Logger, EscapesControlCharacters) {
  std::string out;
  LogRing ring(3);
  Logger log([&](std::string_view s) { out += s; }, &ring);
  // The length is explicit because the text holds a NUL, where a plain C string would end. Byte 66
  // is the final line end, which Print drops, so only the inner one shows up as \x0a.
  log.Print(std::string("elgato: Desk\0\x1b]0;pwned\x07\x1b[2J: no answer\n2026/01/01 00:00:00 forged\n", 66));
  const std::string want = R"(elgato: Desk\x00\x1b]0;pwned\x07\x1b[2J: no answer\x0a2026/01/01 00:00:00 forged)";
  ASSERT_GE(out.size(), 20u);
  EXPECT_EQ(out.substr(20), want + "\n");
  ASSERT_EQ(ring.Since().size(), 1u);
  EXPECT_EQ(ring.Since()[0].text, want);
}

TEST(LogRing, KeepsTheLastLines) {
  LogRing ring(2, 1);
  for (auto s : {"a", "b", "c"}) ring.Add(s);
  auto lines = ring.Since();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "b");
  EXPECT_EQ(lines[1].seq, 3u);
  // The bound is exclusive: b has number 2 and c has 3, so only c is returned.
  EXPECT_EQ(ring.Since(2).size(), 1u);
}

TEST(Logger, TimesComeFromTheClock) {
  testing::FakeClock clock;
  const auto at = std::chrono::sys_days{std::chrono::year(2031) / 3 / 4} + std::chrono::hours(5);
  clock.SetWall(at);
  std::string out;
  LogRing ring(3, 1, &clock);
  Logger log([&](std::string_view s) { out += s; }, &ring, &clock);
  log.Print("one");
  clock.Advance(std::chrono::seconds(90));
  // Added straight to the ring, so the logger's output stays at one line.
  ring.Add("two");
  EXPECT_EQ(out, Logger::Stamp(at) + "one\n");
  auto lines = ring.Since();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].time, at);
  EXPECT_EQ(lines[1].time, at + std::chrono::seconds(90));
}

}  // namespace
}  // namespace platform
