/*
 * Tests the door reminders without a server or real waiting. Parse is checked against a table of
 * texts and exact errors, and Load against a missing and an unreadable path. The reminder tests
 * build one door on a fake clock, write to its switches through their handlers as a server would,
 * move the time and read the contact sensors. Only the last test uses a second thread, to run the
 * real loop.
 */
#include "internal/doorwatch/doorwatch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::doorwatch {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeClock;

// Numbering kept in memory: a key or block name asked for again gets the number it got the first
// time, and the maps let a test look up which keys were used.
class numbering final : public bridge::IDs {
 public:
  platform::Result<std::uint64_t> AID(std::string_view key) override {
    if (fail) return platform::Fail("bridge: disk full");
    // The size is read before the insertion, so accessory numbers run 2, 3, 4 in the order of
    // first request.
    auto [it, added] = aids.try_emplace(std::string(key), aids.size() + 2);
    return it->second;
  }
  platform::Result<std::uint64_t> Block(std::string_view key, std::string_view name) override {
    auto& m = blocks[std::string(key)];
    // Blocks are counted separately for each key, from 1, so every accessory here gets block 1 for
    // its contact sensor and block 2 for its switch.
    auto [it, added] = m.try_emplace(std::string(name), m.size() + 1);
    return it->second;
  }
  std::int64_t Setting(std::string_view, std::int64_t def) override { return def; }
  platform::Result<void> SetSetting(std::string_view, std::int64_t) override { return {}; }

  bool fail = false;
  std::map<std::string, std::uint64_t> aids;
  std::map<std::string, std::map<std::string, std::uint64_t>> blocks;
};

TEST(DoorwatchParse, Table) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;  // error text; empty: accepted
    std::size_t doors;
  };
  const Case cases[] = {
      {"ten minutes", R"({"delay":"10m","doors":["Garage"]})", "", 1},
      {"exactly a minute", R"({"delay":"1m","doors":["Garage"]})", "", 1},
      {"hours and minutes", R"({"delay":"1h30m","doors":["Garage","Back"]})", "", 2},
      {"keys in any case", R"({"Delay":"90s","DOORS":["Garage"]})", "", 1},
      {"59 seconds", R"({"delay":"59s","doors":["Garage"]})", "doorwatch.json: delay must be at least a minute", 0},
      {"zero", R"({"delay":"0","doors":["Garage"]})", "doorwatch.json: delay must be at least a minute", 0},
      {"number without unit", R"({"delay":"600","doors":["Garage"]})",
       R"(doorwatch.json: delay: time: missing unit in duration "600")", 0},
      {"no delay", R"({"doors":["Garage"]})", R"(doorwatch.json: delay: time: invalid duration "")", 0},
      {"no doors", R"({"delay":"10m","doors":[]})", "doorwatch.json: no doors", 0},
      {"doors missing", R"({"delay":"10m"})", "doorwatch.json: no doors", 0},
      {"blank door", R"({"delay":"10m","doors":["Garage"," "]})",
       "doorwatch.json: door names must be set and different", 0},
      {"door of no-break spaces", "{\"delay\":\"10m\",\"doors\":[\"\u00a0\\u3000\"]}",
       "doorwatch.json: door names must be set and different", 0},
      {"empty door", R"({"delay":"10m","doors":[""]})", "doorwatch.json: door names must be set and different", 0},
      {"same door twice", R"({"delay":"10m","doors":["Garage","Garage"]})",
       "doorwatch.json: door names must be set and different", 0},
      {"trailing blank differs", R"({"delay":"10m","doors":["Garage","Garage "]})", "", 2},
      {"case differs", R"({"delay":"10m","doors":["Garage","garage"]})", "", 2},
      {"unknown key", R"({"delay":"10m","door":["Garage"]})", R"(doorwatch.json: json: unknown field "door")", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.json);
    // An empty want marks text that must be accepted; then only the number of doors is compared.
    // Otherwise the whole error text has to match, prefix included.
    if (*c.want == 0) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->Doors.size(), c.doors);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
  // For broken JSON only the prefix is checked, since the rest is the JSON parser's own wording.
  auto bad = Parse("{");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("doorwatch.json: ")) << bad.error().Text();
  auto delay = Parse(R"({"delay":"1h30m","doors":["G"]})");
  ASSERT_TRUE(delay);
  // The config keeps both forms of the delay: the parsed duration and the text as written.
  EXPECT_EQ(delay->delay, 90min);
  EXPECT_EQ(delay->Delay, "1h30m");
}

TEST(DoorwatchLoad, MissingFileIsNoConfig) {
  platform::testing::TempDir dir("doorwatch");
  auto none = Load(dir.path() + "/doorwatch.json");
  // Two levels are checked: the result holds no error, and the optional inside it is empty. The
  // folder below fails at the outer level instead.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto unreadable = Load(dir.path());  // a folder cannot be read as a file
  EXPECT_FALSE(unreadable);
}

// The reminders of one door, "Garage", 10 minutes, on a fake clock.
struct garage {
  // The order of the members matters: r is declared last and so destroyed first, while the clock
  // it refers to and the lines its log function writes to still exist.
  FakeClock clock;
  numbering ids;
  std::vector<std::string> lines;
  std::shared_ptr<Reminders> r;

  garage() {
    auto cfg = Parse(R"({"delay":"10m","doors":["Garage"]})");
    // The log function captures this, so a garage has to stay where it was built and must not be
    // copied or moved.
    auto made = Reminders::New(*cfg, ids, [this](std::string_view l) { lines.emplace_back(l); }, &clock);
    EXPECT_TRUE(made);
    r = *made;
  }
  // Finds a characteristic by accessory position, service type and characteristic type; an
  // accessory without that service gives null, as Ready does for the switch type "49".
  pellow::hap::CharPtr ch(std::size_t acc, const char* service, const char* type) const {
    for (const auto& s : r->Accessories.at(acc)->Services) {
      if (s->Type == service) return s->Char(type);
    }
    return nullptr;
  }
  std::int64_t contact(std::size_t acc) const { return std::get<std::int64_t>(ch(acc, "80", "6A")->Value()); }
  platform::Result<void> set(std::size_t acc, bool on) const {
    auto c = ch(acc, "49", "25");
    // The handler runs first and the value is stored only if it agrees, so a refused write leaves
    // the switch as it was.
    auto r = c->OnWrite(on);
    if (r) c->SetValue(on);  // as the server stores an accepted write
    return r;
  }
  // Moves time and ticks once, as Run does each second.
  void after(std::chrono::nanoseconds d) {
    // One tick after a jump of any length is enough, because the timers compare clock times and do
    // not count ticks.
    clock.Advance(std::chrono::duration_cast<platform::Clock::Duration>(d));
    r->Tick();
  }
};

// Positions in Accessories for a single door: Ready comes first, then that door's Timer and Left
// Open.
constexpr std::size_t kReady = 0, kTimer = 1, kLeftOpen = 2;

TEST(DoorwatchReminders, Accessories) {
  garage g;
  ASSERT_EQ(g.r->Accessories.size(), 3u);
  struct Want {
    const char* name;
    const char* key;
    std::size_t services;
  };
  // Two services are the information and the contact sensor; the third, on the door's accessories,
  // is the switch.
  const Want want[] = {{"Door Reminder Ready", "doorwatch:ready", 2},
                       {"Garage Timer", "doorwatch:door:Garage:timer", 3},
                       {"Garage Left Open", "doorwatch:door:Garage:alert", 3}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].name);
    const auto& acc = *g.r->Accessories[i];
    EXPECT_EQ(acc.AID, g.ids.aids.at(want[i].key));
    ASSERT_EQ(acc.Services.size(), want[i].services);
    const auto& info = *acc.Services[0];
    EXPECT_EQ(info.IID, 1u);
    EXPECT_EQ(std::get<std::string>(info.Char("23")->Value()), want[i].name);
    EXPECT_EQ(std::get<std::string>(info.Char("21")->Value()), "Door Reminder");
    EXPECT_EQ(std::get<std::string>(info.Char("30")->Value()), want[i].key);
    const auto& contact = *acc.Services[1];
    EXPECT_EQ(contact.Type, "80");
    EXPECT_TRUE(contact.Primary);
    // Within a block the service takes the first number, its name the second and its state the
    // third: 16, 17, 18 for the sensor and 32, 33, 34 for the switch.
    EXPECT_EQ(contact.IID, 16u);
    ASSERT_EQ(contact.Chars.size(), 2u);
    EXPECT_EQ(contact.Chars[0]->IID, 17u);
    EXPECT_EQ(contact.Chars[1]->IID, 18u);
    EXPECT_EQ(contact.Chars[1]->Type, "6A");
    EXPECT_EQ(std::get<std::string>(contact.Chars[0]->Value()), want[i].name);
    if (want[i].services == 3) {
      const auto& sw = *acc.Services[2];
      EXPECT_EQ(sw.Type, "49");
      EXPECT_EQ(sw.IID, 32u);
      EXPECT_EQ(std::get<std::string>(sw.Chars[0]->Value()), std::string(want[i].name) + " Switch");
      EXPECT_EQ(sw.Chars[1]->Type, "25");
      EXPECT_EQ(sw.Chars[1]->IID, 34u);
    }
  }
  // Numbers are asked in accessory order: Ready gets the first AID.
  EXPECT_EQ(g.r->Accessories[0]->AID, 2u);
  EXPECT_EQ(g.r->Accessories[2]->AID, 4u);

  // Only AID fails in this numbering, while Block still answers, so the error comes from the last
  // step of building Ready and must pass through New unchanged.
  numbering failing;
  failing.fail = true;
  auto cfg = Parse(R"({"delay":"10m","doors":["Garage"]})");
  auto none = Reminders::New(*cfg, failing, {}, &g.clock);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "bridge: disk full");
}

TEST(DoorwatchReminders, DoorLifecycle) {
  garage g;
  ASSERT_TRUE(g.set(kTimer, true));  // opened at 0:00
  g.after(5min);
  // Had this write restarted the delay, the sensor would open at 15:00 and the check at 10:00
  // below would fail.
  EXPECT_TRUE(g.set(kTimer, true));  // on again: the delay is not restarted
  g.after(4min);                     // 9:00
  EXPECT_EQ(g.contact(kTimer), 0);
  // At 9:00 the door is open but not elapsed, so the write has to be refused with the
  // invalid-value status and the alert has to stay closed.
  auto early = g.set(kLeftOpen, true);
  ASSERT_FALSE(early);
  EXPECT_EQ(pellow::hap::toStatus(early.error()).Code, pellow::hap::kInvalidValue);
  EXPECT_EQ(g.contact(kLeftOpen), 0);
  g.after(1min - 1s);  // 9:59
  EXPECT_EQ(g.contact(kTimer), 0);
  g.after(1s);  // 10:00
  EXPECT_EQ(g.contact(kTimer), 1);
  // The delay running out logs nothing; the line is written when Left Open is turned on.
  EXPECT_TRUE(g.lines.empty());

  g.after(1min);  // 11:00
  ASSERT_TRUE(g.set(kLeftOpen, true));
  EXPECT_EQ(g.contact(kLeftOpen), 1);
  EXPECT_EQ(g.lines, std::vector<std::string>{"doorwatch: Garage left open"});
  ASSERT_TRUE(g.set(kLeftOpen, false));  // off is always taken; the door stays elapsed
  EXPECT_EQ(g.contact(kLeftOpen), 0);
  EXPECT_EQ(g.contact(kTimer), 1);
  ASSERT_TRUE(g.set(kLeftOpen, true));

  // The door is elapsed and confirmed at this point, so one write has to clear both sensors and
  // the Left Open switch.
  ASSERT_TRUE(g.set(kTimer, false));  // closed from any state
  EXPECT_EQ(g.contact(kTimer), 0);
  EXPECT_EQ(g.contact(kLeftOpen), 0);
  EXPECT_FALSE(std::get<bool>(g.ch(kLeftOpen, "49", "25")->Value()));
  // A closed door has no opening time, so even an hour does not make it elapse, and turning Left
  // Open on is refused again while off is still accepted.
  g.after(1h);
  EXPECT_EQ(g.contact(kTimer), 0);
  EXPECT_FALSE(g.set(kLeftOpen, true));
  EXPECT_TRUE(g.set(kLeftOpen, false));
}

TEST(DoorwatchReminders, ReadyAfterAMinute) {
  garage g;
  // Checks both sides of the limit: 59 seconds after construction Ready still reads closed, at 60
  // it reads open.
  g.after(59s);
  EXPECT_EQ(g.contact(kReady), 0);
  g.after(1s);
  EXPECT_EQ(g.contact(kReady), 1);
}

TEST(DoorwatchReminders, RunTicksEverySecondUntilCancelled) {
  garage g;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  // The thread is declared after g, so its destructor joins it before the reminders and the clock
  // are destroyed.
  std::jthread run([&, ctx = ctx] { g.r->Run(ctx); });
  for (int i = 0; i < 60; ++i) {
    // Time moves only once Run is waiting on the clock. An earlier step could pass before Run has
    // worked out its next due time, and 60 steps would no longer mean 60 ticks.
    ASSERT_TRUE(g.clock.WaitForTimers(1));
    g.clock.Advance(1s);
  }
  // The 60th tick may still be on its way once its sleep has ended.
  ASSERT_TRUE(g.clock.WaitForTimers(1));
  // Run waiting again shows that the 60th tick is complete, and that tick is the first with a full
  // minute behind it.
  EXPECT_EQ(g.contact(kReady), 1);
  // Ends the sleep Run is in, so that the loop returns and the join can finish.
  cancel();
}

}  // namespace
}  // namespace brivanta::doorwatch
