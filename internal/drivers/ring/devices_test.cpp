#include "internal/drivers/ring/devices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/testing/fake_cloud.h"
#include "platform/json.h"

namespace brivanta::drivers::ring {
namespace {

using platform::Context;
using platform::json::Json;
using testing::FakeCloud;
using testing::Host;

const Context kDevCtx = Context::Background();

Camera cam(const std::string& json) {
  auto c = DecodeCamera(json);
  EXPECT_TRUE(c) << json << ": " << c.error().Text();
  return c ? *c : Camera{};
}

TEST(RingCameraFacts, BatteryLevel) {
  struct Case {
    const char* name;
    const char* json;
    int level;
    bool onBattery;
  };
  const Case cases[] = {
      {"text and a number: the lower", R"({"battery_life":"85","battery_life_2":40.7})", 40, true},
      {"above 100", R"({"battery_life":120})", 100, true},
      {"below 0", R"({"battery_life":-5})", 0, true},
      {"both absent", R"({})", -1, false},
      {"null and empty text", R"({"battery_life":null,"battery_life_2":""})", -1, false},
      {"not a number", R"({"battery_life":"full"})", -1, false},
      {"wired camera still reporting a battery",
       R"({"battery_life":100,"health":{"battery_percentage":null,"second_battery_percentage":0}})", -1, false},
      {"health with a battery", R"({"battery_life":100,"health":{"battery_percentage":100}})", 100, true},
      {"health not an object", R"({"battery_life":55,"health":"n/a"})", 55, true},
      {"usable level on mains", R"({"battery_life":70,"settings":{"power_mode":"wired"}})", 70, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Camera c = cam(k.json);
    EXPECT_EQ(BatteryLevel(c), k.level);
    EXPECT_EQ(OnBattery(c), k.onBattery);
  }
}

TEST(RingCameraFacts, LightSirenConnectionSnapshots) {
  struct Case {
    const char* name;
    const char* json;
    bool hasLight, lightOn, hasSiren, sirenOn, offline, blocked;
  };
  const Case cases[] = {
      {"nothing", R"({})", false, false, false, false, false, false},
      {"light null", R"({"led_status":null})", true, false, false, false, false, false},
      {"light on", R"({"led_status":"on"})", true, true, false, false, false, false},
      {"light off", R"({"led_status":"off"})", true, false, false, false, false, false},
      {"light on with blanks", R"({"led_status": "on" })", true, true, false, false, false, false},
      {"siren null", R"({"siren_status":null})", false, false, false, false, false, false},
      {"siren sounding", R"({"siren_status":{"seconds_remaining":30}})", false, false, true, true, false, false},
      {"siren quiet", R"({"siren_status":{"seconds_remaining":0}})", false, false, true, false, false, false},
      {"siren of another form", R"({"siren_status":{"seconds_remaining":"30"}})", false, false, true, false, false,
       false},
      {"offline", R"({"alerts":{"connection":"offline"}})", false, false, false, false, true, false},
      {"online", R"({"alerts":{"connection":"online","battery":"low"}})", false, false, false, false, false, false},
      {"motion detection off", R"({"settings":{"motion_detection_enabled":false}})", false, false, false, false,
       false, true},
      {"motion detection on", R"({"settings":{"motion_detection_enabled":true}})", false, false, false, false, false,
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Camera c = cam(k.json);
    EXPECT_EQ(HasLight(c), k.hasLight);
    EXPECT_EQ(LightOn(c), k.lightOn);
    EXPECT_EQ(HasSiren(c), k.hasSiren);
    EXPECT_EQ(SirenOn(c), k.sirenOn);
    EXPECT_EQ(Offline(c), k.offline);
    EXPECT_EQ(SnapshotsBlocked(c), k.blocked);
  }
}

TEST(RingCameraFacts, HealthSummaryAndKey) {
  struct Case {
    const char* name;
    const char* health;
    const char* summary;
  };
  const Case cases[] = {
      {"everything", R"({"connected":false,"rssi":-61.5,"rssi_category":"G","ac_power":1,"run_mode":"R"})",
       "not connected, signal -62 dBm (G), on mains, R"},
      {"battery as text", R"({"battery_percentage":"77"})", "battery 77 %"},
      {"network and loss", R"({"rssi":"-40","network_connection_value":"wifi","packet_loss_category":"low"})",
       "wifi -40 dBm, packet loss low"},
      {"category without a number", R"({"rssi":"strong","rssi_category":"good"})", "signal (good)"},
      {"halves away from zero", R"({"rssi":-0.5,"battery_percentage":2.5})", "signal -1 dBm, battery 3 %"},
      {"infinite and non-numbers", R"({"rssi":"inf","battery_percentage":true,"ac_power":"NaN"})", ""},
      {"texts of other kinds", R"({"connected":"no","rssi_category":5,"run_mode":null})", ""},
      {"not an object", R"([1,2])", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Camera c;
    c.Health = k.health;
    EXPECT_EQ(HealthOf(c).Summary(), k.summary);
  }
  EXPECT_EQ(HealthOf(Camera{}).Summary(), "");

  Camera a, b, d;
  a.Health = R"({"connected":true,"rssi":-40,"rssi_category":"good","battery_percentage":80})";
  b.Health = R"({"connected":true,"rssi":-55,"rssi_category":"good","battery_percentage":79})";
  d.Health = R"({"connected":true,"rssi":-55,"rssi_category":"poor","battery_percentage":79})";
  EXPECT_EQ(HealthOf(a).key(), HealthOf(b).key()) << "numbers alone do not change the key";
  EXPECT_NE(HealthOf(b).key(), HealthOf(d).key());
  EXPECT_EQ(HealthOf(Camera{}).key(), "falsefalse");
}

constexpr const char* kList = R"({
  "doorbots": [{"id": 1, "description": "Front", "kind": "lpd_v2", "location_id": "L1"}],
  "stickup_cams": [{"id": 2, "description": "Yard", "led_status": "off"}, {"id": 3}],
  "authorized_doorbots": [{"id": 4, "description": "Shared"}],
  "base_stations": [{"location_id": "L1"}],
  "beams_bridges": [{"location_id": "L2"}],
  "chimes": [{"id": 9, "description": "Hall", "location_id": "L1", "do_not_disturb": {"seconds_left": 120}},
             {"id": 10, "do_not_disturb": {"seconds_left": 0}}],
  "other": [{"id": 5, "kind": "intercom_handset_video"}, {"id": 6, "kind": "intercom_handset_audio_x"}],
  "unknown": {"ignored": true}
})";

TEST(RingDevicesList, DecodesEveryList) {
  auto d = DecodeDevices(kList);
  ASSERT_TRUE(d) << d.error().Text();
  const auto cams = d->Cameras();
  ASSERT_EQ(cams.size(), 4u);
  const std::int64_t ids[] = {1, 2, 3, 4};
  const bool bells[] = {true, false, false, true};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(cams[i].ID, ids[i]);
    EXPECT_EQ(cams[i].Doorbell, bells[i]);
  }
  EXPECT_EQ(cams[0].Description, "Front");
  EXPECT_EQ(cams[0].Kind, "lpd_v2");
  EXPECT_EQ(cams[0].LocationID, "L1");
  EXPECT_EQ(cams[1].LEDStatus, "\"off\"");
  ASSERT_EQ(d->BaseStations.size(), 1u);
  EXPECT_EQ(d->BaseStations[0].LocationID, "L1");
  EXPECT_EQ(d->BeamsBridges[0].LocationID, "L2");
  ASSERT_EQ(d->Chimes.size(), 2u);
  EXPECT_TRUE(d->Chimes[0].Snoozed());
  EXPECT_FALSE(d->Chimes[1].Snoozed());
  ASSERT_EQ(d->Intercoms().size(), 1u);
  EXPECT_EQ(d->Intercoms()[0].ID, 5);

  auto empty = DecodeDevices("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Cameras().empty());
}

TEST(RingDevicesList, TruncatedAndHostileListsFailWithoutHarm) {
  const std::string whole = kList;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    // Every cut of the document ends inside it: none may decode or over-read.
    const std::string cut = whole.substr(0, n);
    EXPECT_FALSE(DecodeDevices(cut)) << n;
  }
  struct Case {
    const char* name;
    std::string json;
  };
  const Case bad[] = {
      {"id as text", R"({"doorbots":[{"id":"1"}]})"},
      {"id with a fraction", R"({"doorbots":[{"id":1.5}]})"},
      {"id past 64 bits", R"({"doorbots":[{"id":9223372036854775808}]})"},
      {"list of another kind", R"({"stickup_cams":{"id":1}})"},
      {"record not an object", R"({"chimes":[7]})"},
      {"alerts not an object", R"({"doorbots":[{"alerts":"offline"}]})"},
      {"document not an object", R"([])"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const Case& k : bad) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(DecodeDevices(k.json));
  }
  struct Fine {
    const char* name;
    const char* json;
  };
  const Fine fine[] = {
      {"null lists", R"({"doorbots":null,"chimes":null})"},
      {"null document", "null"},
      {"raw values of any depth", R"({"doorbots":[{"health":{"a":[[[{"b":1}]]]}}]})"},
  };
  for (const Fine& k : fine) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(DecodeDevices(k.json));
  }
}

TEST(RingLocationMode, Switchable) {
  EXPECT_TRUE((LocationMode{"home", false}).Switchable());
  for (const LocationMode& m : {LocationMode{"home", true}, LocationMode{"", false}, LocationMode{"disabled", false},
                                LocationMode{"unset", false}}) {
    EXPECT_FALSE(m.Switchable()) << m.Mode;
  }
}

// A client of a fake cloud with the devices of kList.
struct Rest {
  std::unique_ptr<FakeCloud> cloud = FakeCloud::Start();
  std::shared_ptr<Client> c;
  Rest() {
    cloud->RequireSession(false);
    cloud->SetDevices(kList);
    c = cloud->NewClient("hw-1", cloud->IssueRefresh());
  }
  // The only request of host to path, or a failure.
  testing::Seen only(Host host, std::string_view path) {
    auto seen = cloud->Requests(host, path);
    EXPECT_EQ(seen.size(), 1u) << path;
    return seen.empty() ? testing::Seen{} : seen[0];
  }
};

Json sentJSON(const testing::Seen& s) {
  if (s.body.empty()) return nullptr;
  auto j = platform::json::Parse(s.body);
  return j ? *j : Json("not JSON");
}

TEST(RingRest, CameraOperations) {
  Rest r;
  auto d = r.c->RingDevices(kDevCtx);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Cameras().size(), 4u);

  auto shared = r.c->CameraByID(kDevCtx, 4);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->Description, "Shared");
  EXPECT_TRUE(shared->Doorbell);
  auto none = r.c->CameraByID(kDevCtx, 5);
  ASSERT_FALSE(none) << "intercoms are not cameras";
  EXPECT_EQ(none.error().Text(), "ring doesn't list camera 5");

  struct Case {
    const char* name;
    std::function<platform::Result<void>()> call;
    const char* method;
    const char* path;
    Json body;
  };
  const Case cases[] = {
      {"light on", [&] { return r.c->SetLight(kDevCtx, 2, true); }, "PUT", "/clients_api/doorbots/2/floodlight_light_on",
       nullptr},
      {"light off", [&] { return r.c->SetLight(kDevCtx, 2, false); }, "PUT",
       "/clients_api/doorbots/2/floodlight_light_off", nullptr},
      {"siren on", [&] { return r.c->SetSiren(kDevCtx, -7, true); }, "PUT", "/clients_api/doorbots/-7/siren_on", nullptr},
      {"siren off", [&] { return r.c->SetSiren(kDevCtx, 2, false); }, "PUT", "/clients_api/doorbots/2/siren_off",
       nullptr},
      {"motion detection", [&] { return r.c->SetMotionDetection(kDevCtx, 3, false); }, "PATCH",
       "/devices/v1/devices/3/settings", {{"motion_settings", {{"motion_detection_enabled", false}}}}},
      {"unlock", [&] { return r.c->Unlock(kDevCtx, 9223372036854775807); }, "PUT",
       "/commands/v1/devices/9223372036854775807/device_rpc",
       {{"command_name", "device_rpc"},
        {"request",
         {{"jsonrpc", "2.0"}, {"method", "unlock_door"}, {"params", {{"door_id", 0}, {"user_id", 0}}}}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto res = k.call();
    ASSERT_TRUE(res) << res.error().Text();
    auto s = r.only(Host::kAPI, k.path);
    EXPECT_EQ(s.method, k.method);
    EXPECT_EQ(sentJSON(s), k.body);
    EXPECT_EQ(s.Header("Content-Type"), k.body.is_null() ? "" : "application/json");
    EXPECT_EQ(s.Header("hardware_id"), "hw-1");
    EXPECT_EQ(s.Header("User-Agent"), "android:com.ringapp");
  }

  auto on = r.c->MotionDetection(kDevCtx, 3);
  ASSERT_TRUE(on);
  EXPECT_FALSE(*on) << "reads back what the PATCH stored";
  auto unknown = r.c->MotionDetection(kDevCtx, 77);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "ring didn't say whether motion detection is on");
  r.cloud->Script(Host::kAPI, "PUT", "/clients_api/doorbots/2/siren_on", {500, {}, "down\nfor repairs"});
  auto failed = r.c->SetSiren(kDevCtx, 2, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "ring: HTTP 500 down");
}

TEST(RingRest, LocationsAndModes) {
  Rest r;
  r.cloud->SetLocations(R"({"user_locations":[{"location_id":"L1","name":"Home"},{"location_id":"L2"}]})");
  auto places = r.c->Locations(kDevCtx);
  ASSERT_TRUE(places);
  ASSERT_EQ(places->size(), 2u);
  EXPECT_EQ((*places)[0].ID, "L1");
  EXPECT_EQ((*places)[0].Name, "Home");

  r.cloud->SetMode("L1", "disarmed");
  auto m = r.c->GetLocationMode(kDevCtx, "L1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Mode, "disarmed");
  EXPECT_FALSE(m->ReadOnly);
  ASSERT_TRUE(r.c->SetLocationMode(kDevCtx, "L1", "away"));
  EXPECT_EQ(r.cloud->Mode("L1"), "away");
  auto posts = r.cloud->Requests(Host::kLocation, "/api/v1/mode/location/L1");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].method, "POST");
  EXPECT_EQ(sentJSON(posts[1]), (Json{{"mode", "away"}}));
  EXPECT_TRUE(r.cloud->Requests(Host::kAPI, "/api/v1/mode/location/L1").empty()) << "modes live on their own host";

  auto bad = r.c->SetLocationMode(kDevCtx, "L1", "all");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "ring: location mode \"all\"");
  EXPECT_EQ(r.cloud->Requests(Host::kLocation, "/api/v1/mode/location/L1").size(), 2u) << "nothing is sent";

  // An ID that would reach another path or a query stays one path segment.
  const std::string hostile = "../../x?y=1#z %";
  r.cloud->SetMode(hostile, "home", true);
  auto h = r.c->GetLocationMode(kDevCtx, hostile);
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->Mode, "home");
  EXPECT_TRUE(h->ReadOnly);
  auto seen = r.only(Host::kLocation, "/api/v1/mode/location/" + hostile);
  EXPECT_EQ(seen.target, "/api/v1/mode/location/..%2F..%2Fx%3Fy%3D1%23z%20%25");
}

}  // namespace
}  // namespace brivanta::drivers::ring
