/*
 * Drives a Bridge from both sides and checks what reaches the other: a test changes a Matter
 * cluster and looks at the HomeKit writes, or updates a characteristic, calls Sync and looks at
 * the cluster. BridgeRig holds the accessories, a node and a fake clock; services and accessories
 * are made first, then Build creates the bridge and adds its endpoints. Write tasks usually wait
 * in a queue until RunTasks, so a test can look at the state while a write is pending. The mapping
 * tests cover which services become devices, the unit conversions and the endpoint numbers over a
 * restart.
 */
#include "internal/matterbridge/bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/matterbridge/convert.h"
#include "internal/matterbridge/ids.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"
#include "tandrel/cluster/testdata/bench.h"

namespace brivanta::matterbridge {
namespace {

namespace hap = pellow::hap;
namespace cl = tandrel::cluster;

// Gives a value as text, so that writes can be compared as plain strings such as "8=50". A type
// without a case here gives "?", which then shows in the failed comparison.
std::string shown(const hap::Value& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return "?";
}

// A bridge over hand-made accessories, its write tasks queued until the test
// runs them, its endpoints on a registry of its own under endpoint 1.
struct BridgeRig {
  // Members are destroyed in reverse order: the bridge, whose destructor waits for its write
  // tasks, goes before the node, the recorded writes and lines, and the clock. Keep the clock
  // above reg and b, since the bridge and its clusters use it.
  platform::testing::TempDir dir{"matterbridge"};
  platform::testing::FakeClock clock;
  std::vector<std::function<void()>> queued;
  std::vector<std::string> lines;
  std::vector<std::string> writes;  // "<type>=<value>" as the handlers saw them
  tandrel::dm::Node reg;
  std::shared_ptr<Bridge> b;
  std::vector<std::shared_ptr<hap::Accessory>> accs;
  bool ownTasks = false;  // the bridge starts its write tasks itself

  // A service with fresh characteristics of the types given; each writable
  // one records its writes.
  hap::ServicePtr Svc(std::string type, std::uint64_t iid, std::vector<hap::CharPtr> chars) {
    auto s = std::make_shared<hap::Service>();
    s->Type = std::move(type);
    s->IID = iid;
    for (auto& c : chars) {
      // The handler goes on every characteristic and replaces the one it had, so a test that needs
      // its own sets it after Svc. It captures the rig, which must outlive the service, and a copy
      // of the type, since holding the characteristic itself would make it own itself.
      c->OnWrite = [this, t = c->Type](const hap::Value& v) -> platform::Result<void> {
        writes.push_back(t + "=" + shown(v));
        return {};
      };
    }
    s->Chars = std::move(chars);
    return s;
  }
  std::shared_ptr<hap::Accessory> Acc(std::uint64_t aid, std::vector<hap::ServicePtr> svcs) {
    auto a = std::make_shared<hap::Accessory>(aid);
    hap::Info info;
    info.Name = "Thing";
    info.Manufacturer = "M";
    info.Model = "Model X";
    info.Serial = "1";
    a->Services.push_back(hap::NewInfo(std::move(info)));
    for (auto& s : svcs) a->Services.push_back(std::move(s));
    accs.push_back(a);
    return a;
  }
  // Call it once all accessories are made: the sources are gathered here, and later ones would not
  // be bridged. It returns void because ASSERT_TRUE may only be used in such a function.
  void Build(const std::vector<std::string>& drivers = {"virtual"}) {
    std::vector<Source> src;
    for (auto& a : accs) src.push_back({"virtual", "Main", a});
    Options o;
    o.Clock = &clock;
    if (!ownTasks) o.Go = [this](std::function<void()> t) { queued.push_back(std::move(t)); };
    auto made = Bridge::New(dir.path(), Config{drivers}, src, [this](std::string_view l) { lines.emplace_back(l); },
                            std::move(o));
    ASSERT_TRUE(made) << made.error().Text();
    b = *made;
    tandrel::dm::Endpoint agg;
    agg.ID = 1;
    ASSERT_TRUE(reg.AddEndpoint(agg, {}));
    auto r = b->Add([this](const tandrel::dm::Endpoint& ep,
                           std::vector<std::shared_ptr<tandrel::dm::Cluster>> cs) { return reg.AddEndpoint(ep, cs); },
                    1, nullptr);
    ASSERT_TRUE(r) << r.error().Text();
  }
  device& Dev(std::size_t i = 0) { return *b->Devices().at(i); }
  // Runs queued write tasks, and those they queue, until none is left.
  std::size_t RunTasks() {
    std::size_t n = 0;
    while (!queued.empty()) {
      // The task is taken out before it runs, because it may queue another one and move the
      // vector's elements. The count returned is of tasks, not of writes: one task may do several.
      auto t = std::move(queued.front());
      queued.erase(queued.begin());
      t();
      ++n;
    }
    return n;
  }
};

hap::CharPtr Bright(std::int64_t v) {
  auto c = hap::Brightness();
  // Update stands for a report from the driver: it sets the value without passing OnWrite, so
  // nothing lands in writes.
  c->Update(v);
  return c;
}

TEST(MatterBridgeMapping, DeviceTypesAndIdentity) {
  BridgeRig r;
  auto thermo = hap::TargetHeatingCooling({0, 3});  // off and auto only: not bridged
  auto cold = hap::TargetTemperature(10, 38);
  // A minimum of -300 degrees is below absolute zero; the setpoint limit has to come out as
  // -27315, not -30000.
  cold->Min = -300;
  r.Acc(2, {
               r.Svc("49", 8, {hap::On()}),
               r.Svc("43", 9, {hap::On(), Bright(0)}),
               r.Svc("43", 10, {hap::On(), Bright(100), hap::ColorTemperature(0, 0)}),
               r.Svc("43", 11, {hap::On(), Bright(50), hap::Hue(), hap::Saturation(), hap::ColorTemperature(0, 0)}),
               r.Svc("43", 12, {hap::On(), hap::Hue(), hap::Saturation()}),
               r.Svc("80", 13, {hap::ContactState(), hap::Name("Front door with a rather long name é")}),
               r.Svc("45", 14, {hap::LockCurrentState(), hap::LockTargetState()}),
               r.Svc("45", 15, {hap::LockCurrentState()}),  // no target: not bridged
               r.Svc("4A", 16, {thermo, hap::CurrentTemperature(), hap::TargetTemperature(10, 38)}),
               r.Svc("4A", 17, {hap::TargetHeatingCooling(), hap::CurrentTemperature(), cold}),
               r.Svc("D0", 18, {hap::Active(), hap::InUse(), hap::SetDuration()}),
               r.Svc("FFF", 19, {hap::On()}),
           });
  auto hidden = r.Svc("49", 20, {hap::On()});
  hidden->Hidden = true;
  r.accs[0]->Services.push_back(hidden);
  r.Build();

  struct Want {
    std::uint64_t iid;
    std::uint32_t type;
    std::uint16_t ep;
  };
  // Services 15, 16, 19 and 20 are absent and use up no number: 14 has 1055 and 17 has 1056. The
  // number after 1000 is 1050, as 1001 to 1049 are not given out. Service 12 has colour but no
  // brightness, which makes it a plain on/off light.
  const Want want[] = {
      {8, kPlugInUnit, 1000},          {9, kDimmableLight, 1050},   {10, kColorTemperatureLight, 1051},
      {11, kExtendedColorLight, 1052}, {12, kOnOffLight, 1053},     {13, kContactSensor, 1054},
      {14, kDoorLock, 1055},           {17, kThermostat, 1056},     {18, kWaterValve, 1057},
  };
  ASSERT_EQ(r.b->Devices().size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const device& d = r.Dev(i);
    EXPECT_EQ(d.iid, want[i].iid);
    EXPECT_EQ(d.kind.ID, want[i].type) << d.key;
    EXPECT_EQ(d.ep, want[i].ep) << d.key;
    auto ep = r.reg.Endpoint(d.ep);
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->Parent, 1);
    ASSERT_EQ(ep->DeviceTypes.size(), 2U);
    EXPECT_EQ(ep->DeviceTypes[1].ID, kBridgedNode);
    EXPECT_NE(ep->Cluster(cl::BridgedDeviceBasicInformation::kID), nullptr);
  }
  // Brightness 0 and 100 give levels 1 and 254.
  EXPECT_EQ(r.Dev(1).level->Level(), 1);
  EXPECT_EQ(r.Dev(2).level->Level(), 254);
  // The identity: no vendor for "virtual", the model, the service's own name
  // cut at a whole character.
  const device& contact = r.Dev(5);
  EXPECT_EQ(contact.key, "Main/2/13");
  EXPECT_EQ(contact.info->VendorName, "");
  EXPECT_EQ(contact.info->ProductName, "Model X");
  EXPECT_EQ(contact.info->Label(), "Front door with a rather long na");
  EXPECT_EQ(r.Dev(0).info->Label(), "Thing");
  EXPECT_EQ(r.Dev(0).info->UniqueID, uniqueID("Main/2/8", 1000, false));
  // Setpoint limits in hundredths.
  EXPECT_EQ(r.Dev(7).th->Limits(true), (std::pair<std::int16_t, std::int16_t>{-27315, 3800}));
}

TEST(MatterBridgeMapping, Conversions) {
  // One percent is 2.54 levels, so 1 gives 3 and 50 gives 127. Percent 0 gives level 1, not 0, and
  // values outside 0 to 100 are held to the ends.
  const std::pair<std::int64_t, std::uint8_t> levels[] = {{0, 1}, {1, 3}, {50, 127}, {100, 254}, {-5, 1}, {300, 254}};
  for (auto [pct, lvl] : levels) EXPECT_EQ(levelOf(pct), lvl) << pct;
  // The way back rounds too: level 1 is 0.39 percent and gives 0.
  const std::pair<std::uint8_t, std::int64_t> pcts[] = {{254, 100}, {127, 50}, {1, 0}};
  for (auto [lvl, pct] : pcts) EXPECT_EQ(percentOf(lvl), pct) << int{lvl};
  EXPECT_EQ(hundredths(10), 1000);
  EXPECT_EQ(hundredths(38), 3800);
  EXPECT_EQ(hundredths(-300), -27315);
  EXPECT_EQ(hundredths(21.555), 2156);
  // 40 bytes whose 32nd and 33rd form one two-byte character: 31 bytes kept.
  std::string name = std::string(31, 'a') + "\xC3\xA9" + std::string(7, 'b');
  ASSERT_EQ(name.size(), 40U);
  EXPECT_EQ(cut32(name), std::string(31, 'a'));
  // A fraction is cut towards zero, text gives 0, and a double too large for the integer type is
  // held to its maximum, since converting it directly is undefined in C++.
  EXPECT_EQ(whole(hap::Value{-2.9}), -2);
  EXPECT_EQ(whole(hap::Value{std::string("3")}), 0);
  EXPECT_EQ(whole(hap::Value{1e300}), std::numeric_limits<std::int64_t>::max());
}

TEST(MatterBridgeMapping, DuplicateKeysAndRestart) {
  BridgeRig r;
  auto a = r.Acc(2, {r.Svc("49", 8, {hap::On()})});
  // The key is made of source name, accessory and service, without the driver, so two drivers with
  // equal source names and numbers collide.
  std::vector<Source> twice{{"virtual", "Main", a}, {"hue", "Main", a}};
  auto dup = Bridge::New(r.dir.path(), Config{{"virtual", "hue"}}, twice, nullptr);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "matter: two devices are both Main/2/8: give each bridge its own name");
  // Drivers matter.json does not list are left out.
  auto none = Bridge::New(r.dir.path(), Config{{"hue"}}, {{"virtual", "Main", a}}, nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)->Devices().empty());

  // A light that gains colour loses its endpoint and gets a new one.
  auto first = Bridge::New(r.dir.path(), Config{{"virtual"}},
                           {{"virtual", "Main", r.Acc(3, {r.Svc("43", 9, {hap::On(), Bright(5)})})}}, nullptr);
  ASSERT_TRUE(first);
  // Getting 1000 also shows that the refused New above saved nothing: with Main/2/8 stored, this
  // device would have got 1050.
  EXPECT_EQ((*first)->Devices().at(0)->ep, 1000);
  std::vector<std::string> lines;
  auto again = Bridge::New(
      r.dir.path(), Config{{"virtual"}},
      {{"virtual", "Main", r.Acc(3, {r.Svc("43", 9, {hap::On(), Bright(5), hap::Hue(), hap::Saturation()})})}},
      [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Devices().at(0)->ep, 1050);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "matter: Main/3/9 is now device type 0x010d, was 0x0101: endpoint 1000 retired"});
  EXPECT_EQ((*again)->Devices().at(0)->info->UniqueID, uniqueID("Main/3/9", 1050, true));
}

TEST(MatterBridgeSync, UnreachableSwitchTurnsBack) {
  BridgeRig r;
  auto on = hap::On();
  on->Update(true);
  r.Acc(2, {r.Svc("49", 8, {on})});
  r.Build();
  device& d = r.Dev();
  ASSERT_TRUE(d.onoff->On());
  r.accs[0]->SetReachable(false);
  d.onoff->Set(false);
  EXPECT_EQ(r.RunTasks(), 1U);
  // The refusal comes before the handler, so the driver is not asked at all.
  EXPECT_TRUE(r.writes.empty());
  EXPECT_EQ(r.lines, std::vector<std::string>{"matter endpoint 1000: turning off: hap: status -70402"});
  EXPECT_TRUE(d.onoff->On());
  EXPECT_FALSE(r.b->Writing(d));
  // Sync shows the accessory as unreachable.
  r.b->Sync();
  auto reach = tandrel::cluster::testing::Read(*d.info, 0x0011);
  EXPECT_EQ(reach, "08");

  // Read-only: -70404.
  r.accs[0]->SetReachable(true);
  // Without "pw" among its permissions the characteristic takes no writes. The revert above left
  // the cluster on, so Set(false) is a change again.
  on->Perms = {"pr", "ev"};
  d.onoff->Set(false);
  r.RunTasks();
  EXPECT_EQ(r.lines.back(), "matter endpoint 1000: turning off: hap: status -70404");
  EXPECT_TRUE(d.onoff->On());
}

TEST(MatterBridgeSync, LightOnLevelAndColour) {
  BridgeRig r;
  auto on = hap::On();
  auto bright = Bright(40);
  auto hue = hap::Hue();
  auto sat = hap::Saturation();
  r.Acc(2, {r.Svc("43", 8, {on, bright, hue, sat})});
  r.Build();
  device& d = r.Dev();

  // On and a level in one go: one task writes On, then Brightness.
  d.onoff->Set(true);
  d.level->Set(127);
  d.level->OnChange(127);
  EXPECT_EQ(r.queued.size(), 1U);
  EXPECT_TRUE(r.b->Writing(d));
  // While the task is pending, HomeKit's brightness is not copied.
  bright->Update(std::int64_t{70});
  r.b->Sync();
  // Copying 70 percent would have given level 178 and lost the pending request for 50.
  EXPECT_EQ(d.level->Level(), 127);
  bright->Update(std::int64_t{40});
  EXPECT_EQ(r.RunTasks(), 1U);
  EXPECT_EQ(r.writes, (std::vector<std::string>{"25=true", "8=50"}));
  EXPECT_EQ(shown(bright->Value()), "50");
  EXPECT_FALSE(r.b->Writing(d));
  // Sync sees 50 and leaves level 127.
  r.b->Sync();
  EXPECT_EQ(d.level->Level(), 127);
  // A HomeKit-side change is copied after the task ended.
  bright->Update(std::int64_t{100});
  r.b->Sync();
  EXPECT_EQ(d.level->Level(), 254);
  // A value copied to the cluster must not come back as a write, or the two sides would keep
  // answering each other.
  EXPECT_TRUE(r.queued.empty());

  // A Matter hue within half a degree of HomeKit's, across the wrap: nothing.
  r.writes.clear();
  hue->Update(359.8);
  sat->Update(100.0);
  r.b->Sync();
  // Hue 0 and 359.8 are 0.2 degrees apart round the circle; a plain subtraction would see 359.8
  // and write.
  d.color->Set(cl::HueSatColor(0, 100));
  d.color->OnChange(d.color->Color());
  EXPECT_TRUE(r.queued.empty());
  d.color->Set(cl::HueSatColor(120, 100));
  d.color->OnChange(d.color->Color());
  r.RunTasks();
  EXPECT_EQ(r.writes, std::vector<std::string>{"13=120"});

  // A failed brightness write puts the level back.
  bright->OnWrite = [](const hap::Value&) -> platform::Result<void> { return platform::Fail("bulb gone"); };
  // Level 10 is 3.94 percent, hence the 4% in the log line. As the write fails, the characteristic
  // keeps 100 and the level returns to 254.
  d.level->Set(10);
  d.level->OnChange(10);
  r.RunTasks();
  EXPECT_EQ(r.lines.back(), "matter endpoint 1000: dimming to 4%: bulb gone");
  EXPECT_EQ(d.level->Level(), 254);
}

// A Matter change whose write task can't be started is never left marked as
// being written (which would keep every later change from being written).
TEST(MatterBridgeSync, AWriteWithNoTaskIsDroppedAndSaysSo) {
  struct Case {
    const char* name;
    std::string service;
    std::function<std::vector<hap::CharPtr>()> chars;
    std::function<void(device&)> ask;
    const char* line;
  };
  const Case cases[] = {
      {"switch",
       "49",
       [] {
         auto on = hap::On();
         on->Update(true);
         return std::vector<hap::CharPtr>{on};
       },
       [](device& d) { d.onoff->Set(false); },
       "matter endpoint 1000: turning off: no task could be started for the write"},
      {"lock",
       "45",
       [] { return std::vector<hap::CharPtr>{hap::LockCurrentState(), hap::LockTargetState()}; },
       [](device& d) { d.lock->OnLock({}); },
       "matter endpoint 1000: locking: no task could be started for the write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRig r;
    // The rig's own queue takes whatever it is given, so a failed start can only be shown with the
    // bridge's own tasks.
    r.ownTasks = true;
    r.Acc(2, {r.Svc(c.service, 8, c.chars())});
    r.Build();
    device& d = r.Dev();
    // Makes the start of a "matter write" task fail once; it is set back to 0 right after the
    // request, so that later cases and tests start their tasks normally.
    platform::testing::FailTaskStarts(1, "matter write");
    c.ask(d);
    platform::testing::FailTaskStarts(0);
    EXPECT_FALSE(r.b->Writing(d));
    EXPECT_EQ(r.lines, std::vector<std::string>{c.line});
    EXPECT_TRUE(r.writes.empty());
    if (d.onoff) EXPECT_TRUE(d.onoff->On()) << "Matter shows HomeKit's state again";
  }
}

TEST(MatterBridgeSync, LockRequestsAndJam) {
  BridgeRig r;
  auto current = hap::LockCurrentState();
  auto target = hap::LockTargetState();
  r.Acc(2, {r.Svc("45", 8, {current, target})});
  r.Build();
  device& d = r.Dev();

  // Several requests before the task runs: only the last is written; one
  // arriving during the write is written after it by the same task.
  d.lock->OnLock({});
  d.lock->OnUnlock({});
  d.lock->OnLock({});
  ASSERT_EQ(r.queued.size(), 1U);
  bool once = false;
  target->OnWrite = [&](const hap::Value& v) -> platform::Result<void> {
    r.writes.push_back("1E=" + shown(v));
    // The handler asks for an unlock while its own write is running. That works only because the
    // bridge does not hold its lock during a handler: a std::mutex taken twice by one task may
    // hang. The flag keeps the second write from asking again without end.
    if (!once) {
      once = true;
      d.lock->OnUnlock({});
    }
    return {};
  };
  EXPECT_EQ(r.RunTasks(), 1U);
  EXPECT_EQ(r.writes, (std::vector<std::string>{"1E=1", "1E=0"}));
  EXPECT_EQ(shown(target->Value()), "0");

  // Jammed: not fully locked and one alarm, none while it stays jammed.
  auto alarms = [&] {
    int n = 0;
    for (const auto& ev : r.reg.Events(0).first) n += ev.Cluster == cl::DoorLock::kID && ev.ID == 0;
    return n;
  };
  // State 2 is the jam. Both passes see it, but only the change to it may raise the alarm.
  current->Update(std::int64_t{2});
  r.b->Sync();
  r.b->Sync();
  EXPECT_EQ(d.lock->State(), cl::kNotFullyLocked);
  EXPECT_EQ(alarms(), 1);
  current->Update(std::int64_t{1});
  r.b->Sync();
  EXPECT_EQ(d.lock->State(), cl::kLocked);
}

TEST(MatterBridgeSync, Thermostat) {
  BridgeRig r;
  auto mode = hap::TargetHeatingCooling();
  auto setp = hap::TargetTemperature(10, 38);
  setp->Update(21.58);
  r.Acc(2, {r.Svc("4A", 8, {mode, hap::CurrentTemperature(), setp})});
  r.Build();
  device& d = r.Dev();

  d.th->OnSetpoint(true, 2155);  // 21.6 °C, as HomeKit's 21.58
  EXPECT_TRUE(r.queued.empty());
  d.th->OnSetpoint(true, 2230);
  r.RunTasks();
  EXPECT_EQ(r.writes, std::vector<std::string>{"35=22.3"});

  // A mode HomeKit has no word for writes nothing; Sync puts HomeKit's back.
  r.writes.clear();
  mode->Update(std::int64_t{1});
  r.b->Sync();
  EXPECT_EQ(d.th->Mode(), 4);
  // SetMode changes what the cluster shows and OnMode tells the bridge. As no write is started,
  // the device is not held as being written, and the next Sync is free to put 4 back.
  d.th->SetMode(7);
  d.th->OnMode(7);
  EXPECT_TRUE(r.queued.empty());
  r.b->Sync();
  EXPECT_EQ(d.th->Mode(), 4);
  // The two sides number their modes differently: HomeKit's 1 is Matter's 4, and Matter's 3 is
  // HomeKit's 2.
  d.th->OnMode(3);
  r.RunTasks();
  EXPECT_EQ(r.writes, std::vector<std::string>{"33=2"});
}

TEST(MatterBridgeSync, ValveFollowsInUse) {
  BridgeRig r;
  auto active = hap::Active();
  auto inUse = hap::InUse();
  r.Acc(2, {r.Svc("D0", 8, {active, inUse, hap::SetDuration()})});
  r.Build();
  device& d = r.Dev();
  using tandrel::cluster::testing::Invoke;
  auto state = [&] { return d.valve->State(); };

  // Command 0x00 opens and 0x01 closes. Opening writes only Active; the cluster stays in
  // transition while Active is 1 and InUse is 0, and shows open once InUse is 1.
  ASSERT_EQ(Invoke(*d.valve, 0x00, "15 18"), "SUCCESS");
  r.RunTasks();
  EXPECT_EQ(r.writes, std::vector<std::string>{"B0=1"});
  r.b->Sync();
  EXPECT_EQ(state().first, cl::kValveTransitioning);
  inUse->Update(std::int64_t{1});
  r.b->Sync();
  EXPECT_EQ(state().first, cl::kValveOpen);
  EXPECT_FALSE(state().second);

  // Closed and opened again, then HomeKit drops Active before water flows.
  ASSERT_EQ(Invoke(*d.valve, 0x01, "15 18"), "SUCCESS");
  r.RunTasks();
  inUse->Update(std::int64_t{0});
  r.b->Sync();
  EXPECT_EQ(state().first, cl::kValveClosed);
  ASSERT_EQ(Invoke(*d.valve, 0x00, "15 18"), "SUCCESS");
  r.RunTasks();
  r.b->Sync();
  EXPECT_EQ(state().first, cl::kValveTransitioning);
  // With Active back at 0 and InUse never raised, the opening has been given up; the cluster must
  // not wait for water any longer.
  active->Update(std::int64_t{0});
  r.b->Sync();
  EXPECT_EQ(state().first, cl::kValveClosed);
}

TEST(MatterBridgeSync, RunPassesEveryHalfSecond) {
  BridgeRig r;
  auto on = hap::On();
  r.Acc(2, {r.Svc("49", 8, {on})});
  r.Build();
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  // Run blocks until its context ends, so it gets a task of its own. The task uses r and ctx by
  // reference, which is why the test cancels and waits before they go.
  tasks.Go("run", [&] { r.b->Run(ctx); });
  on->Update(true);
  // Waits until Run has set its timer; time advanced before that would not count towards the first
  // pass.
  ASSERT_TRUE(r.clock.WaitForTimers(1));
  r.clock.Advance(std::chrono::milliseconds(499));
  EXPECT_FALSE(r.Dev().onoff->On());
  r.clock.Advance(std::chrono::milliseconds(1));
  // Run sets its next timer after the pass, so a waiting timer means the copy is done and the
  // cluster can be read.
  ASSERT_TRUE(r.clock.WaitForTimers(1));
  EXPECT_TRUE(r.Dev().onoff->On());
  cancel();
  tasks.Wait();
}

}  // namespace
}  // namespace brivanta::matterbridge
