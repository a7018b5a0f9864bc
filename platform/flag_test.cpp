#include "platform/flag.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct Fixture {
  std::string out;
  FlagSet fs{"prog", [this](std::string_view s) { out += s; }};
  bool& verbose = fs.Bool("v", false, "log more");
  std::int64_t& timers = fs.Int("timers", 2, "timer accessories");
  std::uint64_t& port = fs.Uint("port", 5540, "UDP port");
  std::string& dir = fs.String("dir", "/home/x", "state directory");
};

TEST(FlagSet, ParsesTheUsualForms) {
  Fixture f;
  ASSERT_TRUE(f.fs.Parse({"--timers=-1", "-v", "-port", "0x10", "-dir=", "rest", "-v"}));
  EXPECT_EQ(f.timers, -1);
  EXPECT_TRUE(f.verbose);
  EXPECT_EQ(f.port, 16u);
  EXPECT_EQ(f.dir, "");
  EXPECT_EQ(f.fs.Args(), (std::vector<std::string>{"rest", "-v"}));
  EXPECT_TRUE(f.fs.Given().count("dir"));
  EXPECT_FALSE(f.fs.Given().count("x"));
}

TEST(FlagSet, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port", "-1"}, "invalid value \"-1\" for flag -port: parse error"},
      {{"-timers", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -timers: value out of range"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Fixture f;
    auto r = f.fs.Parse(c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(f.out.rfind(std::string(c.want) + "\nUsage of prog:\n", 0), 0u) << f.out;
  }
}

TEST(FlagSet, HelpPrintsDefaults) {
  Fixture f;
  auto r = f.fs.Parse({"-h"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrHelp));
  EXPECT_EQ(f.out,
            "Usage of prog:\n"
            "  -dir string\n    \tstate directory (default \"/home/x\")\n"
            "  -port uint\n    \tUDP port (default 5540)\n"
            "  -timers int\n    \ttimer accessories (default 2)\n"
            "  -v\tlog more\n");
}

TEST(FlagSet, Durations) {
  using namespace std::chrono_literals;
  std::string out;
  FlagSet fs("prog", [&](std::string_view s) { out += s; });
  auto& wait = fs.Duration("wait", 30s, "how long to wait");
  auto& none = fs.Duration("none", 0s, "no default");
  ASSERT_TRUE(fs.Parse({"-wait", "1m30s"}));
  EXPECT_EQ(wait, 90s);
  EXPECT_EQ(none, 0s);
  auto r = fs.Parse({"-wait=soon"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "invalid value \"soon\" for flag -wait: parse error");
  out.clear();
  fs.PrintDefaults();
  EXPECT_EQ(out, "  -none duration\n    \tno default\n  -wait duration\n    \thow long to wait (default 30s)\n");
}

}  // namespace
}  // namespace platform
