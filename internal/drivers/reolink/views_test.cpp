/*
 * Drives the accessory's view actions against a fake camera and a fake clock, and checks the
 * commands sent, the number of connections dialled and the log lines. An action that waits after a
 * move would block the test on the fake clock, so it runs on a task while the test thread moves
 * the clock; actions that don't wait are called directly. Home switches are written through their
 * characteristic and then polled until they read false again. The dial count shows whether a
 * connection was held, replaced or used for one move.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/drivers/reolink/accessory.h"
#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/drivers/reolink/testdata/fake_reolink.h"
#include "internal/reolink/ptz.h"
#include "pellow/hap/status.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::reolink {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::fakeReolink;
using testing::kFixtureJPEG;
using testing::FakeIDs;
using testing::serviceOf;

// An accessory over the fake camera on the fake clock.
struct viewsRig {
  // Saved views have to be given here: the tests find the view switches among the services as soon
  // as the accessory is built. SetViews on the camera changes only what the camera itself lists.
  explicit viewsRig(std::vector<rl::View> saved = {}) {
    a = Accessory::New(ids, cam.Dial(), {}, log.Func(), {.Name = "Porch", .Serial = "S1", .Views = std::move(saved)},
                       &clock);
    // look calls this each time the camera gives its view list, so a camera that can't turn leaves
    // reported as it was.
    a->OnViews = [this](const std::vector<rl::View>& v) { reported = v; };
  }
  ~viewsRig() { a->Close(); }

  // The commands the camera got, in order, from the n-th request on.
  [[nodiscard]] std::vector<std::uint32_t> commandsFrom(std::size_t n) const {
    // The camera's request list keeps growing through a test, so a test notes its size before an
    // action and passes that as n to see that action's commands alone.
    std::vector<std::uint32_t> out;
    auto reqs = cam.Requests();
    for (std::size_t i = n; i < reqs.size(); ++i) out.push_back(reqs[i].msg.cmd);
    return out;
  }

  // Moves the clock by `wait` whenever a timer falls due that far ahead,
  // until done holds: the waits after a move (and any check of the held
  // connection due at the same moment) pass as soon as they are armed.
  [[nodiscard]] bool driveUntil(platform::Clock::Duration wait, const std::function<bool()>& done) {
    return eventually([&] {
      // Advances only when a timer is due exactly that far ahead, so an action that waits some
      // other time never ends and the caller's check fails.
      if (clock.DueIn(wait)) clock.Advance(wait);
      return done();
    });
  }
  // Runs an action on a task, driving the clock through its wait.
  [[nodiscard]] platform::Result<void> act(platform::Clock::Duration wait,
                                           const std::function<platform::Result<void>()>& fn) {
    std::atomic<bool> done{false};
    // Stays as the result if the task never gets to run fn, so a test can't take that for success.
    platform::Result<void> r = platform::Fail("the action did not end");
    platform::TaskGroup t;
    (void)t.Go("action", [&] {
      // r is a plain value: the task writes it before setting done, and it is read only after Wait
      // below.
      r = fn();
      done = true;
    });
    EXPECT_TRUE(driveUntil(wait, [&] { return done.load(); }));
    // The task holds references to r, done and fn, so it has to end before this function returns.
    t.Wait();
    return r;
  }

  // The clock, log, IDs and camera are declared before the accessory, so they are destroyed after
  // it.
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  FakeIDs ids;
  fakeReolink cam;
  std::vector<rl::View> reported;  // what OnViews was last called with
  std::shared_ptr<Accessory> a;
};

const platform::Context bg = platform::Context::Background();

TEST(ReolinkViews, TurnStepsOnOneHeldConnection) {
  viewsRig rig;
  rig.cam.SetViews({{1, "Door"}, {5, "Gate"}});
  struct Case {
    const char* step;
    std::chrono::milliseconds turns;
  };
  const Case cases[] = {{"small", 300ms}, {"medium", 900ms}, {"large", 2000ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::size_t before = rig.cam.Requests().size();
    Look out;
    // 500ms is the settling wait before the picture, the same for every step size. The turn's own
    // length is not driven here; the camera's record of sleeps shows it below.
    auto r = rig.act(500ms, [&] { return rig.a->Turn(bg, "left", c.step, out); });
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    // Turn, stop, the view list, the small picture, the battery isn't asked
    // for (no battery service).
    EXPECT_EQ(rig.commandsFrom(before), (std::vector<std::uint32_t>{18, 18, 190, 109}));
    auto reqs = rig.cam.Requests();
    EXPECT_NE(reqs[before].payload.find("<command>Left</command>\n<speed>32</speed>"), std::string::npos);
    // A picture after a turn is the small one, taken from the sub stream; going to a view and
    // plain looking take the full one.
    EXPECT_NE(reqs[before + 3].payload.find("<streamType>sub</streamType>"), std::string::npos);
    EXPECT_EQ(rig.cam.Sleeps().back(), c.turns);
    EXPECT_EQ(out.Views, (std::vector<rl::View>{{1, "Door"}, {5, "Gate"}}));
    EXPECT_EQ(out.Picture, kFixtureJPEG);
    EXPECT_FALSE(out.Fixed);
  }
  EXPECT_EQ(rig.reported, (std::vector<rl::View>{{1, "Door"}, {5, "Gate"}}));
  EXPECT_TRUE(rig.log.Has("reolink Porch: turned left"));
  EXPECT_EQ(rig.cam.Dials(), 1);  // one sign-in for the three steps

  const std::size_t sent = rig.cam.Requests().size();
  Look out;
  // The step name is checked before any connection is used, so this returns at once and needs no
  // clock driving.
  auto bad = rig.a->Turn(bg, "left", "huge", out);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "no step \"huge\"");
  EXPECT_EQ(rig.cam.Requests().size(), sent);
}

TEST(ReolinkViews, SaveViewPicksTheID) {
  std::vector<rl::View> full;
  for (int i = 1; i <= 64; ++i) full.push_back({i, "v" + std::to_string(i)});
  struct Case {
    const char* name;
    std::vector<rl::View> views;
    std::string save;
    bool fixed = false;
    bool forgetful = false;
    // Set together with err when the save is sent but the camera's list afterwards lacks the view.
    int savedAs = 0;  // 0: nothing may be saved
    const char* err = "";
  };
  // In the second case the lowest free ID is 2, but the folded name matches ID 1 and then ID 4,
  // and the last match wins, giving 4. In the fourth, IDs 1 to 64 are taken and no name matches,
  // so the ID comes out as 0 and nothing is sent.
  const Case cases[] = {
      {"a new name takes the lowest free ID", {{1, "Door"}, {3, "Yard"}}, "Gate", false, false, 2},
      {"the same name in other case saves over the last such view", {{1, "DOOR"}, {4, "Door"}, {6, "Yard"}}, "door",
       false, false, 4},
      {"case folding beyond ASCII", {{2, "Straße"}, {7, "ÉCOLE"}}, "école", false, false, 7},
      {"64 views of other names", full, "Gate", false, false, 0,
       "the camera keeps at most 64 views: save over one of them instead"},
      {"a camera that can't turn", {}, "Gate", true, false, 0, "this camera can't turn (saved views: status 405)"},
      {"a name of nothing but markup", {}, "<&>", false, false, 0, "give the view a name"},
      {"the camera doesn't list it afterwards", {}, "Gate", false, true, 1,
       "the camera answered, but doesn't list the view"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewsRig rig;
    rig.cam.SetViews(c.views);
    rig.cam.SetFixed(c.fixed);
    rig.cam.SetForgetful(c.forgetful);
    Look out;
    // Saving has no settling wait, so it can run on the test thread.
    auto r = rig.a->SaveView(bg, c.save, out);
    int saves = 0;
    std::string payload;
    for (const auto& q : rig.cam.Requests()) {
      // Command 19 also carries moves to a view, as the Home switch test shows. SaveView makes no
      // such move, so here each one is a save.
      if (q.msg.cmd == 19) {
        ++saves;
        payload = q.payload;
      }
    }
    if (*c.err) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.err);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_TRUE(rig.log.Has("reolink Porch: view " + std::to_string(c.savedAs) + " saved")) << rig.log.All();
    }
    if (c.savedAs == 0) {
      EXPECT_EQ(saves, 0);
      continue;
    }
    ASSERT_EQ(saves, 1);
    // The name goes out as typed once cleaned, so saving "door" over "Door" also changes its case.
    EXPECT_NE(payload.find("<id>" + std::to_string(c.savedAs) + "</id>\n<name>" + rl::ViewName(c.save) + "</name>"),
              std::string::npos)
        << payload;
  }
}

// The refused view list only sets Fixed; look then goes on to the full picture from the main
// stream.
TEST(ReolinkViews, FixedCameraLooksWithAPicture) {
  viewsRig rig;
  rig.cam.SetFixed(true);
  Look out;
  auto r = rig.a->Look(bg, out);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(out.Fixed);
  EXPECT_TRUE(out.Views.empty());
  EXPECT_EQ(out.Picture, kFixtureJPEG);
  auto reqs = rig.cam.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_NE(reqs.back().payload.find("<streamType>main</streamType>"), std::string::npos);
}

// The live view has to stay open across Look, because look leaves out the picture only while a
// live view is counted.
TEST(ReolinkViews, LookDuringALiveViewTakesNoPicture) {
  viewsRig rig;
  rig.cam.SetViews({{2, "Drive"}});
  auto view = rig.a->Live(bg, hapcam::Sink{.Video = [](hapcam::RtpPacket) {}});
  ASSERT_TRUE(view.has_value()) << view.error().Text();
  Look out;
  auto r = rig.a->Look(bg, out);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(out.Views, (std::vector<rl::View>{{2, "Drive"}}));
  EXPECT_TRUE(out.Picture.empty());
  EXPECT_EQ(rig.cam.Count(109), 0);
  (*view)->Close();
}

TEST(ReolinkViews, WhichErrorsEndTheHeldConnection) {
  viewsRig rig;
  rig.cam.SetViews({{3, "Door"}});
  Look out;
  // Opens the held connection that the dial counts below start from.
  ASSERT_TRUE(rig.a->Look(bg, out).has_value());
  EXPECT_EQ(rig.cam.Dials(), 1);

  // A refusal says nothing against the connection.
  rig.cam.SetPtzStatus(500);
  auto refused = rig.a->GoToView(bg, 3, out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(platform::Is(refused.error(), rl::ErrPtzRefused));
  EXPECT_EQ(refused.error().Text(), "reolink: the camera refused to go to the view (status 500)");
  EXPECT_EQ(rig.cam.Dials(), 1);
  rig.cam.SetPtzStatus(200);

  // A camera that dropped the held connection: the action fails on it and
  // succeeds on a fresh one.
  rig.cam.DropLast();
  // The first try fails before its wait begins, so only the second try arms the 4s timer.
  auto again = rig.act(4s, [&] { return rig.a->GoToView(bg, 3, out); });
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(rig.cam.Dials(), 2);
  EXPECT_TRUE(rig.log.Has("reolink Porch: to view 3"));
  EXPECT_EQ(out.Views, (std::vector<rl::View>{{3, "Door"}}));

  // An argument the connection refuses ends it: tried once more on a fresh
  // one, which is ended too.
  auto bad = rig.a->GoToView(bg, 65, out);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "reolink: view 65");
  // The first try used the held second connection and the retry dialled the third. Both were
  // ended, so the next Look has to dial a fourth.
  EXPECT_EQ(rig.cam.Dials(), 3);
  ASSERT_TRUE(rig.a->Look(bg, out).has_value());
  EXPECT_EQ(rig.cam.Dials(), 4);
}

TEST(ReolinkViews, HomeSwitchMovesThenSpringsBack) {
  viewsRig rig({{3, "Door"}, {9, "Gate"}});
  std::vector<hapcam::CharPtr> ons;
  for (const auto& s : rig.a->Services) {
    if (s->Type == "49") ons.push_back(s->Char("25"));
  }
  ASSERT_EQ(ons.size(), 2u);
  for (const auto& on : ons) {
    on->SetValue(true);  // as the server stores a write from Home
    ASSERT_TRUE(on->OnWrite);
    // Returns once the move's task has started; the outcome shows only in the log and in the
    // switch.
    ASSERT_TRUE(on->OnWrite(true).has_value());
  }
  ASSERT_TRUE(rig.driveUntil(2s, [&] {
    return !std::get<bool>(ons[0]->Value()) && !std::get<bool>(ons[1]->Value());
  })) << rig.log.All();
  EXPECT_TRUE(rig.log.Has("reolink Porch: to view \"Door\" for Home")) << rig.log.All();
  EXPECT_TRUE(rig.log.Has("reolink Porch: to view \"Gate\" for Home"));
  // Only the moves: no picture, no view list; each on a short connection.
  EXPECT_EQ(rig.commandsFrom(0), (std::vector<std::uint32_t>{19, 19}));
  // Home moves don't keep their connection, so two switches mean two dials.
  EXPECT_EQ(rig.cam.Dials(), 2);

  // A move that fails is only logged; the switch springs back all the same.
  rig.cam.SetPtzStatus(500);
  ons[0]->SetValue(true);
  ASSERT_TRUE(ons[0]->OnWrite(true).has_value());
  ASSERT_TRUE(rig.driveUntil(2s, [&] { return !std::get<bool>(ons[0]->Value()); }));
  EXPECT_TRUE(rig.log.Has(
      "reolink Porch: view \"Door\" not reached: reolink: the camera refused to go to the view (status 500)"))
      << rig.log.All();
  // Writing false moves nothing.
  const std::size_t sent = rig.cam.Requests().size();
  ASSERT_TRUE(ons[1]->OnWrite(false).has_value());
  EXPECT_EQ(rig.cam.Requests().size(), sent);
}

TEST(ReolinkViews, AHomeMoveWithNoTaskIsRefused) {
  viewsRig rig({{3, "Door"}});
  hapcam::CharPtr on;
  for (const auto& s : rig.a->Services) {
    if (s->Type == "49") on = s->Char("25");
  }
  ASSERT_TRUE(on);
  // Makes the start of the task with this name fail; the name has to match the one the switch's
  // write uses.
  platform::testing::FailTaskStarts(1, "reolink view Door");
  auto r = on->OnWrite(true);
  // Reset before the assertions, since a failed ASSERT leaves the test at once and later tests
  // would inherit the setting.
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(r.has_value()) << "the switch would never spring back";
  EXPECT_EQ(pellow::hap::toStatus(r.error()).Code, pellow::hap::kOutOfResources);
  EXPECT_EQ(rig.cam.Dials(), 0);
}

TEST(ReolinkViews, AHomeMovePastItsLimitSaysTheTimeRanOut) {
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  FakeIDs ids;
  // A camera that never answers the dial: only the move's limit ends it.
  Dialer silent = [](const platform::Context& ctx) -> platform::Result<std::unique_ptr<rl::Conn>> {
    // Blocks until the move's context ends, then passes on the reason, which the log line below
    // must show.
    ctx.Wait();
    return platform::Fail(*ctx.Err());
  };
  auto a = Accessory::New(ids, silent, {}, log.Func(), {.Name = "Porch", .Serial = "S1", .Views = {{3, "Door"}}},
                          &clock);
  hapcam::CharPtr on;
  for (const auto& s : a->Services) {
    if (s->Type == "49") on = s->Char("25");
  }
  ASSERT_TRUE(on);
  on->SetValue(true);
  ASSERT_TRUE(on->OnWrite(true).has_value());
  // The move runs on another task, so its limit must be armed before the clock moves; advancing
  // sooner would leave the full 90s still to run.
  ASSERT_TRUE(clock.WaitForDueIn(90s));
  clock.Advance(90s);
  ASSERT_TRUE(log.WaitFor("reolink Porch: view \"Door\" not reached: "));
  EXPECT_EQ(log.Line("reolink Porch: view \"Door\" not reached: "),
            "reolink Porch: view \"Door\" not reached: context deadline exceeded");
  // The 2s wait starts only after the failure is logged, so it needs its own check and advance.
  ASSERT_TRUE(clock.WaitForDueIn(2s));
  clock.Advance(2s);
  ASSERT_TRUE(eventually([&] { return !std::get<bool>(on->Value()); }));
  a->Close();
}

}  // namespace
}  // namespace brivanta::drivers::reolink
