#include "internal/drivers/sonos/hap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/driver/testing/run_loop.h"
#include "internal/drivers/sonos/fake_players_test.h"
#include "pellow/hap/status.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::sonos {
namespace {

namespace hap = pellow::hap;

class SonosHousehold : public ::testing::Test {
 protected:
  void SetUp() override {
    auto h = NewHousehold("192.0.2.21",
                          {{.ID = "RINCON_347E5C0A1B2C01400", .Room = "Kitchen", .Model = "One", .Firmware = "16.4.1",
                            .Host = "192.0.2.21"},
                           {.ID = "RINCON_347E5C0A1B2D01400", .Room = "Lounge", .Model = "", .Firmware = "79.1-56030",
                            .Host = "192.0.2.22"}},
                          fake.http.get(), ids, log.Func());
    ASSERT_TRUE(h) << h.error().Text();
    house = *h;
  }
  std::shared_ptr<hap::Characteristic> ch(std::size_t room, std::size_t service, const char* type) {
    return house->Devices.at(room)->Accessory->Services.at(service)->Char(type);
  }
  std::vector<std::string> actions(const std::string& ip) {
    std::lock_guard lk(fake.mu);
    return fake.player(ip).actions;
  }

  testing::fakeHousehold fake;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  std::shared_ptr<Household> house;
  const platform::Context ctx = platform::Context::Background();
};

TEST_F(SonosHousehold, TheRooms) {
  ASSERT_EQ(house->Devices.size(), 2u);
  EXPECT_EQ(std::get<std::string>(ch(0, 0, "52")->Value()), "16.4.1");
  EXPECT_EQ(std::get<std::string>(ch(1, 0, "52")->Value()), "1.0.0");  // two numbers only
  EXPECT_EQ(std::get<std::string>(ch(1, 2, "23")->Value()), "Lounge Volume");
  // The play switch in block "play", the volume light in "volume", each
  // service's characteristics after it in order.
  const auto& services = house->Devices[0]->Accessory->Services;
  ASSERT_EQ(services.size(), 3u);
  EXPECT_EQ(services[0]->IID, 1u);
  struct Want {
    const char* type;
    std::uint64_t iid;
    bool primary;
    std::vector<std::string> chars;
  };
  const Want want[] = {{"49", 16, true, {"23", "25", "77"}}, {"43", 32, false, {"23", "25", "8"}}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& sv = *services[i + 1];
    EXPECT_EQ(sv.Type, want[i].type);
    EXPECT_EQ(sv.IID, want[i].iid) << sv.Type;
    EXPECT_EQ(sv.Primary, want[i].primary) << sv.Type;
    std::vector<std::string> types;
    for (std::size_t k = 0; k < sv.Chars.size(); ++k) {
      types.push_back(sv.Chars[k]->Type);
      EXPECT_EQ(sv.Chars[k]->IID, want[i].iid + 1 + k) << sv.Type << " " << sv.Chars[k]->Type;
    }
    EXPECT_EQ(types, want[i].chars) << sv.Type;
  }
  EXPECT_EQ(std::get<std::string>(ch(0, 1, "23")->Value()), "Kitchen");
}

TEST_F(SonosHousehold, GroupedRoomsPlayThroughTheirCoordinator) {
  {
    std::lock_guard lk(fake.mu);
    fake.groups = {{"RINCON_347E5C0A1B2C01400", {"RINCON_347E5C0A1B2C01400", "RINCON_347E5C0A1B2D01400"}}};
  }
  house->Poll(ctx);
  ASSERT_TRUE(ch(1, 1, "25")->OnWrite(hap::Value(true)));  // the Lounge's switch
  EXPECT_EQ(actions("192.0.2.21").back(), "Play");
  house->Poll(ctx);
  EXPECT_TRUE(std::get<bool>(ch(1, 1, "25")->Value()));  // both read the coordinator
  EXPECT_TRUE(std::get<bool>(ch(0, 1, "25")->Value()));
  ASSERT_TRUE(ch(1, 2, "8")->OnWrite(hap::Value(std::int64_t{0})));
  ASSERT_TRUE(ch(1, 2, "25")->OnWrite(hap::Value(false)));
  {
    std::lock_guard lk(fake.mu);
    EXPECT_EQ(fake.player("192.0.2.22").volume, "0");
    EXPECT_EQ(fake.player("192.0.2.22").mute, "1");
  }
  house->Poll(ctx);
  EXPECT_FALSE(std::get<bool>(ch(1, 2, "25")->Value()));
}

TEST_F(SonosHousehold, AFailingRoomTurnsUnreachableOnItsThirdMiss) {
  std::vector<std::string> reports;
  house->Report = [&](const std::optional<platform::Error>& e) { reports.push_back(e ? e->Text() : "ok"); };
  house->Poll(ctx);
  {
    std::lock_guard lk(fake.mu);
    fake.player("192.0.2.22").down = true;
  }
  house->Poll(ctx);
  house->Poll(ctx);
  EXPECT_EQ(std::get<std::int64_t>(ch(1, 1, "77")->Value()), 0);
  EXPECT_TRUE(house->Devices[1]->Accessory->Reachable());
  house->Poll(ctx);
  EXPECT_EQ(std::get<std::int64_t>(ch(1, 1, "77")->Value()), 1);
  EXPECT_FALSE(house->Devices[1]->Accessory->Reachable());
  EXPECT_EQ(reports.back(), "sonos Lounge: sonos: GetTransportInfo: 503 Service Unavailable");
  auto w = ch(1, 2, "8")->OnWrite(hap::Value(std::int64_t{5}));
  ASSERT_FALSE(w);
  EXPECT_EQ(hap::toStatus(w.error()).Code, hap::kUnableToCommunicate);
  EXPECT_TRUE(log.Has("sonos Lounge: volume 5: sonos: SetVolume: 503 Service Unavailable")) << log.All();
  {
    std::lock_guard lk(fake.mu);
    fake.player("192.0.2.22").down = false;
  }
  house->Poll(ctx);
  EXPECT_TRUE(house->Devices[1]->Accessory->Reachable());
  EXPECT_EQ(reports.back(), "ok");
}


// A household whose seed no longer answers learns its rooms' addresses from
// any room that does; a room whose coordinator has no address is driven at
// its own; a room no answer names never gets one.
TEST(SonosHouseholdTopology, AddressesFromAnyAnsweringRoom) {
  testing::fakeHousehold fake;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  const auto ctx = platform::Context::Background();
  const std::string kitchen = "RINCON_347E5C0A1B2C01400", lounge = "RINCON_347E5C0A1B2D01400",
                    attic = "RINCON_000E58000001401400";
  auto h = NewHousehold("192.0.2.21",
                        {{.ID = kitchen, .Room = "Kitchen", .Model = {}, .Firmware = {}, .Host = ""},
                         {.ID = lounge, .Room = "Lounge", .Model = {}, .Firmware = {}, .Host = "192.0.2.22"},
                         {.ID = attic, .Room = "Attic", .Model = {}, .Firmware = {}, .Host = ""}},
                        fake.http.get(), ids, log.Func());
  ASSERT_TRUE(h) << h.error().Text();
  auto house = *h;
  std::vector<std::string> reports;
  house->Report = [&](const std::optional<platform::Error>& e) { reports.push_back(e ? e->Text() : "ok"); };
  {
    std::lock_guard lk(fake.mu);
    fake.player("192.0.2.21").down = true;  // the seed, and the Kitchen's player
    // The group's coordinator is a player no answer gives an address.
    fake.groups = {{"RINCON_FFFFFFFFFFFF01400", {kitchen, lounge}}};
  }
  house->Poll(ctx);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].starts_with("sonos topology")) << reports[0];  // the Lounge answered it
  EXPECT_TRUE(reports[0].starts_with("sonos Kitchen: ")) << reports[0];
  {
    std::lock_guard lk(fake.mu);
    fake.player("192.0.2.21").down = false;
  }
  // Saved without an address, the Kitchen is reached where the Lounge said.
  auto& kitchenVolume = *house->Devices[0]->Accessory->Services.at(2)->Char("8");
  ASSERT_TRUE(kitchenVolume.OnWrite(hap::Value(std::int64_t{7})));
  ASSERT_TRUE(house->Devices[1]->Accessory->Services.at(1)->Char("25")->OnWrite(hap::Value(true)));
  {
    std::lock_guard lk(fake.mu);
    EXPECT_EQ(fake.player("192.0.2.21").volume, "7");
    EXPECT_EQ(fake.player("192.0.2.22").actions.back(), "Play");  // at its own player
  }

  const auto& atticAcc = *house->Devices[2]->Accessory;
  house->Poll(ctx);
  house->Poll(ctx);
  EXPECT_FALSE(atticAcc.Reachable()) << "three failed reads";
  EXPECT_EQ(std::get<std::int64_t>(atticAcc.Services.at(1)->Char("77")->Value()), 1);
  EXPECT_TRUE(house->Devices[0]->Accessory->Reachable());
  EXPECT_TRUE(reports.back().starts_with("sonos Attic: ")) << reports.back();

  {
    std::lock_guard lk(fake.mu);
    fake.player("192.0.2.21").down = true;
    fake.player("192.0.2.22").down = true;
  }
  house->Poll(ctx);
  EXPECT_EQ(reports.back(), "sonos topology: sonos: GetZoneGroupState: 503 Service Unavailable");
}

// The poll runs at once and then every 15 s; once the run's context is over,
// a write fails at once and sends nothing.
TEST(SonosHouseholdRun, PollsEvery15sAndWritesEndWithIt) {
  testing::fakeHousehold fake;
  driver::testing::testIDs ids;
  platform::testing::FakeClock clock;
  auto h = NewHousehold("192.0.2.21",
                        {{.ID = "RINCON_347E5C0A1B2C01400", .Room = "Kitchen", .Model = {}, .Firmware = {},
                          .Host = "192.0.2.21"}},
                        fake.http.get(), ids, nullptr, &clock);
  ASSERT_TRUE(h) << h.error().Text();
  auto house = *h;
  std::atomic<int> polls{0};
  house->Report = [&](const std::optional<platform::Error>&) { ++polls; };
  {
    driver::testing::runLoop loop([house](const platform::Context& c) { house->Run(c); });
    ASSERT_TRUE(loop.started());
    ASSERT_TRUE(driver::testing::waitsNext(clock, std::chrono::seconds(15)));
    EXPECT_EQ(polls.load(), 1);
    clock.Advance(std::chrono::seconds(15));
    ASSERT_TRUE(driver::testing::waitsNext(clock, std::chrono::seconds(15)));
    EXPECT_EQ(polls.load(), 2);
    loop.stop();
  }
  std::size_t before = 0;
  {
    std::lock_guard lk(fake.mu);
    before = fake.player("192.0.2.21").actions.size();
  }
  auto w = house->Devices[0]->Accessory->Services.at(2)->Char("8")->OnWrite(hap::Value(std::int64_t{5}));
  ASSERT_FALSE(w);
  EXPECT_EQ(hap::toStatus(w.error()).Code, hap::kUnableToCommunicate);
  std::lock_guard lk(fake.mu);
  EXPECT_EQ(fake.player("192.0.2.21").actions.size(), before);
}

// A poll that overruns its 15 s (silent players, each request waiting out
// its limit) is followed by one poll at once, then the loop is back on its
// period: the ticks it missed are not made up in a burst.
TEST(SonosHouseholdRun, ASlowPollIsNotFollowedByABurst) {
  testing::fakeHousehold fake;
  driver::testing::testIDs ids;
  platform::testing::FakeClock clock;
  auto h = NewHousehold("192.0.2.21",
                        {{.ID = "RINCON_347E5C0A1B2C01400", .Room = "Kitchen", .Model = {}, .Firmware = {},
                          .Host = "192.0.2.21"}},
                        fake.http.get(), ids, nullptr, &clock);
  ASSERT_TRUE(h) << h.error().Text();
  auto house = *h;
  std::atomic<int> polls{0};
  house->Report = [&](const std::optional<platform::Error>&) {
    // The first poll takes 140 s: the ticks at 15 s … 135 s pass meanwhile.
    if (++polls == 1) clock.Advance(std::chrono::seconds(140));
  };
  driver::testing::runLoop loop([house](const platform::Context& c) { house->Run(c); });
  ASSERT_TRUE(loop.started());
  ASSERT_TRUE(driver::testing::waitsNext(clock, std::chrono::seconds(10)));
  EXPECT_EQ(polls.load(), 2);
  clock.Advance(std::chrono::seconds(10));
  ASSERT_TRUE(driver::testing::waitsNext(clock, std::chrono::seconds(15)));
  EXPECT_EQ(polls.load(), 3);
  loop.stop();
}

}  // namespace
}  // namespace brivanta::drivers::sonos
