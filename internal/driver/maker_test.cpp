#include "internal/driver/maker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "internal/driver/commands.h"
#include "internal/ui/settings.h"
#include "platform/file.h"
#include "platform/flag.h"
#include "platform/strings.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::driver {
namespace {

TEST(CheckIP, Table) {
  struct Case {
    const char* in;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"192.168.1.20", "192.168.1.20"}, {" 10.0.0.2 ", "10.0.0.2"}, {"fe80::1", "fe80::1"},
      {"10.0.0.300", nullptr},          {"lamp.local", nullptr},     {"fe80::1%eth0", nullptr},
      {"10.0.0.2:9999", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = checkIP(c.in);
    if (c.want == nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), platform::Quote(platform::TrimSpace(c.in)) + " isn't an IP address like 192.168.1.20");
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.want);
    }
  }
  // Nothing past the address is kept: a NUL is refused with what follows it,
  // quoted so the message itself holds no control character.
  struct Trailing {
    std::string in;
    const char* shown;
  };
  const Trailing trailing[] = {
      {std::string("127.0.0.1\0\x1b[2J", 14), R"("127.0.0.1\x00\x1b[2J")"},
      {std::string(" 10.0.0.2\0 ", 11), R"("10.0.0.2\x00")"},
  };
  for (const Trailing& c : trailing) {
    SCOPED_TRACE(c.shown);
    auto r = checkIP(c.in);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().Text(), std::string(c.shown) + " isn't an IP address like 192.168.1.20");
    EXPECT_FALSE(checkTypedIP(c.in));
  }
}

// The subcommand's skeleton: what it parses, what it prints, what reaches
// the maker's functions.
TEST(RunAddList, Table) {
  platform::testing::TempDir tmp("maker-cmd");
  const std::string dir = tmp.path();
  std::vector<std::string> calls;
  addListCommand c{.Name = "lamp",
                   .IPHelp = "the IP",
                   .NameHelp = "the name",
                   .Add = [&](const platform::Context& ctx, const std::string& bridgeDir, const std::string& name,
                              const std::string& ip) -> platform::Result<std::vector<std::string>> {
                     calls.push_back("add " + bridgeDir + " " + name + " " + ip);
                     if (!ctx.Deadline()) return platform::Fail("add has no deadline");
                     if (ip == "bad") return platform::Fail("no lamps answered");
                     return std::vector<std::string>{"saved Desk (1.2.3.4, L1)"};
                   },
                   .List = [&](const accounts::Accounts&) -> platform::Result<std::vector<std::string>> {
                     calls.push_back("list");
                     return std::vector<std::string>{"Desk  1.2.3.4"};
                   }};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* err;  // null: success
    std::optional<std::string> out;
    const char* call;  // null: none
  };
  const std::string bridge = dir + "/bridge";
  const Case cases[] = {
      {"no word", {}, "lamp add or lamp list", "", nullptr},
      // The restart it names is the one that reads this -dir.
      {"add", {"add", "-dir", dir, "-name", "Desk", "-ip", "1.2.3.4"}, nullptr,
       "saved Desk (1.2.3.4, L1)\nrestart brivanta-server -bridge -dir " + dir + " to show them in Home\n", "add"},
      {"add fails", {"add", "-dir", dir, "-ip", "bad"}, "no lamps answered", "", "add"},
      {"list", {"list", "-dir", dir}, nullptr, "Desk  1.2.3.4\n", "list"},
      // Each command takes only its own options.
      {"list with -ip", {"list", "-dir", dir, "-ip", "1.2.3.4"}, "flag provided but not defined: -ip", std::nullopt,
       nullptr},
      {"left over", {"list", "-dir", dir, "extra"}, "unexpected arguments: [extra]", "", nullptr},
      {"unknown word", {"remove", "-dir", dir}, "unknown command lamp remove: add, list", "", nullptr},
      {"unknown word's help", {"remove", "-h"}, "unknown command lamp remove: add, list", "", nullptr},
      {"unknown flag", {"add", "-port", "1"}, "flag provided but not defined: -port", std::nullopt, nullptr},
      {"maker's help", {"-h"}, nullptr,
       "usage: brivanta-server lamp add|list [options]\noptions:\n  -dir string\n    \tstate directory (default " +
           platform::Quote(ui::defaultDir()) +
           ")\n  -ip string\n    \twith add: the IP\n  -name string\n    \twith add: the name\n",
       nullptr},
      {"list's help", {"list", "-h"}, nullptr,
       "usage: brivanta-server lamp list [options]\noptions:\n  -dir string\n    \tstate directory (default " +
           platform::Quote(ui::defaultDir()) + ")\n",
       nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    calls.clear();
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    auto r = runAddList(c, k.args, out);
    std::fclose(out);
    const std::string text(buf, len);
    std::free(buf);
    if (k.err == nullptr) {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), k.err);
    }
    if (k.out) EXPECT_EQ(text, *k.out);
    if (k.call == nullptr) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_TRUE(calls[0].starts_with(k.call));
    }
  }
  calls.clear();
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(runAddList(c, {"add", "-dir", dir, "-name", "Desk", "-ip", "1.2.3.4"}, out));
  std::fclose(out);
  EXPECT_EQ(calls, std::vector<std::string>{"add " + bridge + " Desk 1.2.3.4"});
}

// With the bridge on in the saved settings, the restart asks for no -bridge:
// given, it would lock that setting on the web page.
TEST(RunAddList, RestartNamesWhatTheSavedSettingsLack) {
  platform::testing::TempDir tmp("maker-saved");
  ASSERT_TRUE(platform::WriteFileAtomic(tmp.path() + "/config.json", "{\"bridge\": true}\n"));
  addListCommand c{.Name = "lamp",
                   .IPHelp = "the IP",
                   .NameHelp = "the name",
                   .Add = [](const platform::Context&, const std::string&, const std::string&,
                             const std::string&) -> platform::Result<std::vector<std::string>> {
                     return std::vector<std::string>{"saved Desk"};
                   },
                   .List = nullptr};
  const platform::ProgramNameScope named{"./scripts/run"};
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  auto r = runAddList(c, {"add", "-dir", tmp.path()}, out);
  std::fclose(out);
  const std::string text(buf, len);
  std::free(buf);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(text, "saved Desk\nrestart ./scripts/run -dir " + tmp.path() + " to show them in Home\n");
}

// An add gets the maker's own time for finding, probing and saving; output
// that can't be written is an error, not a silent success.
TEST(RunAddList, TakesTheMakersTimeAndReportsAFailedWrite) {
  platform::testing::TempDir tmp("maker-time");
  std::optional<std::chrono::steady_clock::duration> left;
  addListCommand c{.Name = "lamp",
                   .IPHelp = "the IP",
                   .NameHelp = "the name",
                   .Add = [&](const platform::Context& ctx, const std::string&, const std::string&,
                              const std::string&) -> platform::Result<std::vector<std::string>> {
                     if (auto d = ctx.Deadline()) left = *d - std::chrono::steady_clock::now();
                     return std::vector<std::string>{"saved Desk"};
                   },
                   .List = nullptr,
                   .Timeout = std::chrono::seconds(60)};
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  auto r = runAddList(c, {"add", "-dir", tmp.path(), "-ip", "1.2.3.4"}, full);
  std::fclose(full);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "write: No space left on device");
  ASSERT_TRUE(left.has_value());
  // More than the default 30 s, at most the 60 s asked for.
  EXPECT_GT(*left, std::chrono::seconds(30));
  EXPECT_LE(*left, std::chrono::seconds(60));
}

// A command's flag set holds only the options that go with it, and reads
// the others as their defaults; the commands' usage together lists every
// one with the commands it goes with.
TEST(CommandFlags, EachCommandTakesItsOwn) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;   // the -h text's options
    std::string refused; // an option the command refuses, or empty
  };
  const Case cases[] = {
      {{"add", "-ip", "10.0.0.5", "-h"},
       "  -dir string\n    \tstate directory\n  -ip string\n    \tthe IP\n  -name string\n    \tthe name in Home\n",
       "-on"},
      {{"learn", "-on", "x", "-h"},
       "  -dir string\n    \tstate directory\n  -name string\n    \tthe name in Home\n  -on string\n    \tthe code\n"
       "  -wait duration\n    \thow long (default 5s)\n",
       "-ip"},
      {{"list", "-h"}, "  -dir string\n    \tstate directory\n", "-name"},
      {{"-h"},
       "  -dir string\n    \tstate directory\n  -ip string\n    \twith add: the IP\n  -name string\n    \twith add, learn "
       "or code: the name in Home\n  -on string\n    \twith learn or code: the code\n  -wait duration\n    \twith "
       "learn -on: how long (default 5s)\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    for (const bool help : {true, false}) {
      std::string out;
      platform::FlagSet fs("lamp " + c.args[0], [&out](std::string_view t) { out += t; });
      const auto& dir = fs.String("dir", "", "state directory");
      commandFlags own(fs, c.args);
      const auto& ip = own.String("add", "ip", "", "the IP");
      const auto& name = own.String("add|learn|code", "name", "", "the name in Home");
      const auto& on = own.String("learn|code", "on", "", "the code");
      const auto& wait = own.Duration("learn", "wait", std::chrono::seconds(5),
                                      own.Word().empty() ? "with learn -on: how long" : "how long");
      if (help) {
        auto parsed = parseCommandFlags(fs, c.args, dir);
        ASSERT_TRUE(parsed) << parsed.error().Text();
        EXPECT_FALSE(parsed->has_value());
        EXPECT_EQ(out.substr(out.find("options:\n") + 9), c.usage);
        continue;
      }
      if (c.refused.empty()) continue;
      // The option another command takes is unknown here, and an option the
      // command doesn't take reads as its default.
      std::vector<std::string> args = {c.args[0], c.refused, "1"};
      auto parsed = parseCommandFlags(fs, args, dir);
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().Text(), "flag provided but not defined: " + c.refused);
      EXPECT_EQ(ip, "");
      EXPECT_EQ(name, "");
      EXPECT_EQ(on, "");
      EXPECT_EQ(wait, std::chrono::seconds(5));
    }
  }
}

}  // namespace
}  // namespace brivanta::driver
