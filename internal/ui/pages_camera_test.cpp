#include <gtest/gtest.h>

#include "internal/ui/logs.h"
#include "internal/ui/pages_camera.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/pages.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

using testing::Has;

using Settings = std::vector<CameraSetting>;
using Written = std::pair<Settings, std::vector<std::string>>;

// Two cameras; the second turns. Records every call's arguments.
struct fakeCameras {
  std::vector<std::string> names = {"Garden", "Gate <b>"};
  Settings settings;
  std::vector<std::string> problems;
  std::string err;
  std::map<std::string, std::string> written;
  std::vector<std::string> calls;
  CameraLook look;

  std::shared_ptr<CameraSettings> provider(bool steering = true) {
    auto c = std::make_shared<CameraSettings>();
    c->Names = [this] { return names; };
    c->Read = [this](const platform::Context&, int n) -> platform::Result<Settings> {
      calls.push_back("read " + std::to_string(n));
      if (!err.empty()) return platform::Fail(platform::Errorf("{}", err));
      return settings;
    };
    c->Write = [this](const platform::Context&, int, const std::map<std::string, std::string>& v,
                      Clock::time_point) -> platform::Result<Written> {
      written = v;
      if (!err.empty()) return platform::Fail(platform::Errorf("{}", err));
      return Written{settings, problems};
    };
    auto answer = [this](std::string call) -> platform::Result<CameraLook> {
      calls.push_back(std::move(call));
      if (!err.empty()) return platform::Fail(platform::Errorf("{}", err));
      return look;
    };
    c->Look = [answer](const platform::Context&, int n) { return answer("look " + std::to_string(n)); };
    if (!steering) return c;
    c->Turn = [answer](const platform::Context&, int n, const std::string& dir, const std::string& step) {
      return answer("turn " + std::to_string(n) + " " + dir + " " + step);
    };
    c->GoTo = [answer](const platform::Context&, int n, int view) {
      return answer("goto " + std::to_string(n) + " " + std::to_string(view));
    };
    c->Save = [answer](const platform::Context&, int n, const std::string& name) {
      return answer("save " + std::to_string(n) + " [" + name + "]");
    };
    return c;
  }
};

CameraSetting checkSetting(std::string key, std::string group, std::string value) {
  CameraSetting s;
  s.Key = std::move(key);
  s.Group = std::move(group);
  s.Label = "Label of " + s.Key;
  s.Kind = "check";
  s.Value = std::move(value);
  return s;
}

class CameraPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::MakePasswordStoreFile("ui-camera-store", &uiJSON_); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::OpenStoreCopy(dir_.path(), uiJSON_, &store_));
    session_ = store_->NewSession(now_);
  }
  void Start(std::shared_ptr<CameraSettings> c) {
    Config cfg = testing::PageConfig("Brivanta Helper", "1.2.3", dir_.path(), store_, std::make_shared<Logs>(100),
                                     &now_, &logged_);
    cfg.CameraSettings = std::move(c);
    testing::StartServer(std::move(cfg), &server_);
  }
  Response Do(std::string method, const std::string& target, std::string body = {}) {
    platform::http::Headers h{{"Cookie", testing::SessionCookie(session_)}, {"HX-Request", "true"}};
    return testing::Serve(*server_, std::move(method), target, std::move(h), std::move(body));
  }
  static std::size_t Count(const Response& r, std::string_view s) {
    std::size_t n = 0;
    for (auto at = r.body.find(s); at != std::string::npos; at = r.body.find(s, at + 1)) ++n;
    return n;
  }

  platform::testing::TempDir dir_{"ui-camera"};
  std::shared_ptr<Store> store_;
  std::string session_;
  std::unique_ptr<Server> server_;
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1'800'000'000));
  std::vector<std::string> logged_;
  fakeCameras fake_;
  static inline std::string uiJSON_;
};

TEST_F(CameraPageTest, CameraNumberMustNameACamera) {
  Start(fake_.provider());
  for (const char* n : {"-1", "x", "2", "1x", "+1", "99999999999999999999"}) {
    EXPECT_EQ(Do("GET", std::string("/camera/") + n).status, 404) << n;
    EXPECT_EQ(Do("POST", std::string("/camera/") + n + "/read").status, 404) << n;
    EXPECT_EQ(Do("POST", std::string("/camera/") + n + "/ptz/look").status, 404) << n;
  }
  auto noNames = fake_.provider();
  noNames->Names = nullptr;
  Start(noNames);
  EXPECT_EQ(Do("GET", "/camera/0").status, 404);
  Start(nullptr);
  EXPECT_EQ(Do("GET", "/camera/0").status, 404);
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(CameraPageTest, PageReadsNothingAndShowsSteeringOnlyWithLook) {
  Start(fake_.provider());
  auto r = Do("GET", "/camera/1");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r, "<title>Gate &lt;b&gt; · Brivanta Helper</title>")) << r.body;
  EXPECT_TRUE(Has(r, "hx-post=\"/camera/1/ptz/look\""));
  EXPECT_TRUE(Has(r, "hx-post=\"/camera/1/read\""));
  EXPECT_TRUE(fake_.calls.empty());
  auto fixedOnly = fake_.provider(false);
  fixedOnly->Look = nullptr;
  Start(fixedOnly);
  r = Do("GET", "/camera/0");
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(Has(r, "Where it looks"));
}

TEST_F(CameraPageTest, ReadGroupsAdjacentSettingsAndDrawsEachKind) {
  CameraSetting level;
  level.Key = "level";
  level.Group = "Motion";
  level.Label = "Sensitivity";
  level.Kind = "number";
  level.Min = 1;
  level.Max = 50;
  level.Value = "7";
  CameraSetting mode;
  mode.Key = "mode";
  mode.Group = "Light";
  mode.Label = "Mode";
  mode.Kind = "choice";
  mode.Choices = {{"auto", "Automatic", false}, {"off", "Off", false}};
  mode.Value = "off";
  fake_.settings = {checkSetting("motion", "Motion", "1"), level, mode, checkSetting("pir", "Motion", "0")};
  Start(fake_.provider());
  const auto r = Do("POST", "/camera/1/read");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"read 1"});
  EXPECT_EQ(Count(r, "<legend>Motion</legend>"), 2u);
  EXPECT_EQ(Count(r, "<legend>Light</legend>"), 1u);
  EXPECT_TRUE(Has(r, "<input type=\"hidden\" name=\"motion\" value=\"0\"><input type=\"hidden\" name=\"was:motion\" "
                     "value=\"1\"><label><input type=\"checkbox\" name=\"motion\" value=\"1\" checked>"));
  EXPECT_TRUE(Has(r, "name=\"pir\" value=\"1\">"));
  EXPECT_TRUE(Has(r, "min=\"1\" max=\"50\" required"));
  EXPECT_TRUE(Has(r, "From 1 to 50."));
  EXPECT_TRUE(Has(r, "<option value=\"off\" selected>Off</option>"));
  EXPECT_TRUE(Has(r, "hx-post=\"/camera/1\""));

  fake_.err = "camera asleep";
  const auto bad = Do("POST", "/camera/1/read");
  EXPECT_TRUE(Has(bad, "Couldn&apos;t reach the camera: camera asleep"));
  EXPECT_TRUE(Has(bad, "hx-post=\"/camera/1/read\""));
}

TEST_F(CameraPageTest, PostedValuesTakeTheLastOfEachName) {
  const auto v = cameraVals("motion=0&motion=1&light=0&was%3Alight=1&empty=&gone=1&gone=&x");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::map<std::string, std::string>{{"light", "0"}, {"motion", "1"}, {"was:light", "1"}}));
  EXPECT_FALSE(cameraVals("a=%G1"));
  EXPECT_FALSE(cameraVals("a=%1"));
}

TEST_F(CameraPageTest, WriteOutcomeIsWordedAndLogged) {
  fake_.settings = {checkSetting("motion", "Motion", "0")};
  Start(fake_.provider());
  struct Case {
    std::vector<std::string> problems;
    std::string err;
    std::string shown;
    std::string logged;
  };
  const Case cases[] = {
      {{}, "", "Saved in the camera.", "ui: Garden settings changed by 192.168.1.7"},
      {{"Light: no", "Siren: no"}, "", "<li>Siren: no</li>", "ui: Garden settings changed by 192.168.1.7, but: [Light: no Siren: no]"},
      {{}, "refused", "Couldn&apos;t change the camera&apos;s settings: refused", "ui: Garden settings: refused"},
  };
  for (const auto& c : cases) {
    fake_.problems = c.problems;
    fake_.err = c.err;
    logged_.clear();
    const auto r = Do("POST", "/camera/0", "motion=0&motion=1&was%3Amotion=0");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(Has(r, c.shown)) << r.body;
    EXPECT_EQ(logged_, std::vector<std::string>{c.logged});
  }
  EXPECT_EQ(fake_.written, (std::map<std::string, std::string>{{"motion", "1"}, {"was:motion", "0"}}));
  EXPECT_EQ(Do("POST", "/camera/0", "motion=%").status, 400);
}

TEST_F(CameraPageTest, SteeringPassesItsWordsAndChecksThem) {
  fake_.look.Picture = std::string("\xff\xd8\xff", 3);
  fake_.look.Views = {{1, "Gate"}, {2, "Drive <i>"}};
  Start(fake_.provider());
  struct Case {
    std::string what;
    std::string body;
    int status;
    std::string call;   // empty: none
    std::string shown;  // in the answer
  };
  const Case cases[] = {
      {"turn", "dir=left&step=large", 200, "turn 1 left large", "value=\"large\" checked"},
      {"turn", "dir=left&step=huge", 200, "turn 1 left small", "value=\"small\" checked"},
      {"turn", "dir=sideways", 400, "", "no such direction"},
      {"view", "view=2&step=medium", 200, "goto 1 2", "Turned to Drive &lt;i&gt;."},
      {"view", "view=0", 400, "", "no such view"},
      {"view", "view=-2", 400, "", "no such view"},
      {"view", "view=x", 400, "", "no such view"},
      {"save", "name=++Gate++", 200, "save 1 [Gate]", "Saved Gate in the camera."},
      {"look", "", 200, "look 1", "src=\"data:image/jpeg;base64,/9j/\""},
      {"zoom", "", 404, "", "404 page not found"},
      {"look", "step=%", 400, "", "bad form"},
  };
  for (const auto& c : cases) {
    fake_.calls.clear();
    const auto r = Do("POST", "/camera/1/ptz/" + c.what, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << " " << c.body;
    EXPECT_EQ(fake_.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
        << c.what << " " << c.body;
    EXPECT_TRUE(Has(r, c.shown)) << c.what << " " << c.body << "\n" << r.body;
  }
  const auto saved = Do("POST", "/camera/1/ptz/save", "name=Gate");
  EXPECT_TRUE(Has(saved, "The Home app shows the new view's switch once the helper restarts.")) << saved.body;
  EXPECT_TRUE(Has(saved, "<button type=\"submit\" name=\"view\" value=\"2\">Drive &lt;i&gt;</button>"));
  EXPECT_TRUE(std::find(logged_.begin(), logged_.end(), "ui: Gate <b> turned left by 192.168.1.7") != logged_.end());

  // Without all four steering functions the route is not there.
  Start(fake_.provider(false));
  EXPECT_EQ(Do("POST", "/camera/1/ptz/look").status, 404);
}

TEST_F(CameraPageTest, FailedOrFixedSteeringSaysSo) {
  Start(fake_.provider());
  fake_.err = "give the view a name";
  logged_.clear();
  auto r = Do("POST", "/camera/1/ptz/save", "name=+++");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(fake_.calls.back(), "save 1 []");
  EXPECT_TRUE(Has(r, "Couldn&apos;t do that: give the view a name"));
  EXPECT_FALSE(Has(r, "Saved "));
  EXPECT_TRUE(Has(r, "Try again"));
  EXPECT_EQ(logged_, std::vector<std::string>{"ui: Gate <b> pan and tilt: give the view a name"});

  fake_.err.clear();
  fake_.look = CameraLook{"", {}, true};
  r = Do("POST", "/camera/1/ptz/look");
  EXPECT_TRUE(Has(r, "This camera doesn't turn."));
  EXPECT_FALSE(Has(r, "/ptz/turn"));
  fake_.look.Fixed = false;
  r = Do("POST", "/camera/1/ptz/look");
  EXPECT_TRUE(Has(r, "No picture while a live view is on"));
  EXPECT_FALSE(Has(r, "/ptz/view"));
  EXPECT_FALSE(Has(r, "<script")) << r.body;
}

}  // namespace
}  // namespace brivanta::ui
