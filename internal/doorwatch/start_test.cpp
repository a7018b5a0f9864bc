/*
 * Runs Start once per table row, each in a fresh temporary folder with numbers kept in memory and
 * a fake clock, and compares the accessories, the whole log and the registry's units with the row.
 * The rows without accessories must leave the registry empty. The good row goes on to drive the
 * clock by hand, which shows that the unit's task really ticks.
 */
#include "internal/doorwatch/start.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::doorwatch {
namespace {

using namespace std::chrono_literals;

// Stands in for the saved numbers; with fail set, AID gives the error that Start must turn into
// one log line and no accessories.
class doorwatchTestIDs final : public bridge::IDs {
 public:
  platform::Result<std::uint64_t> AID(std::string_view key) override {
    if (fail) return platform::Fail("bridge: saving the accessory IDs in bridge.json: disk full");
    // A known key keeps its number; new ones get 2, 3, 4 and so on, since HAP keeps 1 for the
    // bridge itself.
    auto [it, added] = aids.try_emplace(std::string(key), aids.size() + 2);
    return it->second;
  }
  // The key is ignored: HAP instance numbers need to differ only within one accessory.
  platform::Result<std::uint64_t> Block(std::string_view, std::string_view name) override {
    return name == "contact" ? 1 : 2;
  }
  std::int64_t Setting(std::string_view, std::int64_t def) override { return def; }
  platform::Result<void> SetSetting(std::string_view, std::int64_t) override { return {}; }
  std::map<std::string, std::uint64_t> aids;
  bool fail = false;
};

TEST(StartDoorwatch, Table) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    bool failIDs;
    std::size_t accessories;
    const char* log;  // the whole log
  };
  const Case cases[] = {
      {"no file", nullptr, false, 0, ""},
      {"two doors", R"({"delay":"1h30m","doors":["Garage","Back"]})", false, 5,
       "doorwatch: 2 doors, reminders after 1h30m\n"},
      {"bad file", R"({"delay":"30s","doors":["Garage"]})", false, 0,
       "doorwatch: doorwatch.json: delay must be at least a minute; no door reminders\n"},
      {"numbers not saved", R"({"delay":"10m","doors":["Garage"]})", true, 0,
       "doorwatch: bridge: saving the accessory IDs in bridge.json: disk full; no door reminders\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir tmp("doorwatch");
    if (c.file != nullptr) {
      ASSERT_TRUE(platform::WriteFileAtomic(tmp.path() + "/doorwatch.json", c.file));
    }
    platform::testing::FakeClock clock;
    platform::testing::LogLines log;
    doorwatchTestIDs ids;
    ids.fail = c.failIDs;
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    {
      // The registry sits in an inner scope so that the clock, the log and the IDs its task uses
      // outlive it.
      health::Registry reg({.Logf = {}, .clock = &clock});
      auto accs = Start(ctx, tmp.path(), ids, reg, log.Func(), &clock);
      EXPECT_EQ(accs.size(), c.accessories);
      EXPECT_EQ(log.All(), c.log);
      auto units = reg.List();
      if (c.accessories == 0) {
        EXPECT_TRUE(units.empty());
      } else {
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].Kind, "doorwatch");
        EXPECT_EQ(units[0].Name, "Door reminders");
        EXPECT_EQ(units[0].Devices, static_cast<std::int64_t>(c.accessories));
        EXPECT_EQ(units[0].State, health::State::kOK);
        // The tick runs: the Ready sensor opens after a minute.
        for (int i = 0; i < 60; ++i) {
          // Waiting for the task's timer before each step keeps a second from passing while nobody
          // waits for it.
          ASSERT_TRUE(clock.WaitForTimers(1));
          clock.Advance(1s);
        }
        // The timer set anew shows that the 60th tick is finished, so the value can be read; 1
        // means open.
        ASSERT_TRUE(clock.WaitForTimers(1));
        EXPECT_EQ(std::get<std::int64_t>(accs[0]->Services[1]->Char("6A")->Value()), 1);
      }
      cancel();
    }
  }
}

}  // namespace
}  // namespace brivanta::doorwatch
