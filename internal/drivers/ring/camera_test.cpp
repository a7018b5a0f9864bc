#include "internal/drivers/ring/camera.h"

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/ring/hap_account.h"
#include "internal/drivers/ring/push.h"
#include "internal/drivers/ring/testing/fake_cloud.h"
#include "pellow/hap/characteristic.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::ring {
namespace {

namespace hap = pellow::hap;
using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::Host;
using testing::ServerRequest;
using testing::ServerResponse;

constexpr const char* kCamHW = "0f1e2d3c-4b5a-4697-8877-665544332211";

// The events a served characteristic would send, in order.
class camEvents final : public hap::EventSink {
 public:
  void notify(hap::Characteristic& c, const hap::conn*) override { add(c.Value()); }
  void notifyValue(hap::Characteristic&, const hap::conn*, hap::Value v, bool) override { add(std::move(v)); }
  std::vector<hap::Value> all() {
    std::lock_guard lk(mu_);
    return sent_;
  }

 private:
  void add(hap::Value v) {
    std::lock_guard lk(mu_);
    sent_.push_back(std::move(v));
  }
  std::mutex mu_;
  std::vector<hap::Value> sent_;
};

Camera camRecord(const std::string& json) {
  auto c = DecodeCamera(json);
  EXPECT_TRUE(c) << json;
  return c ? *c : Camera{};
}

const char* const kWiredCam = R"({"id":7,"description":"Door","settings":{"power_mode":"wired"}})";
const char* const kBatteryCam =
    R"({"id":7,"description":"Door","battery_life":"85","health":{"battery_percentage":85},"settings":{"power_mode":"battery"}})";

Item cameraItem(bool doorbell = false, std::optional<bool> battery = false, bool saveBattery = false) {
  Item it;
  it.Kind = "camera";
  it.ID = "7";
  it.Name = "Door";
  it.Doorbell = doorbell;
  it.Battery = battery;
  it.SaveBattery = saveBattery;
  return it;
}

// One account of the fake cloud with a camera accessory on a fake clock.
struct camRig {
  platform::testing::FakeClock clock;
  std::unique_ptr<FakeCloud> cloud = FakeCloud::Start();
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  std::shared_ptr<Account> acct;
  std::shared_ptr<CameraAccessory> cam;
  std::vector<bool> recorded;  // guarded by mu
  std::mutex mu;
  platform::TaskGroup tasks;

  explicit camRig(Item item = cameraItem()) {
    cloud->RequireSession(false);
    auto c = cloud->NewClient(kCamHW, cloud->IssueRefresh());
    auto a = NewAccount(c, {item}, ids, log.Func(), {.clock = &clock, .tasks = &tasks});
    EXPECT_TRUE(a) << (a ? "" : a.error().Text());
    acct = *a;
    cam = acct->NewCamera(ids, item);
    cam->TEST_rec = [this](bool on) {
      std::lock_guard lk(mu);
      recorded.push_back(on);
    };
  }
  ~camRig() {
    cam->Close();
    tasks.Cancel();
    tasks.Wait();
  }
  void known(const Camera& c, bool current = true) {
    std::lock_guard lk(acct->mu);
    acct->cams[cam->Item.ID] = c;
    acct->camsOK = current;
  }
  std::vector<bool> rec() {
    std::lock_guard lk(mu);
    return recorded;
  }
  bool motion() const { return std::get<bool>(cam->Services[5]->Char("22")->Value()); }
  void push(const std::string& kind, const std::string& snapshot = "") {
    acct->pushed(PushEvent{.Camera = 7, .Kind = kind, .DingID = "1", .Subtype = "", .Snapshot = snapshot});
  }
  // Pictures from the snapshot host, each with its capture time.
  void pictures(std::int64_t firstMillis) {
    auto n = std::make_shared<std::atomic<int>>(0);
    cloud->Route(Host::kAPI, "GET", "/snapshots/next/", [n, firstMillis](const ServerRequest&) {
      const int i = (*n)++;
      ServerResponse r{200, {{"Content-Type", "image/jpeg"}}, "jpeg-" + std::to_string(i)};
      r.SetHeader("x-time-millis", std::to_string(firstMillis + 1000 * i));
      return r;
    });
  }
  std::vector<testing::Seen> next() const { return cloud->Requests(Host::kAPI, "/snapshots/next/7"); }
};

TEST(RingCameraServices, OrderTypesAndInstanceIDs) {
  struct Case {
    const char* name;
    bool doorbell;
    bool battery;
    std::vector<std::string> types;
  };
  const std::vector<std::string> base = {"3E", "110", "112", "113", "", "85", "204", "21A", "129"};
  auto with = [&](std::vector<std::string> more) {
    auto t = base;
    t.insert(t.end(), more.begin(), more.end());
    return t;
  };
  const Case cases[] = {
      {"wired camera", false, false, base},
      {"wired doorbell", true, false, with({"121"})},
      {"battery doorbell", true, true, with({"121", "96"})},
      {"battery camera", false, true, with({"96"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camRig r(cameraItem(c.doorbell, c.battery));
    const auto& s = r.cam->Services;
    ASSERT_EQ(s.size(), c.types.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (!c.types[i].empty()) EXPECT_EQ(s[i]->Type, c.types[i]) << i;
    }
    EXPECT_EQ(r.cam->Category(), c.doorbell ? 18 : 17);
    EXPECT_EQ(r.cam->String(), "ring camera Door");

    // Information: instance ID 1, its characteristics 2 to 7 with Ring's texts.
    EXPECT_EQ(s[0]->IID, 1u);
    const std::vector<std::pair<std::string, std::string>> info = {
        {"20", "Ring"}, {"21", c.doorbell ? "Ring Doorbell" : "Ring Camera"}, {"23", "Door"}, {"30", "7"},
        {"52", "1.0.0"}};
    for (std::size_t i = 0; i < s[0]->Chars.size(); ++i) EXPECT_EQ(s[0]->Chars[i]->IID, i + 2);
    for (const auto& [type, text] : info) EXPECT_EQ(std::get<std::string>(s[0]->Char(type)->Value()), text);

    // Every other service sits at 16 × its block, in the order the blocks
    // were first asked for, its characteristics numbered after it.
    for (std::size_t i = 1; i < s.size(); ++i) {
      EXPECT_EQ(s[i]->IID, 16 * i) << s[i]->Type;
      for (std::size_t k = 0; k < s[i]->Chars.size(); ++k) EXPECT_EQ(s[i]->Chars[k]->IID, 16 * i + 1 + k);
    }
    EXPECT_EQ(std::get<std::string>(s[5]->Char("23")->Value()), "Door Motion");
    EXPECT_NE(s[5]->Char("75"), nullptr);

    EXPECT_EQ(s[1]->Primary, !c.doorbell);
    if (c.doorbell) {
      const auto& bell = s[9];
      EXPECT_TRUE(bell->Primary);
      EXPECT_EQ(bell->Linked, (std::vector<const hap::Service*>{s[1].get(), s[2].get(), s[3].get()}));
      const auto press = bell->Char("73");
      EXPECT_EQ(press->ValidValues, std::vector<std::int64_t>{0});
      EXPECT_TRUE(std::holds_alternative<std::monostate>(press->Value())) << "a press stores no value";
    }
    if (c.battery) EXPECT_EQ(std::get<std::int64_t>(s.back()->Char("8F")->Value()), 0);
  }
}

TEST(RingCameraServices, ListUpdatesFaultBatteryAndPictureLife) {
  struct Case {
    const char* name;
    bool current;
    std::string json;
    std::int64_t fault, level, charging, low;
  };
  const Case cases[] = {
      {"current, on battery", true, kBatteryCam, 0, 85, 0, 0},
      {"list not current", false, kBatteryCam, 1, 85, 0, 0},
      {"offline", true,
       R"({"id":7,"battery_life":"85","health":{"battery_percentage":85},"alerts":{"connection":"offline"}})", 1, 85,
       0, 0},
      {"charging", true, R"({"id":7,"battery_life":"60","health":{"battery_percentage":60,"ac_power":1}})", 0, 60, 1,
       0},
      {"below 20 is low", true, R"({"id":7,"battery_life":"19","health":{"battery_percentage":19}})", 0, 19, 0, 1},
      {"Ring's low alert", true,
       R"({"id":7,"battery_life":"50","health":{"battery_percentage":50},"alerts":{"battery":"low"}})", 0, 50, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camRig r(cameraItem(false, true));
    r.cam->update(c.current, camRecord(c.json));
    EXPECT_EQ(std::get<std::int64_t>(r.cam->Services[5]->Char("77")->Value()), c.fault);
    const auto& bat = r.cam->Services.back();
    EXPECT_EQ(std::get<std::int64_t>(bat->Char("68")->Value()), c.level);
    EXPECT_EQ(std::get<std::int64_t>(bat->Char("8F")->Value()), c.charging);
    EXPECT_EQ(std::get<std::int64_t>(bat->Char("79")->Value()), c.low);
  }
  // A record without a battery level leaves the battery service alone.
  camRig r(cameraItem(false, true));
  r.cam->update(true, camRecord(R"({"id":7,"battery_life":"40","health":{"battery_percentage":40}})"));
  r.cam->update(true, camRecord(kWiredCam));
  EXPECT_EQ(std::get<std::int64_t>(r.cam->Services.back()->Char("68")->Value()), 40);
}

TEST(RingCameraMotion, HeldUntil65SecondsAfterTheLastMotion) {
  camRig r;
  camEvents ev;
  r.cam->Services[5]->Char("22")->bind(&ev, 1);
  r.push("motion");
  EXPECT_TRUE(r.motion());
  r.clock.Advance(40s);
  r.push("motion");
  r.clock.Advance(64s);  // 104 s after the first, 64 s after the second
  EXPECT_TRUE(r.motion());
  r.clock.Advance(1s);
  EXPECT_FALSE(r.motion());
  r.clock.Advance(300s);
  EXPECT_EQ(ev.all(), (std::vector<hap::Value>{true, false})) << "on once, off once";
  EXPECT_EQ(r.rec(), (std::vector<bool>{true, true, false}));
  r.cam->Services[5]->Char("22")->unbind(&ev);
}

TEST(RingCameraMotion, DingsPressTheDoorbellAndTriggerTheRecorder) {
  struct Case {
    const char* name;
    bool motionFirst;
    std::vector<bool> rec;
  };
  const Case cases[] = {
      {"a ding alone triggers once", false, {true, false}},
      {"a ding during a motion hold leaves motion on", true, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camRig r(cameraItem(true));
    camEvents ev;
    auto press = r.cam->Services[9]->Char("73");
    press->bind(&ev, 1);
    if (c.motionFirst) r.push("motion");
    r.push("ding");
    EXPECT_EQ(r.rec(), c.rec);
    EXPECT_EQ(ev.all(), std::vector<hap::Value>{std::int64_t{0}}) << "one single press";
    EXPECT_TRUE(std::holds_alternative<std::monostate>(press->Value()));
    press->unbind(&ev);
  }
}

TEST(RingCameraMotion, PushesElsewhereAndAfterClose) {
  camRig r;
  r.acct->pushed(PushEvent{.Camera = 99, .Kind = "motion"});
  EXPECT_TRUE(r.log.Has("ring: push for camera 99, not in Home"));
  r.push("intercom");
  EXPECT_TRUE(r.rec().empty()) << "other kinds change nothing";

  r.cam->Close();
  r.push("motion");
  EXPECT_FALSE(r.motion());
  EXPECT_TRUE(r.rec().empty());
  EXPECT_EQ(r.clock.Pending(), 0u);
}

TEST(RingCameraPictures, NextPictureAfterTheLastCaptureTime) {
  camRig r;
  r.known(camRecord(kWiredCam));
  r.pictures(1765000000123);
  auto first = r.cam->SnapshotAt(platform::Context::Background());
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(std::string(first->JPEG.begin(), first->JPEG.end()), "jpeg-0");
  EXPECT_EQ(first->Taken, platform::Clock::WallTime(1765000000123ms));
  ASSERT_TRUE(r.cam->SnapshotAt(platform::Context::Background()));
  auto seen = r.next();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/snapshots/next/7?extras=force&max-wait-ms=10000");
  EXPECT_EQ(seen[1].target, "/snapshots/next/7?after-ms=1765000000123&extras=force&max-wait-ms=10000");
  EXPECT_EQ(seen[1].Header("Accept"), "image/jpeg");
  EXPECT_EQ(seen[1].Header("hardware_id"), kCamHW);
}

TEST(RingCameraPictures, APushesSnapshotIsFetchedOnce) {
  camRig r;
  r.known(camRecord(kWiredCam));
  r.pictures(1765000000000);
  std::atomic<int> byUUID{0};
  r.cloud->Route(Host::kAPI, "GET", "/clients_api/snapshots/uuid", [&](const ServerRequest&) {
    ++byUUID;
    ServerResponse a{200, {{"Content-Type", "image/jpeg"}}, "pushed"};
    a.SetHeader("x-time-millis", "1765000000500");
    return a;
  });
  ASSERT_TRUE(r.cam->SnapshotAt(platform::Context::Background()));  // the last capture: ...000
  r.push("motion", "a1 b2:77");
  auto p = r.cam->SnapshotAt(platform::Context::Background());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(std::string(p->JPEG.begin(), p->JPEG.end()), "pushed");
  EXPECT_EQ(p->Taken, platform::Clock::WallTime(1765000000500ms));
  auto uuid = r.cloud->Requests(Host::kAPI, "/clients_api/snapshots/uuid");
  ASSERT_EQ(uuid.size(), 1u);
  EXPECT_EQ(uuid[0].target, "/clients_api/snapshots/uuid?uuid=a1+b2");

  ASSERT_TRUE(r.cam->SnapshotAt(platform::Context::Background()));
  EXPECT_EQ(byUUID.load(), 1);
  auto seen = r.next();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/snapshots/next/7?after-ms=1765000000000&extras=force&max-wait-ms=10000");

  // A pushed picture that can't be had falls back to the next one, silently.
  r.cloud->Script(Host::kAPI, "GET", "/clients_api/snapshots/uuid", ServerResponse{404, {}, "gone"});
  r.push("ding", "gone-1");
  auto fallback = r.cam->SnapshotAt(platform::Context::Background());
  ASSERT_TRUE(fallback) << fallback.error().Text();
  EXPECT_EQ(std::string(fallback->JPEG.begin(), fallback->JPEG.end()), "jpeg-2");
}

TEST(RingCameraPictures, Refusals) {
  struct Case {
    const char* name;
    std::optional<std::string> json;  // none: not in the list
    bool current;
    int status;  // the snapshot host's answer; 0: a picture
    std::string want;
    bool http;  // the HTTPError is still found
  };
  const Case cases[] = {
      {"not in the list", std::nullopt, true, 0, "ring: camera not known yet", false},
      {"list not current", kWiredCam, false, 0, "ring: camera not known yet", false},
      {"offline", R"({"id":7,"alerts":{"connection":"offline"}})", true, 0, "ring: camera offline", false},
      {"motion detection off", R"({"id":7,"settings":{"motion_detection_enabled":false}})", true, 0,
       "ring: motion detection is off, which stops snapshots", false},
      {"none from a battery camera", kBatteryCam, true, 404,
       "ring: HTTP 404 no snapshot (a battery camera has none while it records or streams)", true},
      {"none from a wired camera", kWiredCam, true, 404, "ring: HTTP 404 no snapshot", true},
      {"other errors unchanged", kBatteryCam, true, 500, "ring: HTTP 500 no snapshot", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camRig r;
    if (c.json) r.known(camRecord(*c.json), c.current);
    if (c.status) r.cloud->Script(Host::kAPI, "GET", "/snapshots/next/7", ServerResponse{c.status, {}, "no snapshot"});
    auto p = r.cam->Snapshot(platform::Context::Background());
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), c.want);
    EXPECT_EQ(platform::As<HTTPError>(p.error()) != nullptr, c.http);
    if (!c.status) EXPECT_TRUE(r.next().empty()) << "refused without a request";
  }
}

TEST(RingCameraPictures, HomeKitPicturesComeFromTheCacheForItsLife) {
  struct Case {
    const char* name;
    bool saveBattery;
    const char* json;
    platform::Clock::Duration life;
  };
  const Case cases[] = {
      {"wired", true, kWiredCam, 10s},
      {"battery, saving it", true, kBatteryCam, 600s},
      {"battery, not saving it", false, kBatteryCam, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camRig r(cameraItem(false, true, c.saveBattery));
    r.known(camRecord(c.json));
    r.cam->update(true, camRecord(c.json));
    r.pictures(1765000000000);
    auto p = r.cam->HAPSnapshot(1, 640, 360);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(std::string(p->begin(), p->end()), "jpeg-0");
    EXPECT_EQ(r.cam->Cam->Taken(), platform::Clock::WallTime(1765000000000ms));

    r.clock.Advance(c.life - 1s);
    ASSERT_TRUE(r.cam->HAPSnapshot(1, 640, 360));
    r.cam->Cam->pictures.TEST_WaitFetch();
    EXPECT_EQ(r.next().size(), 1u) << "still fresh";

    r.clock.Advance(2s);
    ASSERT_TRUE(r.cam->HAPSnapshot(1, 640, 360));  // the old one, while a new one is fetched
    r.cam->Cam->pictures.TEST_WaitFetch();
    ASSERT_EQ(r.next().size(), 2u);
    EXPECT_EQ(r.cam->Cam->Taken(), platform::Clock::WallTime(1765000001000ms));
  }
}

TEST(RingCameraPictures, HomeKitWaitsNoLongerThanItsBudget) {
  camRig r;
  r.known(camRecord(kWiredCam));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  r.cloud->Route(Host::kAPI, "GET", "/snapshots/next/", [released](const ServerRequest&) {
    released.wait();
    return ServerResponse{503, {}, "late"};
  });
  auto answer = std::async(std::launch::async, [&] { return r.cam->HAPSnapshot(1, 640, 360); });
  ASSERT_TRUE(r.clock.WaitForTimers(1)) << "the budget is on the camera's clock";
  r.clock.Advance(CameraAccessory::kPictureBudget);
  auto p = answer.get();
  release.set_value();
  r.cam->Cam->pictures.TEST_WaitFetch();
  ASSERT_FALSE(p);
  EXPECT_TRUE(platform::Is(p.error(), platform::ErrDeadlineExceeded)) << p.error().Text();
}

TEST(RingCameraLive, WaitsForTheCameraThenGivesUp) {
  camRig r;
  r.clock.SetAutoAdvance(true);
  const auto start = r.clock.Now();
  auto s = r.cam->Live(platform::Context::Background(), {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "ring: camera not known yet");
  EXPECT_GE(r.clock.Now() - start, CameraAccessory::kCameraWait);

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  auto ended = r.cam->Live(ctx, {});
  ASSERT_FALSE(ended);
  EXPECT_TRUE(platform::Is(ended.error(), platform::ErrCanceled));

  r.known(camRecord(R"({"id":7,"alerts":{"connection":"offline"}})"));
  auto offline = r.cam->Live(platform::Context::Background(), {});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().Text(), "ring: camera offline");
  EXPECT_TRUE(r.cloud->Requests(Host::kLocation, "/api/v1/clap/ticket/request/signalsocket").empty());

  // A known camera places the call; the first call's error comes back as it is.
  r.known(camRecord(kWiredCam));
  r.cloud->SetSignalTicket("");
  auto call = r.cam->Live(platform::Context::Background(), {});
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().Text(), "ring: no signalling ticket");
  EXPECT_EQ(r.cloud->Requests(Host::kLocation, "/api/v1/clap/ticket/request/signalsocket").size(), 1u);
}

TEST(RingLearnBatteries, FlagsOnlyCamerasWithout) {
  auto list = DecodeDevices(R"({"doorbots":[{"id":1,"battery_life":"90"}],
      "stickup_cams":[{"id":2,"battery_life":null,"health":{"battery_percentage":null}}],
      "authorized_doorbots":[{"id":3,"battery_life":"40"}]})");
  ASSERT_TRUE(list);
  auto item = [](std::string kind, std::string id, std::optional<bool> battery) {
    Item it;
    it.Kind = std::move(kind);
    it.ID = std::move(id);
    it.Battery = battery;
    return it;
  };
  std::vector<Item> items = {item("camera", "1", std::nullopt), item("camera", "2", std::nullopt),
                             item("camera", "3", false),        item("camera", "4", std::nullopt),
                             item("light", "1", std::nullopt)};
  EXPECT_TRUE(LearnBatteries(items, *list));
  EXPECT_EQ(items[0].Battery, true);
  EXPECT_EQ(items[1].Battery, false);
  EXPECT_EQ(items[2].Battery, false) << "already flagged";
  EXPECT_EQ(items[3].Battery, std::nullopt) << "not in the list";
  EXPECT_EQ(items[4].Battery, std::nullopt) << "not a camera";
  const auto before = items;
  EXPECT_FALSE(LearnBatteries(items, *list));
  EXPECT_EQ(items.size(), before.size());
}

TEST(RingCleanUUID, PartBeforeTheFirstColon) {
  EXPECT_EQ(cleanUUID("abc-123"), "abc-123");
  EXPECT_EQ(cleanUUID("abc:123:x"), "abc");
  EXPECT_EQ(cleanUUID(":x"), "");
  EXPECT_EQ(cleanUUID(""), "");
}

}  // namespace
}  // namespace brivanta::drivers::ring
