/*
 * Drives the cluster with encoded commands and writes while a fake clock supplies the time, then
 * compares the notifier's reports, the recorded callbacks and the seconds left. A second clock
 * that holds on to its ticks lets the last test run a tick after its countdown was replaced.
 */
#include "tandrel/cluster/identify.h"

#include <gtest/gtest.h>

#include "tandrel/cluster/testdata/bench.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;
using namespace testing;

struct IdentifyBench {
  // Declared first and so destroyed last: the cluster keeps a plain pointer to this clock and
  // stops its timer when it goes.
  platform::testing::FakeClock time;
  Recorder rec;
  std::shared_ptr<Identify> id = std::make_shared<Identify>();
  std::vector<std::string> calls;

  IdentifyBench() {
    id->clock = &time;
    // Both callbacks capture this bench by address, so it has to stay where it was constructed.
    id->OnIdentify = [this](bool on) { calls.push_back(on ? "identify on" : "identify off"); };
    id->OnEffect = [this](std::uint8_t e, std::uint8_t v) { calls.push_back(fmt::format("effect {} {}", e, v)); };
    rec.Add({id});
  }
};

TEST(ClusterIdentify, CountdownReportsOnlyStartAndStop) {
  IdentifyBench b;
  EXPECT_EQ(Invoke(*b.id, 0x00, "15 24 00 03 18"), "SUCCESS");
  EXPECT_EQ(b.rec.Take(), Log{"0x0"});
  EXPECT_EQ(b.calls, (Log{"identify on"}));
  EXPECT_EQ(Read(*b.id, 0x0000), "04 03");
  // The ticks from 3 to 2 and from 2 to 1 neither cross zero nor raise the value, so changed stays
  // silent.
  for (int want : {2, 1}) {
    b.time.Advance(1s);
    EXPECT_EQ(b.id->Identifying(), want);
    EXPECT_TRUE(b.rec.Take().empty());
  }
  b.time.Advance(1s);
  EXPECT_EQ(Read(*b.id, 0x0000), "04 00");
  EXPECT_EQ(b.rec.Take(), Log{"0x0"});
  EXPECT_EQ(b.calls, (Log{"identify on", "identify off"}));
  // The tick that reaches 0 does not arm another timer.
  EXPECT_EQ(b.time.Pending(), 0u);
}

TEST(ClusterIdentify, ChangesWhileRunning) {
  IdentifyBench b;
  ASSERT_EQ(Invoke(*b.id, 0x00, "15 24 00 0a 18"), "SUCCESS");
  // Drops the report and the callback of the start, so the checks below see just the later
  // changes.
  b.rec.Take();
  b.calls.clear();
  // Lowered by a write: not reported, no callback, the countdown goes on.
  EXPECT_EQ(Write(*b.id, 0x0000, "04 05"), "SUCCESS");
  EXPECT_EQ(b.id->Identifying(), 5);
  EXPECT_TRUE(b.rec.Take().empty());
  b.time.Advance(1s);
  EXPECT_EQ(b.id->Identifying(), 4);
  // Raised: reported, no callback; a full second starts anew.
  b.time.Advance(500ms);
  EXPECT_EQ(Invoke(*b.id, 0x00, "15 24 00 08 18"), "SUCCESS");
  EXPECT_EQ(b.rec.Take(), Log{"0x0"});
  EXPECT_EQ(b.time.Pending(), 1u);
  // The raise came 500 ms into a second, and set replaced the timer, so that half second does not
  // count: 8 still stands after 999 ms and falls to 7 one millisecond later.
  b.time.Advance(999ms);
  EXPECT_EQ(b.id->Identifying(), 8);
  b.time.Advance(1ms);
  EXPECT_EQ(b.id->Identifying(), 7);
  EXPECT_TRUE(b.calls.empty());
  // Stopped by a command with 0.
  EXPECT_EQ(Invoke(*b.id, 0x00, "15 24 00 00 18"), "SUCCESS");
  EXPECT_EQ(b.rec.Take(), Log{"0x0"});
  EXPECT_EQ(b.calls, Log{"identify off"});
  EXPECT_EQ(b.time.Pending(), 0u);
  // 0 while idle: nothing.
  EXPECT_EQ(Invoke(*b.id, 0x00, "15 24 00 00 18"), "SUCCESS");
  EXPECT_TRUE(b.rec.Take().empty());
  EXPECT_EQ(b.calls, Log{"identify off"});
}

TEST(ClusterIdentify, EffectsAndRefusals) {
  IdentifyBench b;
  b.id->Type = 2;
  EXPECT_EQ(Invoke(*b.id, 0x40, "15 24 00 01 24 01 00 18"), "SUCCESS");
  EXPECT_EQ(b.calls, Log{"effect 1 0"});
  EXPECT_EQ(b.id->Identifying(), 0);
  EXPECT_EQ(Read(*b.id, 0x0001), "04 02");

  // The initializers run in order against the same bench, before any outcome is compared, so the
  // checks after the table cover all the refusals together.
  const Outcome cases[] = {
      {"identify without field 0", Invoke(*b.id, 0x00, "15 18"), "INVALID_COMMAND"},
      {"identify above 0xFFFF", Invoke(*b.id, 0x00, "15 26 00 00 00 01 00 18"), "INVALID_COMMAND"},
      {"identify signed", Invoke(*b.id, 0x00, "15 20 00 03 18"), "INVALID_COMMAND"},
      {"effect without variant", Invoke(*b.id, 0x40, "15 24 00 01 18"), "INVALID_COMMAND"},
      {"effect above 255", Invoke(*b.id, 0x40, "15 25 00 00 01 24 01 00 18"), "INVALID_COMMAND"},
      {"unknown command", Invoke(*b.id, 0x01, "15 18"), "UNSUPPORTED_COMMAND"},
      {"write IdentifyType", Write(*b.id, 0x0001, "04 01"), "UNSUPPORTED_WRITE"},
      {"write unknown", Write(*b.id, 0x0007, "04 01"), "UNSUPPORTED_WRITE"},
      {"write signed", Write(*b.id, 0x0000, "00 01"), "INVALID_DATA_TYPE"},
      {"write append", Write(*b.id, 0x0000, "04 01", true), "INVALID_DATA_TYPE"},
      {"write above 0xFFFF", Write(*b.id, 0x0000, "06 00 00 01 00"), "CONSTRAINT_ERROR"},
      {"read unknown", Read(*b.id, 0x0002), "UNSUPPORTED_ATTRIBUTE"},
  };
  ExpectOutcomes(cases);
  EXPECT_EQ(b.calls, Log{"effect 1 0"}) << "refusals call nothing";
  EXPECT_EQ(b.id->Identifying(), 0);
  EXPECT_TRUE(b.rec.Take().empty());
  EXPECT_EQ(Read(*b.id, 0xFFF9), "16 04 00 04 40 18");
}

TEST(ClusterIdentify, ZeroValueAndStaleTick) {
  // A zero Identify outside any registry counts down without callbacks.
  platform::testing::FakeClock time;
  Identify id;
  id.clock = &time;
  ASSERT_EQ(Invoke(id, 0x00, "15 24 00 02 18"), "SUCCESS");
  // Covers both ticks, the second of which is armed by the first.
  time.Advance(2s);
  EXPECT_EQ(id.Identifying(), 0);

  // A tick whose timer could not be stopped in time must not count down the
  // countdown that replaced it.
  LateStopClock late(time, LateStopClock::Mode::kHold);
  id.clock = &late;
  // A reference, so it also shows the ticks that later commands add.
  const std::vector<std::function<void()>>& fired = late.Held;
  ASSERT_EQ(Invoke(id, 0x00, "15 24 00 05 18"), "SUCCESS");
  ASSERT_EQ(Invoke(id, 0x00, "15 24 00 09 18"), "SUCCESS");
  ASSERT_EQ(fired.size(), 2u);
  // This tick belongs to the countdown from 5. The command with 9 has raised gen_ since, so second
  // returns before it touches the count or arms a timer.
  fired[0]();
  EXPECT_EQ(id.Identifying(), 9);
  EXPECT_EQ(fired.size(), 2u) << "no second timer";
  // This one carries the current generation and takes 9 to 8.
  fired[1]();
  EXPECT_EQ(id.Identifying(), 8);
}

}  // namespace
}  // namespace tandrel::cluster
