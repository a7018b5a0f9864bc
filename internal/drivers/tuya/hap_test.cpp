/*
 * Checks the conversions, the saved entry and the Device against a fake device served on a
 * loopback port. Tables cover the pure functions and the accessories NewDevice builds. The other
 * device tests go through tuyaRig: a test changes data points in the fake and polls, or calls a
 * characteristic's OnWrite and reads the fake's points back. tuyaEvents stands in for the server
 * and collects the types of the characteristics that raised events. No test starts Run, so each
 * poll is an explicit call.
 */
#include "internal/drivers/tuya/hap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/tuya/testing/fake_device.h"
#include "pellow/hap/service.h"
#include "platform/json.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::tuya {
namespace {

using pellow::hap::Characteristic;
using HV = pellow::hap::Value;

// Counts the events the model asks a server to send, per characteristic.
class tuyaEvents final : public pellow::hap::EventSink {
 public:
  // Only the type is stored, so events of different sockets look alike; a test tells them apart by
  // their order and by the values shown.
  void notify(Characteristic& c, const pellow::hap::conn*) override {
    std::lock_guard lk(mu);
    events.push_back(c.Type);
  }
  void notifyValue(Characteristic& c, const pellow::hap::conn*, pellow::hap::Value, bool) override {
    std::lock_guard lk(mu);
    events.push_back(c.Type);
  }
  // Hands over the list and empties it, so the next Take shows only what came after this one.
  std::vector<std::string> Take() {
    std::lock_guard lk(mu);
    return std::exchange(events, {});
  }
  std::mutex mu;
  std::vector<std::string> events;
};

constexpr const char* kHapKey = "0123456789abcdef";

// srv serves dev, so dev is declared first and destroyed last. Resetting srv is how a test makes
// the device unreachable; client() reads the port from srv and has to be called before that.
struct tuyaRig {
  testing::FakeDevice dev;
  std::unique_ptr<testing::FakeServer> srv;
  explicit tuyaRig(DPs points, const std::string& version = "3.3")
      : dev({.ID = "abc", .Key = kHapKey, .Version = version, .Points = std::move(points)}) {
    srv = std::move(*testing::FakeServer::Listen(dev, *platform::net::Addr::Parse("127.0.0.1:0")));
  }
  Client client() const {
    return Client{.Host = "127.0.0.1", .ID = "abc", .Key = kHapKey, .Version = dev.Tuya().Version,
                  .Port = srv->Addr().port};
  }
};

// Device::add puts the information service at index 0 and the outlet or light at 1.
const pellow::hap::Service& mainOf(const pellow::hap::Accessory& a) { return *a.Services[1]; }
HV valueOf(const pellow::hap::Accessory& a, const char* type) { return mainOf(a).Char(type)->Value(); }
// Comparing two values includes the type they hold: num(1) does not equal HV{true}.
HV num(std::int64_t n) { return HV{n}; }
const auto kCtx = platform::Context::Background();

// The rows pin both ends of the ranges, the clamping and the rounding. Those for 320 and 128 on v1
// show that a temperature may not survive the round trip.
TEST(TuyaConvert, KnownAnswers) {
  struct Case {
    const char* name;
    std::int64_t (*fn)(std::int64_t, std::string_view);
    std::int64_t in;
    const char* schema;
    std::int64_t want;
  } cases[] = {
      {"v1 1%", BrightnessToTuya, 1, "v1", 25},
      {"v1 50%: 25 + round(49 x 230 / 99 = 113.8)", BrightnessToTuya, 50, "v1", 139},
      {"v1 100%", BrightnessToTuya, 100, "v1", 255},
      {"v1 0% holds to 1%", BrightnessToTuya, 0, "v1", 25},
      {"v2 50%: 10 + 49 x 990 / 99", BrightnessToTuya, 50, "v2", 500},
      {"v2 2%", BrightnessToTuya, 2, "v2", 20},
      {"v1 139 shows 50%", BrightnessFromTuya, 139, "v1", 50},
      {"v1 25 shows 1%", BrightnessFromTuya, 25, "v1", 1},
      {"v1 below the range shows 1%", BrightnessFromTuya, 3, "v1", 1},
      {"v2 1000 shows 100%", BrightnessFromTuya, 1000, "v2", 100},
      {"v1 140 mireds", TempToTuya, 140, "v1", 255},
      {"v1 320 mireds: 127.5 rounds up", TempToTuya, 320, "v1", 128},
      {"v1 500 mireds", TempToTuya, 500, "v1", 0},
      {"v1 128 shows 319: 500 - round(180.7)", TempFromTuya, 128, "v1", 319},
      {"v2 320 mireds", TempToTuya, 320, "v2", 500},
      {"v2 1000 shows 140", TempFromTuya, 1000, "v2", 140},
      {"v2 0 shows 500", TempFromTuya, 0, "v2", 500},
      {"unknown schema reads as v1", BrightnessToTuya, 100, "v9", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fn(c.in, c.schema), c.want);
  }
}

// The two oversized numbers take different paths: 2e7 is clamped as a double, while the long run
// of nines overflows the parser and gets the limit by its sign.
TEST(TuyaConvert, AsInt) {
  struct Case {
    const char* name;
    Value v;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"integer", Value{std::int64_t{500}}, 500},
      {"text", Value{std::string("500")}, 500},
      {"negative text", Value{std::string("-7")}, -7},
      {"text with junk", Value{std::string("50x")}, std::nullopt},
      {"empty text", Value{std::string()}, std::nullopt},
      {"half rounds away", Value{2.5}, 3},
      {"negative half", Value{-2.5}, -3},
      {"held to a million", Value{2e7}, 1000000},
      {"huge text held", Value{std::string("99999999999999999999")}, 1000000},
      {"NaN", Value{std::numeric_limits<double>::quiet_NaN()}, std::nullopt},
      {"infinity", Value{std::numeric_limits<double>::infinity()}, std::nullopt},
      {"bool", Value{true}, std::nullopt},
      {"null", Value{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asInt(c.v), c.want);
  }
}

TEST(TuyaConfig, JSONKeysAndOmissions) {
  Config c{.ID = "abc", .Host = "192.0.2.30", .Key = kHapKey, .Kind = "plug"};
  // Comparing the text also pins the key order, and shows that empty strings, a 0 and a false
  // leave no key behind.
  EXPECT_EQ(platform::json::Marshal(c.toJSON()),
            R"({"id":"abc","host":"192.0.2.30","key":"0123456789abcdef","kind":"plug"})");
  c = {.ID = "abc", .Name = "Lamp", .Host = "h", .Key = "k", .Version = "3.4", .Kind = "light", .Switches = 2,
       .Schema = "v2", .Temp = true};
  EXPECT_EQ(platform::json::Marshal(c.toJSON()),
            R"({"id":"abc","name":"Lamp","host":"h","key":"k","version":"3.4","kind":"light","switches":2,"schema":"v2","temp":true})");
  auto back = Config::fromJSON(c.toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Schema, "v2");
  EXPECT_TRUE(back->Temp);
}

// NewDevice makes no request while building, so an empty Client will do. An empty names list marks
// a kind that yields null.
TEST(TuyaDevice, Shapes) {
  struct Case {
    const char* name;
    Config cfg;
    std::vector<std::string> names, keys;
  } cases[] = {
      {"plug of 0", {.ID = "abc", .Kind = "plug"}, {"Tuya Plug"}, {"tuya:abc"}},
      {"plug of 1", {.ID = "abc", .Name = "Kettle", .Kind = "plug", .Switches = 1}, {"Kettle"}, {"tuya:abc"}},
      {"plug of 2", {.ID = "abc", .Name = "Kitchen", .Kind = "plug", .Switches = 2}, {"Kitchen 1", "Kitchen 2"},
       {"tuya:abc", "tuya:abc:2"}},
      {"plug of 9 shows 6",
       {.ID = "abc", .Kind = "plug", .Switches = 9},
       {"Tuya Plug 1", "Tuya Plug 2", "Tuya Plug 3", "Tuya Plug 4", "Tuya Plug 5", "Tuya Plug 6"},
       {"tuya:abc", "tuya:abc:2", "tuya:abc:3", "tuya:abc:4", "tuya:abc:5", "tuya:abc:6"}},
      {"light", {.ID = "abc", .Kind = "light"}, {"Tuya Light"}, {"tuya:abc"}},
      {"fan", {.ID = "abc", .Kind = "fan"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver::testing::testIDs ids;
    auto d = NewDevice(Client{}, ids, nullptr, c.cfg);
    ASSERT_TRUE(d);
    if (c.names.empty()) {
      EXPECT_FALSE(*d);
      continue;
    }
    ASSERT_TRUE(*d);
    ASSERT_EQ((*d)->Accessories.size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const auto& a = *(*d)->Accessories[i];
      EXPECT_EQ(a.AID, *ids.AID(c.keys[i]));
      EXPECT_EQ(std::get<std::string>(a.Services[0]->Char("23")->Value()), c.names[i]);
      EXPECT_EQ(std::get<std::string>(a.Services[0]->Char("20")->Value()), "Tuya");
      EXPECT_EQ(std::get<std::string>(a.Services[0]->Char("30")->Value()), "abc");
      EXPECT_EQ(a.Services[0]->IID, 1u);
      // The main service's id is a multiple of 16, the start of a block, and its characteristics
      // are numbered from there: On, second in the list, sits at + 2.
      EXPECT_EQ(mainOf(a).IID % 16, 0u);
      EXPECT_TRUE(mainOf(a).Primary);
      std::vector<std::string> types;
      for (const auto& ch : mainOf(a).Chars) types.push_back(ch->Type);
      if (c.cfg.Kind == "plug") {
        EXPECT_EQ(mainOf(a).Type, "47");
        EXPECT_EQ(types, (std::vector<std::string>{"23", "25", "26", "77"}));
      } else {
        EXPECT_EQ(mainOf(a).Type, "43");
        EXPECT_EQ(types, (std::vector<std::string>{"23", "25", "8", "77"}));
      }
      EXPECT_EQ(mainOf(a).Chars[1]->IID, mainOf(a).IID + 2);
    }
  }
  driver::testing::testIDs ids;
  auto withTemp = NewDevice(Client{}, ids, nullptr, {.ID = "abc", .Kind = "light", .Temp = true});
  ASSERT_TRUE(withTemp && *withTemp);
  const auto& ct = mainOf(*(*withTemp)->Accessories[0]).Chars;
  ASSERT_EQ(ct.size(), 5u);
  EXPECT_EQ(ct[3]->Type, "CE");
  EXPECT_EQ(ct[4]->Type, "77");
}

// A press at the plug reaches Home as an event; a socket whose data point
// is missing shows its own fault; a failed poll shows every socket's.
TEST(TuyaDevice, PlugPollsRaiseEvents) {
  // Point 3 is present but not a boolean, so boolAt gives null for it and the third socket shows a
  // fault.
  tuyaRig rig({{"1", Value{false}}, {"2", Value{true}}, {"3", Value{std::int64_t{4}}}});
  driver::testing::testIDs ids;
  auto d = NewDevice(rig.client(), ids, nullptr, {.ID = "abc", .Name = "Strip", .Kind = "plug", .Switches = 3});
  ASSERT_TRUE(d && *d);
  Device& dev = **d;
  tuyaEvents sink;
  for (const auto& a : dev.Accessories) {
    for (const auto& ch : mainOf(*a).Chars) ch->bind(&sink, a->AID);
  }
  ASSERT_TRUE(dev.Poll(kCtx));
  EXPECT_EQ(valueOf(*dev.Accessories[0], "25"), HV{false});
  EXPECT_EQ(valueOf(*dev.Accessories[1], "25"), HV{true});
  EXPECT_EQ(valueOf(*dev.Accessories[1], "26"), HV{true});
  EXPECT_EQ(valueOf(*dev.Accessories[1], "77"), num(0));
  EXPECT_EQ(valueOf(*dev.Accessories[2], "77"), num(1)) << "a number is no socket state";
  // Socket 1 was off already and raises nothing; socket 2 turns on and raises 25 and 26; socket 3
  // raises its fault, 77.
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{"25", "26", "77"}));

  rig.dev.SetDP("1", Value{true});
  ASSERT_TRUE(dev.Poll(kCtx));
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{"25", "26"})) << "only what changed";

  rig.srv.reset();  // the device goes away
  auto failed = dev.Poll(kCtx);
  ASSERT_FALSE(failed);
  // Poll's failure branch sets the fault on each part and touches nothing else, so socket 1 still
  // shows the true of the poll before.
  for (const auto& a : dev.Accessories) EXPECT_EQ(valueOf(*a, "77"), num(1));
  EXPECT_EQ(valueOf(*dev.Accessories[0], "25"), HV{true}) << "values stay";
}

// A plug needs no schema, since the socket's number is its data point, so a write works with no
// poll before it. Using the second socket shows that a write reaches its own point only.
TEST(TuyaDevice, PlugWrites) {
  tuyaRig rig({{"1", Value{false}}, {"2", Value{false}}}, "3.4");
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  auto d = NewDevice(rig.client(), ids, log.Func(), {.ID = "abc", .Name = "Desk", .Kind = "plug", .Switches = 2});
  ASSERT_TRUE(d && *d);
  std::vector<std::optional<platform::Error>> reports;
  (*d)->Report = [&](const std::optional<platform::Error>& e) { reports.push_back(e); };
  auto on2 = mainOf(*(*d)->Accessories[1]).Char("25");
  ASSERT_TRUE(on2->OnWrite(HV{true}));
  EXPECT_EQ(rig.dev.DP("2"), Value{true});
  EXPECT_EQ(rig.dev.DP("1"), Value{false});
  // writtenBool accepts nothing but a boolean, so the integer 1 turns the socket off; the true
  // written before makes that visible.
  ASSERT_TRUE(on2->OnWrite(HV{std::int64_t{1}}));
  EXPECT_EQ(rig.dev.DP("2"), Value{false}) << "not a boolean sends false";
  rig.srv.reset();
  auto failed = on2->OnWrite(HV{true});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(log.Line("tuya: Desk: ").size() > 0);
  // One report for each of the three writes: empty, empty, then the error. No poll runs here to
  // add another.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_FALSE(reports[0]);
  EXPECT_TRUE(reports[2]);
}

// The steps of a case run on one device and build on each other: the 0 % step expects 22 still at
// 500 because the 50 % step left it there. Nothing polls first, so the first write of the v2 case
// has to read the status to learn the schema.
TEST(TuyaDevice, LightSchemasAndWrites) {
  struct Step {
    const char* name;
    const char* type;  // the characteristic written
    HV written;
    DPs want;  // data points at the device afterwards (those named)
  };
  struct Case {
    const char* name;
    std::string savedSchema;
    DPs points;
    std::string learnt;
    std::vector<Step> steps;
  } cases[] = {
      {"v2 learnt from dp 20",
       "",
       {{"20", Value{false}}, {"22", Value{std::int64_t{10}}}, {"23", Value{std::int64_t{0}}}},
       "v2",
       {{"on", "25", HV{true}, {{"20", Value{true}}}},
        {"50%", "8", HV{std::int64_t{50}}, {{"20", Value{true}}, {"22", Value{std::int64_t{500}}}}},
        {"0% turns off alone", "8", HV{std::int64_t{0}}, {{"20", Value{false}}, {"22", Value{std::int64_t{500}}}}},
        {"1.5% rounds to 2", "8", HV{1.5}, {{"20", Value{true}}, {"22", Value{std::int64_t{20}}}}},
        {"320 mireds", "CE", HV{std::int64_t{320}},
         {{"21", Value{std::string("white")}}, {"23", Value{std::int64_t{500}}}}}}},
      {"saved v1 keeps v1",
       "v1",
       {{"1", Value{false}}, {"20", Value{true}}},
       "v1",
       {{"50%", "8", HV{std::int64_t{50}}, {{"1", Value{true}}, {"3", Value{std::int64_t{139}}}}},
        {"140 mireds", "CE", HV{std::int64_t{140}}, {{"2", Value{std::string("white")}}, {"4", Value{std::int64_t{255}}}}}}},
  };
  // The second case holds a point 20 as well, which would be learnt as v2; the saved name wins
  // because learn acts only on an empty schema.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tuyaRig rig(c.points);
    driver::testing::testIDs ids;
    auto d = NewDevice(rig.client(), ids, nullptr, {.ID = "abc", .Kind = "light", .Schema = c.savedSchema, .Temp = true});
    ASSERT_TRUE(d && *d);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.name);
      auto r = mainOf(*(*d)->Accessories[0]).Char(s.type)->OnWrite(s.written);
      ASSERT_TRUE(r) << r.error().Text();
      // Only the named points are compared. 1.5 % is sent as 2 %, so 22 becomes 10 + 990 / 99 =
      // 20; 320 mireds on v2 gives 180 x 1000 / 360 = 500.
      for (const auto& [dp, v] : s.want) EXPECT_EQ(rig.dev.DP(dp), v) << dp;
    }
    EXPECT_EQ((*d)->Schema(), c.learnt);
  }
}

TEST(TuyaDevice, LightPolls) {
  tuyaRig rig({{"20", Value{true}}, {"22", Value{std::string("1000")}}, {"23", Value{std::int64_t{0}}}});
  driver::testing::testIDs ids;
  auto d = NewDevice(rig.client(), ids, nullptr, {.ID = "abc", .Kind = "light", .Temp = true});
  ASSERT_TRUE(d && *d);
  const auto& a = *(*d)->Accessories[0];
  tuyaEvents sink;
  for (const auto& ch : mainOf(a).Chars) ch->bind(&sink, a.AID);
  // Learns v2 from point 20, then converts: the text 1000 is the top of the v2 range, so 100 %,
  // and a temperature of 0 is 500 mireds.
  ASSERT_TRUE((*d)->Poll(kCtx));
  EXPECT_EQ((*d)->Schema(), "v2");
  EXPECT_EQ(valueOf(a, "25"), HV{true});
  EXPECT_EQ(valueOf(a, "8"), num(100)) << "a brightness in text is read";
  EXPECT_EQ(valueOf(a, "CE"), num(500));
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{"25", "CE"})) << "Brightness was 100 already";

  // Once learnt, a status without dp 20 keeps v2: its on point is missing.
  rig.dev.SetDP("20", Value{});
  // The next poll does not get as far as this value, since showLight returns once the on point is
  // missing. It matters for the poll after that.
  rig.dev.SetDP("22", Value{true});
  ASSERT_TRUE((*d)->Poll(kCtx));
  EXPECT_EQ((*d)->Schema(), "v2");
  EXPECT_EQ(valueOf(a, "77"), num(1));
  // With a boolean on point back, the fault clears and on is updated, while asInt gives nothing
  // for the boolean in 22 and the brightness keeps its last value.
  rig.dev.SetDP("20", Value{false});
  ASSERT_TRUE((*d)->Poll(kCtx));
  EXPECT_EQ(valueOf(a, "77"), num(0));
  EXPECT_EQ(valueOf(a, "25"), HV{false});
  EXPECT_EQ(valueOf(a, "8"), num(100)) << "a brightness of true is ignored";
}

}  // namespace
}  // namespace brivanta::drivers::tuya
