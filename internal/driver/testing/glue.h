#pragma once
// What the makers' glue tests share: a fixture with a state folder and what
// the adds saved in it, a subcommand run with what it printed, a table of a
// subcommand's failures, and the environment a driver's start is given.
//
//   class ElgatoGlue : public driver::testing::glueTest<Config> {
//    public:
//     ElgatoGlue() : glueTest(kName) {}
//     ranCommand run(std::vector<std::string> args) {
//       return runCommand([&](std::FILE* f) { return runElgato(args, nullptr, f, net); });
//     }
//   };
//
// Thread-safety: none; one test owns each.
// Lifetime: a startEnv's clock, log, IDs and registry live as long as it, so
// what a start made with its env must go before it does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/driver/testing/ids.h"
#include "internal/health/registry.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/testing/capture.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::driver::testing {

// A subcommand's result and what it printed.
using ranCommand = std::pair<platform::Result<void>, std::string>;

// Runs a subcommand, f(out) -> Result<void>, capturing what it prints to out.
template <typename F>
ranCommand runCommand(F&& f) {
  platform::Result<void> r;
  std::string out = platform::testing::captureOutput([&](std::FILE* file) { r = f(file); });
  return {std::move(r), std::move(out)};
}

// A fixture whose state folder is tmp; the adds save in bridgeDir(), and
// saved() reads back the maker's list of C from there.
template <typename C>
class glueTest : public ::testing::Test {
 protected:
  explicit glueTest(const std::string& maker) : tmp(maker), maker_(maker) {}

  [[nodiscard]] std::string bridgeDir() const { return tmp.path() + "/bridge"; }
  // Empty where nothing is saved or the list doesn't decode.
  [[nodiscard]] std::vector<C> saved() const {
    auto a = accounts::Load(bridgeDir());
    if (!a) return {};
    auto l = accounts::DriverList<C>(*a, maker_);
    return l ? *l : std::vector<C>{};
  }
  // The permission bits of the saved accounts.json; -1 where there is none.
  [[nodiscard]] int accountsMode() const {
    struct stat st {};
    if (::stat((bridgeDir() + "/accounts.json").c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
  }

  platform::testing::TempDir tmp;

 private:
  std::string maker_;
};

// One subcommand that must fail, and the whole of its error's text.
struct failingCommand {
  std::vector<std::string> args;
  std::string want;
};

// Runs each case through run (args -> ranCommand) and checks that it fails
// with exactly its text.
template <typename Run>
void expectFailures(Run&& run, std::span<const failingCommand> cases) {
  for (const failingCommand& c : cases) {
    auto [r, out] = run(c.args);
    if (r) {
      ADD_FAILURE() << "succeeded, want: " << c.want;
      continue;
    }
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// What a driver's start is given in a test: env logs to log, numbers
// through ids, reads clock (the test's own, or one of its own) and runs its
// units under reg on that clock, within a context that cancel() ends.
class startEnv {
 public:
  explicit startEnv(platform::testing::FakeClock* c = nullptr)
      : own_(c ? nullptr : std::make_unique<platform::testing::FakeClock>()),
        clock(c ? *c : *own_),
        reg({.Logf = log.Func(), .clock = &clock}) {
    auto [ctx, stop] = platform::WithCancel(platform::Context::Background());
    cancel = std::move(stop);
    env.Ctx = ctx;
    env.Logger = log.Func();
    env.IDs = &ids;
    env.Clock = &clock;
    env.Health = &reg;
  }

 private:
  std::unique_ptr<platform::testing::FakeClock> own_;

 public:
  // In this order, so the registry goes first and the clock last.
  platform::testing::FakeClock& clock;
  platform::testing::LogLines log;
  testIDs ids;
  driverEnv env;
  platform::CancelFunc cancel;
  health::Registry reg;
};

}  // namespace brivanta::driver::testing
