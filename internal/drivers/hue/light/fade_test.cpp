/*
 * Checks the fade's mathematics as plain functions of elapsed time and lamp offset, with no lamp,
 * clock or run involved. Expected values are worked out by hand or taken from another function
 * that must agree, such as the lead-in's end and the ramp's start. The last test covers the log
 * format and the level filter that the fades report through.
 */
#include "internal/drivers/hue/light/fade.h"

#include <gtest/gtest.h>

#include "internal/drivers/hue/light/slog.h"
#include "platform/log.h"

namespace brivanta::drivers::hue::light {
namespace {

using namespace std::chrono;

// Light stays null, so the result suits the mathematics but not Run, which needs a lamp.
Fade Ramp(double from, double to, Nanos d) {
  Fade f;
  f.From = from;
  f.To = to;
  f.Duration = d;
  return f;
}

TEST(FadeMath, Brightness) {
  struct Case {
    const char* name;
    double curve;
    Nanos e;
    double want;
  } const cases[] = {
      {"linear half way", 1, minutes(30), 50.5},
      {"curve 0 is linear", 0, minutes(30), 50.5},
      {"negative curve is linear", -2, minutes(30), 50.5},
      {"curve 2", 2, minutes(30), 75.25},
      {"curve 0.5", 0.5, minutes(30), 100 - 99 * std::sqrt(0.5)},  // 29.996...
      {"at the end", 2, hours(1), 1},
      {"after the end", 1, hours(2), 1},
      {"at the start", 1, Nanos(0), 100},
      {"before the start", 1, -minutes(5), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fade f = Ramp(100, 1, hours(1));
    f.Curve = c.curve;
    EXPECT_NEAR(f.At(c.e), c.want, 1e-9);
  }
  EXPECT_NEAR(Ramp(100, 1, hours(1)).At(minutes(30)), 50.5, 0);
  // Min is unset, so its default of 1 holds the level up even though To is 0.
  EXPECT_EQ(Ramp(100, 0, hours(1)).At(hours(1)), 1) << "never 0 while on";
  EXPECT_EQ(Ramp(120, 1, hours(1)).At(Nanos(0)), 100);
  Fade high = Ramp(50, 50, hours(1));
  high.Min = 120;
  EXPECT_EQ(high.At(Nanos(0)), 120) << "the minimum is tested first";

  Fade anchored = Ramp(100, 10, hours(1));
  anchored.anchor = Fade::Anchor{40, minutes(30)};
  // From the anchor, 40 falls to 10 over the remaining 30 minutes; half of that gives 40 - 15 =
  // 25. Times before the anchor keep its level.
  EXPECT_NEAR(anchored.At(minutes(45)), 25, 1e-9);
  EXPECT_EQ(anchored.At(minutes(30)), 40);
  EXPECT_EQ(anchored.At(minutes(10)), 40);
}

TEST(FadeMath, Colour) {
  Fade f = Ramp(100, 1, hours(1));
  EXPECT_FALSE(f.ColorAt(minutes(10)));
  f.StartXY = XY{0.3, 0.3};
  EXPECT_FALSE(f.ColorAt(minutes(10))) << "start_xy without end_xy is ignored";
  f.FromKelvin = 2700;
  f.ToKelvin = 2000;
  EXPECT_EQ(f.ColorAt(Nanos(0)), PlanckianXY(2700));
  f.StartXY.reset();
  f.EndXY = XY{0.6, 0.35};
  // 0 and 1 lie outside the open range and act as 0.25. The temperature ramp then ends at 75 % of
  // the hour, minute 45, and the last quarter leads to EndXY.
  for (double tail : {0.25, 0.0, 1.0}) {
    SCOPED_TRACE(tail);
    f.ColorTail = tail;
    const XY at75 = *f.ColorAt(minutes(45));
    EXPECT_NEAR(at75.X, PlanckianXY(2000).X, 1e-12);
    EXPECT_NEAR(at75.Y, PlanckianXY(2000).Y, 1e-12);
    EXPECT_EQ(f.ColorAt(hours(1)), f.EndXY);
  }
  // With both xy ends set, the xy ramp wins over the temperatures: half way from (0.2, 0.2) to
  // (0.6, 0.35) is (0.4, 0.275).
  f.StartXY = XY{0.2, 0.2};
  const XY mid = *f.ColorAt(minutes(30));
  EXPECT_NEAR(mid.X, 0.4, 1e-12);
  EXPECT_NEAR(mid.Y, 0.275, 1e-12);

  // A palette without an end colour is ignored.
  Fade p = Ramp(100, 1, hours(1));
  p.Palette = {{0.6, 0.35}, {0.5, 0.4}};
  p.FromKelvin = 2700;
  p.ToKelvin = 0;
  EXPECT_FALSE(p.pathTarget(minutes(10), 1).XY);

  // With an end colour each lamp starts from its palette point; keep_spread 0
  // sends every lamp to exactly the end colour, 1 keeps its offset from the
  // palette's middle.
  p.EndXY = XY{0.5, 0.41};
  EXPECT_EQ(p.pathTarget(Nanos(0), 0).XY, (XY{0.6, 0.35}));
  EXPECT_EQ(p.pathTarget(hours(1), 0).XY, p.EndXY);
  EXPECT_EQ(p.pathTarget(hours(1), 1).XY, p.EndXY);
  p.KeepSpread = 1;
  const XY kept = *p.pathTarget(hours(1), 0).XY;
  // The palette's middle is (0.55, 0.375), so the first lamp keeps its distance of (+0.05, -0.025)
  // around the end colour.
  EXPECT_NEAR(kept.X, 0.5 + (0.6 - 0.55), 1e-12);
  EXPECT_NEAR(kept.Y, 0.41 + (0.35 - 0.375), 1e-12);

  // Jitter: a lamp of offset 1 runs Jitter·Duration ahead in colour, offset 0 never.
  Fade j = Ramp(100, 1, hours(1));
  j.FromKelvin = 2700;
  j.ToKelvin = 2000;
  j.Jitter = 0.25;
  EXPECT_EQ(j.pathTarget(minutes(30), 0).XY, j.ColorAt(minutes(30)));
  // 30 minutes plus 0.25 of an hour is minute 45.
  EXPECT_EQ(j.pathTarget(minutes(30), 1).XY, j.ColorAt(minutes(45)));
  EXPECT_EQ(j.pathTarget(minutes(30), 1).Brightness, j.At(minutes(30))) << "brightness is not shifted";
}

TEST(FadeMath, Wander) {
  Fade f = Ramp(100, 1, hours(1));
  f.Wander = 0.1;
  const XY c{0.45, 0.41};
  const XY got = *f.wander(c, Nanos(0), 0);
  // Seed 0, offset 0: node 0's state is 0, u(0) = 0.8833108..., n(0) =
  // 0.7666216..., so the colour moves by 0.1·n(0) along red→green of gamut C.
  EXPECT_NEAR(got.X - c.X, -0.039980, 1e-6);
  EXPECT_NEAR(got.Y - c.Y, 0.030029, 1e-6);
  EXPECT_EQ(f.wander(c, minutes(7), 0.5), f.wander(c, minutes(7), 0.5)) << "deterministic";
  EXPECT_NE(f.wander(c, minutes(7), 0.5), f.wander(c, minutes(7), 1));

  f.Wander = 0;
  EXPECT_EQ(f.wander(c, minutes(7), 0.5), c);
  // A set WanderNow replaces Wander, and a negative amplitude counts as none. Below, 0.5 moves the
  // colour although Wander is 0.
  f.WanderNow = [] { return -1.0; };
  EXPECT_EQ(f.wander(c, minutes(7), 0.5), c);
  f.WanderNow = [] { return 0.5; };
  Fade capped = f;
  capped.WanderNow = nullptr;
  capped.Wander = 0.1;
  EXPECT_EQ(f.wander(c, minutes(7), 0.5), capped.wander(c, minutes(7), 0.5)) << "0.5 acts as 0.1";
  for (int i = 0; i < 200; ++i) {
    // Green is a corner of the gamut, where a drift most easily leads outside, so this shows that
    // the result is brought back in.
    const XY w = *capped.wander(GamutC.Green, minutes(i * 3), i / 200.0);
    EXPECT_TRUE(GamutC.Contains(w)) << i;
  }
  EXPECT_FALSE(capped.wander(std::nullopt, Nanos(0), 0));
}

TEST(FadeMath, LeadIn) {
  Fade f = Ramp(100, 1, hours(1));
  f.FromKelvin = 2700;
  f.ToKelvin = 2000;
  EXPECT_FALSE(f.leadColorAt(-minutes(5), 0)) << "no lead-in configured";
  f.LeadIn = minutes(15);
  f.LeadKelvin = 2200;
  EXPECT_EQ(f.leadColorAt(-minutes(15), 0), PlanckianXY(2200));
  EXPECT_EQ(f.leadColorAt(-minutes(30), 0), PlanckianXY(2200));
  // The lead-in must end on the colour the ramp starts with, or the lamp would jump at the join.
  EXPECT_EQ(f.leadColorAt(Nanos(0), 0), f.offsetTarget(Nanos(0), 0).XY);
  EXPECT_NE(f.leadColorAt(-minutes(7), 0), PlanckianXY(2200));
}

TEST(Slog, OneLineInTheProgramLog) {
  // Only values containing a space are quoted here, and a duration is written in minutes and
  // seconds.
  EXPECT_EQ(FormatRecord(Level::kInfo, "fade step",
                         {{"lamp", "hue:l1"}, {"brightness", 50.5}, {"remaining", Nanos(seconds(90))}, {"err", "a b"},
                          {"resumed", false}}),
            R"(level=INFO msg="fade step" lamp=hue:l1 brightness=50.5 remaining=1m30s err="a b" resumed=false)");
  std::vector<std::string> out;
  platform::Logger logger([&](std::string_view l) { out.emplace_back(l); }, nullptr);
  const Slog log = ProgramSlog(logger, "hue fades: ");
  log.Debug("dropped below info");
  log.Warn("could not settle", {{"lamp", "Hall [3 lamps]"}});
  ASSERT_EQ(out.size(), 1u);
  // Only the end is compared, because the logger may put text of its own before the prefix.
  EXPECT_TRUE(out[0].ends_with(R"(hue fades: level=WARN msg="could not settle" lamp="Hall [3 lamps]")" "\n")) << out[0];
}

}  // namespace
}  // namespace brivanta::drivers::hue::light
