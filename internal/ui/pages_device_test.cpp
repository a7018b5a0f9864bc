#include <gtest/gtest.h>

#include <mutex>

#include "internal/ui/logs.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/pages.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

using testing::Has;

// A provider over one map of devices, recording what the pages ask of it.
struct fakeDevices {
  std::mutex mu;
  std::map<std::string, DevicePage> pages;
  std::vector<std::string> asked;  // keys given to Page
  std::vector<std::pair<std::string, Object>> saved;
  std::string saveErr;
  std::vector<CameraSetting> settings;
  std::map<std::string, std::string> written;
  std::vector<std::string> problems;
  std::string cameraErr;

  std::shared_ptr<DeviceSettings> provider(bool withSave = true, bool withCamera = true) {
    auto d = std::make_shared<DeviceSettings>();
    d->Page = [this](const std::string& key) {
      std::lock_guard l(mu);
      asked.push_back(key);
      const auto it = pages.find(key);
      return it == pages.end() ? std::pair{DevicePage{}, false} : std::pair{it->second, true};
    };
    if (withSave) {
      d->Save = [this](const std::string& key, const Object& v) -> platform::Result<void> {
        std::lock_guard l(mu);
        if (!saveErr.empty()) return platform::Fail(platform::Errorf("{}", saveErr));
        saved.emplace_back(key, v);
        pages[key].Values = v;
        return {};
      };
    }
    d->CameraRead = [this](const platform::Context&, const std::string&)
        -> platform::Result<std::vector<CameraSetting>> {
      if (!cameraErr.empty()) return platform::Fail(platform::Errorf("{}", cameraErr));
      return settings;
    };
    if (withCamera) {
      d->CameraWrite = [this](const platform::Context&, const std::string&, const std::map<std::string, std::string>& v)
          -> platform::Result<std::pair<std::vector<CameraSetting>, std::vector<std::string>>> {
        written = v;
        if (!cameraErr.empty()) return platform::Fail(platform::Errorf("{}", cameraErr));
        return std::pair{settings, problems};
      };
    }
    return d;
  }
};

DevicePage switchPage(std::string name) {
  DevicePage p;
  p.Name = std::move(name);
  p.Maker = "Brivanta";
  p.What = "Virtual switch";
  p.Facts = {{"Shown as", "a switch"}};
  p.Form = Form{{{"name", "Name", "", "text", false, {}}, {"seconds", "Turn off after", "", "int", false, {}}}, {}};
  p.Values = Object{{"name", Node::String("Porch")}};
  return p;
}

class DevicePageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::MakePasswordStoreFile("ui-device-store", &uiJSON_); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::OpenStoreCopy(dir_.path(), uiJSON_, &store_));
    session_ = store_->NewSession(now_);
  }
  void Start(std::shared_ptr<DeviceSettings> d, bool canRestart = false) {
    Config cfg = testing::PageConfig("Brivanta Helper", "1.2.3", dir_.path(), store_, std::make_shared<Logs>(100),
                                     &now_, &logged_);
    cfg.Devices = std::move(d);
    // Never runs within a test: a restart waits 2 s first.
    if (canRestart) cfg.Restart = []() -> platform::Result<void> { return {}; };
    testing::StartServer(std::move(cfg), &server_);
  }
  Response Do(std::string method, const std::string& target, std::string body = {}) {
    platform::http::Headers h{{"Cookie", testing::SessionCookie(session_)}};
    if (method == "POST") h.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return testing::Serve(*server_, std::move(method), target, std::move(h), std::move(body));
  }
  bool Logged(std::string_view s) const {
    return std::any_of(logged_.begin(), logged_.end(), [&](const std::string& l) { return l == s; });
  }

  platform::testing::TempDir dir_{"ui-device"};
  std::shared_ptr<Store> store_;
  std::string session_;
  std::unique_ptr<Server> server_;
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1'800'000'000));
  std::vector<std::string> logged_;
  fakeDevices fake_;
  static inline std::string uiJSON_;
};

TEST_F(DevicePageTest, KeyWithSlashAndBlankRoundTripsThroughItsPath) {
  const std::string key = "kasa:a/b c";
  fake_.pages[key] = switchPage("Porch");
  Start(fake_.provider());
  auto r = Do("GET", "/device/kasa:a%2Fb%20c");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(Has(r, "action=\"/device/kasa:a%2Fb%20c\"")) << r.body;
  r = Do("POST", "/device/kasa:a%2Fb%20c", "f.name=Gate&f.seconds=30");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(fake_.saved.size(), 1u);
  EXPECT_EQ(fake_.saved[0].first, key);
  EXPECT_EQ(marshal(Node::Obj(fake_.saved[0].second)), R"({"name":"Gate","seconds":30})");
  for (const auto& k : fake_.asked) EXPECT_EQ(k, key);
}

TEST_F(DevicePageTest, NoProviderOrNoPageFunctionMeansNoPages) {
  fake_.pages = {{"a:plain", switchPage("Porch")}};
  auto noPage = fake_.provider();
  noPage->Page = nullptr;
  for (auto d : {std::shared_ptr<DeviceSettings>(), noPage}) {
    Start(d);
    EXPECT_EQ(Do("GET", "/device/a:plain").status, 404);
    EXPECT_EQ(Do("POST", "/device/a:plain", "f.name=x").status, 404);
  }
  EXPECT_TRUE(fake_.saved.empty());
}

TEST_F(DevicePageTest, WhatAPageLacksAnswersNotFound) {
  DevicePage noForm = switchPage("Chime");
  noForm.Form.reset();
  DevicePage cam = switchPage("Door");
  cam.Camera = true;
  fake_.pages = {{"a:plain", switchPage("Porch")}, {"a:noform", noForm}, {"a:cam", cam}};
  struct Case {
    const char* name;
    bool full;  // else the provider lacks Save and CameraWrite
    const char* method;
    const char* target;
  };
  const Case cases[] = {
      {"unknown key", true, "GET", "/device/a:nothing"},
      {"empty key", true, "GET", "/device/"},
      {"post without form", true, "POST", "/device/a:noform"},
      {"camera route, no camera", true, "POST", "/device/a:plain/camera/read"},
      {"post without Save", false, "POST", "/device/a:plain"},
      {"camera read, no CameraWrite", false, "POST", "/device/a:cam/camera/read"},
      {"camera write, no CameraWrite", false, "POST", "/device/a:cam/camera"},
  };
  for (const bool full : {true, false}) {
    Start(fake_.provider(full, full));
    for (const auto& c : cases) {
      if (c.full != full) continue;
      EXPECT_EQ(Do(c.method, c.target, "f.name=x").status, 404) << c.name;
    }
    // The camera's page is there either way, its camera section only with
    // both camera functions.
    const auto r = Do("GET", "/device/a:cam");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Has(r, "In the camera"), full);
    EXPECT_EQ(Has(r, "hx-post=\"/device/a:cam/camera/read\""), full);
  }
  EXPECT_TRUE(fake_.saved.empty());
}

TEST_F(DevicePageTest, RefusedSaveKeepsWhatWasTypedAndStoresNothing) {
  fake_.pages["v:1"] = switchPage("Porch");
  Start(fake_.provider());
  struct Case {
    std::string body;
    std::string saveErr;
    std::string error;
    std::string kept;
  };
  const Case cases[] = {
      {"f.name=Typed+here&f.seconds=soon", "", "Not saved: ", "value=\"Typed here\""},
      {"f.name=Typed+here&f.seconds=5", "the disk is full", "Not saved: the disk is full", "value=\"Typed here\""},
      {"f.name=%zz", "", "Not saved: ", "value=\"Porch\""},
      {"f.name=" + std::string(70 * 1024, 'a'), "", "Not saved: http: request body too large", "value=\"Porch\""},
  };
  for (const auto& c : cases) {
    fake_.saveErr = c.saveErr;
    const auto r = Do("POST", "/device/v:1", c.body);
    ASSERT_EQ(r.status, 200) << c.body.substr(0, 40);
    EXPECT_TRUE(Has(r, c.error)) << r.body;
    EXPECT_TRUE(Has(r, c.kept)) << c.body.substr(0, 40);
    EXPECT_FALSE(Has(r, "Saved.")) << c.body.substr(0, 40);
  }
  EXPECT_TRUE(fake_.saved.empty());
  EXPECT_EQ(marshal(Node::Obj(*fake_.pages["v:1"].Values)), R"({"name":"Porch"})");

  // A body the web port refuses unread gets the page's words too.
  fake_.pages["ring:camera:12"] = switchPage("Front door");
  fake_.pages["ring:camera:12"].Camera = true;
  const auto tooLarge = server_->TooLarge();
  auto over = [&](const char* target) {
    return tooLarge(testing::MakeRequest(
        "POST", target, {{"Cookie", testing::SessionCookie(session_)}, {"Content-Length", "9000000"}}));
  };
  const Response page = over("/device/v:1");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Has(page, "Not saved: http: request body too large")) << page.body;
  EXPECT_TRUE(Has(page, "value=\"Porch\""));
  const Response camera = over("/device/ring:camera:12/camera");
  EXPECT_EQ(camera.status, 400);
  EXPECT_EQ(camera.body, "bad form\n");
  EXPECT_EQ(over("/device/v:2").status, 404);
  EXPECT_TRUE(fake_.saved.empty());
}

TEST_F(DevicePageTest, SaveAsksForARestartWhenTheHelperCanDoOne) {
  for (const bool canRestart : {false, true}) {
    fake_.pages["v:1"] = switchPage("Porch");
    logged_.clear();
    Start(fake_.provider(), canRestart);
    const auto page = Do("GET", "/device/v:1");
    EXPECT_TRUE(Has(page, canRestart ? "Saving restarts the helper by itself" : "A restart puts what you save to use."));
    const auto r = Do("POST", "/device/v:1", "f.name=Gate");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(Logged("ui: settings of v:1 saved"));
    EXPECT_TRUE(Has(r, "value=\"Gate\""));
    if (canRestart) {
      EXPECT_TRUE(Has(r, "Saved. The helper restarts by itself to use it, which takes about a minute."));
      EXPECT_TRUE(Has(r, "class=\"restarting\""));
      EXPECT_TRUE(Logged("ui: restarting by itself: settings of v:1 saved"));
    } else {
      EXPECT_TRUE(Has(r, "Saved. Restart the helper to use it."));
      EXPECT_FALSE(Has(r, "class=\"restarting\""));
    }
    server_.reset();
  }
}

TEST_F(DevicePageTest, PageWithoutFormOrCameraShowsFactsActionsAndLinks) {
  DevicePage p;
  p.Name = "Hall chime";
  p.Maker = "Ring";
  p.What = "Chime";
  p.Facts = {{"Ring account", "me@example.org"}};
  p.Add = "ring";
  p.Actions = {{"Colours", "The colour path.", "Light fades settings", "/files/hue.json"}};
  fake_.pages["ring:chime:7"] = p;
  Start(fake_.provider());
  const auto r = Do("GET", "/device/ring:chime:7");
  ASSERT_EQ(r.status, 200);
  for (const char* want : {"Chime · Ring", "me@example.org", "There's nothing to choose for this device here.",
                           "href=\"/files/hue.json\"", "href=\"/add/ring\"", "Sign in to Ring again",
                           "href=\"/add/remove\"", "← Devices"}) {
    EXPECT_TRUE(Has(r, want)) << want;
  }
  EXPECT_FALSE(Has(r, "<form method=\"post\""));
  EXPECT_FALSE(Has(r, "In the camera"));
}

TEST_F(DevicePageTest, HostileTextIsDrawnInert) {
  const std::string evil = "<script>alert(1)</script>\"'";
  DevicePage p = switchPage(evil);
  p.Maker = evil;
  p.What = evil;
  p.Facts = {{evil, evil}};
  p.Add = "x\"><script>";
  p.Actions = {{evil, evil, evil, "javascript:alert(1)"}};
  p.Values = Object{{"name", Node::String(evil)}};
  p.Camera = true;
  fake_.pages["x:<b>\"'"] = p;
  fake_.settings = {{"motion", evil, evil, evil, "check", 0, 0, {}, "1\"><script>"}};
  Start(fake_.provider());
  const auto r = Do("GET", "/device/x:%3Cb%3E%22%27");
  ASSERT_EQ(r.status, 200);
  const auto cam = Do("POST", "/device/x:%3Cb%3E%22%27/camera/read");
  ASSERT_EQ(cam.status, 200);
  for (const auto* resp : {&r, &cam}) {
    EXPECT_FALSE(Has(*resp, "<script>")) << resp->body;
    EXPECT_FALSE(Has(*resp, "javascript:"));
  }
  EXPECT_TRUE(Has(r, "&lt;script&gt;"));
  EXPECT_TRUE(Has(r, "/device/x:%3Cb%3E%22%27/camera/read"));
  EXPECT_TRUE(Has(r, "href=\"#\""));
}

TEST_F(DevicePageTest, CameraSettingsReadAndWriteThroughTheDevicePage) {
  DevicePage p = switchPage("Front door");
  p.Camera = true;
  fake_.pages["ring:camera:12"] = p;
  fake_.settings = {{"motion", "Motion", "Motion detection", "", "check", 0, 0, {}, "1"}};
  Start(fake_.provider());
  auto r = Do("POST", "/device/ring:camera:12/camera/read");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r, "hx-post=\"/device/ring:camera:12/camera\"")) << r.body;
  EXPECT_TRUE(Has(r, "<legend>Motion</legend>"));

  r = Do("POST", "/device/ring:camera:12/camera", "motion=0&was%3Amotion=1");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(fake_.written, (std::map<std::string, std::string>{{"motion", "0"}, {"was:motion", "1"}}));
  EXPECT_TRUE(Has(r, "Saved in the camera."));

  fake_.problems = {"Light on: the camera kept its old value"};
  r = Do("POST", "/device/ring:camera:12/camera", "motion=1");
  EXPECT_TRUE(Has(r, "Some changes didn't take:"));
  EXPECT_TRUE(Has(r, "<li>Light on: the camera kept its old value</li>"));
  EXPECT_TRUE(Logged("ui: ring:camera:12 settings changed by 192.168.1.7, but: [Light on: the camera kept its old value]"));

  fake_.cameraErr = "ring doesn't list camera 12";
  r = Do("POST", "/device/ring:camera:12/camera/read");
  EXPECT_TRUE(Has(r, "Couldn&apos;t reach the camera: ring doesn&apos;t list camera 12"));
  EXPECT_TRUE(Has(r, "hx-post=\"/device/ring:camera:12/camera/read\""));
  EXPECT_TRUE(Logged("ui: ring:camera:12 settings: ring doesn't list camera 12"));
  r = Do("POST", "/device/ring:camera:12/camera", "motion=1");
  EXPECT_TRUE(Has(r, "Couldn&apos;t change the camera&apos;s settings: ring doesn&apos;t list camera 12")) << r.body;
  EXPECT_EQ(Do("POST", "/device/ring:camera:12/camera", "motion=%z").status, 400);
}

}  // namespace
}  // namespace brivanta::ui
