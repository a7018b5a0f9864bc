/*
 * Runs whole fades against a recording lamp and a clock that the tests control, then checks which
 * commands were sent, when, and with what transition. Each rig supplies a ten-minute fade from 100
 * to 1 in one-minute steps, which the cases adjust before calling Run. Hooks on the clock's sleep
 * inject events in mid-run, such as a hand switch-off, a stall or a cancellation. Log messages
 * serve as evidence for the branches that leave no command behind.
 */
#include <gtest/gtest.h>

#include "internal/drivers/hue/light/fade.h"
#include "internal/drivers/hue/light/group.h"
#include "internal/drivers/hue/light/recording_light.h"

namespace brivanta::drivers::hue::light {
namespace {

using namespace std::chrono;
using platform::Context;
using testing::AutoClock;
using testing::RecordingLight;

struct Rig {
  // Declared before lamp, whose initializer uses it; members are initialized in declaration order.
  AutoClock clock;
  std::shared_ptr<RecordingLight> lamp = std::make_shared<RecordingLight>("hue:l1", clock);
  std::vector<std::string> lines;
  // The returned Fade points at this rig's clock, and its log callback captures the rig, so the
  // rig must stay in place and outlive every run.
  Fade fade() {
    Fade f;
    f.Light = lamp;
    f.From = 100;
    f.To = 1;
    f.Duration = minutes(10);
    f.Step = minutes(1);
    f.clock = &clock;
    f.Log = Slog([this](Level, std::string_view msg, const std::vector<Attr>&) { lines.emplace_back(msg); });
    return f;
  }
  [[nodiscard]] bool Logged(std::string_view m) const {
    return std::find(lines.begin(), lines.end(), m) != lines.end();
  }
};

TEST(FadeRun, RampFromStartToEnd) {
  Rig rig;
  Fade f = rig.fade();
  f.Overlap = 0;  // 1.5: 90 s transitions that aim 90 s ahead
  ASSERT_TRUE(f.Run(Context::Background(), Nanos(0), false));
  const auto cmds = rig.lamp->Commands();
  // The tick at 10:00 ends the ramp without a step, and the settling command is sent at that
  // moment instead.
  ASSERT_EQ(cmds.size(), 11u) << "opening, nine steps, settling";
  EXPECT_EQ(cmds[0].op, "on");
  EXPECT_EQ(cmds[0].target.Brightness, 100);
  EXPECT_EQ(cmds[0].transition, seconds(2));
  for (std::size_t i = 1; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cmds[i].op, "set") << "StopIfOff unset: no state read, so Set";
    EXPECT_EQ(cmds[i].transition, seconds(90));
    EXPECT_EQ(cmds[i].at, minutes(i));
    // The step at 9:00 aims at 10:30, past the end, where At stays at the final level.
    EXPECT_NEAR(cmds[i].target.Brightness, f.At(minutes(i) + seconds(90)), 1e-9);
  }
  EXPECT_EQ(cmds[10].op, "set");
  EXPECT_EQ(cmds[10].target.Brightness, 1);
  EXPECT_EQ(cmds[10].transition, seconds(2));
  EXPECT_TRUE(rig.Logged("fade starting"));
  EXPECT_TRUE(rig.Logged("fade complete"));
  EXPECT_EQ(rig.clock.Elapsed(), minutes(10));

  Fade half = rig.fade();
  half.Overlap = 0.5;
  rig.lamp->commands.clear();
  ASSERT_TRUE(half.Run(Context::Background(), Nanos(0), false));
  EXPECT_EQ(rig.lamp->Commands()[1].transition, minutes(1)) << "an overlap below 1 acts as 1";
}

TEST(FadeRun, EdgesOfTheWindow) {
  Rig rig;
  Fade f = rig.fade();
  f.Duration = Nanos(0);
  EXPECT_EQ(f.Run(Context::Background(), Nanos(0), false).error().Text(), "fade: duration must be positive");
  f = rig.fade();
  f.Hold = minutes(5);
  f.OffAtEnd = true;
  // Ten minutes of ramp plus five of hold: the window is closed at exactly 15 minutes, and
  // OffAtEnd does not cause a late off.
  ASSERT_TRUE(f.Run(Context::Background(), minutes(15), false));
  EXPECT_TRUE(rig.Logged("fade window already over, nothing to do"));
  EXPECT_TRUE(rig.lamp->Commands().empty());

  // Without a lead-in, a start still ahead begins at once.
  f = rig.fade();
  ASSERT_TRUE(f.Run(Context::Background(), -minutes(10), false));
  EXPECT_EQ(rig.lamp->Commands()[0].target.Brightness, 100);
  EXPECT_EQ(rig.clock.Elapsed(), minutes(10));
}

TEST(FadeRun, LeadInThenRamp) {
  Rig rig;
  Fade f = rig.fade();
  f.FromKelvin = 2700;
  f.ToKelvin = 2000;
  f.LeadIn = minutes(15);
  f.LeadKelvin = 2200;
  // Passed as resumed on purpose: the lead-in clears that flag, so the ramp must still open with
  // an "on".
  ASSERT_TRUE(f.Run(Context::Background(), -minutes(10), true));
  const auto cmds = rig.lamp->Commands();
  ASSERT_GE(cmds.size(), 12u);
  // The first lead-in command aims one transition (90 s) beyond where the
  // lead-in stands, 5 minutes into its course.
  EXPECT_EQ(cmds[0].op, "set");
  EXPECT_EQ(cmds[0].target.Brightness, 0) << "the lead-in moves the colour only";
  // The aim is at -8:30, that is -10 min plus the transition of 1.5 steps.
  EXPECT_EQ(cmds[0].target.XY, f.leadColorAt(-minutes(10) + seconds(90), 0));
  EXPECT_EQ(cmds[0].at, Nanos(0));
  // Lead-in commands are sent as "set", so the first "on" marks the ramp's opening.
  std::size_t open = 0;
  while (open < cmds.size() && cmds[open].op != "on") ++open;
  ASSERT_LT(open, cmds.size());
  EXPECT_EQ(cmds[open].at, minutes(10)) << "the ramp starts when the lead-in ends";
  EXPECT_EQ(cmds[open].target.XY, PlanckianXY(2700));
  EXPECT_TRUE(rig.Logged("colour lead-in complete, starting the ramp"));
}

TEST(FadeRun, SwitchedOffByHandAndReanchored) {
  Rig rig;
  Fade f = rig.fade();
  f.StopIfOff = true;
  rig.lamp->failState = 1;  // the first read fails: the fade goes on
  {
    std::lock_guard lk(rig.lamp->mu);
    rig.lamp->state = {true, 90};
  }
  // After three steps the lamp is switched off by hand.
  auto r = [&] {
    Fade g = f;
    auto lampState = rig.lamp;
    // The sleep comes first and the state changes after it, so the read that follows the waking at
    // 3:00 already sees the lamp off.
    rig.clock.OnSleep = [&](const Context& ctx, Nanos d, platform::Clock& inner) {
      auto res = inner.Sleep(ctx, d);
      if (rig.clock.Elapsed() >= minutes(3)) {
        std::lock_guard lk(lampState->mu);
        lampState->state = {false, 0};
      }
      return res;
    };
    auto res = g.Run(Context::Background(), Nanos(0), false);
    rig.clock.OnSleep = nullptr;  // it holds this scope's lamp
    return res;
  }();
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrSwitchedOff));
  EXPECT_TRUE(rig.Logged("could not read lamp state, continuing the fade"));
  EXPECT_TRUE(rig.Logged("lamp switched off by hand, abandoning the fade"));
  const auto cmds = rig.lamp->Commands();
  // Index 0 is the opening and index 1 the step whose read failed and which therefore went out as
  // "set"; index 2 is the first step with a successful read.
  EXPECT_EQ(cmds[2].op, "on") << "a step that read the lamp on switches it on with the target";

  // Reanchor 10: 45 read where 60 was sent re-anchors; 55 does not.
  struct Case {
    double read;
    bool reanchors;
  } const cases[] = {{45, true}, {55, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    Rig r2;
    Fade g = r2.fade();
    // Equal ends keep the planned level at 60, so the difference depends only on the level read.
    // The 0 case is 60 away and still must not re-anchor.
    g.From = 60;
    g.To = 60;
    g.Reanchor = 10;
    {
      std::lock_guard lk(r2.lamp->mu);
      r2.lamp->state = {true, c.read};
    }
    ASSERT_TRUE(g.Run(Context::Background(), Nanos(0), false));
    EXPECT_EQ(r2.Logged("dimmer moved by hand, re-anchoring the ramp"), c.reanchors);
  }
}

// A stall longer than two steps gives one late step, then the ramp goes back
// to its schedule: never two steps at the same moment.
TEST(FadeRun, AStallGivesOneLateStep) {
  Rig rig;
  Fade f = rig.fade();
  // The sleep towards the 2-minute step overruns by 150 s: it ends at 4:30.
  int sleeps = 0;
  rig.clock.OnSleep = [&](const Context& ctx, Nanos d, platform::Clock& inner) {
    auto res = inner.Sleep(ctx, d);
    // Only the second sleep overruns: it should end at 2:00, and 150 s more makes it 4:30.
    if (++sleeps == 2) rig.clock.Advance(seconds(150));
    return res;
  };
  ASSERT_TRUE(f.Run(Context::Background(), Nanos(0), false));
  rig.clock.OnSleep = nullptr;
  std::vector<Nanos> steps;
  for (const auto& c : rig.lamp->Commands()) {
    // The opening is an "on", so this filter leaves the steps and the final settling.
    if (c.op == "set") steps.push_back(c.at);
  }
  // The late step at 4:30, the next on the schedule at 5:00; the last set
  // settles at the end.
  const std::vector<Nanos> want = {minutes(1), seconds(270), minutes(5), minutes(6),
                                   minutes(7), minutes(8),   minutes(9), minutes(10)};
  EXPECT_EQ(steps, want);
}

TEST(FadeRun, ResumingHoldingAndSwitchingOff) {
  {
    Rig rig;
    Fade f = rig.fade();
    f.StopIfOff = true;
    {
      std::lock_guard lk(rig.lamp->mu);
      rig.lamp->state = {false, 0};
    }
    ASSERT_TRUE(f.Run(Context::Background(), minutes(3), true));
    EXPECT_TRUE(rig.Logged("lamp is off, not resuming the fade"));
    EXPECT_TRUE(rig.lamp->Commands().empty());

    f.Hold = minutes(30);
    f.OffAtEnd = true;
    // Twelve minutes in, the ramp is over and the hold runs to minute 40, so the off is due 28
    // minutes later. No settling command may come first, as that could touch a lamp that is off.
    ASSERT_TRUE(f.Run(Context::Background(), minutes(12), true));
    const auto cmds = rig.lamp->Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].op, "off") << "inside the hold the dark lamp is switched off at its end";
    EXPECT_GE(cmds[0].at, minutes(28));
  }
  {
    Rig rig;
    Fade f = rig.fade();
    f.Hold = minutes(30);
    f.OffAtEnd = true;
    ASSERT_TRUE(f.Run(Context::Background(), minutes(12), true));
    EXPECT_TRUE(rig.Logged("resuming inside the hold"));
    const auto cmds = rig.lamp->Commands();
    // Settling is sent at once on resuming, and the off follows when the hold ends.
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].op, "set");
    EXPECT_EQ(cmds[0].transition, seconds(2));
    EXPECT_EQ(cmds[1].op, "off");
    EXPECT_EQ(cmds[1].at, minutes(28));
    EXPECT_EQ(cmds[1].transition, minutes(1));
    EXPECT_TRUE(rig.Logged("waiting for schedule end"));
    EXPECT_TRUE(rig.Logged("hold over, switching the lamp off"));
  }
  {
    Rig rig;
    Fade f = rig.fade();
    f.OffAtEnd = true;
    ASSERT_TRUE(f.Run(Context::Background(), Nanos(0), false));
    const auto cmds = rig.lamp->Commands();
    EXPECT_EQ(cmds.back().op, "off") << "no hold: no final setting, straight off";
    // The command before the off is still an ordinary ramp step with its 90 s transition, which
    // shows that no 2 s settling was put in between.
    EXPECT_EQ(cmds[cmds.size() - 2].transition, seconds(90));
    EXPECT_EQ(cmds.back().transition, minutes(1));
    EXPECT_TRUE(rig.Logged("fade complete, switching the lamp off"));
  }
  {
    Rig rig;
    Fade f = rig.fade();
    // Uses up all three attempts. There are only two pauses between them, hence 10 s and not 15.
    rig.lamp->failOn = 3;
    auto r = f.Run(Context::Background(), Nanos(0), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "fade: turning the lamp on: on refused");
    EXPECT_EQ(rig.clock.Elapsed(), seconds(10)) << "three attempts 5 s apart";
  }
  {
    Rig rig;
    Fade f = rig.fade();
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    f.Hold = minutes(30);
    f.OffAtEnd = true;
    rig.clock.OnSleep = [&](const Context& c, Nanos d, platform::Clock& inner) {
      // The hold lasts from minute 10 to minute 40, so this cancels inside it. The sleep then
      // receives a cancelled context and fails, and the hold returns before its switch-off.
      if (rig.clock.Elapsed() >= minutes(20)) cancel();
      return inner.Sleep(c, d);
    };
    auto r = f.Run(ctx, Nanos(0), false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), platform::ErrCanceled));
    EXPECT_TRUE(rig.Logged("hold cancelled"));
    EXPECT_NE(rig.lamp->Commands().back().op, "off") << "a cancelled hold leaves the lamp on";
  }
}

TEST(FadeRun, PerLampSendingOnAGroup) {
  Rig rig;
  auto g = std::make_shared<Group>();
  auto a = std::make_shared<RecordingLight>("hue:a", rig.clock);
  auto b = std::make_shared<RecordingLight>("hue:b", rig.clock);
  g->Members = {a, b};
  g->clock = &rig.clock;
  g->Log = Slog([](Level, std::string_view, const std::vector<Attr>&) {});
  Fade f = rig.fade();
  f.Light = g;
  // Two palette points for two lamps make the colours differ, which selects per-lamp sending.
  // KeepSpread stays 0, so both lamps must meet at exactly EndXY.
  f.Palette = {{0.6, 0.35}, {0.5, 0.4}};
  f.EndXY = XY{0.45, 0.41};
  ASSERT_TRUE(f.Run(Context::Background(), Nanos(0), false));
  const auto ca = a->Commands(), cb = b->Commands();
  ASSERT_FALSE(ca.empty());
  EXPECT_EQ(ca[0].op, "on");
  EXPECT_NE(ca[0].target.XY, cb[0].target.XY) << "each lamp opens with its own palette colour";
  EXPECT_EQ(ca.back().target.XY, f.EndXY);
  EXPECT_EQ(cb.back().target.XY, f.EndXY);
}

}  // namespace
}  // namespace brivanta::drivers::hue::light
