#include "cmd/brivanta-server/subcommand.h"

#include <gtest/gtest.h>

#include "internal/drivers/rainbird/fake_module_test.h"
#include <termios.h>

#include <cstdlib>

#include <fmt/format.h>

#include "cmd/brivanta-server/catalogue.h"
#include "cmd/brivanta-server/commands.h"
#include "internal/driver/driver.h"
#include "platform/testing/capture.h"
#include "platform/testing/piped_line.h"
#include "platform/testing/pty_prompt.h"
#include "internal/update/client.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

// Runs the dispatcher with the given standard input; collects its output.
struct Ran {
  bool handled;
  std::optional<std::string> err;
  std::string out;
};

Ran Dispatch(const std::vector<std::string>& args, std::string input = "",
             const driver::driverTables& tables = driver::driverTables()) {
  std::FILE* in = ::fmemopen(input.data(), input.size(), "r");
  if (input.empty()) in = std::fopen("/dev/null", "r");
  std::optional<SubcommandResult> r;
  std::string out = platform::testing::captureOutput([&](std::FILE* f) { r = subcommandWith(args, in, f, tables); });
  std::fclose(in);
  return Ran{r->handled, r->err ? std::nullopt : std::optional(r->err.error().Text()), std::move(out)};
}

TEST(Subcommand, NotHandled) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"bridge"}, {"rainbird"}, {"-pin"}, {"--help"}, {"serve"}, {"Ring"}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    EXPECT_FALSE(Dispatch(args).handled) << "the options parser takes these";
  }
}

TEST(Subcommand, DispatchAndErrors) {
  platform::testing::TempDir state("subcommand");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::optional<std::string> err;  // nothing: success
    std::string out_has;             // a piece of the output, or empty
  } const cases[] = {
      {"discover with a stray word", {"discover", "now"}, "", "unexpected arguments: [now]", ""},
      {"discover help", {"discover", "-h"}, "", std::nullopt, "state directory, to mark what's already this helper's"},
      {"discover bad flag", {"discover", "-x"}, "", "flag provided but not defined: -x", "usage: brivanta-server discover [options]\noptions:\n"},
      {"discover runs", {"discover", "-json", "-iface", "nosuch0"}, "", "interface nosuch0: no such network interface", ""},
      {"ring", {"ring", "login", "-dir", state.path()}, "", "-email is needed", ""},
      {"flo", {"flo"}, "", "flo add or flo list", ""},
      {"flo with another word", {"flo", "remove", "-dir", state.path()}, "", "unknown command flo remove: add, list", ""},
      {"flo add without an email", {"flo", "add", "-dir", state.path()}, "", "-email is needed", ""},
      {"flo add with a bad valve", {"flo", "add", "-dir", state.path(), "-email", "a@b.c", "-valve", "open"}, "", "flo: valve mode \"open\": want control, close-only or read-only", ""},
      {"flo list with nothing saved", {"flo", "list", "-dir", state.path()}, "", std::nullopt, ""},
      {"vesync", {"vesync"}, "", "vesync add or vesync list", ""},
      {"vesync add", {"vesync", "add", "-dir", state.path()}, "", "-email is needed", ""},
      {"vesync other", {"vesync", "remove", "-dir", state.path()}, "", "unknown command vesync remove: add, list", ""},
      {"simplisafe add with nothing pasted", {"simplisafe", "add", "-dir", state.path()}, "", "no address pasted", "Then paste the com.simplisafe.mobile:// address"},
      {"reolink", {"reolink", "probe"}, "", "-addr is the camera's address on the home network", ""},
      {"reolink without a word", {"reolink"}, "", "reolink probe -addr IP [-udp] [-password] [-webhook] [-settings] [-video [-trace] [-sharper FILE]]\nreolink secure-video -camera NAME on|off [-dir DIR]\nreolink dump -camera NAME [-dir DIR] [-cmd N,N...]\nreolink settings -camera NAME [-dir DIR] [KEY=VALUE...]\nreolink bluetooth -ssid NAME [-uid UID] [-country US] [-v], or -scan [-uid UID]", ""},
      {"ui", {"ui", "show"}, "", "usage: brivanta-server ui code|reset [options]", ""},
      {"demo", {"demo"}, "", "usage: brivanta-server demo -out DIR [-base /helper/demo]", ""},
      {"update without -check", {"update"}, "", "the helper installs no update by itself; update -check says whether a newer version is out, and this installs it: curl -fsSL " + std::string(update::DownloadBase()) + "/install.sh | sh", ""},
      {"update with a stray word", {"update", "-check", "extra"}, "", "unexpected arguments: [extra]", ""},
      {"update help", {"update", "-h"}, "", std::nullopt, "only say whether a newer version is out"},
      {"bridge pin", {"bridge", "pin", "-dir", state.path()}, "", std::nullopt, "HomeKit bridge setup code: "},
      {"bridge pin for a camera", {"bridge", "pin", "-dir", state.path(), "-camera", "Porch"}, "", "no cameras saved; run brivanta-server ring devices -dir " + state.path(), ""},
      // Each command takes only its own options.
      {"bridge pin with zones", {"bridge", "pin", "-zones", "1"}, "", "flag provided but not defined: -zones", ""},
      {"bridge pin with an address", {"bridge", "pin", "-addr", "1.2.3.4"}, "", "flag provided but not defined: -addr", ""},
      {"rainbird add with a camera", {"rainbird", "add", "-camera", "Porch"}, "", "flag provided but not defined: -camera", ""},
      {"bridge pin with a stray word", {"bridge", "pin", "x"}, "", "unexpected arguments: [x]", ""},
      {"bridge pin help", {"bridge", "pin", "-h"}, "", std::nullopt, "usage: brivanta-server bridge pin [options]\noptions:\n"},
      {"bridge help", {"bridge", "-h"}, "", std::nullopt, "usage: brivanta-server bridge pin [options]\noptions:\n"},
      {"bridge help, long form", {"bridge", "--help"}, "", std::nullopt, "  -camera string\n"},
      {"a maker's help", {"rainbird", "-h"}, "", std::nullopt, "usage: brivanta-server rainbird probe|add|repin [options]\noptions:\n"},
      {"an unknown command's help", {"rainbird", "list", "-h"}, "", R"(unknown command "rainbird list": bridge pin, rainbird probe, rainbird add, rainbird repin)", ""},
      {"another bridge word", {"bridge", "code"}, "", R"(unknown command "bridge code": bridge pin, rainbird probe, rainbird add, rainbird repin)", ""},
      {"another rainbird word", {"rainbird", "list", "-dir", "/x"}, "", R"(unknown command "rainbird list": bridge pin, rainbird probe, rainbird add, rainbird repin)", ""},
      {"rainbird add without -addr", {"rainbird", "add"}, "secret\n", "-addr is needed", ""},
      {"rainbird probe over ftp", {"rainbird", "probe", "-scheme", "ftp", "-addr", "x"}, "", "-scheme is http or https", ""},
      {"rainbird probe with zones", {"rainbird", "probe", "-zones", "1", "-addr", "x"}, "", "flag provided but not defined: -zones", ""},
      {"rainbird repin with an address", {"rainbird", "repin", "-addr", "x"}, "", "flag provided but not defined: -addr", ""},
      {"rainbird add with a bad zone", {"rainbird", "add", "-zones", "1,,2", "-addr", "x"}, "", R"(-zones: "" is not a zone number)", ""},
      {"rainbird probe without a password", {"rainbird", "probe", "-addr", "10.0.0.9"}, "\n", "no password given", "Rain Bird controller password: "},
      {"rainbird probe at the end of input", {"rainbird", "probe", "-addr", "10.0.0.9"}, "", "no password given", "Rain Bird controller password: "},
      {"rainbird repin of none", {"rainbird", "repin", "-serial", "ABC", "-dir", state.path()}, "", "no such Rain Bird; pass -serial", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = Dispatch(c.args, c.input);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.err, c.err);
    if (!c.out_has.empty()) {
      EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(Dispatch({"rainbird", "add"}, "secret\n").out, "") << "no prompt before -addr is checked";
  // The controller is asked once the password is in: nothing listens here.
  const Ran asked = Dispatch({"rainbird", "probe", "-addr", "127.0.0.1:1", "-scheme", "https"}, "pw\r\n");
  ASSERT_TRUE(asked.err);
  EXPECT_TRUE(asked.err->starts_with("rainbird: unreachable: ")) << *asked.err;
  EXPECT_EQ(asked.out, "Rain Bird controller password: ");
  // Each first word's help lists only the flags its commands take.
  const std::string bridgeHelp = Dispatch({"bridge", "-h"}).out;
  EXPECT_NE(bridgeHelp.find("  -dir string\n"), std::string::npos) << bridgeHelp;
  EXPECT_EQ(bridgeHelp.find("-zones"), std::string::npos) << bridgeHelp;
  const std::string rainbirdHelp = Dispatch({"rainbird", "-h"}).out;
  EXPECT_NE(rainbirdHelp.find("  -zones string\n"), std::string::npos) << rainbirdHelp;
  EXPECT_EQ(rainbirdHelp.find("-camera"), std::string::npos) << rainbirdHelp;
  const std::string pinHelp = Dispatch({"bridge", "pin", "-h"}).out;
  EXPECT_NE(pinHelp.find("  -camera string\n"), std::string::npos) << pinHelp;
  EXPECT_EQ(pinHelp.find("-addr"), std::string::npos) << pinHelp;
  const std::string addHelp = Dispatch({"rainbird", "add", "-h"}).out;
  EXPECT_NE(addHelp.find("  -addr string\n"), std::string::npos) << addHelp;
  EXPECT_EQ(addHelp.find("-camera"), std::string::npos) << addHelp;
  EXPECT_EQ(addHelp.find("-serial"), std::string::npos) << addHelp;
  // Each Rain Bird command lists only its own.
  const std::string repinHelp = Dispatch({"rainbird", "repin", "-h"}).out;
  EXPECT_NE(repinHelp.find("  -serial string\n"), std::string::npos) << repinHelp;
  EXPECT_EQ(repinHelp.find("-addr"), std::string::npos) << repinHelp;
  EXPECT_EQ(repinHelp.find("-zones"), std::string::npos) << repinHelp;
}

// A word that is none of a maker's commands is named unknown whatever flags
// follow it: the flags of no command are never read, so no flag error or
// usage of a command that doesn't exist comes first.
TEST(Subcommand, UnknownWordComesBeforeItsFlags) {
  const driver::driverTables& tables = driver::programDrivers();
  std::vector<std::string> makers;
  for (const driver::builtinMaker& m : programBuiltins()) {
    if (m.Row.Run) makers.push_back(m.Row.Name);
  }
  for (const driver::driver& d : tables.rows) {
    if (d.Run) makers.push_back(d.Name);
  }
  EXPECT_GT(makers.size(), 30u);
  for (const std::string& maker : makers) {
    SCOPED_TRACE(maker);
    const Ran bare = Dispatch({maker, "foo"}, "", tables);
    const Ran flagged = Dispatch({maker, "foo", "-email", "x", "-bogus"}, "", tables);
    ASSERT_TRUE(bare.err);
    EXPECT_EQ(flagged.err, bare.err);
    EXPECT_EQ(flagged.out, "");
  }
  EXPECT_EQ(Dispatch({"vesync", "foo", "-email", "x"}, "", tables).err, "unknown command vesync foo: add, list");
  EXPECT_EQ(Dispatch({"roborock", "clean", "-id", "x"}, "", tables).err,
            R"(unknown command "clean": add, list or remove)");
}

TEST(Subcommand, DriverRows) {
  driver::driverTables t;
  std::vector<std::string> seen;
  driver::driver withRun;
  withRun.Name = "zzfake";
  withRun.Brand = "Fake";
  withRun.Run = [&](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) -> platform::Result<void> {
    seen = args;
    EXPECT_NE(in, nullptr);
    std::fputs("fake ran\n", out);
    return {};
  };
  ASSERT_TRUE(driver::addDriver(t, withRun));
  driver::driver noRun;
  noRun.Name = "zzquiet";
  noRun.Brand = "Quiet";
  ASSERT_TRUE(driver::addDriver(t, noRun));

  const Ran r = Dispatch({"zzfake", "add", "-ip", "1.2.3.4"}, "", t);
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.err, std::nullopt);
  EXPECT_EQ(r.out, "fake ran\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"add", "-ip", "1.2.3.4"}));
  EXPECT_FALSE(Dispatch({"zzquiet", "add"}, "", t).handled) << "a row without a command is no subcommand";
}

TEST(Prompt, LinesFromAFileOrPipe) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> secret;    // readSecretLine, or its error
    std::optional<std::string> password;  // readPassword, or its error
  } const cases[] = {
      {"line", "hunter2\n", "hunter2", "hunter2"},
      {"CR LF lost", "hunter2\r\n", "hunter2", "hunter2"},
      {"text before the end of input", "hunter2", "hunter2", "hunter2"},
      {"empty line", "\n", "", std::nullopt},
      {"end of input", "", std::nullopt, std::nullopt},
      {"blanks are kept", " pw \n", " pw ", " pw "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool password : {false, true}) {
      std::string input = c.input;
      std::FILE* in = input.empty() ? std::fopen("/dev/null", "r") : ::fmemopen(input.data(), input.size(), "r");
      platform::Result<std::string> got;
      const std::string prompt = platform::testing::captureOutput([&](std::FILE* out) {
        got = password ? readPassword(in, out, "Password: ") : readSecretLine(in, out, "Code: ");
      });
      std::fclose(in);
      EXPECT_EQ(prompt, password ? "Password: " : "Code: ") << "the prompt, without a line end";
      const auto& want = password ? c.password : c.secret;
      ASSERT_EQ(got.has_value(), want.has_value());
      if (got) {
        EXPECT_EQ(*got, *want);
      } else {
        EXPECT_EQ(got.error().Text(), "no password given");
      }
    }
  }
  // A secret piped in with no line end in sight: the read stops one byte
  // past the caller's bound (4096 bytes unless it gives another), and the
  // rest is left unread.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{64}}) {
    SCOPED_TRACE(limit);
    constexpr std::size_t kSent = 4u << 20;
    platform::testing::PipedLine piped(kSent);
    ASSERT_NE(piped.in(), nullptr);
    std::FILE* out = std::fopen("/dev/null", "w");
    auto got = limit == 0 ? readSecretLine(piped.in(), out, "Token: ") : readPassword(piped.in(), out, "Token: ", limit);
    std::fclose(out);
    const std::size_t bound = limit == 0 ? 4096 : limit;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), fmt::format("the line is longer than {} bytes", bound));
    EXPECT_EQ(piped.Rest(), kSent - bound - 1);
  }
  // Two prompts in a row read one line each from the same input.
  std::string two = "first\nsecond\n";
  std::FILE* in = ::fmemopen(two.data(), two.size(), "r");
  std::FILE* out = std::fopen("/dev/null", "w");
  EXPECT_EQ(*readPassword(in, out, "a: "), "first");
  EXPECT_EQ(*readSecretLine(in, out, "b: "), "second");
  std::fclose(in);
  std::fclose(out);
}

// A secret piped to a -stdin flag, or typed at a flag's prompt, is taken
// whole or refused: cut, it would be saved wrong and fail only at the device.
TEST(Prompt, FlagSecretsAreTakenWholeOrRefused) {
  struct Case {
    const char* name;
    std::string input;
    bool fromStdin;
    std::optional<std::string> want;  // none: refused
    std::string err;
  } const cases[] = {
      {"piped, its line ends dropped", "k3y\r\n", true, "k3y", ""},
      {"piped, exactly the bound", std::string(1024, 'k') + "\n", true, std::string(1024, 'k'), ""},
      {"piped, past the bound", std::string(1025, 'k'), true, std::nullopt,
       "the secret on standard input is longer than 1024 bytes"},
      {"typed", "t0ken\n", false, "t0ken", ""},
      {"typed, nothing", "", false, "", ""},
      {"typed, past the bound", std::string(5000, 't') + "\n", false, std::nullopt,
       "the line is longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = c.input;
    std::FILE* in = input.empty() ? std::fopen("/dev/null", "r") : ::fmemopen(input.data(), input.size(), "r");
    std::FILE* out = std::fopen("/dev/null", "w");
    auto got = driver::readFlagSecret(in, out, c.fromStdin, "Token: ");
    std::fclose(in);
    std::fclose(out);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

// The child side of the terminal test: runs in a process of its own whose
// standard input and output are a pseudo-terminal.
TEST(PromptChild, ReadsFromTheTerminal) {
  if (std::getenv("BRIVANTA_PROMPT_CHILD") == nullptr) GTEST_SKIP() << "run by Prompt.NoEchoOnATerminal";
  auto pw = readPassword(stdin, stdout, "Password: ");
  termios t{};
  ::tcgetattr(0, &t);
  std::printf("got %zu bytes, echo %s\n", pw ? pw->size() : 0, (t.c_lflag & ECHO) ? "on" : "off");
  std::fflush(stdout);
  std::_Exit(pw ? 0 : 3);
}

TEST(Prompt, NoEchoOnATerminal) {
  const auto run = platform::testing::typeAtPrompt("BRIVANTA_PROMPT_CHILD", "PromptChild.ReadsFromTheTerminal",
                                                   "Password: ", "hunter2\n");
  const std::string& seen = run.Seen;
  EXPECT_TRUE(run.ExitedWith(0)) << seen;
  EXPECT_NE(seen.find("got 7 bytes, echo on"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("hunter2"), std::string::npos) << "the password was shown: " << seen;
}

// The Rain Bird commands at a terminal, against a fake module that the
// child process starts itself: add (the password typed at its prompt), then
// repin after the module's certificate changed.
TEST(PromptChild, RainBirdAtATerminal) {
  if (std::getenv("BRIVANTA_RAINBIRD_CHILD") == nullptr) GTEST_SKIP() << "run by Prompt.RainBirdAtATerminal";
  drivers::rainbird::testing::FakeModule m;
  platform::testing::TempDir state("rainbird-pty");
  auto add = subcommandWith({"rainbird", "add", "-addr", m.Addr(), "-dir", state.path(), "-zones", "1,2"}, stdin,
                            stdout, driver::driverTables());
  std::printf("add: %s\n", add.err ? "ok" : add.err.error().Text().c_str());
  m.SwapCertificate();
  auto repin = subcommandWith({"rainbird", "repin", "-dir", state.path()}, stdin, stdout,
                              driver::driverTables());
  std::printf("repin: %s\npin %s\n", repin.err ? "ok" : repin.err.error().Text().c_str(), m.Pin().c_str());
  std::fflush(stdout);
  std::_Exit(add.err && repin.err ? 0 : 3);
}

TEST(Prompt, RainBirdAtATerminal) {
  // The prompt does not hide the line, so it is typed as soon as it shows.
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("BRIVANTA_RAINBIRD_CHILD", "1", 1);
    ::execl("/proc/self/exe", "prompt_child", "--gtest_filter=PromptChild.RainBirdAtATerminal", nullptr);
    std::_Exit(127);
  }
  std::string seen;
  bool typed = false;
  char buf[512];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) {
    seen.append(buf, static_cast<std::size_t>(n));
    if (!typed && seen.find("Rain Bird controller password: ") != std::string::npos) {
      typed = ::write(master, "hunter2\n", 8) == 8;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("Model:       ESP-TM2 (0005, protocol 2.9)"), std::string::npos) << seen;
  EXPECT_NE(seen.find("showing zones [1 2]; restart brivanta-server -bridge -dir "), std::string::npos) << seen;
  EXPECT_NE(seen.find("add: ok"), std::string::npos) << seen;
  const auto pinAt = seen.find("pin ");
  ASSERT_NE(pinAt, std::string::npos) << seen;
  const std::string pin = seen.substr(pinAt + 4, 64);
  EXPECT_NE(seen.find("Rain Bird 0000A1B2C3D4E5F6: certificate " + pin + " trusted."), std::string::npos) << seen;
}

}  // namespace
}  // namespace brivanta
