#include "internal/lights/skeleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "pellow/hap/chars.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::lights {
namespace {

namespace hap = pellow::hap;

class eventCount final : public hap::EventSink {
 public:
  void notify(hap::Characteristic&, const hap::conn*) override { ++events; }
  void notifyValue(hap::Characteristic&, const hap::conn*, hap::Value, bool) override { ++events; }
  std::atomic<int> events{0};
};

TEST(LightNormalMAC, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {" D0:73-d5:00-00:1A \t", "d073d500001a"},  // blanks around, capitals, both separators
      {"d073d500001a", "d073d500001a"},
      {"d0:73:d5:00:00", ""},         // five bytes
      {"d0:73:d5:00:00:1g", ""},      // a letter outside a to f
      {"d0 73 d5 00 00 1a", ""},      // blanks inside are not separators
      {"d073d500001a00", ""},         // seven bytes
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalMAC(c.in), c.want) << "'" << c.in << "'";
  EXPECT_EQ(Key("lifx", "D0-73-D5-00-00-1A"), "lifx:d073d500001a");
  EXPECT_EQ(Key("wiz", "bulb-one"), "wiz:bulb-one");  // not a MAC: kept as given
}

TEST(LightFirmware, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3"},   {"3.70", "3.70.0"},     {"2.80", "2.80.0"}, {"1.02.003-beta", "1.2.3"},
      {"007.8.9", "7.8.9"}, {"1.2.3.4", "1.2.3"},   {"10", "1.0.0"},    {"v1.2.3", "1.0.0"},
      {"", "1.0.0"},        {"1.x.3", "1.0.0"},     {"4.5.", "4.5.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(firmware(c.in), c.want) << "'" << c.in << "'";
}

TEST(LightSetIf, OnlyAChangeIsStoredAndSent) {
  eventCount sink;
  auto bri = hap::Brightness();  // "int": stored as a 64-bit integer
  auto hue = hap::Hue();         // "float"
  bri->bind(&sink, 2);
  hue->bind(&sink, 2);
  setIf(*bri, std::int64_t{40});
  EXPECT_EQ(sink.events.load(), 1);
  setIf(*bri, std::int64_t{40});
  setIf(*bri, 40);  // an int of equal value is the same stored integer
  EXPECT_EQ(sink.events.load(), 1);
  setIf(*bri, std::int64_t{41});
  EXPECT_EQ(sink.events.load(), 2);
  EXPECT_EQ(bri->Value(), hap::Value(std::int64_t{41}));
  setIf(*hue, 120.0);
  setIf(*hue, 120.0);
  EXPECT_EQ(sink.events.load(), 3);
}

TEST(LightAssemble, NumbersTheAccessoryThroughTheBridge) {
  driver::testing::testIDs ids;
  (void)ids.AID("other:1");  // another accessory first: the key, not the order, decides
  (void)ids.Block("lifx:d073d500001a", "before");
  auto on = hap::On();
  auto bri = hap::Brightness();
  auto fault = hap::StatusFault();
  auto acc = assemble(ids, {.Key = "lifx:d073d500001a",
                            .Name = "Desk",
                            .Maker = "LIFX",
                            .Model = "LIFX product 27",
                            .Serial = "d073d500001a",
                            .Firmware = "3.70",
                            .Chars = {on, bri},
                            .Fault = fault});
  ASSERT_TRUE(acc) << acc.error().Text();
  EXPECT_EQ((*acc)->AID, ids.aidOf("lifx:d073d500001a"));
  ASSERT_EQ((*acc)->Services.size(), 2u);

  const auto& inf = *(*acc)->Services[0];
  EXPECT_EQ(inf.Type, "3E");
  EXPECT_EQ(inf.IID, 1u);
  for (std::size_t i = 0; i < inf.Chars.size(); ++i) EXPECT_EQ(inf.Chars[i]->IID, i + 2);
  EXPECT_EQ(inf.Char("52")->Value(), hap::Value(std::string("3.70.0")));
  EXPECT_EQ(inf.Char("20")->Value(), hap::Value(std::string("LIFX")));
  EXPECT_EQ(inf.Char("21")->Value(), hap::Value(std::string("LIFX product 27")));
  EXPECT_EQ(inf.Char("30")->Value(), hap::Value(std::string("d073d500001a")));
  EXPECT_EQ(inf.Char("23")->Value(), hap::Value(std::string("Desk")));

  const auto& light = *(*acc)->Services[1];
  EXPECT_EQ(light.Type, "43");
  EXPECT_TRUE(light.Primary);
  EXPECT_EQ(light.IID, 2u * 16);  // "light" is the key's second block
  ASSERT_EQ(light.Chars.size(), 4u);
  EXPECT_EQ(light.Chars[0]->Type, "23");
  EXPECT_EQ(light.Chars[0]->Value(), hap::Value(std::string("Desk")));
  EXPECT_EQ(light.Chars[1], on);
  EXPECT_EQ(light.Chars[2], bri);
  EXPECT_EQ(light.Chars[3], fault);
  for (std::size_t i = 0; i < light.Chars.size(); ++i) EXPECT_EQ(light.Chars[i]->IID, 2 * 16 + 1 + i);
  EXPECT_EQ(fault->Format, "uint8");
  EXPECT_EQ(fault->Value(), hap::Value(std::int64_t{0}));

  // An outlet in its own block.
  auto plug = assemble(ids, {.Key = "wiz:plug", .Block = "outlet", .Type = kOutlet, .Name = "Fan",
                             .Chars = {hap::On(), hap::OutletInUse()}, .Fault = hap::StatusFault()});
  ASSERT_TRUE(plug);
  EXPECT_EQ((*plug)->Services[1]->Type, "47");
  EXPECT_EQ((*plug)->Services[1]->IID, 16u);
}

TEST(LightWrittenValues, Conversions) {
  EXPECT_TRUE(boolean(hap::Value(true)));
  EXPECT_FALSE(boolean(hap::Value(std::int64_t{1})));  // not a bool: false
  EXPECT_FALSE(boolean(hap::Value()));
  EXPECT_EQ(number(hap::Value(std::int64_t{-7})), -7);
  EXPECT_EQ(number(hap::Value(2.5)), 2.5);
  EXPECT_EQ(number(hap::Value(std::string("5"))), 0);
  EXPECT_EQ(number(hap::Value(true)), 0);

  struct Case {
    double v;
    std::int64_t want;
  };
  const Case cases[] = {
      {0.5, 1},    {-0.5, 0},  // halves away from zero, then limited to 0 … 100
      {2.5, 3},    {2.49, 2},  {99.6, 100}, {150, 100}, {-3, 0},
      {1e300, 100}, {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(whole(c.v, 0, 100), c.want) << c.v;
  EXPECT_EQ(whole(-2.5, -10, 10), -3);
}

TEST(LightWrite, SerialisedFreshDeadlineAndLoggedFailure) {
  std::mutex mu;
  platform::testing::LogLines log;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool held = false;
  auto r = write(mu, std::chrono::seconds(8), log.Func(), "lifx", who("", "d073d500001a"),
                 [&](const platform::Context& ctx) -> platform::Result<void> {
                   deadline = ctx.Deadline();
                   held = !mu.try_lock();
                   if (!held) mu.unlock();
                   return platform::Fail("lifx: message 117: no answer after 3 tries");
                 });
  ASSERT_FALSE(r);
  EXPECT_TRUE(held) << "the step ran without the device's lock";
  ASSERT_TRUE(deadline.has_value());
  const auto left = *deadline - std::chrono::steady_clock::now();
  EXPECT_GT(left, std::chrono::seconds(5));
  EXPECT_LE(left, std::chrono::seconds(8));
  EXPECT_TRUE(log.Has("lifx: d073d500001a: lifx: message 117: no answer after 3 tries")) << log.All();

  // Success logs nothing and releases the lock.
  EXPECT_TRUE(write(mu, std::chrono::seconds(8), log.Func(), "lifx", who("Desk", "x"),
                    [](const platform::Context&) -> platform::Result<void> { return {}; }));
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
  EXPECT_EQ(log.All(), "lifx: d073d500001a: lifx: message 117: no answer after 3 tries\n");
}

// Cancelling while the loop waits ends it at once: no further poll, no
// report, no timer left.
TEST(LightRunLoop, CancelWhileWaitingEndsAtOnce) {
  platform::testing::FakeClock clock;
  std::atomic<int> polls{0}, reports{0};
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("light poll", [&, ctx = ctx] {
    lights::Run(
        ctx, clock,
        [&](const platform::Context&) -> platform::Result<void> {
          ++polls;
          return platform::Fail("lifx: no answer");
        },
        [&](const std::optional<platform::Error>& err) {
          EXPECT_TRUE(err.has_value());
          ++reports;
        });
  }));
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(clock.DueIn(std::chrono::seconds(20)));  // one failure: twice 10 s
  clock.Advance(std::chrono::seconds(20));
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(clock.DueIn(std::chrono::seconds(40)));
  cancel();
  tasks.Wait();
  EXPECT_EQ(polls.load(), 2);
  EXPECT_EQ(reports.load(), 2);
  EXPECT_EQ(clock.Pending(), 0u);

  // Without a report the loop polls and backs off all the same.
  auto [ctx2, cancel2] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup again;
  ASSERT_TRUE(again.Go("light poll 2", [&, ctx2 = ctx2] {
    lights::Run(ctx2, clock, [](const platform::Context&) -> platform::Result<void> { return platform::Fail("x"); }, {});
  }));
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(clock.DueIn(std::chrono::seconds(20)));
  cancel2();
  again.Wait();
}

}  // namespace
}  // namespace brivanta::lights
