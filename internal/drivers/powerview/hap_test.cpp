#include "internal/drivers/powerview/hap.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/driver/testing/ids.h"
#include "internal/driver/testing/run_loop.h"
#include "internal/drivers/powerview/fake_hub_test.h"
#include "pellow/hap/service.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::powerview {
namespace {

using testing::fakeHub;
using testing::Via;
namespace hap = pellow::hap;
using seconds = std::chrono::seconds;

std::int64_t intOf(const std::shared_ptr<hap::Characteristic>& c) { return std::get<std::int64_t>(c->Value()); }

// A hub of the given generation with shades 12 (no name), 34 (Kitchen) and
// 12 again, on the fake at 10.0.0.2.
struct rig {
  explicit rig(int gen) : hub(gen, "HUB2") {
    via = Via({hub.Route("10.0.0.2")});
    auto c = std::make_shared<const Client>(Client{.Host = "10.0.0.2", .Gen = gen, .HTTP = via.get()});
    const Config cfg{.Serial = "HUB2", .Host = "10.0.0.2", .Gen = gen, .Name = "",
                     .Shades = {{.ID = 12, .Name = "", .Type = 0}, {.ID = 34, .Name = "Kitchen", .Type = 0},
                                {.ID = 12, .Name = "again", .Type = 0}, {.ID = -1, .Name = "", .Type = 0}}};
    auto r = NewHub(c, ids, [this](std::string_view l) { logged.emplace_back(l); }, cfg, &clock);
    EXPECT_TRUE(r) << r.error().Text();
    h = *r;
  }
  [[nodiscard]] std::shared_ptr<hap::Characteristic> ch(std::size_t shade, std::string_view svc,
                                                        std::string_view type) const {
    const auto& s = h->Accessories.at(shade)->Service(svc);
    for (const auto& c : s->Chars) {
      if (c->Type == type) return c;
    }
    return nullptr;
  }
  void list2(std::int64_t pos12, std::int64_t battery = 3) {
    hub.SetShades({{{"id", 12}, {"batteryStatus", battery}, {"batteryStrength", 180},
                    {"positions", {{"posKind1", 1}, {"position1", pos12 * 65535 / 100}}}},
                   {{"id", 34}, {"batteryStatus", 3}}});
  }

  fakeHub hub;
  std::unique_ptr<platform::http::Client> via;
  platform::testing::FakeClock clock;
  driver::testing::testIDs ids;
  std::vector<std::string> logged;
  std::shared_ptr<Hub> h;
};

TEST(PowerviewHub, Accessories) {
  rig two(2);
  ASSERT_EQ(two.h->Accessories.size(), 2u);
  EXPECT_EQ(two.ids.aidOf("powerview:HUB2:12"), two.h->Accessories[0]->AID);
  EXPECT_EQ(two.ids.aidOf("powerview:HUB2:34"), two.h->Accessories[1]->AID);
  EXPECT_EQ(std::get<std::string>(two.ch(0, "8C", "23")->Value()), "Shade 12");
  EXPECT_EQ(std::get<std::string>(two.ch(1, "8C", "23")->Value()), "Kitchen");
  const auto& svcs = two.h->Accessories[0]->Services;
  EXPECT_EQ(svcs[1]->IID, 16u);
  EXPECT_TRUE(svcs[1]->Primary);
  EXPECT_EQ(svcs[2]->IID, 32u);
  EXPECT_EQ(svcs[2]->Chars.size(), 3u);
  EXPECT_EQ(std::get<std::string>(svcs[0]->Chars[2]->Value()), "PowerView Shade");
  EXPECT_EQ(std::get<std::string>(svcs[0]->Chars[4]->Value()), "HUB2-12");

  rig three(3);
  const auto& s3 = three.h->Accessories[0]->Services;
  EXPECT_EQ(s3[2]->Chars.size(), 2u);  // no BatteryLevel
  EXPECT_EQ(std::get<std::string>(s3[0]->Chars[2]->Value()), "PowerView Gen 3 Shade");

  driver::testing::testIDs ids;
  auto bad = NewHub(std::make_shared<const Client>(), ids, nullptr,
                    {.Serial = "HUB-2", .Host = "h", .Gen = 2, .Name = "", .Shades = {{.ID = 1, .Name = "", .Type = 0}}});
  ASSERT_TRUE(bad);
  EXPECT_TRUE((*bad)->Accessories.empty());
}

// Home writes 40 to a shade at 80: the target holds while it travels, a
// poll at 40 ends the hold; a shade that stops short shows where it stands
// once the hold has run out.
TEST(PowerviewHub, HoldWhileTravelling) {
  rig f(2);
  const auto bg = platform::Context::Background();
  f.list2(80);
  ASSERT_TRUE(f.h->Poll(bg));
  EXPECT_EQ(intOf(f.ch(0, "8C", "6D")), 80);
  EXPECT_EQ(intOf(f.ch(0, "8C", "7C")), 80);
  EXPECT_EQ(intOf(f.ch(0, "96", "68")), 90);

  ASSERT_TRUE(f.ch(0, "8C", "7C")->OnWrite(std::int64_t{40}));
  EXPECT_EQ(f.hub.Moves(), std::vector<std::string>{R"(/api/shades/12 {"shade":{"positions":{"posKind1":1,"position1":26214}}})"});
  f.ch(0, "8C", "7C")->SetValue(std::int64_t{40});  // as the server stores a good write
  f.list2(55);
  ASSERT_TRUE(f.h->Poll(bg));
  EXPECT_EQ(intOf(f.ch(0, "8C", "6D")), 55);
  EXPECT_EQ(intOf(f.ch(0, "8C", "7C")), 40);
  f.list2(40);
  ASSERT_TRUE(f.h->Poll(bg));
  EXPECT_EQ(intOf(f.ch(0, "8C", "7C")), 40);
  f.list2(30);  // the hold is over: the target follows
  ASSERT_TRUE(f.h->Poll(bg));
  EXPECT_EQ(intOf(f.ch(0, "8C", "7C")), 30);

  ASSERT_TRUE(f.ch(0, "8C", "7C")->OnWrite(true));  // a boolean arrives as 1
  f.list2(41);
  f.clock.Advance(kHold);
  ASSERT_TRUE(f.h->Poll(bg));
  EXPECT_EQ(intOf(f.ch(0, "8C", "7C")), 41);

  // The hub refuses a move of Kitchen: logged, failed, no hold.
  f.hub.Override("/api/shades/34", 500, "");
  auto refused = f.ch(1, "8C", "7C")->OnWrite(std::int64_t{60});
  ASSERT_FALSE(refused);
  ASSERT_EQ(f.logged.size(), 1u);
  EXPECT_EQ(f.logged[0], "powerview: Kitchen: powerview: moving shade 34: Internal Server Error");
}

TEST(PowerviewHub, FaultsAndBattery) {
  rig f(2);
  const auto bg = platform::Context::Background();
  f.hub.SetShades({{{"id", 12}, {"batteryStatus", 1}}});  // 34 not listed, 12 without a position
  ASSERT_TRUE(f.h->Poll(bg));
  EXPECT_EQ(intOf(f.ch(0, "8C", "77")), 0);
  EXPECT_EQ(intOf(f.ch(1, "8C", "77")), 1);
  EXPECT_EQ(intOf(f.ch(0, "96", "79")), 1);
  EXPECT_EQ(intOf(f.ch(0, "8C", "6D")), 0);
  for (std::int64_t status : {2, 3, 4, 0}) {
    f.hub.SetShades({{{"id", 12}, {"batteryStatus", status}}});
    ASSERT_TRUE(f.h->Poll(bg));
    EXPECT_EQ(intOf(f.ch(0, "96", "79")), 0) << status;
  }
  f.hub.Override("/api/shades", 503, "");
  EXPECT_FALSE(f.h->Poll(bg));
  EXPECT_EQ(intOf(f.ch(0, "8C", "77")), 1);
  EXPECT_EQ(intOf(f.ch(1, "8C", "77")), 1);
}

// 30 s after a good poll, 60 s after each failed one, on the injected clock.
TEST(PowerviewHub, RunBacksOff) {
  rig f(3);
  std::mutex mu;
  std::vector<std::string> reports;
  f.h->Report = [&](const std::optional<platform::Error>& e) {
    std::lock_guard lk(mu);
    reports.push_back(e ? "fail" : "ok");
  };
  driver::testing::runLoop loop([&](const platform::Context& ctx) { f.h->Run(ctx); });
  ASSERT_TRUE(loop.started());
  ASSERT_TRUE(driver::testing::waitsNext(f.clock, seconds(30)));
  f.hub.Override("/home/shades", 500, "");
  ASSERT_TRUE(driver::testing::waitsInTurn(f.clock, {seconds(30), seconds(60)}));
  ASSERT_TRUE(driver::testing::waitsNext(f.clock, seconds(60)));
  f.hub.Clear("/home/shades");
  f.clock.Advance(seconds(60));
  ASSERT_TRUE(driver::testing::waitsNext(f.clock, seconds(30)));
  loop.stop();
  std::lock_guard lk(mu);
  EXPECT_EQ(reports, (std::vector<std::string>{"ok", "fail", "fail", "ok"}));
}

}  // namespace
}  // namespace brivanta::drivers::powerview
