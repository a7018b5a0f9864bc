/*
 * Runs the valve control cluster on a fake clock and checks it from three sides: the status of
 * each command or write, the reports and events a recorder collects, and the owner callbacks
 * logged as text. Each bench wires these together before the cluster is used. Commands and
 * attributes travel as TLV bytes in hex, so 14 is null and 15 ... 18 encloses a structure. Time
 * moves only through Advance, which makes countdown results exact. Take is also called just to
 * drop earlier reports, so that the next check sees only what its own step caused.
 */
#include "tandrel/cluster/valve.h"

#include <gtest/gtest.h>

#include "tandrel/cluster/testdata/bench.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The callbacks capture this and the cluster holds a pointer to time, so a bench must stay where
// it was built. time is declared before v and therefore outlives it on destruction.
struct ValveBench {
  platform::testing::FakeClock time;
  Recorder rec;
  std::shared_ptr<ValveControl> v = NewValveControl();
  Log calls;

  ValveBench() {
    v->clock = &time;
    auto secs = [](std::optional<std::uint32_t> s) { return s ? std::to_string(*s) : std::string("none"); };
    v->OnOpen = [this, secs](std::optional<std::uint32_t> s) { calls.push_back("open " + secs(s)); };
    v->OnClose = [this] { calls.push_back("close"); };
    v->OnDefault = [this, secs](std::optional<std::uint32_t> s) { calls.push_back("default " + secs(s)); };
    rec.Add({v});
  }
  // "OpenDuration DefaultOpenDuration RemainingDuration CurrentState TargetState".
  std::string Attrs() {
    return fmt::format("{} | {} | {} | {} | {}", Read(*v, 0x0000), Read(*v, 0x0001), Read(*v, 0x0003),
                       Read(*v, 0x0004), Read(*v, 0x0005));
  }
};

TEST(ClusterValveControl, OpenWithTheDefaultThenReport) {
  ValveBench b;
  EXPECT_EQ(b.Attrs(), "14 | 14 | 14 | 14 | 14");
  b.v->SetDefaultOpenDuration(600);
  EXPECT_EQ(b.rec.Take(), Log{"0x1"});
  EXPECT_EQ(Invoke(*b.v, 0x00, "15 18"), "SUCCESS");
  // Numbers are little-endian: 05 58 02 is 0x0258, or 600. The command carried no duration, so the
  // default of 600 fills both OpenDuration and RemainingDuration. The state is 2 (moving) with
  // target 1 (open) until the owner reports.
  EXPECT_EQ(b.Attrs(), "05 58 02 | 05 58 02 | 05 58 02 | 04 02 | 04 01");
  EXPECT_EQ(b.rec.Take(), (Log{"0x5", "0x4", "0x0", "0x3", "ev 0x0 p1: 15 24 00 02 18"}));
  EXPECT_EQ(b.calls, Log{"open 600"});
  const auto version = b.rec.Version(ValveControl::kID);
  // The owner confirms the movement. The target returns to null, while the duration attributes are
  // not reported again.
  b.v->Report(kValveOpen);
  EXPECT_EQ(b.rec.Take(), (Log{"0x4", "0x5", "ev 0x0 p1: 15 24 00 01 18"}));
  EXPECT_EQ(b.rec.Version(ValveControl::kID), version + 1) << "one report, one data version";
  EXPECT_EQ(b.v->State(), (std::pair<std::optional<ValveState>, std::optional<ValveState>>(kValveOpen, std::nullopt)));
  EXPECT_EQ(b.calls, Log{"open 600"}) << "Report calls no owner callback";

  // Open with a null duration: no countdown.
  ValveBench n;
  n.v->SetDefaultOpenDuration(600);
  EXPECT_EQ(Invoke(*n.v, 0x00, "15 34 00 18"), "SUCCESS");
  // An explicit null differs from an omitted field: the default of 600 stays as it was but is not
  // used, and the valve opens with no time limit.
  EXPECT_EQ(n.Attrs(), "14 | 05 58 02 | 14 | 04 02 | 04 01");
  EXPECT_EQ(n.calls, Log{"open none"});
  EXPECT_EQ(n.time.Pending(), 0u);
}

TEST(ClusterValveControl, Countdown) {
  ValveBench b;
  ASSERT_EQ(Invoke(*b.v, 0x00, "15 24 00 03 18"), "SUCCESS");
  b.rec.Take();
  EXPECT_EQ(b.v->Remaining(), std::optional<std::uint32_t>(3));
  b.time.Advance(1s);
  EXPECT_EQ(b.v->Remaining(), std::optional<std::uint32_t>(2));
  b.time.Advance(1s);
  EXPECT_EQ(b.v->Remaining(), std::optional<std::uint32_t>(1));
  EXPECT_TRUE(b.rec.Take().empty()) << "a countdown going down is not reported";
  b.time.Advance(1s);
  // At 3 s both durations become null and the target turns to 0, but the current state stays 2.
  // Only a Report can say that the valve has really closed.
  EXPECT_EQ(b.Attrs(), "14 | 14 | 14 | 04 02 | 04 00");
  EXPECT_EQ(b.rec.Take(), (Log{"0x3", "0x0", "0x5"})) << "no new event: still transitioning";
  EXPECT_EQ(b.calls, (Log{"open 3", "close"}));
  EXPECT_EQ(b.time.Pending(), 0u);

  // The timer fires on the whole seconds of the time left.
  ValveBench f;
  ASSERT_EQ(Invoke(*f.v, 0x00, "15 24 00 05 18"), "SUCCESS");
  // After 1.3 s of 5 s, 3.7 s are left, which reads as 4 because the rest is rounded up. The next
  // wake-up is due in 0.7 s, at 2 s elapsed, when exactly 3 s remain.
  f.time.Advance(1300ms);
  EXPECT_EQ(f.v->Remaining(), std::optional<std::uint32_t>(4));
  EXPECT_EQ(f.time.NextIn(), 700ms);
  // A second Open restarts the countdown; the first one's timer is stopped.
  ASSERT_EQ(Invoke(*f.v, 0x00, "15 24 00 0a 18"), "SUCCESS");
  // A single pending timer shows that the new countdown replaced the old one. Were both running,
  // the first would close the valve too early.
  EXPECT_EQ(f.time.Pending(), 1u);
  f.time.Advance(9s);
  EXPECT_EQ(f.v->Remaining(), std::optional<std::uint32_t>(1));
  f.time.Advance(1s);
  EXPECT_EQ(f.v->Remaining(), std::nullopt);
  EXPECT_EQ(f.calls, (Log{"open 5", "open 10", "close"}));
}

TEST(ClusterValveControl, ReportClosedStopsTheCountdown) {
  ValveBench b;
  // This clock holds the callbacks of stopped timers, so the test can run one by hand after the
  // countdown has already ended.
  LateStopClock late(b.time, LateStopClock::Mode::kHold);  // every stop comes too late
  b.v->clock = &late;
  const std::vector<std::function<void()>>& fired = late.Held;
  ASSERT_EQ(Invoke(*b.v, 0x00, "15 24 00 03 18"), "SUCCESS");
  b.rec.Take();
  b.v->Report(kValveClosed);
  EXPECT_EQ(b.Attrs(), "14 | 14 | 14 | 04 00 | 14");
  EXPECT_EQ(b.rec.Take(), (Log{"0x4", "0x5", "0x0", "0x3", "ev 0x0 p1: 15 24 00 00 18"}));
  b.time.Advance(5s);
  ASSERT_EQ(fired.size(), 1u);
  fired[0]();
  EXPECT_EQ(b.Attrs(), "14 | 14 | 14 | 04 00 | 14") << "a late timer changes nothing";
  // The owner reported the closing itself, so it is not asked to close: no "close" follows, even
  // from the late callback.
  EXPECT_EQ(b.calls, Log{"open 3"});
}

TEST(ClusterValveControl, FaultsAndRefusals) {
  ValveBench b;
  b.v->SetFault(0x01);
  // Setting the same fault twice gives one report and one event, because only a change counts.
  b.v->SetFault(0x01);
  EXPECT_EQ(b.rec.Take(), (Log{"0x9", "ev 0x1 p1: 15 24 00 01 18"}));
  EXPECT_EQ(Read(*b.v, 0x0009), "04 01");
  // While a fault is set, Open and Close both fail with cluster status 2 and leave the valve
  // alone.
  EXPECT_EQ(Invoke(*b.v, 0x00, "15 18"), "FAILURE/0x2");
  EXPECT_EQ(Invoke(*b.v, 0x01, "15 18"), "FAILURE/0x2");
  b.v->SetFault(0);
  b.rec.Take();

  // The calls run in order while the array is being built, so the checks after it see their
  // combined effect, which has to be none. In a command, a value of the wrong type or too wide
  // gives INVALID_COMMAND, while a well-formed zero gives CONSTRAINT_ERROR. A write tells the two
  // apart differently: above 32 bits is a CONSTRAINT_ERROR, a signed value an INVALID_DATA_TYPE.
  const Outcome cases[] = {
      {"open for 0 s", Invoke(*b.v, 0x00, "15 24 00 00 18"), "CONSTRAINT_ERROR"},
      {"target level 0", Invoke(*b.v, 0x00, "15 24 01 00 18"), "CONSTRAINT_ERROR"},
      {"target level 300", Invoke(*b.v, 0x00, "15 25 01 2c 01 18"), "INVALID_COMMAND"},
      {"target level signed", Invoke(*b.v, 0x00, "15 20 01 05 18"), "INVALID_COMMAND"},
      {"duration signed", Invoke(*b.v, 0x00, "15 20 00 05 18"), "INVALID_COMMAND"},
      {"duration above 32 bits", Invoke(*b.v, 0x00, "15 27 00 00 00 00 00 01 00 00 00 18"), "INVALID_COMMAND"},
      {"unknown command", Invoke(*b.v, 0x02, "15 18"), "UNSUPPORTED_COMMAND"},
      {"write default 0", Write(*b.v, 0x0001, "04 00"), "CONSTRAINT_ERROR"},
      {"write default above 32 bits", Write(*b.v, 0x0001, "07 00 00 00 00 01 00 00 00"), "CONSTRAINT_ERROR"},
      {"write default signed", Write(*b.v, 0x0001, "00 05"), "INVALID_DATA_TYPE"},
      {"write default append", Write(*b.v, 0x0001, "04 05", true), "INVALID_DATA_TYPE"},
      {"write OpenDuration", Write(*b.v, 0x0000, "04 05"), "UNSUPPORTED_WRITE"},
      {"read unknown", Read(*b.v, 0x0002), "UNSUPPORTED_ATTRIBUTE"},
  };
  ExpectOutcomes(cases);
  EXPECT_EQ(b.Attrs(), "14 | 14 | 14 | 14 | 14");
  EXPECT_TRUE(b.rec.Take().empty());
  EXPECT_TRUE(b.calls.empty());

  EXPECT_EQ(Invoke(*b.v, 0x00, "15 24 01 32 18"), "SUCCESS") << "a target level is otherwise ignored";
  EXPECT_EQ(b.Attrs(), "14 | 14 | 14 | 04 02 | 04 01");
}

TEST(ClusterValveControl, DefaultOpenDuration) {
  ValveBench b;
  EXPECT_EQ(Write(*b.v, 0x0001, "05 2c 01"), "SUCCESS");
  EXPECT_EQ(Write(*b.v, 0x0001, "05 2c 01"), "SUCCESS");
  EXPECT_EQ(b.v->DefaultOpenDuration(), std::optional<std::uint32_t>(300));
  EXPECT_EQ(Write(*b.v, 0x0001, "14"), "SUCCESS");
  // Three writes give two reports: 300 is new, 300 again is not, null is.
  EXPECT_EQ(b.rec.Take(), (Log{"0x1", "0x1"})) << "the same value again reports nothing";
  EXPECT_EQ(b.calls, (Log{"default 300", "default none"}));
  b.v->SetDefaultOpenDuration(0);
  EXPECT_TRUE(b.rec.Take().empty()) << "0 is null, already";

  // A write leaves a running countdown alone.
  ASSERT_EQ(Invoke(*b.v, 0x00, "15 24 00 05 18"), "SUCCESS");
  EXPECT_EQ(Write(*b.v, 0x0001, "04 09"), "SUCCESS");
  // Still 5 and not 9: the default is read when the valve opens, not while it counts.
  EXPECT_EQ(b.v->Remaining(), std::optional<std::uint32_t>(5));
  // Close during the countdown ends it.
  b.rec.Take();
  EXPECT_EQ(Invoke(*b.v, 0x01, "15 18"), "SUCCESS");
  // The current state (0x4) is missing from the reports, since the valve was already moving and
  // still is.
  EXPECT_EQ(b.rec.Take(), (Log{"0x0", "0x3", "0x5"}));
  EXPECT_EQ(b.time.Pending(), 0u);
  EXPECT_EQ(b.calls.back(), "close");
}

}  // namespace
}  // namespace tandrel::cluster
