#include "internal/drivers/sonos/hap.h"

#include <gtest/gtest.h>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/sonos/fake_players_test.h"
#include "pellow/hap/status.h"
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

}  // namespace
}  // namespace brivanta::drivers::sonos
