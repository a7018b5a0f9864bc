/*
 * Checks Group against lamps that record their commands, on a test clock that makes the pauses
 * measurable. GroupRig supplies the lamps, the clock and a log that keeps warnings; the tests then
 * cover the offsets, the pacing and retry rules of the commands, and the choice between Aggregate,
 * sampling and asking members. Since a Group computes its offsets once, each seed or size gets a
 * new Group.
 */
#include "internal/drivers/hue/light/group.h"

#include <gtest/gtest.h>

#include "internal/drivers/hue/light/recording_light.h"

namespace brivanta::drivers::hue::light {
namespace {

using namespace std::chrono;
using platform::Context;
using testing::AutoClock;
using testing::RecordingLight;

// The Group points back into the rig through its clock and log, so a test declares the rig first
// and it is destroyed last.
struct GroupRig {
  AutoClock clock;
  std::vector<std::shared_ptr<RecordingLight>> lamps;
  std::vector<std::string> warnings;
  void fill(Group& g, int n, std::string label = "Hall") {
    g.Label = std::move(label);
    for (int i = 1; i <= n; ++i) {
      // Lamp names start at 1, so lamps[0] is "light 1". The names feed the offsets' hash:
      // renaming them changes the values expected below.
      lamps.push_back(std::make_shared<RecordingLight>("light " + std::to_string(i), clock));
      g.Members.push_back(lamps.back());
    }
    g.clock = &clock;
    g.Log = Slog([this](Level l, std::string_view msg, const std::vector<Attr>&) {
      if (l == Level::kWarn) warnings.emplace_back(msg);
    });
  }
};

TEST(Group, Offsets) {
  GroupRig rig;
  Group g;
  rig.fill(g, 4);
  // By hash, light 4 comes first and gets 0, then lights 1, 2 and 3. A change to the hash or to
  // its key text shows up here.
  EXPECT_EQ(g.Offsets(), (std::vector<double>{1.0 / 3, 2.0 / 3, 1, 0}));
  GroupRig rig7;
  Group g7;
  rig7.fill(g7, 4);
  // Set before the first Offsets call; afterwards it would have no effect.
  g7.Seed = 7;
  EXPECT_EQ(g7.Offsets(), (std::vector<double>{1, 2.0 / 3, 1.0 / 3, 0}));
  GroupRig one;
  Group g1;
  one.fill(g1, 1);
  EXPECT_EQ(g1.Offsets(), (std::vector<double>{0}));
  EXPECT_EQ(g1.Name(), "Hall [1 lamps]");
  GroupRig three;
  Group g3;
  three.fill(g3, 3, "");
  EXPECT_EQ(g3.Name(), "group of 3");
}

TEST(Group, FanOutPausesAndRetries) {
  {
    GroupRig rig;
    Group g;
    rig.fill(g, 4);
    ASSERT_TRUE(g.OnEach(
        Context::Background(),
        [](double off) {
          return Target{off * 100, std::nullopt};
        },
        seconds(2)));
    for (std::size_t i = 0; i < 4; ++i) {
      const auto c = rig.lamps[i]->Commands();
      ASSERT_EQ(c.size(), 1u);
      EXPECT_EQ(c[0].op, "on");
      EXPECT_EQ(c[0].at, milliseconds(250) * i) << "250 ms between members, none before the first";
      // The target function multiplies the offset by 100, so light 1 gets a third of full
      // brightness and light 4 gets 0.
      EXPECT_EQ(c[0].target.Brightness, g.Offsets()[i] * 100);
    }
  }
  {
    GroupRig rig;
    Group g;
    rig.fill(g, 4);
    // Two refusals use up both the first try and the retry, which makes the whole command fail
    // although three lamps took it.
    rig.lamps[2]->failOn = 2;
    auto r = g.On(Context::Background(), {.Brightness = 50}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), R"(group "Hall": 1 of 4 lamps failed on twice: on refused)");
  }
  {
    GroupRig rig;
    Group g;
    rig.fill(g, 4);
    rig.lamps[2]->failOff = 1;
    ASSERT_TRUE(g.Off(Context::Background(), {}));
    EXPECT_TRUE(rig.warnings.empty()) << "a retry that works warns nothing";
    // The refused try is recorded as well as the retry.
    EXPECT_EQ(rig.lamps[2]->Commands().size(), 2u);
  }
  {
    GroupRig rig;
    Group g;
    rig.fill(g, 4);
    rig.lamps[1]->failSet = 1;
    ASSERT_TRUE(g.Set(Context::Background(), {.Brightness = 50}, {}));
    EXPECT_EQ(rig.warnings, (std::vector<std::string>{"some lamps did not take the change"}));
    EXPECT_EQ(rig.lamps[1]->Commands().size(), 1u) << "a set is not retried";
    // Now every lamp refuses once, which turns the warning into an error; it does not say "twice"
    // because a set has one round.
    for (auto& l : rig.lamps) l->failSet = 1;
    auto r = g.Set(Context::Background(), {.Brightness = 50}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), R"(group "Hall": all 4 lamps failed set: set refused)");
  }
  {
    GroupRig rig;
    Group g;
    rig.fill(g, 3);
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    // The context ends in the first pause, after lamp 0 had its command and before lamp 1.
    rig.clock.OnSleep = [&](const Context& c, Nanos, platform::Clock&) -> platform::Result<void> {
      cancel();
      return std::unexpected(*c.Err());
    };
    auto r = g.On(ctx, {.Brightness = 50}, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), platform::ErrCanceled));
    EXPECT_TRUE(rig.lamps[1]->Commands().empty()) << "the rest receive nothing";
  }
  // Needs no clock or log, since a command on an empty group is refused before either is used.
  Group empty;
  EXPECT_EQ(empty.On(Context::Background(), {.Brightness = 50}, {}).error().Text(), R"(group "" has no lamps)");
  auto st = empty.State(Context::Background());
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->On);
  EXPECT_TRUE(empty.Offsets().empty());
}

TEST(Group, StateAndRoomWideOff) {
  GroupRig rig;
  Group g;
  rig.fill(g, 10);
  // All ten lamps are on. Sampling reads members 0, 3 and 6, and drops member 3 because its
  // brightness is 0.
  const double bright[] = {40, 0, 0, 0, 0, 0, 55, 0, 0, 0};
  for (int i = 0; i < 10; ++i) {
    std::lock_guard lk(rig.lamps[i]->mu);
    rig.lamps[i]->state = {true, bright[i]};
  }
  g.Aggregate = [](const Context&) -> platform::Result<bool> { return true; };
  g.Sample = 3;
  auto st = g.State(Context::Background());
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->On);
  EXPECT_EQ(st->Brightness, 55) << "members 0, 3 and 6 read; 40 and 55 kept; the upper middle";
  EXPECT_EQ(rig.lamps[3]->stateReads, 1);
  EXPECT_EQ(rig.lamps[1]->stateReads, 0);
  // An aggregate "off" settles the state, so the brightness is 0 although lamps still hold 40 and
  // 55.
  g.Aggregate = [](const Context&) -> platform::Result<bool> { return false; };
  st = g.State(Context::Background());
  EXPECT_FALSE(st->On);
  EXPECT_EQ(st->Brightness, 0);

  // Without Aggregate, Sample plays no part: members are asked in order until one is on.
  g.Aggregate = nullptr;
  {
    std::lock_guard lk(rig.lamps[0]->mu);
    // Member 0 is now passed over, so member 1 answers before member 6 with its 55 is reached.
    rig.lamps[0]->state = {false, 0};
  }
  st = g.State(Context::Background());
  EXPECT_TRUE(st->On);
  EXPECT_EQ(st->Brightness, 0) << "member 1 decides: on at 0";

  EXPECT_EQ(g.ConfirmOff(Context::Background()), false) << "no room-wide off";
  int offs = 0;
  g.AllOff = [&](const Context&) -> platform::Result<void> {
    ++offs;
    return {};
  };
  EXPECT_EQ(g.ConfirmOff(Context::Background()), true);
  EXPECT_EQ(offs, 1);
}

}  // namespace
}  // namespace brivanta::drivers::hue::light
