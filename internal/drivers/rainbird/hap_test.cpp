#include "internal/drivers/rainbird/hap.h"

#include <gtest/gtest.h>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/rainbird/fake_module_test.h"
#include "pellow/hap/status.h"
#include "pellow/hap/value.h"

namespace brivanta::drivers::rainbird {
namespace {

using rainbirdIDs = driver::testing::testIDs;

std::int64_t num(const std::shared_ptr<pellow::hap::Characteristic>& c) {
  return pellow::hap::toInt(pellow::hap::Input(c->Value())).first;
}

const pellow::hap::Service* valveOf(const Device& d, int zone) {
  for (const auto& s : d.Accessory->Services) {
    if (s->Type == "D0" && num(s->Char("CB")) == zone) return s.get();
  }
  return nullptr;
}

TEST(Firmware, ThreeNumbersOrNot) {
  EXPECT_EQ(firmware("3.0.12"), "3.0.12");
  EXPECT_EQ(firmware("2.9"), "1.0.0");
  EXPECT_EQ(firmware(""), "1.0.0");
  EXPECT_EQ(firmware("a.b.c"), "1.0.0");
  EXPECT_EQ(firmware("+3.0.-12"), "+3.0.-12");
  EXPECT_EQ(firmware("3.+-0.12"), "1.0.0");
}

struct HapRig {
  testing::FakeModule m{{.tls = false}};
  std::shared_ptr<Controller> c = std::make_shared<Controller>();
  rainbirdIDs ids;
  platform::TaskGroup tasks;
  explicit HapRig(std::uint32_t zones = 0x3F) {
    m.Locked([&](testing::Tm2& t) {
      t.zones = zones;
      t.supports = {0x4C};
    });
    c->C.Addr = m.Addr();
    c->C.Password = "hunter2";
    c->C.Scheme = "http";
    c->C.Gap = std::chrono::milliseconds(1);
  }
  ~HapRig() { tasks.Wait(); }
};

TEST(Device, ValvesNumbersAndDurations) {
  HapRig r;
  // Built before the first read, from the saved entry.
  r.c->Info.Serial = "0000A1B2C3D4E5F6";
  r.c->Info.Model.ID = 5;
  r.c->Info.Zones = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(r.ids.SetSetting("rainbird:0000A1B2C3D4E5F6:zone:1:duration", 0));
  ASSERT_TRUE(r.ids.SetSetting("rainbird:0000A1B2C3D4E5F6:zone:3:duration", 20000));
  auto d = NewDevice(r.c, r.ids, "", {1, 3, 9}, nullptr, r.tasks);
  ASSERT_TRUE(d);
  const auto& svcs = (*d)->Accessory->Services;
  ASSERT_EQ(svcs.size(), 4u);  // information, irrigation, zones 1 and 3
  EXPECT_EQ(svcs[1]->Type, "CF");
  EXPECT_EQ(svcs[1]->IID, 16u);
  EXPECT_EQ(svcs[1]->Linked.size(), 2u);
  EXPECT_EQ(valveOf(**d, 1)->IID, 32u);
  EXPECT_EQ(valveOf(**d, 3)->IID, 48u);
  EXPECT_EQ(num(valveOf(**d, 1)->Char("D3")), 1);
  EXPECT_EQ(num(valveOf(**d, 3)->Char("D3")), 15300);
  EXPECT_EQ(valveOf(**d, 3)->Char("D3")->Max, 15300.0);
  EXPECT_EQ(num(svcs[1]->Char("B0")), 0);
  auto info = svcs[0];
  EXPECT_EQ(std::get<std::string>(info->Char("23")->Value()), "Sprinkler");
  EXPECT_EQ(std::get<std::string>(info->Char("21")->Value()), "ESP-TM2");
  EXPECT_EQ(std::get<std::string>(info->Char("52")->Value()), "1.0.0");
  ASSERT_TRUE(valveOf(**d, 1)->Char("D3")->OnWrite(pellow::hap::Value(std::int64_t{0})));
  EXPECT_EQ(r.ids.Setting("rainbird:0000A1B2C3D4E5F6:zone:1:duration", -1), 1);

  // Every zone when none is saved to show; the blocks of 1 and 3 stay.
  auto all = NewDevice(r.c, r.ids, "Garden", {}, nullptr, r.tasks);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)->Accessory->Services.size(), 8u);
  EXPECT_EQ(valveOf(**all, 3)->IID, 48u);
  EXPECT_EQ(num(valveOf(**all, 2)->Char("D3")), 300);
}

TEST(Device, TurningAValveOnRunsTheZone) {
  HapRig r(0x0F);
  r.c->Info = *r.c->C.GetInfo(platform::Context::Background());
  ASSERT_TRUE(r.c->Poll(platform::Context::Background()));
  auto d = NewDevice(r.c, r.ids, "", {}, nullptr, r.tasks);
  ASSERT_TRUE(d);
  r.c->Changed = [dev = *d] { dev->Update(); };
  const auto* v2 = valveOf(**d, 2);
  ASSERT_TRUE(v2->Char("B0")->OnWrite(pellow::hap::Value(std::int64_t{1})));
  r.tasks.Wait();
  EXPECT_EQ(r.m.Locked([](testing::Tm2& t) { return t.active; }), 2);
  EXPECT_EQ(num(v2->Char("B0")), 1);  // pending until a poll shows it
  ASSERT_TRUE(r.c->Poll(platform::Context::Background()));
  EXPECT_EQ(num(v2->Char("D2")), 1);
  EXPECT_EQ(num(v2->Char("D4")), 300);
  EXPECT_EQ(num((*d)->Accessory->Services[1]->Char("D2")), 1);
  ASSERT_TRUE(v2->Char("B0")->OnWrite(pellow::hap::Value(std::int64_t{0})));
  r.tasks.Wait();
  EXPECT_EQ(r.m.Locked([](testing::Tm2& t) { return t.active; }), 0);
  EXPECT_EQ(num(v2->Char("B0")), 0);

  // In fault, a valve write is refused with -70402; watering off refuses a
  // start with -70403.
  r.m.Locked([](testing::Tm2& t) { t.on = false; });
  ASSERT_TRUE(r.c->Poll(platform::Context::Background()));
  auto off = valveOf(**d, 1)->Char("B0")->OnWrite(pellow::hap::Value(std::int64_t{1}));
  ASSERT_FALSE(off);
  EXPECT_EQ(pellow::hap::toStatus(off.error()).Code, pellow::hap::kBusy);
  EXPECT_EQ(num((*d)->Accessory->Services[1]->Char("77")), 1);
  r.m.FailWith(503);
  for (int i = 0; i < 3; ++i) (void)r.c->Poll(platform::Context::Background());
  auto fault = valveOf(**d, 1)->Char("B0")->OnWrite(pellow::hap::Value(std::int64_t{1}));
  ASSERT_FALSE(fault);
  EXPECT_EQ(pellow::hap::toStatus(fault.error()).Code, pellow::hap::kUnableToCommunicate);
  EXPECT_EQ(num(valveOf(**d, 1)->Char("B0")), 0);
}

}  // namespace
}  // namespace brivanta::drivers::rainbird
