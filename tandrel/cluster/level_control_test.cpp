#include "tandrel/cluster/level_control.h"


#include <gtest/gtest.h>

#include "tandrel/cluster/testdata/bench.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;
using namespace testing;

struct LevelBench {
  platform::testing::FakeClock time;
  Recorder rec;
  std::shared_ptr<OnOff> sw;
  std::shared_ptr<LevelControl> lc;
  Log calls;

  LevelBench(bool on, std::uint8_t level) : sw(NewOnOff(on)), lc(NewLevelControl(sw, level)) {
    sw->clock = &time;
    lc->clock = &time;
    lc->OnChange = [this](std::uint8_t l) { calls.push_back(fmt::format("level {}", l)); };
    sw->OnChange = [this](bool on) { calls.push_back(on ? "on" : "off"); };
    rec.Add({sw, lc});
  }
  // Log entries of the Level Control only, as "a" (CurrentLevel) and "r"
  // (RemainingTime); the On/Off's as "onoff".
  std::string Marks() {
    std::string out;
    for (const std::string& s : rec.Take()) out += s == "0x0" ? "x" : s == "0x1" ? "r" : "?";
    return out;
  }
};

// MoveToLevel(WithOnOff) fields: level, transition time as TLV ("34 01" null).
std::string MoveTo(std::uint8_t level, const char* tt) {
  return fmt::format("15 24 00 {:02x} {} 24 02 00 24 03 00 18", level, tt);
}

TEST(ClusterLevelControl, Refusals) {
  LevelBench b(true, 100);
  ASSERT_EQ(Write(*b.lc, 0x0011, "04 96"), "SUCCESS");
  b.rec.Take();
  const Outcome cases[] = {
      {"level 255", Invoke(*b.lc, 0x00, MoveTo(255, "34 01").c_str()), "CONSTRAINT_ERROR"},
      {"without TransitionTime", Invoke(*b.lc, 0x00, "15 24 00 10 24 02 00 24 03 00 18"), "INVALID_COMMAND"},
      {"TransitionTime signed", Invoke(*b.lc, 0x00, MoveTo(10, "20 01 01").c_str()), "INVALID_COMMAND"},
      {"TransitionTime above 16 bits", Invoke(*b.lc, 0x00, MoveTo(10, "26 01 00 00 01 00").c_str()),
       "INVALID_COMMAND"},
      {"without OptionsOverride", Invoke(*b.lc, 0x00, "15 24 00 10 34 01 24 02 00 18"), "INVALID_COMMAND"},
      {"move mode 2", Invoke(*b.lc, 0x01, "15 24 00 02 34 01 24 02 00 24 03 00 18"), "CONSTRAINT_ERROR"},
      {"move rate 0", Invoke(*b.lc, 0x01, "15 24 00 00 24 01 00 24 02 00 24 03 00 18"), "INVALID_COMMAND"},
      {"move rate above 255", Invoke(*b.lc, 0x05, "15 24 00 00 25 01 00 01 24 02 00 24 03 00 18"),
       "INVALID_COMMAND"},
      {"step size 0", Invoke(*b.lc, 0x02, "15 24 00 00 24 01 00 34 02 24 03 00 24 04 00 18"), "INVALID_COMMAND"},
      {"step mode 2", Invoke(*b.lc, 0x06, "15 24 00 02 24 01 01 34 02 24 03 00 24 04 00 18"), "CONSTRAINT_ERROR"},
      {"stop without mask", Invoke(*b.lc, 0x03, "15 18"), "INVALID_COMMAND"},
      {"unknown command", Invoke(*b.lc, 0x08, "15 18"), "UNSUPPORTED_COMMAND"},
      {"write CurrentLevel", Write(*b.lc, 0x0000, "04 05"), "UNSUPPORTED_WRITE"},
      {"write Options 4", Write(*b.lc, 0x000F, "04 04"), "CONSTRAINT_ERROR"},
      {"write Options signed", Write(*b.lc, 0x000F, "00 01"), "INVALID_DATA_TYPE"},
      {"write Options append", Write(*b.lc, 0x000F, "04 01", true), "INVALID_DATA_TYPE"},
      {"write OnLevel 0", Write(*b.lc, 0x0011, "04 00"), "CONSTRAINT_ERROR"},
      {"write OnLevel 255", Write(*b.lc, 0x0011, "04 ff"), "CONSTRAINT_ERROR"},
      {"write OnLevel boolean", Write(*b.lc, 0x0011, "08"), "INVALID_DATA_TYPE"},
      {"write OnLevel append", Write(*b.lc, 0x0011, "14", true), "INVALID_DATA_TYPE"},
      {"write StartUpCurrentLevel 255", Write(*b.lc, 0x4000, "04 ff"), "CONSTRAINT_ERROR"},
      {"read unknown", Read(*b.lc, 0x0004), "UNSUPPORTED_ATTRIBUTE"},
  };
  ExpectOutcomes(cases);
  EXPECT_EQ(b.lc->Level(), 100);
  EXPECT_EQ(Read(*b.lc, 0x0011), "04 96");
  EXPECT_EQ(Read(*b.lc, 0x000F), "04 00");
  EXPECT_TRUE(b.rec.Take().empty());
  EXPECT_TRUE(b.calls.empty());

  EXPECT_EQ(Write(*b.lc, 0x4000, "04 00"), "SUCCESS") << "StartUpCurrentLevel 0 is accepted";
  EXPECT_EQ(b.lc->StartUp(), std::optional<std::uint8_t>(0));
  EXPECT_EQ(Write(*b.lc, 0x0011, "14"), "SUCCESS");
  EXPECT_EQ(Read(*b.lc, 0x0011), "14");
  EXPECT_EQ(Write(*b.lc, 0x000F, "04 03"), "SUCCESS");
  EXPECT_EQ(b.rec.Take(), (Log{"0x4000", "0x11", "0xf"}));
  EXPECT_EQ(Read(*b.lc, 0x0002), "04 01");
  EXPECT_EQ(Read(*b.lc, 0x0003), "04 fe");
  EXPECT_EQ(Read(*b.lc, 0xFFFC), "04 03");
}

TEST(ClusterLevelControl, ImmediateCommands) {
  struct Case {
    const char* name;
    bool on;
    std::uint8_t level;
    std::uint32_t cmd;
    std::string fields;
    std::uint8_t want;
    bool on_after;
    Log calls;
  };
  const Case cases[] = {
      {"to level, null time", true, 50, 0x00, MoveTo(100, "34 01"), 100, true, {"level 100"}},
      {"to level, time 0", true, 50, 0x00, MoveTo(100, "24 01 00"), 100, true, {"level 100"}},
      {"to level 0 goes to 1", true, 50, 0x00, MoveTo(0, "34 01"), 1, true, {"level 1"}},
      {"to the same level", true, 50, 0x00, MoveTo(50, "34 01"), 50, true, {}},
      {"move up at a null rate", true, 50, 0x01, "15 24 00 00 34 01 24 02 00 24 03 00 18", 254, true, {"level 254"}},
      {"move down at a null rate", true, 50, 0x01, "15 24 00 01 34 01 24 02 00 24 03 00 18", 1, true, {"level 1"}},
      {"step down past 1", true, 30, 0x02, "15 24 00 01 24 01 32 34 02 24 03 00 24 04 00 18", 1, true, {"level 1"}},
      {"step up past 254", true, 200, 0x02, "15 24 00 00 24 01 64 34 02 24 03 00 24 04 00 18", 254, true,
       {"level 254"}},
      {"with on/off to 1 turns off", true, 50, 0x04, MoveTo(1, "34 01"), 1, false, {"off", "level 1"}},
      {"with on/off to 100 turns on", false, 50, 0x04, MoveTo(100, "34 01"), 100, true, {"on", "level 100"}},
      {"step down with on/off does not turn on", false, 50, 0x06, "15 24 00 01 24 01 0a 34 02 24 03 00 24 04 00 18",
       40, false, {"level 40"}},
      {"off: skipped", false, 50, 0x00, MoveTo(100, "34 01"), 50, false, {}},
      {"off with override: runs", false, 50, 0x00, "15 24 00 64 34 01 24 02 01 24 03 01 18", 100, false,
       {"level 100"}},
      {"off with mask but no override: skipped", false, 50, 0x00, "15 24 00 64 34 01 24 02 01 24 03 00 18", 50, false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBench b(c.on, c.level);
    EXPECT_EQ(Invoke(*b.lc, c.cmd, c.fields.c_str()), "SUCCESS");
    EXPECT_EQ(b.lc->Level(), c.want);
    EXPECT_EQ(Read(*b.lc, 0x0000), fmt::format("04 {:02x}", c.want));
    EXPECT_EQ(b.sw->On(), c.on_after);
    EXPECT_EQ(b.calls, c.calls);
    EXPECT_FALSE(b.lc->Moving());
    EXPECT_EQ(b.time.Pending(), 0u);
  }

  // ExecuteIfOff in Options lets commands run while off, unless the mask
  // overrides it.
  LevelBench b(false, 50);
  ASSERT_EQ(Write(*b.lc, 0x000F, "04 01"), "SUCCESS");
  EXPECT_EQ(Invoke(*b.lc, 0x00, MoveTo(60, "34 01").c_str()), "SUCCESS");
  EXPECT_EQ(b.lc->Level(), 60);
  EXPECT_EQ(Invoke(*b.lc, 0x00, "15 24 00 46 34 01 24 02 01 24 03 00 18"), "SUCCESS");
  EXPECT_EQ(b.lc->Level(), 60);
}

TEST(ClusterLevelControl, Transition) {
  LevelBench b(true, 10);
  ASSERT_EQ(Invoke(*b.lc, 0x00, MoveTo(200, "24 01 64").c_str()), "SUCCESS");  // 10 s
  EXPECT_TRUE(b.lc->Moving());
  EXPECT_EQ(b.lc->Level(), 10) << "the level moves with the first step";
  EXPECT_EQ(Read(*b.lc, 0x0001), "04 64");
  EXPECT_EQ(b.Marks(), "r");
  EXPECT_EQ(b.time.NextIn(), 100ms) << "10 s / 190 levels = 52 ms, raised to 100 ms";
  b.time.Advance(500ms);
  EXPECT_EQ(b.lc->Level(), 19);  // 10 + 190 × 0.5 / 10
  EXPECT_EQ(Read(*b.lc, 0x0001), "04 5f");
  EXPECT_EQ(b.Marks(), "") << "nothing reported within the first second";
  EXPECT_TRUE(b.calls.empty());
  b.time.Advance(500ms);
  EXPECT_EQ(b.lc->Level(), 29);
  EXPECT_EQ(b.Marks(), "x");
  EXPECT_EQ(b.calls, Log{"level 29"});
  b.time.Advance(8900ms);
  EXPECT_EQ(b.Marks(), "xxxxxxxx") << "once a second";
  b.time.Advance(100ms);
  EXPECT_EQ(b.lc->Level(), 200);
  EXPECT_EQ(b.Marks(), "xr");
  EXPECT_EQ(Read(*b.lc, 0x0001), "04 00");
  EXPECT_EQ(b.calls.size(), 10u);
  EXPECT_EQ(b.calls.back(), "level 200");
  EXPECT_FALSE(b.lc->Moving());
  EXPECT_EQ(b.time.Pending(), 0u);
}

TEST(ClusterLevelControl, RemainingTimeReports) {
  struct Case {
    const char* name;
    const char* tt;
    const char* marks;  // at the start
    const char* later;  // until the end
  };
  const Case cases[] = {
      {"1 s from 0 is not enough", "24 01 0a", "", "x"},
      {"1.1 s is", "24 01 0b", "r", "xxr"},
      {"100 ms is a transition but under a second", "24 01 01", "", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelBench b(true, 10);
    ASSERT_EQ(Invoke(*b.lc, 0x00, MoveTo(200, c.tt).c_str()), "SUCCESS");
    EXPECT_TRUE(b.lc->Moving());
    EXPECT_EQ(b.Marks(), c.marks);
    b.time.Advance(2s);
    EXPECT_EQ(b.lc->Level(), 200);
    EXPECT_EQ(b.Marks(), c.later) << "RemainingTime 0 only when its start was marked";
  }
}

TEST(ClusterLevelControl, TransitionStopsAndEchoes) {
  LevelBench b(true, 10);
  ASSERT_EQ(Invoke(*b.lc, 0x00, MoveTo(200, "24 01 64").c_str()), "SUCCESS");
  b.time.Advance(1s);  // level 29, sent to the device
  b.rec.Take();
  b.lc->Set(29);  // the device echoes what it was given
  EXPECT_TRUE(b.lc->Moving());
  b.time.Advance(500ms);
  EXPECT_EQ(b.lc->Level(), 38);
  // Stop marks the level where it stands and sends it.
  ASSERT_EQ(Invoke(*b.lc, 0x03, "15 24 00 00 24 01 00 18"), "SUCCESS");
  EXPECT_FALSE(b.lc->Moving());
  EXPECT_EQ(b.Marks(), "rx");
  EXPECT_EQ(b.calls.back(), "level 38");
  EXPECT_EQ(Read(*b.lc, 0x0001), "04 00");
  b.time.Advance(10s);
  EXPECT_EQ(b.lc->Level(), 38);
  // A stop without a transition reports nothing.
  ASSERT_EQ(Invoke(*b.lc, 0x07, "15 24 00 00 24 01 00 18"), "SUCCESS");
  EXPECT_EQ(b.Marks(), "");

  // A device level other than the last one sent ends the transition.
  ASSERT_EQ(Invoke(*b.lc, 0x00, MoveTo(200, "24 01 64").c_str()), "SUCCESS");
  b.calls.clear();
  b.rec.Take();
  b.lc->Set(0);
  EXPECT_FALSE(b.lc->Moving());
  EXPECT_EQ(b.lc->Level(), 1);
  EXPECT_EQ(b.Marks(), "rx");
  EXPECT_TRUE(b.calls.empty()) << "Set never calls OnChange";
  b.time.Advance(10s);
  EXPECT_EQ(b.lc->Level(), 1) << "a stale step does nothing";
}

TEST(ClusterLevelControl, WithOnOffTransitionToOne) {
  LevelBench b(false, 100);
  ASSERT_EQ(Invoke(*b.lc, 0x04, MoveTo(1, "24 01 0a").c_str()), "SUCCESS");
  EXPECT_TRUE(b.sw->On()) << "on at once";
  EXPECT_EQ(b.calls, Log{"on"});
  b.time.Advance(1s);
  EXPECT_FALSE(b.sw->On()) << "off when the transition ends";
  EXPECT_EQ(b.lc->Level(), 1);
  EXPECT_EQ(b.calls, (Log{"on", "off", "level 1"}));
}

TEST(ClusterLevelControl, OnOffCoupling) {
  LevelBench b(true, 80);
  ASSERT_EQ(Write(*b.lc, 0x0011, "04 96"), "SUCCESS");  // OnLevel 150
  b.rec.Take();
  // Off through a command: dark at 1, the device is not told the level.
  ASSERT_EQ(Invoke(*b.sw, 0x00, "15 18"), "SUCCESS");
  EXPECT_EQ(b.lc->Level(), 1);
  EXPECT_EQ(b.calls, Log{"off"});
  // On: back at OnLevel, told.
  b.calls.clear();
  ASSERT_EQ(Invoke(*b.sw, 0x01, "15 18"), "SUCCESS");
  EXPECT_EQ(b.lc->Level(), 150);
  EXPECT_EQ(b.calls, (Log{"on", "level 150"}));
  // Report from the device leaves the level alone; Set applies OnLevel.
  b.lc->Set(90);
  b.sw->Report(false);
  b.sw->Report(true);
  EXPECT_EQ(b.lc->Level(), 90);
  b.sw->Set(false);
  b.sw->Set(true);
  EXPECT_EQ(b.lc->Level(), 150);
  // Without OnLevel, turning off keeps the level and on restores it.
  ASSERT_EQ(Write(*b.lc, 0x0011, "14"), "SUCCESS");
  b.sw->Set(false);
  EXPECT_EQ(b.lc->Level(), 150);
  b.calls.clear();
  b.sw->Set(true);
  EXPECT_EQ(b.lc->Level(), 150);
  EXPECT_EQ(b.calls, Log{"on"});
  // A change of the On/Off cancels a running transition.
  ASSERT_EQ(Invoke(*b.lc, 0x00, MoveTo(10, "24 01 64").c_str()), "SUCCESS");
  b.sw->Set(false);
  EXPECT_FALSE(b.lc->Moving());
  EXPECT_EQ(Read(*b.lc, 0x0001), "04 00");
  // An On/Off timer that turns the light off tells the level too.
  ASSERT_EQ(Write(*b.lc, 0x0011, "04 c8"), "SUCCESS");
  ASSERT_EQ(Invoke(*b.sw, 0x42, "15 24 00 00 24 01 02 24 02 00 18"), "SUCCESS");
  EXPECT_EQ(b.lc->Level(), 200);
  b.time.Advance(200ms);
  EXPECT_FALSE(b.sw->On());
  EXPECT_EQ(b.lc->Level(), 1);
}

TEST(ClusterLevelControl, Alone) {
  // Without an On/Off every command runs and nothing is turned.
  platform::testing::FakeClock time;
  auto lc = NewLevelControl(nullptr, 0);
  lc->clock = &time;
  EXPECT_EQ(lc->Level(), 1);
  EXPECT_EQ(Invoke(*lc, 0x04, MoveTo(1, "34 01").c_str()), "SUCCESS");
  EXPECT_EQ(Invoke(*lc, 0x01, "15 24 00 00 24 01 0a 24 02 00 24 03 00 18"), "SUCCESS");  // up at 10/s
  EXPECT_TRUE(lc->Moving());
  time.Advance(25300ms);
  EXPECT_EQ(lc->Level(), 254);
  EXPECT_EQ(NewLevelControl(nullptr, 255)->Level(), 254);
}

}  // namespace
}  // namespace tandrel::cluster

namespace tandrel::cluster {
namespace {

// A short transition runs to its end on the clock's timer alone, and a
// cluster dropped during one is not touched by a step whose timer could not
// be stopped in time.
TEST(ClusterLevelControl, TimerDrivesTransitionAndLateStepAfterDrop) {
  using namespace std::chrono_literals;
  platform::testing::FakeClock time;
  auto lc = NewLevelControl(nullptr, 10);
  lc->clock = &time;
  ASSERT_EQ(testing::Invoke(*lc, 0x00, MoveTo(20, "24 01 01").c_str()), "SUCCESS");  // 100 ms
  time.Advance(100ms);
  EXPECT_FALSE(lc->Moving());
  EXPECT_EQ(lc->Level(), 20);

  testing::LateStopClock late(time);
  std::weak_ptr<LevelControl> gone;
  {
    auto dropped = NewLevelControl(NewOnOff(true), 10);
    dropped->clock = &late;
    ASSERT_EQ(testing::Invoke(*dropped, 0x00, MoveTo(200, "24 01 01").c_str()), "SUCCESS");
    gone = dropped;
  }
  EXPECT_TRUE(gone.expired());
  EXPECT_GE(time.Pending(), 1u) << "the dropped cluster's step is still due";
  time.Advance(200ms);  // past the step that was due
  EXPECT_EQ(time.Pending(), 0u);
}

}  // namespace
}  // namespace tandrel::cluster
