// The shared records: decoding the cloud's texts, the saved forms, and an
// event's picture link.
#include "internal/drivers/simplisafe/proto.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace brivanta::drivers::simplisafe {
namespace {

TEST(SimpliSafeCamera, BatteryProviderAndSavedForm) {
  struct Case {
    const char* name;
    const char* model;
    bool batteryFeature;
    const char* provider;
    bool onBattery, liveKit;
  };
  const Case cases[] = {
      {"battery feature", "SS001", true, "", true, false},
      {"outdoor model without the feature", "SSOBCM4", false, "kvs", true, false},
      {"wired, mist", "SS002", false, "mist", false, true},
      {"livekit", "SS003", false, "livekit", false, true},
      {"other provider", "SS003", false, "LiveKit", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraInfo info;
    info.UUID = "u1";
    info.Model = c.model;
    info.Features.Battery = c.batteryFeature;
    info.Features.Doorbell = true;
    info.Settings.Name = "Front";
    info.Settings.Admin.Provider = c.provider;
    EXPECT_EQ(info.OnBattery(), c.onBattery);
    EXPECT_EQ(info.LiveKit(), c.liveKit);
    const SavedCamera s = info.Saved();
    EXPECT_EQ(s, (SavedCamera{.UUID = "u1",
                              .Name = "Front",
                              .Model = c.model,
                              .Doorbell = true,
                              .Battery = c.onBattery,
                              .Hidden = false,
                              .SaveBattery = false}));
  }
}

TEST(SimpliSafeRecords, SubscriptionAndSensorsDecode) {
  auto sub = decodeSubscription(R"({"subscription":{"sid":7,"sStatus":10,"activated":1,"location":{
      "account":"A","street1":"S","system":{"serial":"X1","alarmState":"AWAY","isAlarming":true,"version":3,
      "isOffline":true,"Extra":1,"cameras":[{"uuid":"c1","model":"SSOBCM4","cameraSettings":{"cameraName":"Yard",
      "admin":{"webRTCProvider":"mist"}},"supportedFeatures":{"doorbell":true}}]}}}})");
  ASSERT_TRUE(sub) << sub.error().Text();
  EXPECT_EQ(sub->SID, 7);
  const Base& b = sub->Location.System;
  EXPECT_EQ(b.Serial, "X1");
  EXPECT_EQ(b.AlarmState, "AWAY");
  EXPECT_TRUE(b.IsAlarming);
  EXPECT_TRUE(b.IsOffline);
  ASSERT_EQ(b.Cameras.size(), 1u);
  EXPECT_EQ(b.Cameras[0].Settings.Name, "Yard");
  EXPECT_TRUE(b.Cameras[0].LiveKit());

  auto sensors = decodeSensors(R"({"sensors":[
      {"serial":"t1","type":10,"status":{"temperature":70.5,"lockState":null},"flags":{"lowBattery":true}},
      {"serial":"l1","type":16,"status":{"lockState":1,"lockJamState":0}},
      {"serial":"n1","type":5,"status":null}]})");
  ASSERT_TRUE(sensors) << sensors.error().Text();
  ASSERT_EQ(sensors->size(), 3u);
  EXPECT_EQ((*sensors)[0].Status.Temperature, 70.5);
  EXPECT_FALSE((*sensors)[0].Status.LockState);
  EXPECT_TRUE((*sensors)[0].Flags.LowBattery);
  EXPECT_EQ((*sensors)[1].Status.LockState, 1);
  EXPECT_FALSE((*sensors)[2].Status.Temperature);
  EXPECT_FALSE(decodeSensors(R"({"sensors":[{"serial":5}]})"));

  // A version past int is no small one wrapped around.
  auto far = decodeSubscription(R"({"subscription":{"sid":8,"location":{"system":{"version":4294967299}}}})");
  ASSERT_TRUE(far) << far.error().Text();
  EXPECT_EQ(far->Location.System.Version, std::numeric_limits<int>::max());
}

TEST(SimpliSafeRecords, SavedSystemRoundTrip) {
  SavedSystem s{.SID = 12,
                .Serial = "B1",
                .Name = "",
                .Sensors = {{.Serial = "s1", .Type = 5, .Name = "Door", .Hidden = true}, {.Serial = "s2", .Type = 1}},
                .Cameras = {{.UUID = "c1", .Battery = true, .SaveBattery = true}}};
  const std::string text = s.toJSON().dump();
  EXPECT_EQ(text, R"({"sid":12,"serial":"B1","sensors":[{"serial":"s1","type":5,"name":"Door","hidden":true},)"
                  R"({"serial":"s2","type":1}],"cameras":[{"uuid":"c1","battery":true,"save_battery":true}]})");
  auto back = SavedSystem::fromJSON(platform::json::OrderedJson::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  Token t{
      .Access = "a",
      .Refresh = "r",
      .Expires = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) + std::chrono::nanoseconds(5),
      .UserID = 0};
  const auto j = t.toJSON();
  EXPECT_FALSE(j.contains("user_id"));
  auto t2 = Token::fromJSON(j);
  ASSERT_TRUE(t2);
  EXPECT_EQ(*t2, t);
  auto empty = Token::fromJSON(platform::json::OrderedJson());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Token{});
}

Event eventWith(const char* text) {
  auto e = decodeEvent(text);
  EXPECT_TRUE(e) << e.error().Text();
  return e ? *e : Event{};
}

TEST(SimpliSafeRecords, PictureLinks) {
  struct Case {
    const char* name;
    const char* href;
    const char* timestamp;  // the JSON number's text
    const char* want;       // empty: no link
  };
  const Case cases[] = {
      {"every time replaced, width set", "https://media.simplisafe.test/v1/x/time/123/y/time/9{&width}", "1700000001",
       "https://media.simplisafe.test/v1/x/time/1700000001/y/time/1700000001&width=1280"},
      {"the domain itself with a port", "https://simplisafe.test:8443/p/time/1{&width}", "5",
       "https://simplisafe.test:8443/p/time/5&width=1280"},
      {"http refused", "http://media.simplisafe.test/time/1", "5", ""},
      {"another domain", "https://media.example.com/time/1", "5", ""},
      {"ends with the letters only", "https://evilsimplisafe.test/time/1", "5", ""},
      {"timestamp not a number", "https://media.simplisafe.test/time/1", "\"5\"", ""},
      {"fractional timestamp", "https://media.simplisafe.test/time/1", "5.5", ""},
      {"negative timestamp", "https://media.simplisafe.test/time/1", "-5", ""},
      // Found by fuzzing: the time overflowed the clock's nanoseconds.
      {"timestamp past the clock", "https://media.simplisafe.test/time/1", "9000000000000000000", ""},
      {"empty href", "", "5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(R"({"eventCid":1170,"sid":1,"video":{"cam1":{"timestamp":)") + c.timestamp +
                             R"(,"_links":{"snapshot/jpg":{"href":")" + c.href + R"("}}}}})";
    const Event e = eventWith(text.c_str());
    const Picture p = pictureLink("cam1", e, "simplisafe.test");
    EXPECT_EQ(p.Link, c.want);
    if (*c.want) EXPECT_EQ(p.Taken.time_since_epoch(), std::chrono::seconds(std::stoll(c.timestamp)));
  }
  const Event e = eventWith(
      R"({"eventCid":1458,"video":{"cam1":{"timestamp":5,"_links":{"preview/mjpg":{"href":"https://simplisafe.test/"}}}}})");
  EXPECT_EQ(pictureLink("cam1", e, "simplisafe.test").Link, "");
  EXPECT_EQ(pictureLink("cam2", e, "simplisafe.test").Link, "");
}

}  // namespace
}  // namespace brivanta::drivers::simplisafe
