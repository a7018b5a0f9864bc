// A Ring account's accessories: their services and instance numbers, the
// values drawn from the hub's records, and Home's writes to the hub with
// their holds, against the fake location hub.
#include "internal/drivers/ring/hap_account.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/drivers/ring/testing/account_env.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::ring {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::AccountEnv;
using testing::MakeItem;
using testing::StatusOf;
namespace hap = pellow::hap;

std::vector<std::string> typesOf(const hap::Accessory& a) {
  std::vector<std::string> out;
  for (const auto& s : a.Services) out.push_back(s->Type);
  return out;
}

std::vector<std::uint64_t> iidsOf(const hap::Service& s) {
  std::vector<std::uint64_t> out{s.IID};
  for (const auto& c : s.Chars) out.push_back(c->IID);
  return out;
}

std::string nameOf(const hap::Service& s) { return std::get<std::string>(s.Char("23")->Value()); }

// A hub's device list as a location socket frame.
std::string listFrame(const ordered_json& docs) {
  return ordered_json{{"channel", "message"},
                      {"msg",
                       {{"msg", "DeviceInfoDocGetList"},
                        {"datatype", "DeviceInfoDocType"},
                        {"src", "hub-a"},
                        {"body", docs}}}}
      .dump();
}

TEST(RingAccessories, ServicesAndNumberingByKind) {
  AccountEnv env;
  Item beam = MakeItem("beam", "z-beam", "Path");
  beam.Motion = true;
  const std::vector<Item> items = {
      MakeItem("contact", "z-door", "Door"),
      MakeItem("smoke-co", "z-alarm", "Hall"),
      MakeItem("flood", "z-flood", "Basement", "L1", "sensor.flood-freeze"),
      MakeItem("chime", "5", "Hall"),
      MakeItem("intercom", "301", "Gate"),
      beam,
      MakeItem("thermostat", "z-th", "Heat"),
      MakeItem("mode", "L1", "Home Mode"),
      MakeItem("light", "101", "Front Light"),
      MakeItem("camera", "101", "Front"),
      MakeItem("toaster", "z-t", "Made up by hand"),
      MakeItem("switch", "z-sw", "Lamp"),
  };
  auto a = env.Make(items);
  ASSERT_TRUE(a);
  // The camera has a server of its own; the unknown kind is left out and
  // logged; the others keep their order.
  ASSERT_EQ(a->Accessories.size(), 10u);
  EXPECT_TRUE(env.log.Has("ring Made up by hand: kind \"toaster\" is not shown in Home"));
  EXPECT_EQ(a->locs.size(), 1u);  // the hub items' one location

  struct Case {
    std::size_t index;
    std::vector<std::string> types;
  };
  const Case cases[] = {
      {0, {"3E", "80", "96"}},              // contact: info, sensor, battery
      {1, {"3E", "87", "7F", "96"}},        // smoke and carbon monoxide
      {2, {"3E", "83", "96", "86"}},        // leak with its freeze sensor last
      {3, {"3E", "49", "49", "49"}},        // chime: snooze, ding, motion
      {4, {"3E", "45", "121", "96"}},       // intercom: lock, doorbell, battery
      {5, {"3E", "43", "85"}},              // light with its motion sensor
      {6, {"3E", "4A"}},                    // thermostat
      {7, {"3E", "7E"}},                    // location mode
      {8, {"3E", "43"}},                    // camera light
      {9, {"3E", "49"}},                    // hub switch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(typesOf(*a->Accessories[c.index]), c.types);
  }

  // The contact sensor: info 1 and 2 to 7; first-time blocks 1 and 2.
  const auto& door = *a->Accessories[0];
  EXPECT_EQ(door.AID, env.ids.aidOf("ring:contact:z-door"));
  EXPECT_EQ(iidsOf(*door.Services[0]), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(iidsOf(*door.Services[1]), (std::vector<std::uint64_t>{16, 17, 18, 19}));
  EXPECT_EQ(iidsOf(*door.Services[2]), (std::vector<std::uint64_t>{32, 33, 34, 35}));
  EXPECT_EQ(std::get<std::int64_t>(door.Services[2]->Char("8F")->Value()), 2);  // not chargeable
  EXPECT_EQ(std::get<std::string>(door.Services[0]->Char("20")->Value()), "Ring");
  EXPECT_EQ(std::get<std::string>(door.Services[0]->Char("21")->Value()), "contact");

  EXPECT_EQ(nameOf(*a->Accessories[1]->Services[2]), "Hall CO");
  EXPECT_EQ(nameOf(*a->Accessories[2]->Services[3]), "Basement Freeze");
  EXPECT_EQ(a->Accessories[2]->Services[3]->IID, 48u);  // block 3, after leak and battery

  const auto& chime = *a->Accessories[3];
  EXPECT_EQ(nameOf(*chime.Services[1]), "Hall Snooze");
  EXPECT_TRUE(chime.Services[1]->Primary);
  EXPECT_EQ(nameOf(*chime.Services[2]), "Hall Play Ding");
  EXPECT_FALSE(chime.Services[2]->Primary);
  EXPECT_EQ(nameOf(*chime.Services[3]), "Hall Play Motion");
  EXPECT_EQ(iidsOf(*chime.Services[3]), (std::vector<std::uint64_t>{48, 49, 50}));

  // The intercom starts locked; its doorbell takes single presses only and
  // holds no value.
  const auto& gate = *a->Accessories[4];
  EXPECT_EQ(std::get<std::int64_t>(gate.Services[1]->Char("1D")->Value()), 1);
  EXPECT_EQ(std::get<std::int64_t>(gate.Services[1]->Char("1E")->Value()), 1);
  EXPECT_EQ(gate.Services[2]->Char("73")->ValidValues, (std::vector<std::int64_t>{0}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(gate.Services[2]->Char("73")->Value()));

  EXPECT_EQ(nameOf(*a->Accessories[5]->Services[2]), "Path Motion");

  std::vector<std::string> thermo;
  for (const auto& ch : a->Accessories[6]->Services[1]->Chars) thermo.push_back(ch->Type);
  EXPECT_EQ(thermo, (std::vector<std::string>{"23", "F", "33", "11", "35", "36", "77"}));
  EXPECT_EQ(a->Accessories[6]->Services[1]->Char("33")->ValidValues, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(std::get<std::int64_t>(a->Accessories[6]->Services[1]->Char("36")->Value()), 1);

  const auto& mode = *a->Accessories[7]->Services[1];
  EXPECT_EQ(std::get<std::int64_t>(mode.Char("66")->Value()), 3);
  EXPECT_EQ(mode.Char("67")->ValidValues, (std::vector<std::int64_t>{0, 1, 3}));
}

TEST(RingAccessories, PureRules) {
  struct HC {
    const char* mode;
    std::optional<double> temp, sp;
    std::int64_t want;
  };
  const HC hc[] = {
      {"heat", 20.5, 21, 1}, {"heat", 21, 21, 0},  {"cool", 22, 21, 2},       {"aux", 20, 21, 1},
      {"cool", 20, 21, 0},   {"off", 15, 21, 0},   {"heat", std::nullopt, 21, 0}, {"heat", 0, 21, 0},
      {"heat", 20, std::nullopt, 0},
  };
  for (const HC& c : hc) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(HeatingCooling(c.mode, c.temp, c.sp), c.want);
  }
  LocDevice d;
  d.SetPointMin = 4;
  EXPECT_EQ(ThermostatLimits(&d).lo, 10);
  EXPECT_EQ(ThermostatLimits(&d).hi, 38);
  d.SetPointMin = 12;
  d.SetPointMax = 30;
  EXPECT_EQ(ThermostatLimits(&d).lo, 12);
  EXPECT_EQ(ThermostatLimits(&d).hi, 30);
  d.SetPointMax = 40;
  EXPECT_EQ(ThermostatLimits(&d).hi, 38);
  EXPECT_EQ(ThermostatLimits(nullptr).lo, 10);
  // A lowest set point above the highest, or above 38, never makes the lower
  // limit pass the upper one: the range is then the upper limit alone.
  struct Limits {
    std::optional<double> min, max;
    double lo, hi;
  };
  const Limits crossed[] = {{40, std::nullopt, 38, 38}, {25, 20, 20, 20}, {40, 30, 30, 30}, {20, 20, 20, 20}};
  for (const Limits& c : crossed) {
    SCOPED_TRACE(::testing::PrintToString(c.min) + " " + ::testing::PrintToString(c.max));
    LocDevice x;
    x.SetPointMin = c.min;
    x.SetPointMax = c.max;
    EXPECT_EQ(ThermostatLimits(&x).lo, c.lo);
    EXPECT_EQ(ThermostatLimits(&x).hi, c.hi);
  }
  EXPECT_EQ(ModeState("away"), 1);
  EXPECT_EQ(ModeState("home"), 0);
  EXPECT_EQ(ModeState("disarmed"), 3);
  EXPECT_EQ(ModeState("odd"), 3);
}

// What the hub's records show, with the socket closed (so every fault
// characteristic says so).
TEST(RingAccessories, HubRecordsShown) {
  AccountEnv env;
  Item beam = MakeItem("beam-dimmer", "z-beam", "Path");
  beam.Motion = true;
  auto a = env.Make({MakeItem("security-panel", "z-panel", "Alarm"), MakeItem("lock", "z-lock", "Front Lock"),
                     MakeItem("dimmer", "z-dim", "Lamp"), MakeItem("contact", "z-door", "Door"),
                     MakeItem("temperature", "z-temp", "Room"), MakeItem("smoke-co", "z-sco", "Hall"),
                     MakeItem("flood", "z-flood", "Basement", "L1", "sensor.flood-freeze"),
                     MakeItem("thermostat", "z-th", "Heat"), MakeItem("valve", "z-valve", "Water"),
                     MakeItem("freeze", "z-frz", "Attic"), beam, MakeItem("motion", "z-mot", "Hall Motion")});
  ASSERT_TRUE(a);
  Location& loc = *a->locs.at("L1");
  auto feed = [&](ordered_json docs) {
    auto r = loc.Handle(listFrame(docs));
    ASSERT_TRUE(r) << r.error().Text();
    a->Update();
  };
  auto val = [&](const std::string& key, std::string_view type) { return a->svc.at(key)->Char(type)->Value(); };
  auto num = [&](const std::string& key, std::string_view type) { return std::get<std::int64_t>(val(key, type)); };

  feed(ordered_json::array(
      {testing::hubDoc({{"zid", "z-panel"}, {"deviceType", "security-panel"}},
              {{"mode", "some"}, {"alarmInfo", {{"state", "burglar-alarm"}}}}),
       testing::hubDoc({{"zid", "z-lock"}, {"deviceType", "lock"}}, {{"locked", "jammed"}}),
       testing::hubDoc({{"zid", "z-dim"}, {"deviceType", "switch.multilevel"}}, {{"on", true}, {"level", 0.994}}),
       testing::hubDoc({{"zid", "z-door"}, {"deviceType", "sensor.contact"}, {"batteryLevel", 99.9}, {"batteryStatus", "low"}},
              {{"faulted", true}}),
       testing::hubDoc({{"zid", "z-temp"}, {"deviceType", "sensor.temperature"}}),
       testing::hubDoc({{"zid", "z-sco"}, {"deviceType", "listener.smoke-co"}},
              {{"co", {{"alarmStatus", "active"}}}, {"smoke", {{"alarmStatus", "inactive"}}}}),
       testing::hubDoc({{"zid", "z-flood"}, {"deviceType", "sensor.flood-freeze"}, {"tamperStatus", "tamper"}},
              {{"flood", {{"faulted", false}}}, {"freeze", {{"faulted", true}}}}),
       testing::hubDoc({{"zid", "z-th"}, {"deviceType", "temperature-control.thermostat"}},
              {{"mode", "aux"}, {"setPoint", 32}, {"setPointMax", 30}}),
       testing::hubDoc({{"zid", "z-th-t"}, {"deviceType", "sensor.temperature"}, {"parentZid", "z-th"}}, {{"celsius", 21.25}}),
       testing::hubDoc({{"zid", "z-valve"}, {"deviceType", "valve.water"}}, {{"valveState", "closed"}}),
       testing::hubDoc({{"zid", "z-frz"}, {"deviceType", "sensor.freeze"}}, {{"faulted", true}}),
       testing::hubDoc({{"zid", "z-beam"}, {"deviceType", "switch.multilevel.beams"}},
              {{"on", true}, {"level", 0.42}, {"motionStatus", "faulted"}}),
       testing::hubDoc({{"zid", "z-mot"}, {"deviceType", "sensor.motion"}}, {{"motionStatus", "faulted"}})}));

  EXPECT_EQ(num("ring:security-panel:z-panel", "66"), 4);  // triggered
  EXPECT_EQ(num("ring:security-panel:z-panel", "67"), 0);  // stay
  EXPECT_EQ(num("ring:security-panel:z-panel", "77"), 1);  // the socket is closed
  EXPECT_EQ(num("ring:lock:z-lock", "1D"), 2);              // jammed
  EXPECT_EQ(num("ring:lock:z-lock", "1E"), 0);              // left as it was
  EXPECT_EQ(val("ring:dimmer:z-dim", "25"), hap::Value(true));
  EXPECT_EQ(num("ring:dimmer:z-dim", "8"), 99);
  EXPECT_EQ(num("ring:contact:z-door", "6A"), 1);
  const auto& doorBat = *a->bat.at("ring:contact:z-door");
  EXPECT_EQ(std::get<std::int64_t>(doorBat.Char("68")->Value()), 99);
  EXPECT_EQ(std::get<std::int64_t>(doorBat.Char("79")->Value()), 1);
  EXPECT_EQ(val("ring:temperature:z-temp", "11"), hap::Value(0.0));  // no celsius: unchanged
  EXPECT_EQ(num("ring:smoke-co:z-sco", "76"), 0);
  EXPECT_EQ(std::get<std::int64_t>(a->co.at("ring:smoke-co:z-sco")->Char("69")->Value()), 1);
  EXPECT_EQ(num("ring:flood:z-flood", "70"), 0);
  const auto& frz = *a->extra.at("ring:flood:z-flood/freeze");
  EXPECT_EQ(std::get<std::int64_t>(frz.Char("71")->Value()), 1);
  EXPECT_EQ(std::get<std::int64_t>(frz.Char("77")->Value()), 1);
  EXPECT_EQ(val("ring:thermostat:z-th", "11"), hap::Value(21.3));
  EXPECT_EQ(num("ring:thermostat:z-th", "33"), 1);                 // aux shows heat
  EXPECT_EQ(val("ring:thermostat:z-th", "35"), hap::Value(30.0));  // within its limit
  EXPECT_EQ(num("ring:thermostat:z-th", "F"), 1);                  // 21.3 below 30, heating
  EXPECT_EQ(num("ring:valve:z-valve", "B0"), 0);
  EXPECT_EQ(num("ring:valve:z-valve", "D2"), 0);
  EXPECT_EQ(num("ring:freeze:z-frz", "71"), 1);
  EXPECT_EQ(num("ring:beam-dimmer:z-beam", "8"), 42);
  EXPECT_EQ(a->extra.at("ring:beam-dimmer:z-beam/motion")->Char("22")->Value(), hap::Value(true));
  EXPECT_EQ(val("ring:motion:z-mot", "22"), hap::Value(true));

  // Later records: a disarmed panel, a lock now locked, a dimmer nearly
  // full, a reading of 21.24 °C.
  feed(ordered_json::array(
      {testing::hubDoc({{"zid", "z-panel"}, {"deviceType", "security-panel"}}, {{"mode", "none"}}),
       testing::hubDoc({{"zid", "z-lock"}, {"deviceType", "lock"}}, {{"locked", "locked"}}),
       testing::hubDoc({{"zid", "z-dim"}, {"deviceType", "switch.multilevel"}}, {{"on", true}, {"level", 0.996}}),
       testing::hubDoc({{"zid", "z-th"}, {"deviceType", "temperature-control.thermostat"}}, {{"mode", "cool"}, {"setPoint", 21}}),
       testing::hubDoc({{"zid", "z-th-t"}, {"deviceType", "sensor.temperature"}, {"parentZid", "z-th"}}, {{"celsius", 21.24}})}));
  EXPECT_EQ(num("ring:security-panel:z-panel", "66"), 3);
  EXPECT_EQ(num("ring:security-panel:z-panel", "67"), 3);
  EXPECT_EQ(num("ring:lock:z-lock", "1D"), 1);
  EXPECT_EQ(num("ring:lock:z-lock", "1E"), 1);
  EXPECT_EQ(num("ring:dimmer:z-dim", "8"), 100);
  EXPECT_EQ(val("ring:thermostat:z-th", "11"), hap::Value(21.2));
  EXPECT_EQ(num("ring:thermostat:z-th", "33"), 2);
  EXPECT_EQ(num("ring:thermostat:z-th", "F"), 2);  // 21.2 above 21, cooling
}

// Home's writes to hub devices, through the fake hub's socket.
class RingHubWrites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { (void)testing::hubFiles(); }
  void SetUp() override {
    if (!testing::hubFiles().skip.empty()) GTEST_SKIP() << testing::hubFiles().skip;
    ASSERT_TRUE(env_.StartHub(
        {{"hub-a",
          ordered_json::array(
              {testing::hubDoc({{"zid", "z-sw"}, {"deviceType", "switch"}}, {{"on", false}}),
               testing::hubDoc({{"zid", "z-dim"}, {"deviceType", "switch.multilevel"}}, {{"on", false}, {"level", 0.1}}),
               testing::hubDoc({{"zid", "z-lock"}, {"deviceType", "lock"}}, {{"locked", "locked"}}),
               testing::hubDoc({{"zid", "z-panel"}, {"deviceType", "security-panel"}}, {{"mode", "none"}}),
               testing::hubDoc({{"zid", "z-th"}, {"deviceType", "temperature-control.thermostat"}},
                      {{"mode", "heat"}, {"setPoint", 20}, {"setPointMin", 4}, {"setPointMax", 30}}),
               testing::hubDoc({{"zid", "z-valve"}, {"deviceType", "valve.water"}}, {{"valveState", "closed"}}),
               testing::hubDoc({{"zid", "z-beam"}, {"deviceType", "switch.beams"}}, {{"on", true}})})}}));
    acc_ = env_.Make({MakeItem("switch", "z-sw", "Lamp"), MakeItem("dimmer", "z-dim", "Dimmer"),
                      MakeItem("lock", "z-lock", "Front Lock"), MakeItem("security-panel", "z-panel", "Alarm"),
                      MakeItem("thermostat", "z-th", "Heat"), MakeItem("valve", "z-valve", "Water"),
                      MakeItem("beam", "z-beam", "Path")});
    ASSERT_TRUE(acc_);
  }
  void TearDown() override {
    if (cancel_) cancel_();
    run_.Wait();
  }

  // Runs the account (its socket alone: no cloud items) until the hub's
  // records are shown: the light, the last item, shows on.
  void Run() {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    cancel_ = cancel;
    ASSERT_TRUE(run_.Go("account", [a = acc_, ctx] { a->Run(ctx); }));
    ASSERT_TRUE(env_.hub->Event("message"));  // the list request, before any write's frame
    ASSERT_TRUE(testing::Eventually([&] { return ch("ring:beam:z-beam", "25").Value() == hap::Value(true); }));
  }
  hap::Characteristic& ch(const std::string& key, std::string_view type) { return *acc_->svc.at(key)->Char(type); }
  // The hub's next DeviceInfoSet or DeviceInfoSet-like frame from index from.
  json frame(std::size_t from) {
    auto f = env_.hub->Event("message", from);
    return f ? (*f)["data"]["msg"] : json();
  }
  // Sends the hub's update of one device to the client and waits for it.
  void update(const ordered_json& doc) {
    env_.hub->Do({{"update", {{"src", "hub-a"}, {"body", ordered_json::array({doc})}}}});
  }

  AccountEnv env_;
  std::shared_ptr<Account> acc_;
  platform::CancelFunc cancel_;
  platform::TaskGroup run_;
};

TEST_F(RingHubWrites, CommandsReachTheHub) {
  Run();
  auto cmd = [](const char* type, json data) {
    return json{{"command", {{"v1", json::array({{{"commandType", type}, {"data", std::move(data)}}})}}}};
  };
  auto set = [](json fields) { return json{{"device", {{"v1", std::move(fields)}}}}; };
  struct Case {
    const char* name;
    std::string key, type;
    hap::Value v;
    json want;  // the frame's body[0] without its zid
  };
  const Case cases[] = {
      {"switch on", "ring:switch:z-sw", "25", true, set({{"on", true}})},
      {"brightness 40", "ring:dimmer:z-dim", "8", std::int64_t{40}, set({{"level", 0.4}})},
      {"thermostat cool", "ring:thermostat:z-th", "33", std::int64_t{2}, set({{"mode", "cool"}})},
      {"set point 25", "ring:thermostat:z-th", "35", 25.0, set({{"setPoint", 25.0}})},
      {"unlock", "ring:lock:z-lock", "1E", std::int64_t{0}, cmd("lock.unlock", json::object())},
      {"lock", "ring:lock:z-lock", "1E", std::int64_t{1}, cmd("lock.lock", json::object())},
      {"valve open", "ring:valve:z-valve", "B0", std::int64_t{1}, cmd("valve.open", json::object())},
      {"light off means default", "ring:beam:z-beam", "25", false, cmd("light-mode.set", {{"lightMode", "default"}})},
      {"panel stay", "ring:security-panel:z-panel", "67", std::int64_t{0},
       cmd("security-panel.switch-mode", {{"mode", "some"}, {"bypass", json::array()}})},
      {"panel away", "ring:security-panel:z-panel", "67", std::int64_t{1},
       cmd("security-panel.switch-mode", {{"mode", "all"}, {"bypass", json::array()}})},
      {"panel off", "ring:security-panel:z-panel", "67", std::int64_t{3},
       cmd("security-panel.switch-mode", {{"mode", "none"}, {"bypass", json::array()}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = env_.hub->Seen();
    ASSERT_EQ(StatusOf(env_.Write(ch(c.key, c.type), c.v)), 0);
    json msg = frame(from);
    ASSERT_EQ(msg.value("msg", ""), "DeviceInfoSet") << msg.dump();
    EXPECT_EQ(msg["dst"], "hub-a");
    json body = msg["body"][0];
    body.erase("zid");
    EXPECT_EQ(body, c.want);
  }
  // Night mode and a fourth heating mode have no Ring form: refused as wrong
  // values, silently, before any hub call.
  const std::size_t before = env_.hub->Seen();
  EXPECT_EQ(StatusOf(env_.Write(ch("ring:security-panel:z-panel", "67"), std::int64_t{2})), hap::kInvalidValue);
  EXPECT_EQ(StatusOf(env_.Write(ch("ring:thermostat:z-th", "33"), std::int64_t{3})), hap::kInvalidValue);
  EXPECT_EQ(env_.log.All(), "");
  // A set point beyond this thermostat's limits (10 to 30 here) fails the
  // hub call: logged with the item's name and refused as not carried out.
  EXPECT_EQ(StatusOf(env_.Write(ch("ring:thermostat:z-th", "35"), 31.0)), hap::kUnableToCommunicate);
  EXPECT_EQ(env_.log.Line("ring Heat"), "ring Heat: hap: status -70410");
  EXPECT_EQ(StatusOf(env_.Write(ch("ring:thermostat:z-th", "35"), 9.5)), hap::kUnableToCommunicate);
  EXPECT_EQ(env_.hub->Seen(), before);
}

TEST_F(RingHubWrites, HoldKeepsTheWrittenValueUntilReportedOrLapsed) {
  Run();
  auto& sw = ch("ring:switch:z-sw", "25");
  auto& dim = ch("ring:dimmer:z-dim", "25");
  ASSERT_EQ(StatusOf(env_.Write(sw, true)), 0);
  ASSERT_EQ(StatusOf(env_.Write(dim, true)), 0);
  // The hub still reports both off: Home keeps on.
  acc_->Update();
  EXPECT_EQ(sw.Value(), hap::Value(true));
  EXPECT_EQ(dim.Value(), hap::Value(true));
  // The dimmer's report of on ends its hold at once: a later off shows.
  update(testing::hubDoc({{"zid", "z-dim"}}, {{"on", true}}));
  ASSERT_TRUE(testing::Eventually([&] { return acc_->locs.at("L1")->Device("z-dim")->On == true; }));
  acc_->Update();
  update(testing::hubDoc({{"zid", "z-dim"}}, {{"on", false}}));
  ASSERT_TRUE(testing::Eventually([&] { return dim.Value() == hap::Value(false); }));
  // The switch's hold lapses: the update armed for 60 s + 10 ms shows off.
  env_.clock.Advance(60s);
  EXPECT_EQ(sw.Value(), hap::Value(true));
  env_.clock.Advance(10ms);
  EXPECT_EQ(sw.Value(), hap::Value(false));
}

TEST_F(RingHubWrites, RefusedWriteGivesBackTheEarlierHold) {
  Run();
  auto& on = ch("ring:switch:z-sw", "25");
  ASSERT_EQ(StatusOf(env_.Write(on, true)), 0);
  // The socket goes: the second write is refused with nothing logged, and
  // the first write's hold stands.
  env_.hub->Do({{"close", 1000}});
  ASSERT_TRUE(testing::Eventually([&] { return !acc_->locs.at("L1")->Online(); }));
  EXPECT_EQ(StatusOf(env_.Write(on, false)), hap::kUnableToCommunicate);
  EXPECT_EQ(StatusOf(env_.Write(ch("ring:dimmer:z-dim", "25"), true)), hap::kUnableToCommunicate);
  {
    std::lock_guard lk(acc_->mu);
    EXPECT_FALSE(acc_->hubWant.contains("ring:dimmer:z-dim/25"));  // no earlier hold, none left
    ASSERT_TRUE(acc_->hubWant.contains("ring:switch:z-sw/25"));
    EXPECT_EQ(acc_->hubWant.at("ring:switch:z-sw/25").v, hap::Value(true));
  }
  acc_->Update();
  EXPECT_EQ(on.Value(), hap::Value(true));
  EXPECT_EQ(std::get<std::int64_t>(ch("ring:valve:z-valve", "77").Value()), 1);  // the fault shows
  EXPECT_EQ(env_.log.Line("ring Lamp"), "");
}

}  // namespace
}  // namespace brivanta::drivers::ring
