/*
 * Drives the motion hold, keep-awake and battery loops of an accessory against a fake camera and a
 * fake clock, so waits of hours pass at once. Each test builds a motionRig, pushes events or runs
 * a loop as a task, then moves the clock and reads the result from the accessory's characteristics
 * and the log. The loops run on their own tasks, so a test must first see the loop's next wait on
 * the clock before it advances it. The recorder isn't watched directly: the log line it writes for
 * each motion start is counted instead.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/drivers/reolink/accessory.h"
#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/drivers/reolink/testdata/fake_reolink.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::reolink {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::fakeReolink;
using testing::FakeIDs;
using testing::serviceOf;

// What the recorder logs for a motion start while Home has not set up
// recording: one line per start it was told of.
constexpr std::string_view kToldStart = "camera Porch: motion, but Home hasn't set up recording";

// Counts only matches at the start of the text or right after a line break, so a prefix quoted
// inside another line isn't counted. The prefix must not be empty, because the search moves on by
// its length.
int linesStarting(platform::testing::LogLines& log, std::string_view prefix) {
  const std::string all = log.All();
  int n = 0;
  for (std::size_t at = 0; (at = all.find(prefix, at)) != std::string::npos; at += prefix.size()) {
    if (at == 0 || all[at - 1] == '\n') ++n;
  }
  return n;
}

// An accessory over the fake camera on the fake clock.
struct motionRig {
  // Record is on by default because the motion service exists only for a recording camera; a test
  // that passes its own Camera must set it to use detected() or fault().
  explicit motionRig(Camera cam = {.Name = "Porch", .Serial = "S1", .Record = true}) {
    a = Accessory::New(ids, cam_.Dial(), {}, log.Func(), std::move(cam), &clock);
  }
  // Closing stops the pending motion-off timer while the clock and the log still exist.
  ~motionRig() { a->Close(); }

  [[nodiscard]] bool detected() const {
    return std::get<bool>(serviceOf(*a, "85")->Char("22")->Value());
  }
  [[nodiscard]] std::int64_t fault() const {
    return std::get<std::int64_t>(serviceOf(*a, "85")->Char("77")->Value());
  }

  // The accessory is declared last and so destroyed first: it works on the clock, the log and the
  // fake camera above it.
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  FakeIDs ids;
  fakeReolink cam_;
  std::shared_ptr<Accessory> a;
};

// Each case replays events at absolute seconds and checks the moment motion ends. With motion at 0
// s and still at 10 s, the end moves from 30 s to 10 + 5 = 15 s.
TEST(ReolinkMotion, HoldTimes) {
  struct At {
    int second;
    rl::Event event;
  };
  struct Case {
    const char* name;
    std::vector<At> events;
    int endsAt;  // -1: motion never shows
    int starts;  // motion starts the recorder is told of
  };
  const rl::Event motion{.Motion = true}, still{.Still = true};
  const Case cases[] = {
      {"motion again at 20 s holds until 50 s", {{0, motion}, {20, motion}}, 50, 2},
      {"still at 10 s ends it at 15 s", {{0, motion}, {10, still}}, 15, 1},
      {"still at 28 s changes nothing: 33 s is not before 30 s", {{0, motion}, {28, still}}, 30, 1},
      {"asleep shortens like still", {{0, motion}, {1, {.Asleep = true}}}, 6, 1},
      {"a doorbell press counts as motion", {{0, {.Doorbell = true}}}, 30, 1},
      {"still with no motion shown changes nothing", {{0, still}}, -1, 0},
      {"awake alone changes nothing", {{0, {.Awake = true}}}, -1, 0},
      {"motion after the end starts anew", {{0, motion}, {30, still}, {40, motion}}, 70, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    motionRig rig;
    int now = 0;
    for (const At& e : c.events) {
      // Event times are absolute while Advance takes a step, so only the difference is passed. A
      // timer due on the way runs before the event: in the last case motion has ended by the time
      // the still event at 30 s arrives.
      rig.clock.Advance(std::chrono::seconds(e.second - now));
      now = e.second;
      rig.a->Push(e.event);
    }
    if (c.endsAt < 0) {
      rig.clock.Advance(60s);
      EXPECT_FALSE(rig.detected());
    } else {
      // Looking 1 ms before the end and again at the end catches a hold that is too short as well
      // as one that is too long.
      rig.clock.Advance(std::chrono::seconds(c.endsAt - now) - 1ms);
      EXPECT_TRUE(rig.detected());
      rig.clock.Advance(1ms);
      EXPECT_FALSE(rig.detected());
    }
    // The recorder is told of every motion event, also while motion already shows, which is why
    // motion at 0 s and 20 s counts as two starts.
    EXPECT_EQ(linesStarting(rig.log, kToldStart), c.starts) << rig.log.All();
  }
}

TEST(ReolinkMotion, NothingWithoutARecorderOrAfterClose) {
  // Without Record there is no recorder, so Push returns before it can set a timer.
  motionRig plain({.Name = "Porch", .Serial = "S2"});
  EXPECT_EQ(serviceOf(*plain.a, "85"), nullptr);
  plain.a->Push({.Motion = true});
  EXPECT_EQ(plain.clock.Pending(), 0u);

  motionRig rig;
  rig.a->Push({.Motion = true});
  rig.clock.Advance(10s);
  rig.a->Close();
  EXPECT_EQ(rig.clock.Pending(), 0u);  // the motion-off timer is stopped
  rig.a->Push({.Motion = true});
  rig.a->Push({.Still = true});
  rig.clock.Advance(60s);
  // Close leaves the sensor as it was, and both later events stop at the closed check, so the
  // recorder hears of one start only.
  EXPECT_TRUE(rig.detected());  // nothing changes any more
  EXPECT_EQ(linesStarting(rig.log, kToldStart), 1);
}

TEST(ReolinkMotion, KeepAwakeBacksOffAndLogsARepeatOnce) {
  motionRig rig({.Name = "Porch", .Serial = "S1", .Record = true, .Awake = true});
  rig.cam_.FailDials(platform::Error("dial tcp 127.0.0.1:9000: connection refused"));
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  (void)tasks.Go("keep awake", [&, ctx = ctx] { rig.a->KeepAwake(ctx); });
  // The wait doubles after each unanswered attempt and is capped: after 160 s comes 300 s, not 320
  // s, and it stays there.
  const std::chrono::seconds waits[] = {10s, 20s, 40s, 80s, 160s, 300s, 300s};
  int attempts = 0;
  for (auto w : waits) {
    ++attempts;
    // Both conditions are needed: the dial count shows that the attempt was made, and DueIn that
    // the loop is already asleep. Advancing earlier would start its wait from the later time.
    ASSERT_TRUE(eventually([&] { return rig.cam_.Dials() == attempts && rig.clock.DueIn(w); }))
        << "attempt " << attempts << " waits " << w.count() << " s";
    EXPECT_EQ(rig.fault(), 1);
    rig.clock.Advance(w);
  }
  cancel();
  tasks.Wait();
  EXPECT_EQ(linesStarting(rig.log, "reolink Porch: kept awake for motion, but:"), 1) << rig.log.All();
  EXPECT_TRUE(rig.log.Has(
      "reolink Porch: kept awake for motion, but: dial tcp 127.0.0.1:9000: connection refused; trying again"));
}

TEST(ReolinkMotion, KeepAwakeListensAndStartsOverAfterAnAnswer) {
  motionRig rig({.Name = "Porch", .Serial = "S1", .Record = true, .Awake = true});
  rig.cam_.FailDials(platform::Error("no route"));
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  (void)tasks.Go("keep awake", [&, ctx = ctx] { rig.a->KeepAwake(ctx); });
  ASSERT_TRUE(eventually([&] { return rig.clock.DueIn(10s); }));
  EXPECT_EQ(rig.fault(), 1);

  // Dials succeed from here on. The 10 s wait that is still running must end first, and it has
  // doubled the next one to 20 s.
  rig.cam_.FailDials(std::nullopt);
  rig.clock.Advance(10s);
  ASSERT_TRUE(rig.log.WaitFor("reolink Porch: kept awake, listening for motion")) << rig.log.All();
  ASSERT_TRUE(eventually([&] { return rig.cam_.Subscribed(); }));
  EXPECT_EQ(rig.fault(), 0);
  rig.cam_.PushAlarm("MD");
  ASSERT_TRUE(eventually([&] { return rig.detected(); }));

  // The camera ends the subscription: after an answered attempt the wait is
  // back at 10 s rather than 20 s.
  rig.cam_.DropLast();
  ASSERT_TRUE(eventually([&] { return rig.fault() == 1 && rig.clock.DueIn(10s); })) << rig.log.All();
  // Two lines, because the text changed from the failed dial to the ended subscription; only a
  // repeat of the same text is held back.
  EXPECT_EQ(linesStarting(rig.log, "reolink Porch: kept awake for motion, but:"), 2) << rig.log.All();

  // Stopping ends the wait at once.
  cancel();
  tasks.Wait();
}

TEST(ReolinkMotion, KeepAwakeOnlyForAwakeRecordingCameras) {
  motionRig rig({.Name = "Porch", .Serial = "S1", .Record = true, .Awake = false});
  rig.a->KeepAwake(platform::Context::Background());  // returns at once
  EXPECT_EQ(rig.cam_.Dials(), 0);
}

TEST(ReolinkBattery, WatchReadsAtStartThenEvery12Hours) {
  // The UID sets this camera apart from the one in the last test, which has no battery service and
  // so no watch.
  motionRig rig({.UID = "95270000ABCDEFGH", .Name = "Porch", .Record = false});
  rig.cam_.FailDials(platform::Error("no route"));
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  (void)tasks.Go("battery watch", [&, ctx = ctx] { rig.a->WatchBattery(ctx); });

  // Failures are retried after 300 s, the same text logged once.
  ASSERT_TRUE(eventually([&] { return rig.cam_.Dials() == 1 && rig.clock.DueIn(300s); }));
  rig.clock.Advance(300s);
  ASSERT_TRUE(eventually([&] { return rig.cam_.Dials() == 2 && rig.clock.DueIn(300s); }));
  EXPECT_EQ(linesStarting(rig.log, "reolink Porch: battery not read: no route; trying again"), 1) << rig.log.All();

  rig.cam_.FailDials(std::nullopt);
  rig.clock.Advance(300s);
  ASSERT_TRUE(eventually([&] { return rig.cam_.Count(253) == 1 && rig.clock.DueIn(12h); })) << rig.log.All();
  auto bat = serviceOf(*rig.a, "96");
  ASSERT_NE(bat, nullptr);
  EXPECT_EQ(std::get<std::int64_t>(bat->Char("68")->Value()), 80);
  EXPECT_TRUE(rig.log.Has("reolink Porch: battery 80%"));

  // A reading made meanwhile (by a look through the camera, 6 h in)
  // postpones the next one to 12 h after it.
  rig.clock.Advance(6h);
  Look out;
  ASSERT_TRUE(rig.a->Look(platform::Context::Background(), out).has_value());
  EXPECT_EQ(rig.cam_.Count(253), 2);
  // The watch wakes 12 h after its own reading, finds one that is 6 h old and sleeps for the
  // remaining 12 - 6 = 6 h without asking the camera. Only after those does the count reach 3.
  rig.clock.Advance(6h);
  ASSERT_TRUE(eventually([&] { return rig.clock.DueIn(6h); }));
  EXPECT_EQ(rig.cam_.Count(253), 2);
  rig.clock.Advance(6h);
  ASSERT_TRUE(eventually([&] { return rig.cam_.Count(253) == 3 && rig.clock.DueIn(12h); }));

  cancel();
  tasks.Wait();
  // Only the first reading since start is logged.
  EXPECT_EQ(linesStarting(rig.log, "reolink Porch: battery "), 2) << rig.log.All();  // one failure line, one reading
}

TEST(ReolinkBattery, NoWatchWithoutABatteryService) {
  motionRig rig({.Name = "Porch", .Serial = "S1"});
  rig.a->WatchBattery(platform::Context::Background());  // returns at once
  EXPECT_EQ(rig.cam_.Dials(), 0);
}

}  // namespace
}  // namespace brivanta::drivers::reolink
