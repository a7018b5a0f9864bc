#include "tandrel/cluster/on_off.h"

#include <gtest/gtest.h>

#include "tandrel/cluster/testdata/bench.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;
using namespace testing;

struct OnOffBench {
  platform::testing::FakeClock time;
  Recorder rec;
  std::shared_ptr<OnOff> sw;
  Log calls;

  explicit OnOffBench(bool on) : sw(NewOnOff(on)) {
    sw->clock = &time;
    sw->OnChange = [this](bool on) { calls.push_back(on ? "change on" : "change off"); };
    sw->OnCommand = [this](bool on) { calls.push_back(on ? "command on" : "command off"); };
    rec.Add({sw});
  }
  // "OnOff GlobalSceneControl OnTime OffWaitTime".
  std::string State() {
    return fmt::format("{} {} {} {}", Read(*sw, 0x0000), Read(*sw, 0x4000), Read(*sw, 0x4001), Read(*sw, 0x4002));
  }
};

// Field structures of the commands.
constexpr const char* kNone = "15 18";
constexpr const char* kEffect = "15 24 00 00 24 01 00 18";

TEST(ClusterOnOff, Commands) {
  struct Step {
    std::uint32_t cmd;
    const char* fields;
  };
  struct Case {
    const char* name;
    bool on;
    std::vector<Step> before;
    Step step;
    const char* state;  // OnOff GlobalSceneControl OnTime OffWaitTime after the step
    Log reported;
    Log calls;
  };
  const Case cases[] = {
      {"on from off", false, {}, {0x01, kNone}, "09 09 04 00 04 00", {"0x0"}, {"change on", "command on"}},
      {"on when on", true, {}, {0x01, kNone}, "09 09 04 00 04 00", {}, {"command on"}},
      {"off", true, {}, {0x00, kNone}, "08 09 04 00 04 00", {"0x0"}, {"change off", "command off"}},
      {"toggle on is off, scene flag kept", true, {{0x40, kEffect}, {0x01, kNone}}, {0x02, kNone},
       "08 09 04 00 04 00", {"0x0"}, {"change off", "command off"}},
      {"toggle off is on", false, {}, {0x02, kNone}, "09 09 04 00 04 00", {"0x0"}, {"change on", "command on"}},
      {"off with effect clears the scene flag", true, {}, {0x40, kEffect}, "08 08 04 00 04 00", {"0x0", "0x4000"},
       {"change off", "command off"}},
      {"off with effect when off keeps it", false, {}, {0x40, kEffect}, "08 09 04 00 04 00", {}, {"command off"}},
      {"recall after on changes nothing", false, {{0x01, kNone}}, {0x41, kNone}, "09 09 04 00 04 00", {},
       {"command on"}},
      {"recall after off with effect", true, {{0x40, kEffect}}, {0x41, kNone}, "09 09 04 00 04 00",
       {"0x0", "0x4000"}, {"change on", "command on"}},
      {"timed off accepted only when on, while off", false, {}, {0x42, "15 24 00 01 24 01 32 24 02 1e 18"},
       "08 09 04 00 04 00", {}, {"command off"}},
      {"timed off from off", false, {}, {0x42, "15 24 00 00 24 01 32 24 02 1e 18"}, "09 09 04 32 04 1e",
       {"0x0", "0x4001", "0x4002"}, {"change on", "command on"}},
      {"timed off keeps the larger OnTime", false, {{0x42, "15 24 00 00 24 01 32 24 02 1e 18"}},
       {0x42, "15 24 00 00 24 01 0a 24 02 05 18"}, "09 09 04 32 04 05", {"0x4002"}, {"command on"}},
      {"timed off while off and waiting lowers OffWaitTime", true,
       {{0x42, "15 24 00 00 24 01 00 24 02 1e 18"}, {0x00, kNone}}, {0x42, "15 24 00 00 24 01 32 24 02 0a 18"},
       "08 09 04 00 04 0a", {"0x4002"}, {"command off"}},
      {"timed off with 0xFFFE", false, {}, {0x42, "15 24 00 00 25 01 fe ff 25 02 fe ff 18"},
       "09 09 05 fe ff 05 fe ff", {"0x0", "0x4001", "0x4002"}, {"change on", "command on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnOffBench b(c.on);
    for (const Step& s : c.before) ASSERT_EQ(Invoke(*b.sw, s.cmd, s.fields), "SUCCESS");
    b.rec.Take();
    b.calls.clear();
    const auto version = b.rec.Version(OnOff::kID);
    EXPECT_EQ(Invoke(*b.sw, c.step.cmd, c.step.fields), "SUCCESS");
    EXPECT_EQ(b.State(), ToHex(FromHex(c.state)));
    EXPECT_EQ(b.rec.Take(), c.reported);
    EXPECT_EQ(b.rec.Version(OnOff::kID) - version, c.reported.empty() ? 0u : 1u) << "one change, one version";
    EXPECT_EQ(b.calls, c.calls);
  }
}

TEST(ClusterOnOff, Refusals) {
  OnOffBench b(true);
  ASSERT_EQ(Write(*b.sw, 0x4003, "04 01"), "SUCCESS");
  b.rec.Take();
  const std::string before = b.State();
  const Outcome cases[] = {
      {"timed off with OnTime 0xFFFF", Invoke(*b.sw, 0x42, "15 24 00 00 25 01 ff ff 24 02 00 18"), "CONSTRAINT_ERROR"},
      {"timed off with OffWaitTime 0xFFFF", Invoke(*b.sw, 0x42, "15 24 00 00 24 01 00 25 02 ff ff 18"),
       "CONSTRAINT_ERROR"},
      {"timed off without OffWaitTime", Invoke(*b.sw, 0x42, "15 24 00 00 24 01 05 18"), "INVALID_COMMAND"},
      {"timed off with OnTime above 16 bits", Invoke(*b.sw, 0x42, "15 24 00 00 26 01 00 00 01 00 24 02 00 18"),
       "INVALID_COMMAND"},
      {"timed off with a control above 255", Invoke(*b.sw, 0x42, "15 25 00 00 01 24 01 00 24 02 00 18"),
       "INVALID_COMMAND"},
      {"off with effect without variant", Invoke(*b.sw, 0x40, "15 24 00 00 18"), "INVALID_COMMAND"},
      {"off with effect, signed identifier", Invoke(*b.sw, 0x40, "15 20 00 00 24 01 00 18"), "INVALID_COMMAND"},
      {"unknown command", Invoke(*b.sw, 0x03, kNone), "UNSUPPORTED_COMMAND"},
      {"write OnOff", Write(*b.sw, 0x0000, "08"), "UNSUPPORTED_WRITE"},
      {"write GlobalSceneControl", Write(*b.sw, 0x4000, "08"), "UNSUPPORTED_WRITE"},
      {"write OnTime signed", Write(*b.sw, 0x4001, "00 05"), "INVALID_DATA_TYPE"},
      {"write OnTime append", Write(*b.sw, 0x4001, "04 05", true), "INVALID_DATA_TYPE"},
      {"write OnTime above 0xFFFF", Write(*b.sw, 0x4001, "06 00 00 01 00"), "CONSTRAINT_ERROR"},
      {"write OffWaitTime null", Write(*b.sw, 0x4002, "14"), "INVALID_DATA_TYPE"},
      {"write StartUpOnOff 3", Write(*b.sw, 0x4003, "04 03"), "CONSTRAINT_ERROR"},
      {"write StartUpOnOff 256", Write(*b.sw, 0x4003, "05 00 01"), "CONSTRAINT_ERROR"},
      {"write StartUpOnOff boolean", Write(*b.sw, 0x4003, "09"), "INVALID_DATA_TYPE"},
      {"write StartUpOnOff append", Write(*b.sw, 0x4003, "04 01", true), "INVALID_DATA_TYPE"},
      {"read unknown", Read(*b.sw, 0x4004), "UNSUPPORTED_ATTRIBUTE"},
  };
  ExpectOutcomes(cases);
  EXPECT_EQ(b.State(), before);
  EXPECT_EQ(Read(*b.sw, 0x4003), "04 01");
  EXPECT_EQ(b.sw->StartUp(), std::optional<std::uint8_t>(1));
  EXPECT_TRUE(b.rec.Take().empty());
  EXPECT_TRUE(b.calls.empty());
  EXPECT_EQ(b.time.Pending(), 0u);

  EXPECT_EQ(Write(*b.sw, 0x4003, "14"), "SUCCESS");
  EXPECT_EQ(Read(*b.sw, 0x4003), "14");
  EXPECT_EQ(b.sw->StartUp(), std::nullopt);
  EXPECT_EQ(Write(*b.sw, 0x4003, "14"), "SUCCESS");
  EXPECT_EQ(b.rec.Take(), (Log{"0x4003", "0x4003"})) << "written values are reported even when the same";
  EXPECT_EQ(Read(*b.sw, 0xFFFC), "04 01");
  EXPECT_EQ(Read(*b.sw, 0xFFFD), "04 06");
}

TEST(ClusterOnOff, TimedOffTicks) {
  OnOffBench b(false);
  ASSERT_EQ(Invoke(*b.sw, 0x42, "15 24 00 00 24 01 32 24 02 1e 18"), "SUCCESS");  // 5 s on, 3 s wait
  b.rec.Take();
  b.calls.clear();
  b.time.Advance(4900ms);
  EXPECT_EQ(b.State(), "09 09 04 01 04 1e");
  EXPECT_EQ(b.rec.Take().size(), 49u) << "each tick reports OnTime";
  EXPECT_TRUE(b.calls.empty());
  b.time.Advance(100ms);
  EXPECT_EQ(b.State(), "08 09 04 00 04 00");
  EXPECT_EQ(b.rec.Take(), (Log{"0x0", "0x4001", "0x4002"}));
  EXPECT_EQ(b.calls, Log{"change off"}) << "a tick is no command";
  EXPECT_EQ(b.time.Pending(), 0u) << "nothing left to count";

  // Off with OffWaitTime 20 keeps ticking while off and stops at 0.
  OnOffBench w(true);
  ASSERT_EQ(Write(*w.sw, 0x4002, "04 14"), "SUCCESS");
  EXPECT_EQ(w.time.Pending(), 0u) << "on without OnTime: no tick";
  ASSERT_EQ(Invoke(*w.sw, 0x00, kNone), "SUCCESS");
  EXPECT_EQ(w.time.Pending(), 1u);
  w.time.Advance(1900ms);
  EXPECT_EQ(Read(*w.sw, 0x4002), "04 01");
  w.time.Advance(100ms);
  EXPECT_EQ(Read(*w.sw, 0x4002), "04 00");
  EXPECT_EQ(w.time.Pending(), 0u);

  // Writing OnTime on a light that is on starts the tick; Off stops it.
  OnOffBench t(true);
  ASSERT_EQ(Write(*t.sw, 0x4001, "04 0a"), "SUCCESS");
  EXPECT_EQ(t.time.Pending(), 1u);
  EXPECT_EQ(t.time.NextIn(), 100ms);
  ASSERT_EQ(Invoke(*t.sw, 0x00, kNone), "SUCCESS");
  EXPECT_EQ(t.time.Pending(), 0u);
}

TEST(ClusterOnOff, DeviceSide) {
  OnOffBench b(false);
  b.sw->Report(true);
  EXPECT_TRUE(b.sw->On());
  EXPECT_EQ(b.rec.Take(), Log{"0x0"});
  EXPECT_EQ(b.calls, Log{"change on"});
  b.sw->Report(true);
  EXPECT_TRUE(b.rec.Take().empty());
  b.sw->Set(false);
  EXPECT_EQ(b.rec.Take(), Log{"0x0"});
  EXPECT_EQ(b.calls, (Log{"change on", "change off"})) << "device-side changes call no OnCommand";

  // A callback may call back into the cluster.
  b.sw->OnChange = [&](bool on) { b.calls.push_back(fmt::format("{} {}", on, b.sw->On())); };
  b.sw->Set(true);
  EXPECT_EQ(b.calls.back(), "true true");
}

}  // namespace
}  // namespace tandrel::cluster
