#include "cmd/brivanta-server/device_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "cmd/brivanta-server/fake_builtins_test.h"
#include "internal/drivers/ring/account.h"
#include "internal/drivers/ring/pages.h"
#include "internal/ui/testdata/app.h"
#include "internal/virtual/account.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

using Settings = std::vector<ui::CameraSetting>;
using drivers::ring::ringCameraRecord;
using drivers::ring::ringClient;

constexpr std::string_view kDsAccounts = R"({
  "virtual": [{"id": "porch", "name": "Porch", "kind": "switch", "auto_off_seconds": 30},
              {"id": "fan", "name": "Fan", "kind": "outlet"}],
  "ring": [{"email": "Me@Example.org", "items": [
    {"kind": "camera", "id": "12", "name": "Front door", "doorbell": true},
    {"kind": "camera", "id": "13", "name": "Garage", "battery": false},
    {"kind": "chime", "id": "5", "name": "Hall chime", "hidden": true},
    {"kind": "beam", "id": "6", "name": "Path"}]}]
})";

constexpr std::string_view kDsHue = R"({
  "hue": {"bridge_ip": "192.168.1.20", "bridge_id": "001788fffe00abcd", "app_key": "k"},
  "lights": [{"name": "Desk", "light_id": "l1"}],
  "fades": [{"name": "Evening", "fade": "1h", "start_brightness": 80, "stop_if_off": false, "step": "90s",
             "end_xy": {"x": 0.5, "y": 0.41},
             "palette": [{"x": 0.5, "y": 0.4}, {"x": 0.45, "y": 0.41}]}]
})";

const std::string kFadeKey = "hue:001788FFFE00ABCD:fade:Evening";

std::string dsRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void dsWrite(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// A Ring account's connection that answers from fields and records changes.
struct fakeRing : ringClient {
  ringCameraRecord cam{"", "null"};
  bool motion = true;
  bool keepLight = false;  // SetLight is taken but not kept
  std::string setErr;
  int reads = 0;
  int failReadAfter = -1;  // the read of that number fails
  std::vector<std::string> sets;

  platform::Result<ringCameraRecord> Camera(const platform::Context&, std::int64_t id) override {
    if (failReadAfter >= 0 && reads++ >= failReadAfter) {
      return platform::Fail(platform::Errorf("ring doesn't list camera {}", id));
    }
    return cam;
  }
  platform::Result<bool> MotionDetection(const platform::Context&, std::int64_t) override { return motion; }
  platform::Result<void> SetMotionDetection(const platform::Context&, std::int64_t id, bool on) override {
    return set("motion", id, on, [&] { motion = on; });
  }
  platform::Result<void> SetLight(const platform::Context&, std::int64_t id, bool on) override {
    return set("light", id, on, [&] {
      if (keepLight) cam.LedStatus = on ? "\"on\"" : "\"off\"";
    });
  }
  platform::Result<void> SetSiren(const platform::Context&, std::int64_t id, bool on) override {
    return set("siren", id, on, [&] { cam.SirenStatus = on ? R"({"seconds":30})" : R"({"seconds":0})"; });
  }
  template <typename F>
  platform::Result<void> set(const char* what, std::int64_t id, bool on, F apply) {
    sets.push_back(fmt::format("{} {} {}", what, id, on));
    if (!setErr.empty()) return platform::Fail(platform::Errorf("{}", setErr));
    apply();
    return {};
  }
};

class DeviceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_.discovery = &disc_;
    dsWrite(Path("accounts.json"), kDsAccounts);
    dsWrite(Path("hue.json"), kDsHue);
    ring_ = std::make_shared<fakeRing>();
    clientFor_.clear();
    fakeBuiltins g;
    g.Ring.Clients = [this](const std::string& dir,
                            const std::string& email) -> platform::Result<std::shared_ptr<ringClient>> {
      clientFor_ = email;
      EXPECT_EQ(dir, tmp_.path());
      return std::static_pointer_cast<ringClient>(ring_);
    };
    d_ = deviceSettings(tmp_.path(), tables_, g.makers());
  }
  std::string Path(const char* name) const { return tmp_.path() + "/" + name; }
  // What the device page stores: the page's values with the posted form applied.
  platform::Result<void> Post(const std::string& key, const ui::FormValues& posted) {
    auto [page, found] = d_.Page(key);
    EXPECT_TRUE(found) << key;
    if (!found || !page.Form) return platform::Fail(platform::Errorf("no page"));
    ui::Object values = page.Values.value_or(ui::Object{});
    if (auto r = page.Form->apply(values, posted); !r) return r;
    return d_.Save(key, values);
  }
  static std::vector<std::string> Keys(const ui::Form& f) {
    std::vector<std::string> out;
    for (const auto& field : f.Fields) out.push_back(field.Key);
    return out;
  }

  platform::testing::TempDir tmp_{"devsettings"};
  discover::Tables disc_;
  driver::driverTables tables_;
  std::shared_ptr<fakeRing> ring_;
  std::string clientFor_;
  ui::DeviceSettings d_;
};

TEST_F(DeviceSettingsTest, KeysGoToTheirMakerByPrefix) {
  static std::vector<std::string> calls;
  calls.clear();
  static const driver::driverDevices blinkDevices{
      .List = [](const std::string&, const accounts::Accounts&) {
        return std::vector<ui::DeviceRef>{{"blink:a/b c", "Cam", "Blink", "Mini"}};
      },
      .Page = [](const std::string&, const accounts::Accounts&, const std::string& key) {
        calls.push_back("page " + key);
        ui::DevicePage p;
        p.Name = "Cam";
        return std::pair{p, true};
      },
      .Save = [](const std::string&, const std::string& key, const ui::Object&) -> platform::Result<void> {
        calls.push_back("save " + key);
        return {};
      },
      .CameraRead = nullptr,
      .CameraWrite = nullptr,
  };
  static const driver::driverDevices bareDevices{};
  driver::driver blink;
  blink.Name = "blink";
  blink.Brand = "Blink";
  blink.Devices = &blinkDevices;
  ASSERT_TRUE(driver::addDriver(tables_, blink));
  driver::driver bare;
  bare.Name = "bare";
  bare.Brand = "Bare";
  bare.Devices = &bareDevices;
  ASSERT_TRUE(driver::addDriver(tables_, bare));
  driver::driver awair;
  awair.Name = "awair";
  awair.Brand = "Awair";
  ASSERT_TRUE(driver::addDriver(tables_, awair));

  struct Case {
    std::string key;
    bool found;
    std::string saveErr;  // empty: saved
  };
  const Case cases[] = {
      {"blink:a/b c", true, ""},
      {"bare:1", false, "no device bare:1"},
      {"awair:1", false, "no device awair:1"},  // a row without device pages is not that driver's
      {"virtual:porch", true, ""},
      {"virtual:nope", false, "no virtual device virtual:nope in accounts.json"},
      {kFadeKey, true, ""},
      {"ring:chime:5", true, ""},
      {"ring:chime:99", false, "no Ring device ring:chime:99 in accounts.json"},
      {"hue", false, "no light fade hue in hue.json"},
      {"virtual", false, "no virtual device virtual in accounts.json"},
      {"rainbird", false, "no Rain Bird rainbird in accounts.json"},
      {"rainbird:S1", false, "no Rain Bird rainbird:S1 in accounts.json"},
      {"vesync", false, "no Levoit humidifier vesync in accounts.json"},
      {"vesync:nope", false, "no Levoit humidifier vesync:nope in accounts.json"},
      {"zz:1", false, "no device zz:1"},
      // Only these makers take their name alone for a key; the others want
      // their colon.
      {"flo", false, "no device flo"},
      {"simplisafe", false, "no device simplisafe"},
      {"ring", false, "no device ring"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d_.Page(c.key).second, c.found) << c.key;
    auto [page, found] = d_.Page(c.key);
    const auto r = d_.Save(c.key, found && page.Values ? *page.Values : ui::Object{});
    EXPECT_EQ(r ? std::string() : r.error().Text(), c.saveErr) << c.key;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"page blink:a/b c", "page blink:a/b c", "save blink:a/b c"}));
  const auto cam = d_.CameraRead(platform::Context::Background(), "blink:a/b c");
  ASSERT_FALSE(cam);
  EXPECT_EQ(cam.error().Text(), "no camera settings for blink:a/b c");

  std::vector<std::string> listed;
  for (const auto& r : d_.List()) listed.push_back(r.Key + " " + r.Name + " " + r.Maker + " " + r.Model);
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "ring:camera:12 Front door Ring Ring Doorbell", "ring:camera:13 Garage Ring Ring Camera",
                        "ring:chime:5 Hall chime Ring chime", "ring:beam:6 Path Ring beam",
                        "virtual:porch Porch Brivanta Virtual switch", "virtual:fan Fan Brivanta Virtual outlet",
                        kFadeKey + " Evening Brivanta Hue Fade", "blink:a/b c Cam Blink Mini"}));
}

// The app's device list, with one device of each maker that has pages:
// Ring, SimpliSafe, Flo, Rain Bird and VeSync, then the virtual devices and
// the light fades, then the drivers' rows.
TEST_F(DeviceSettingsTest, AppListsTheMakersInTheirOrder) {
  dsWrite(Path("accounts.json"), R"({
  "virtual": [{"id": "porch", "name": "Porch", "kind": "switch"}],
  "vesync": [{"email": "v@example.org", "terminal_id": "t", "session": null,
              "devices": [{"cid": "h1", "deviceName": "Bedroom", "deviceType": "LUH-A602S-WUS", "configModule": "",
                           "deviceRegion": "", "connectionStatus": "online"}]}],
  "rainbird": [{"serial": "S1", "address": "10.0.0.5", "password": "p"}],
  "flo": [{"email": "f@example.org", "password": "p", "session": null,
           "devices": [{"id": "d1", "name": "Main", "type": "flo_device_v2"}]}],
  "simplisafe": [{"user_id": 1, "token": {}, "systems": [{"sid": 1, "serial": "B1", "name": "Home"}]}],
  "ring": [{"email": "me@example.org", "items": [{"kind": "chime", "id": "5", "name": "Hall chime"}]}]
})");
  static const driver::driverDevices blinkDevices{
      .List = [](const std::string&, const accounts::Accounts&) {
        return std::vector<ui::DeviceRef>{{"blink:1", "Cam", "Blink", "Mini"}};
      },
      .Page = nullptr,
      .Save = nullptr,
      .CameraRead = nullptr,
      .CameraWrite = nullptr,
  };
  driver::driver blink;
  blink.Name = "blink";
  blink.Brand = "Blink";
  blink.Devices = &blinkDevices;
  ASSERT_TRUE(driver::addDriver(tables_, blink));

  platform::testing::TempDir web{"devsettings-web"};
  std::shared_ptr<ui::Store> store;
  std::string storeFile;
  ui::testing::MakePasswordStoreFile("devsettings-store", &storeFile);
  ASSERT_NO_FATAL_FAILURE(ui::testing::OpenStoreCopy(web.path(), storeFile, &store));
  const ui::Clock::time_point now = ui::Clock::time_point{} + std::chrono::hours(24 * 20000);
  std::vector<std::string> logged;
  ui::Config cfg = ui::testing::PageConfig("Helper", "1.0.0", web.path(), store, std::make_shared<ui::Logs>(10), &now,
                                           &logged);
  cfg.Devices = std::make_shared<ui::DeviceSettings>(d_);
  std::unique_ptr<ui::Server> server;
  ASSERT_NO_FATAL_FAILURE(ui::testing::StartServer(std::move(cfg), &server));
  auto app = store->AddSender("Phone", now);
  ASSERT_TRUE(app) << app.error().Text();

  const ui::Response r = server->ServeHTTP(
      ui::testing::MakeRequest("GET", "/v1/home/devices", {{"Authorization", "Bearer " + app->token}}));
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> keys;
  const auto listed = nlohmann::json::parse(r.body);
  for (const auto& d : listed.at("devices")) keys.push_back(d.value("key", ""));
  EXPECT_EQ(keys, (std::vector<std::string>{"ring:chime:5", "simplisafe:B1", "flo:d1", "rainbird:S1", "vesync:h1",
                                            "virtual:porch", kFadeKey, "blink:1"}));
}

TEST_F(DeviceSettingsTest, UnreadableAccountsMeansNoDevices) {
  dsWrite(Path("accounts.json"), "{not json");
  EXPECT_TRUE(d_.List().empty());
  EXPECT_FALSE(d_.Page("virtual:porch").second);
  EXPECT_FALSE(d_.Page(kFadeKey).second);
  std::filesystem::remove(Path("hue.json"));
  dsWrite(Path("accounts.json"), kDsAccounts);
  EXPECT_FALSE(d_.Page(kFadeKey).second);
  EXPECT_EQ(d_.List().size(), 6u);
}

TEST_F(DeviceSettingsTest, RingPagesShowWhatTheItemIs) {
  struct Case {
    std::string key;
    std::string what;
    std::vector<std::string> facts;
    std::vector<std::string> fields;
    std::string values;
    bool camera;
  };
  const Case cases[] = {
      {"ring:camera:12", "Doorbell", {"Ring account: Me@Example.org", "Battery: not known yet"},
       {"show", "save_battery"}, "{}", true},
      {"ring:camera:13", "Camera", {"Ring account: Me@Example.org", "Battery: no, it's wired"}, {"show"}, "{}", true},
      {"ring:chime:5", "Chime", {"Ring account: Me@Example.org", "In Home: no"}, {"show"}, R"({"show":false})", false},
      {"ring:beam:6", "beam", {"Ring account: Me@Example.org"}, {"show"}, "{}", false},
  };
  for (const auto& c : cases) {
    auto [p, found] = d_.Page(c.key);
    ASSERT_TRUE(found) << c.key;
    EXPECT_EQ(p.What, c.what);
    EXPECT_EQ(p.Maker, "Ring");
    EXPECT_EQ(p.Add, "ring");
    EXPECT_EQ(p.Camera, c.camera);
    std::vector<std::string> facts;
    for (const auto& f : p.Facts) facts.push_back(f.Label + ": " + f.Value);
    EXPECT_EQ(facts, c.facts) << c.key;
    ASSERT_TRUE(p.Form);
    EXPECT_EQ(Keys(*p.Form), c.fields) << c.key;
    EXPECT_EQ(ui::marshal(ui::Node::Obj(*p.Values)), c.values) << c.key;
  }
}

TEST_F(DeviceSettingsTest, RingSaveWritesHiddenAndSaveBattery) {
  // Unticked boxes post nothing: "show" turned off, "save_battery" on.
  ASSERT_TRUE(Post("ring:camera:12", {{"f.save_battery", {"1"}}}));
  ASSERT_TRUE(Post("ring:chime:5", {{"f.show", {"1"}}}));
  auto a = accounts::Load(tmp_.path());
  ASSERT_TRUE(a);
  const auto rings = drivers::ring::savedList(*a);
  const auto& items = rings[0].Items;
  EXPECT_EQ(items[0]["hidden"], true);
  EXPECT_EQ(items[0]["save_battery"], true);
  EXPECT_EQ(items[2]["hidden"], false);
  EXPECT_FALSE(items[2].contains("save_battery"));
  EXPECT_EQ(items[0]["name"], "Front door");
  // And the pages read back what was saved.
  EXPECT_EQ(ui::marshal(ui::Node::Obj(*d_.Page("ring:camera:12").first.Values)),
            R"({"save_battery":true,"show":false})");
  EXPECT_EQ(ui::marshal(ui::Node::Obj(*d_.Page("ring:chime:5").first.Values)), "{}");
}

TEST_F(DeviceSettingsTest, RingCameraSettingsReadWhatTheCameraHas) {
  const auto ctx = platform::Context::Background();
  struct Case {
    std::string led, siren;
    std::vector<std::string> rows;  // key=value
  };
  const Case cases[] = {
      {"", "null", {"motion=1"}},
      {"\"on\"", R"({"seconds":12})", {"motion=1", "light=1", "siren=1"}},
      {"\"off\"", R"({"seconds":0})", {"motion=1", "light=0", "siren=0"}},
      {"\"ON\"", "", {"motion=1", "light=0"}},
  };
  for (const auto& c : cases) {
    ring_->cam = {c.led, c.siren};
    auto got = d_.CameraRead(ctx, "ring:camera:12");
    ASSERT_TRUE(got) << got.error().Text();
    std::vector<std::string> rows;
    for (const auto& s : *got) rows.push_back(s.Key + "=" + s.Value);
    EXPECT_EQ(rows, c.rows) << c.led << " " << c.siren;
  }
  EXPECT_EQ(clientFor_, "Me@Example.org");
  for (const char* key : {"ring:chime:5", "ring:camera:99", "virtual:porch"}) {
    const auto r = d_.CameraRead(ctx, key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), std::string("no Ring camera ") + key);
  }
  // The program's own glue reaches the camera through its account's shared
  // client, which has no sign-in here: nothing is sent.
  const auto none = deviceSettings(tmp_.path(), tables_).CameraRead(ctx, "ring:camera:12");
  ASSERT_FALSE(none);
  EXPECT_TRUE(platform::Is(none.error(), drivers::ring::ErrNotLoggedIn)) << none.error().Text();
}

TEST_F(DeviceSettingsTest, RingCameraWriteSendsOnlyChanges) {
  const auto ctx = platform::Context::Background();
  struct Case {
    std::string name;
    std::map<std::string, std::string> values;
    bool keepLight = true;
    std::string setErr;
    int failReadAfter = -1;
    std::vector<std::string> sets;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"already on", {{"motion", "1"}}, true, "", -1, {}, {}},
      {"not a 0 or 1", {{"motion", "yes"}, {"light", ""}}, true, "", -1, {}, {}},
      {"left as shown", {{"light", "1"}, {"was:light", "1"}}, true, "", -1, {}, {}},
      {"changed", {{"motion", "0"}, {"was:motion", "1"}, {"light", "1"}}, true, "", -1,
       {"motion 12 false", "light 12 true"}, {}},
      {"not kept", {{"light", "1"}}, false, "", -1, {"light 12 true"}, {"Light on: the camera kept its old value"}},
      {"refused", {{"siren", "1"}}, true, "ring: 500", -1, {"siren 12 true"}, {"Siren sounding: ring: 500"}},
      {"second read fails", {{"light", "1"}}, true, "", 1, {"light 12 true"},
       {"Couldn't read the camera again to check: ring doesn't list camera 12"}},
  };
  for (const auto& c : cases) {
    *ring_ = fakeRing{};
    ring_->cam = {"\"off\"", R"({"seconds":0})"};
    ring_->keepLight = c.keepLight;
    ring_->setErr = c.setErr;
    ring_->failReadAfter = c.failReadAfter;
    auto got = d_.CameraWrite(ctx, "ring:camera:12", c.values);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(ring_->sets, c.sets) << c.name;
    EXPECT_EQ(got->second, c.problems) << c.name;
    EXPECT_EQ(got->first.size(), 3u) << c.name;
  }
  *ring_ = fakeRing{};
  ring_->failReadAfter = 0;
  const auto failed = d_.CameraWrite(ctx, "ring:camera:12", {{"motion", "0"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "ring doesn't list camera 12");
  EXPECT_TRUE(ring_->sets.empty());
}

TEST_F(DeviceSettingsTest, VirtualSaveChecksDelayAndName) {
  auto [p, found] = d_.Page("virtual:porch");
  ASSERT_TRUE(found);
  EXPECT_EQ(p.What, "Virtual switch");
  ASSERT_EQ(p.Facts.size(), 1u);
  EXPECT_EQ(p.Facts[0].Value, "a switch");
  EXPECT_EQ(ui::marshal(ui::Node::Obj(*p.Values)), R"({"name":"Porch","seconds":30})");
  EXPECT_EQ(ui::marshal(ui::Node::Obj(*d_.Page("virtual:fan").first.Values)), R"({"name":"Fan"})");

  struct Case {
    std::string name, seconds;
    std::string err;  // empty: saved
    std::string stored;
  };
  const Case cases[] = {
      {" Porch light ", "", "", R"({"id":"porch","name":"Porch light","kind":"switch"})"},
      {"Porch", "86400", "", R"({"id":"porch","name":"Porch","kind":"switch","auto_off_seconds":86400})"},
      {"Porch", "86401", "choose a delay from 0 to 86400 seconds", ""},
      {"Porch", "-1", "choose a delay from 0 to 86400 seconds", ""},
      {"   ", "5", "give it a name of up to 64 letters", ""},
      {std::string(65, 'a'), "5", "give it a name of up to 64 letters", ""},
      {std::string(64, 'a'), "0", "", R"({"id":"porch","name":")" + std::string(64, 'a') + R"(","kind":"switch"})"},
  };
  for (const auto& c : cases) {
    const std::string before = dsRead(Path("accounts.json"));
    ui::FormValues posted{{"f.name", {c.name}}, {"f.seconds", {c.seconds}}};
    const auto r = Post("virtual:porch", posted);
    EXPECT_EQ(r ? std::string() : r.error().Text(), c.err) << c.name << "/" << c.seconds;
    auto a = accounts::Load(tmp_.path());
    ASSERT_TRUE(a);
    if (c.err.empty()) {
      EXPECT_EQ(platform::json::Marshal(virtualdev::savedList(*a)[0].toJSON()), c.stored);
    } else {
      EXPECT_EQ(dsRead(Path("accounts.json")), before);
    }
    EXPECT_EQ(virtualdev::savedList(*a)[1].Name, "Fan");
  }
}

TEST_F(DeviceSettingsTest, FadeSaveKeepsWhatThePageDoesNotShow) {
  auto [p, found] = d_.Page(kFadeKey);
  ASSERT_TRUE(found);
  EXPECT_EQ(p.What, "Hue light fade");
  ASSERT_TRUE(p.Form);
  EXPECT_EQ(Keys(*p.Form).front(), "at");  // one light: no choice of light
  EXPECT_EQ(ui::marshal(ui::Node::Obj(*p.Values)), R"({"fade":"1h","start_brightness":80,"stop_if_off":false})");
  ASSERT_EQ(p.Actions.size(), 1u);
  EXPECT_EQ(p.Actions[0].Href, "/files/hue.json");

  // Start brightness cleared, "stop if off" ticked (its default), "off at end" ticked.
  ASSERT_TRUE(Post(kFadeKey, {{"f.at", {"18:30"}}, {"f.fade", {"45m"}}, {"f.start_brightness", {""}},
                              {"f.stop_if_off", {"1"}}, {"f.off_at_end", {"1"}}}));
  EXPECT_EQ(dsRead(Path("hue.json")), R"({
  "fades": [
    {
      "at": "18:30",
      "end_xy": {
        "x": 0.5,
        "y": 0.41
      },
      "fade": "45m",
      "name": "Evening",
      "off_at_end": true,
      "palette": [
        {
          "x": 0.5,
          "y": 0.4
        },
        {
          "x": 0.45,
          "y": 0.41
        }
      ],
      "step": "90s"
    }
  ],
  "hue": {
    "app_key": "k",
    "bridge_id": "001788fffe00abcd",
    "bridge_ip": "192.168.1.20"
  },
  "lights": [
    {
      "light_id": "l1",
      "name": "Desk"
    }
  ]
}
)");
  EXPECT_EQ(d_.Page(kFadeKey).first.Facts[0].Value,
            "a switch; turning it on runs the fade from its start, and the helper starts it itself if Home misses 18:30");

  const std::string before = dsRead(Path("hue.json"));
  const auto bad = Post(kFadeKey, {{"f.at", {"teatime"}}, {"f.fade", {"45m"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("hue.json: ", 0), 0u) << bad.error().Text();
  EXPECT_EQ(dsRead(Path("hue.json")), before);
  EXPECT_EQ(d_.Save("hue:001788FFFE00ABCD:fade:Night", {}).error().Text(),
            "no light fade hue:001788FFFE00ABCD:fade:Night in hue.json");
  dsWrite(Path("hue.json"), "{broken");
  EXPECT_EQ(d_.Save(kFadeKey, {}).error().Text(), "hue.json isn't readable; fix it under Settings, Light fades");
}

TEST_F(DeviceSettingsTest, FadeWithTwoLightsOffersTheLight) {
  dsWrite(Path("hue.json"), R"({"hue": {"bridge_ip": "h", "bridge_id": "001788FFFE00ABCD", "app_key": "k"},
    "lights": [{"name": "Desk", "light_id": "l1"}, {"name": "Lamp", "light_id": "l2"}],
    "fades": [{"name": "Evening", "fade": "1h", "light": "Desk"}]})");
  auto [p, found] = d_.Page(kFadeKey);
  ASSERT_TRUE(found);
  ASSERT_TRUE(p.Form);
  ASSERT_EQ(Keys(*p.Form).front(), "light");
  EXPECT_EQ(p.Form->Fields[0].Options.size(), 2u);
  ASSERT_TRUE(Post(kFadeKey, {{"f.light", {"Lamp"}}, {"f.fade", {"1h"}}, {"f.stop_if_off", {"1"}}}));
  EXPECT_NE(dsRead(Path("hue.json")).find(R"("light": "Lamp")"), std::string::npos);
  EXPECT_FALSE(Post(kFadeKey, {{"f.light", {"Nowhere"}}}));
}

}  // namespace
}  // namespace brivanta
