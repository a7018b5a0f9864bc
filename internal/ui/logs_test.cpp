#include "internal/ui/logs.h"

#include <gtest/gtest.h>

namespace brivanta::ui {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> logTexts(const Logs::Taken& t) {
  std::vector<std::string> out;
  for (const auto& l : t.Lines) out.push_back(l.Text);
  return out;
}

TEST(Logs, SplitsWritesIntoLines) {
  std::chrono::system_clock::time_point now{100s};
  Logs logs(10, [&] { return now; });
  EXPECT_EQ(logs.Since(0, "", 0).Last, 0u);
  EXPECT_EQ(logs.Write("a\nb"), 3u);
  now += 1s;
  EXPECT_EQ(logs.Write("c\n"), 2u);
  EXPECT_EQ(logs.Write("d\r\r\n\ne\r\n"), 8u);
  auto got = logs.Since(0, "", 0);
  EXPECT_EQ(logTexts(got), (std::vector<std::string>{"a", "bc", "d", "", "e"}));
  EXPECT_EQ(got.Last, 5u);
  ASSERT_EQ(got.Lines.size(), 5u);
  EXPECT_EQ(got.Lines[0].Seq, 1u);
  EXPECT_EQ(got.Lines[0].At, std::chrono::system_clock::time_point{100s});
  EXPECT_EQ(got.Lines[1].At, std::chrono::system_clock::time_point{101s});
  EXPECT_EQ(got.Lines[4].Seq, 5u);
}

TEST(Logs, CutsLongLinesHoweverTheyArrive) {
  const std::string big(5000, 'x');
  Logs one, pieces;
  one.Write(big + "\n");
  for (std::size_t i = 0; i < big.size(); i += 700) pieces.Write(big.substr(i, 700));
  pieces.Write("tail\n");
  for (Logs* l : {&one, &pieces}) {
    auto got = l->Since(0, "", 0);
    ASSERT_EQ(got.Lines.size(), 1u);
    EXPECT_EQ(got.Lines[0].Text, std::string(4096, 'x'));
  }
}

TEST(Logs, RingKeepsTheNewestLines) {
  Logs logs(2000);
  for (int i = 1; i <= 2001; i++) logs.Write("line " + std::to_string(i) + "\n");
  auto got = logs.Since(0, "", 0);
  ASSERT_EQ(got.Lines.size(), 2000u);
  EXPECT_EQ(got.Lines.front().Seq, 2u);
  EXPECT_EQ(got.Lines.front().Text, "line 2");
  EXPECT_EQ(got.Lines.back().Seq, 2001u);
  EXPECT_EQ(got.Last, 2001u);
  for (std::size_t i = 1; i < got.Lines.size(); i++) ASSERT_EQ(got.Lines[i].Seq, got.Lines[i - 1].Seq + 1);
  EXPECT_EQ(logs.Since(1999, "", 0).Lines.size(), 2u);
  EXPECT_TRUE(logs.Since(2001, "", 0).Lines.empty());
}

TEST(Logs, NewestAcrossTheRingsWrap) {
  // Newest gives what Since(0, "", n) gives, across the place where the ring
  // wraps, and nothing from an empty ring or for none asked.
  Logs logs(5);
  const auto newest = [&logs](std::size_t n) {
    std::vector<std::uint64_t> seqs;
    EXPECT_EQ(logs.Newest(n, [&seqs](const Line& l) { seqs.push_back(l.Seq); }), logs.Last());
    return seqs;
  };
  EXPECT_TRUE(newest(3).empty());
  EXPECT_EQ(logs.Last(), 0u);
  for (int i = 1; i <= 13; i++) {
    logs.Write("line " + std::to_string(i) + "\n");
    EXPECT_EQ(logs.Last(), static_cast<std::uint64_t>(i));
    for (const std::size_t n : {0, 1, 3, 5, 8}) {
      SCOPED_TRACE(std::to_string(i) + " lines, " + std::to_string(n) + " asked");
      std::vector<std::uint64_t> want;
      if (n > 0) {
        for (const Line& l : logs.Since(0, "", n).Lines) want.push_back(l.Seq);
      }
      EXPECT_EQ(newest(n), want);
    }
  }
}

TEST(Logs, FiltersWithoutCaseAndCutsToTheNewest) {
  Logs logs;
  logs.Write("hue: Lamp on\nring: ok\nhue: LAMP off\nhue: lamp dim\nhue: lamp up\n");
  EXPECT_EQ(logTexts(logs.Since(0, "LAMP", 0)),
            (std::vector<std::string>{"hue: Lamp on", "hue: LAMP off", "hue: lamp dim", "hue: lamp up"}));
  auto newest = logs.Since(0, "LAMP", 3);
  EXPECT_EQ(logTexts(newest), (std::vector<std::string>{"hue: LAMP off", "hue: lamp dim", "hue: lamp up"}));
  EXPECT_EQ(newest.Last, 5u);
  EXPECT_EQ(logTexts(logs.Since(3, "lamp", 0)), (std::vector<std::string>{"hue: lamp dim", "hue: lamp up"}));
}

TEST(Logs, ProblemWords) {
  struct Case {
    const char* text;
    bool problem;
  };
  const Case cases[] = {
      {"hue: Failed to reach bridge", true}, {"connection REFUSED", true},   {"refusing pairing", true},
      {"can't open file", true},             {"cannot bind", true},          {"couldn't resolve", true},
      {"request timed out", true},           {"Timeout waiting", true},      {"wrong password from x", true},
      {"panic: oops", true},                 {"access denied", true},        {"host unreachable", true},
      {"an ERROR happened", true},           {"ui: password set from x", false}, {"timer 3: done", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(problem(c.text), c.problem) << c.text;
    EXPECT_EQ((Line{1, c.text, {}, std::nullopt}.Problem()), c.problem) << c.text;
  }
  // The ring tells it once per line, of the line as it keeps it.
  Logs logs;
  for (const Case& c : cases) logs.Write(std::string(c.text) + "\r\n");
  const auto taken = logs.Since(0, "", 0);
  ASSERT_EQ(taken.Lines.size(), std::size(cases));
  for (std::size_t i = 0; i < taken.Lines.size(); ++i) {
    EXPECT_EQ(taken.Lines[i].Problem(), cases[i].problem) << cases[i].text;
  }
}

}  // namespace
}  // namespace brivanta::ui
