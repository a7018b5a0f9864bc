// The camera accessories against the fake cloud: their services, readiness,
// events and motion on a fake clock, and where their pictures and FLV live
// views come from.
#include "internal/drivers/simplisafe/camera.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/simplisafe/hap.h"
#include "internal/drivers/simplisafe/livekit_peer.h"
#include "internal/drivers/simplisafe/media.h"
#include "internal/drivers/simplisafe/testing/camera_rig.h"
#include "internal/drivers/simplisafe/testing/fake_cloud.h"
#include "internal/fmp4/h264.h"
#include "internal/transcode/transcode.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/shell.h"

namespace brivanta::drivers::simplisafe {
namespace {

using namespace std::chrono_literals;
using pellow::hap::Value;
using platform::Context;
using testing::FakeCloud;
using testing::Host;
using Bytes = std::vector<std::uint8_t>;
using J = nlohmann::json;

constexpr std::int64_t kCamSID = 1001;

bool motion(const CameraAccessory& c) {
  const Value v = c.Services[5]->Char("22")->Value();
  const bool* b = std::get_if<bool>(&v);
  return b && *b;
}

std::int64_t fault(const CameraAccessory& c) {
  const Value v = c.Services[5]->Char("77")->Value();
  const auto* i = std::get_if<std::int64_t>(&v);
  return i ? *i : -1;
}

// ffmpeg's output for these arguments (after -y), as bytes; empty on failure.
std::string ffmpeg(const std::string& args, const std::string& ext) {
  const std::string path = ::testing::TempDir() + "/simplisafe-fixture." + ext;
  const auto r =
      platform::testing::Run("ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " " + path + " 2>&1");
  if (r.status != 0) return "";
  auto text = platform::testing::Run("cat " + path);
  return text.out;
}

class SimpliSafeCameraAccessory : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = FakeCloud::Start();
    cloud_->AddSystem(kCamSID, "BASE1234");
    client_ = cloud_->NewClient(&clock_);
    std::string code = cloud_->Authorize(Challenge("v"));
    ASSERT_TRUE(client_->Exchange(Context::Background(), code, "v"));
    auto s = System::New({.client = client_,
                          .control = "control",
                          .ids = &ids_,
                          .logf = log_.Func(),
                          .saved = {.SID = kCamSID, .Serial = "BASE1234"},
                          .tasks = &tasks_,
                          .clock = &clock_});
    ASSERT_TRUE(s);
    sys_ = *s;
  }
  void TearDown() override {
    for (const auto& c : sys_->cameras()) c->Close();
    tasks_.Cancel();
    tasks_.Wait();
  }
  std::shared_ptr<CameraAccessory> cam(SavedCamera saved = {.UUID = "u1", .Name = "Porch"}) {
    return sys_->NewCamera(ids_, saved);
  }
  // A state of the system's alarm as its poll would bring it.
  void alarm(const std::string& state) {
    Base b;
    b.AlarmState = state;
    sys_->ApplyState(b);
  }

  platform::testing::FakeClock clock_;
  std::unique_ptr<FakeCloud> cloud_;
  std::shared_ptr<Client> client_;
  driver::testing::testIDs ids_;
  platform::testing::LogLines log_;
  platform::TaskGroup tasks_;
  std::shared_ptr<System> sys_;
};

TEST_F(SimpliSafeCameraAccessory, ServicesOfACameraAndADoorbell) {
  auto c = cam({.UUID = "u1", .Name = "", .Model = "SS001"});
  EXPECT_EQ(c->Key(), "simplisafe:BASE1234:camera:u1");
  EXPECT_EQ(c->Category(), 17);
  EXPECT_EQ(c->String(), "simplisafe camera u1");
  EXPECT_FALSE(c->NumberingError());
  const std::vector<std::string> camTypes = {"3E", "110", "112", "113", c->Cam->Picture->Type,
                                             "85", "204", "21A", "129"};
  ASSERT_EQ(c->Services.size(), camTypes.size());
  for (std::size_t i = 0; i < camTypes.size(); ++i) EXPECT_EQ(c->Services[i]->Type, camTypes[i]) << i;
  EXPECT_EQ(c->Services[0]->Char("23")->Value(), Value(std::string("SimpliSafe Camera")));
  EXPECT_EQ(c->Services[0]->Char("21")->Value(), Value(std::string("SimpliCam SS001")));
  EXPECT_EQ(c->Services[0]->Char("30")->Value(), Value(std::string("u1")));
  EXPECT_EQ(c->Services[5]->Char("23")->Value(), Value(std::string("SimpliSafe Camera Motion")));
  EXPECT_EQ(c->Services[5]->IID % 16, 0u);
  EXPECT_EQ(c->Services[5]->Chars[0]->IID, c->Services[5]->IID + 1);
  EXPECT_TRUE(c->Services[1]->Primary);

  auto d = cam({.UUID = "u2", .Name = "Door", .Doorbell = true});
  EXPECT_EQ(d->Category(), 18);
  ASSERT_EQ(d->Services.size(), camTypes.size() + 1);
  const auto& bell = d->Services.back();
  EXPECT_EQ(bell->Type, "121");
  EXPECT_TRUE(bell->Primary);
  EXPECT_FALSE(d->Services[1]->Primary);
  EXPECT_EQ(bell->Linked.size(), 3u);
  EXPECT_EQ(bell->Char("73")->ValidValues, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(d->Services[0]->Char("21")->Value(), Value(std::string("Video Doorbell Pro")));
  EXPECT_NE(bell->IID, d->Services[5]->IID);
}

TEST_F(SimpliSafeCameraAccessory, Readiness) {
  struct Case {
    const char* name;
    J record;           // the camera's cloud record, empty: none yet
    std::string state;  // the alarm state
    std::string want;   // the error, "flv" or "livekit"
  };
  const J shutter = {{"privacyShutter", true}};
  const Case cases[] = {
      {"not described yet", J(), "OFF", "flv"},
      {"online", {{"status", "online"}}, "OFF", "flv"},
      {"empty status", {{"status", ""}}, "OFF", "flv"},
      {"wired and offline", {{"status", "offline"}}, "OFF", "simplisafe: camera offline"},
      {"battery feature and offline",
       {{"status", "offline"}, {"supportedFeatures", {{"battery", true}}}},
       "OFF",
       "flv"},
      {"outdoor model and offline", {{"status", "offline"}, {"model", "SSOBCM4"}}, "OFF", "flv"},
      {"livekit", {{"cameraSettings", {{"admin", {{"webRTCProvider", "livekit"}}}}}}, "OFF", "livekit"},
      {"mist", {{"cameraSettings", {{"admin", {{"webRTCProvider", "mist"}}}}}}, "OFF", "livekit"},
      {"shutter closed when away",
       {{"supportedFeatures", shutter}, {"cameraSettings", {{"shutterAway", "closed"}}}},
       "AWAY_COUNT",
       "simplisafe: the privacy shutter is closed"},
      {"shutter open when away",
       {{"supportedFeatures", shutter}, {"cameraSettings", {{"shutterAway", "open"}}}},
       "AWAY",
       "flv"},
      {"shutter setting empty",
       {{"supportedFeatures", shutter}, {"cameraSettings", {{"shutterHome", ""}}}},
       "HOME",
       "flv"},
      {"shutter closed in another state",
       {{"supportedFeatures", shutter}, {"cameraSettings", {{"shutterHome", "closed"}}}},
       "OFF",
       "flv"},
      {"alarm state not listed",
       {{"supportedFeatures", shutter}, {"cameraSettings", {{"shutterOff", "closed"}}}},
       "ALARM",
       "flv"},
      {"shutter without the feature", {{"cameraSettings", {{"shutterOff", "closed"}}}}, "OFF", "flv"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = cam({.UUID = "r" + std::to_string(++n)});
    alarm(c.state);
    if (!c.record.is_null()) {
      J rec = c.record;
      rec["uuid"] = a->Saved.UUID;
      sys_->applyCameras(testing::CameraRecords({rec}));
    }
    auto r = a->ready();
    const std::string got = r ? (*r ? "livekit" : "flv") : r.error().Text();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(fault(*a), c.want == "simplisafe: camera offline" ? 1 : 0);
  }
}

TEST_F(SimpliSafeCameraAccessory, AnEventLetsAClosedShutterThroughForFiveSeconds) {
  auto a = cam();
  alarm("OFF");
  sys_->applyCameras(testing::CameraRecords({{{"uuid", "u1"},
                                              {"supportedFeatures", {{"privacyShutter", true}}},
                                              {"cameraSettings", {{"shutterOff", "closed"}}}}}));
  EXPECT_FALSE(a->ready());
  EXPECT_TRUE(sys_->cameraEvent({.CID = 1170, .SensorSerial = "u1"}));
  EXPECT_TRUE(a->ready());
  clock_.Advance(5s);
  EXPECT_TRUE(a->ready());
  clock_.Advance(1ms);
  EXPECT_FALSE(a->ready());
}

TEST_F(SimpliSafeCameraAccessory, MotionHoldsFiveSecondsAfterTheLatestEvent) {
  auto a = cam();
  auto d = cam({.UUID = "u2", .Doorbell = true});
  EXPECT_FALSE(sys_->cameraEvent({.CID = 1400, .SensorSerial = "u1"}));
  EXPECT_FALSE(motion(*a));
  EXPECT_TRUE(sys_->cameraEvent({.CID = 1170, .SensorSerial = "u1"}));
  EXPECT_TRUE(motion(*a));
  clock_.Advance(3s);
  EXPECT_TRUE(sys_->cameraEvent({.CID = 1170, .SensorSerial = "u1"}));
  clock_.Advance(4s);
  EXPECT_TRUE(motion(*a));
  clock_.Advance(1s);
  EXPECT_FALSE(motion(*a));
  // Found by the main camera of the event; unknown ones are consumed.
  simplisafe::Event bell{.CID = 1458, .SensorSerial = "doorbell-serial"};
  bell.Internal.MainCamera = "u2";
  EXPECT_TRUE(sys_->cameraEvent(bell));
  EXPECT_TRUE(motion(*d));
  EXPECT_TRUE(sys_->cameraEvent({.CID = 1170, .SensorSerial = "nobody"}));
  // One note per camera for events without a picture.
  EXPECT_EQ(log_.All().find("simplisafe camera u1: an event came without a picture"),
            log_.All().rfind("simplisafe camera u1: an event came without a picture"));
  EXPECT_TRUE(log_.Has("simplisafe camera u2: an event came without a picture"));
  // Closed: no more motion, and the pending end does not fire.
  clock_.Advance(5s);
  EXPECT_TRUE(sys_->cameraEvent({.CID = 1170, .SensorSerial = "u1"}));
  a->Close();
  clock_.Advance(10s);
  EXPECT_TRUE(motion(*a));
  EXPECT_TRUE(sys_->cameraEvent({.CID = 1170, .SensorSerial = "u1"}));
}

// An event with a picture link for camera uuid, taken at secs.
simplisafe::Event withPicture(const std::string& uuid, const std::string& href, std::int64_t secs) {
  simplisafe::Event e{.CID = 1170, .SensorSerial = uuid};
  e.Video[uuid] = {.Timestamp = std::to_string(secs), .Links = {{"snapshot/jpg", href}}};
  return e;
}

TEST_F(SimpliSafeCameraAccessory, PastEventsAreLookedUpOnceAndOlderLinksLoseToNewer) {
  auto a = cam({.UUID = "u1"});
  const std::string base = cloud_->MediaURL();
  cloud_->SetEvents(
      kCamSID,
      J::array({
          {{"eventCid", 1170},
           {"video", {{"u1", {{"timestamp", 200}, {"_links", {{"snapshot/jpg", {{"href", base + "/p/time/1/b"}}}}}}}}}},
          {{"eventCid", 1170},
           {"video", {{"u1", {{"timestamp", 300}, {"_links", {{"snapshot/jpg", {{"href", base + "/p/time/1/c"}}}}}}}}}},
          {{"eventCid", 1170},
           {"video",
            {{"u1",
              {{"timestamp", 100}, {"_links", {{"snapshot/jpg", {{"href", "http://media.simplisafe.test/x"}}}}}}}}}},
      }));
  sys_->lookUpPictures(Context::Background());
  EXPECT_EQ(a->TEST_picture().first, base + "/p/time/300/c");
  // A link older than the one held is ignored; a newer one replaces it.
  a->olderPicture(base + "/old", std::chrono::system_clock::time_point(250s));
  EXPECT_EQ(a->TEST_picture().first, base + "/p/time/300/c");
  a->olderPicture(base + "/new", std::chrono::system_clock::time_point(400s));
  EXPECT_EQ(a->TEST_picture().first, base + "/new");
  // Within 30 minutes no second request.
  const auto before = cloud_->Calls("/v1/subscriptions/1001/events").size();
  sys_->lookUpPictures(Context::Background());
  EXPECT_EQ(cloud_->Calls("/v1/subscriptions/1001/events").size(), before);
  clock_.Advance(30min);
  sys_->lookUpPictures(Context::Background());
  EXPECT_EQ(cloud_->Calls("/v1/subscriptions/1001/events").size(), before + 1);
}

TEST(SimpliSafeFirstJPEG, Table) {
  const Bytes pic = {0xFF, 0xD8, 0x01, 0xFF, 0xD9};
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t limit;
    std::string want;  // "ok" or the error
  };
  Bytes split(32 * 1024 - 1, 0x00);  // FF D8 across the first chunk's end
  split.insert(split.end(), pic.begin(), pic.end());
  Bytes far = pic;  // the end marker past the limit
  far.insert(far.begin() + 2, 100, 0x00);
  const Case cases[] = {
      {"at the start", pic, 4u << 20, "ok"},
      {"after a part header",
       [&] {
         Bytes b = {'-', '-', 'x', '\r', '\n'};
         b.insert(b.end(), pic.begin(), pic.end());
         b.insert(b.end(), pic.begin(), pic.end());
         return b;
       }(),
       4u << 20, "ok"},
      {"across chunks", split, 4u << 20, "ok"},
      {"only a start", {0xFF, 0xD8, 0x00}, 4u << 20, "simplisafe: snapshot: no picture in the reply"},
      {"FF D8 D9 is no end", {0xFF, 0xD8, 0xD9}, 4u << 20, "simplisafe: snapshot: no picture in the reply"},
      {"ends past the limit", far, 50, "simplisafe: snapshot: no picture in the reply"},
      {"empty", {}, 4u << 20, "simplisafe: snapshot: no picture in the reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct bytesStream final : platform::Stream {
      explicit bytesStream(Bytes b) : b(std::move(b)) {}
      platform::Result<std::size_t> Read(const Context&, std::span<std::uint8_t> buf) override {
        if (at == b.size()) return platform::Fail(platform::ErrEOF);
        const std::size_t n = std::min(buf.size(), b.size() - at);
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), n, buf.begin());
        at += n;
        return n;
      }
      platform::Result<std::size_t> Write(const Context&, std::span<const std::uint8_t>) override { return 0; }
      platform::Result<void> Close() override { return {}; }
      Bytes b;
      std::size_t at = 0;
    } s(c.stream);
    auto r = firstJPEG(s, c.limit);
    if (c.want == "ok") {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, pic);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
    }
  }
}

TEST_F(SimpliSafeCameraAccessory, MJPEGFrameFromTheMediaService) {
  const std::string mjpeg = ffmpeg("-f lavfi -i testsrc=size=320x240:rate=5 -frames:v 3 -f mpjpeg", "mjpeg");
  if (mjpeg.empty()) GTEST_SKIP() << "no ffmpeg";
  for (const char* path : {"/v1/u%2F1/mjpg", "/v1/u/1/mjpg"}) {
    cloud_->SetMedia(path, 200, mjpeg, "multipart/x-mixed-replace;boundary=ffmpeg");
  }
  auto a = cam({.UUID = "u/1"});
  // The first request is refused once: one refresh, one more request.
  std::atomic<int> refusals{1};
  cloud_->Hook([&](Host h, const platform::http::ServerRequest& r) -> std::optional<platform::http::ServerResponse> {
    if (h == Host::kMedia && refusals.fetch_sub(1) > 0) return platform::http::ServerResponse::Text(401, "no");
    (void)r;
    return std::nullopt;
  });
  auto p = a->SnapshotAt(Context::Background());
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_GT(p->JPEG.size(), 4u);
  EXPECT_EQ(p->JPEG[0], 0xFF);
  EXPECT_EQ(p->JPEG[1], 0xD8);
  EXPECT_EQ(p->JPEG[p->JPEG.size() - 2], 0xFF);
  EXPECT_EQ(p->JPEG.back(), 0xD9);
  EXPECT_EQ(p->Taken, platform::Clock::WallTime{});
  std::vector<std::string> media;
  for (const auto& s : cloud_->Requests()) {
    if (s.host == Host::kMedia) media.push_back(s.target);
  }
  EXPECT_EQ(media, (std::vector<std::string>{"/v1/u%2F1/mjpg?x=1280&fr=1", "/v1/u%2F1/mjpg?x=1280&fr=1"}));
  EXPECT_EQ(cloud_->Grants("refresh_token"), 1);
}

TEST_F(SimpliSafeCameraAccessory, EventPictures) {
  const std::string jpeg = "\xFF\xD8 a picture \xFF\xD9";
  cloud_->SetMedia("/pic/time/1700000000/a", 200, jpeg);
  cloud_->SetMedia("/big", 200, "\xFF\xD8" + std::string(5u << 20, 'x'));
  cloud_->SetMedia("/text", 200, "<html>", "text/html");
  auto& c = *client_;
  auto r = c.eventPicture(Context::Background(), cloud_->MediaURL() + "/pic/time/1700000000/a");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(std::string(r->begin(), r->end()), jpeg);
  const struct {
    const char* path;
    std::string want;
  } bad[] = {{"/big", "simplisafe: picture: too big"}, {"/text", "simplisafe: picture: not a JPEG"}};
  for (const auto& b : bad) {
    auto e = c.eventPicture(Context::Background(), cloud_->MediaURL() + b.path);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), b.want);
  }
  // Only https links on the service's domain are fetched.
  auto off = c.eventPicture(Context::Background(), "https://elsewhere.example/p");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().Text(), "simplisafe: picture: the link is not on the service's domain");
  // 404, 404, then the picture.
  std::atomic<int> missing{2};
  cloud_->Hook([&](Host h, const platform::http::ServerRequest&) -> std::optional<platform::http::ServerResponse> {
    if (h == Host::kMedia && missing.fetch_sub(1) > 0) return platform::http::ServerResponse::Text(404, "not yet");
    return std::nullopt;
  });
  const auto start = std::chrono::steady_clock::now();
  auto late = c.eventPicture(Context::Background(), cloud_->MediaURL() + "/pic/time/1700000000/a");
  ASSERT_TRUE(late) << late.error().Text();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);

  // An event's link: fetched once, then served from memory with its time.
  auto a = cam({.UUID = "u1"});
  sys_->cameraEvent(withPicture("u1", cloud_->MediaURL() + "/pic/time/5/a", 1700000000));
  const auto n = cloud_->Requests().size();
  for (int i = 0; i < 2; ++i) {
    auto shot = a->eventShot(Context::Background());
    ASSERT_TRUE(shot) << shot.error().Text();
    EXPECT_EQ(std::string(shot->JPEG.begin(), shot->JPEG.end()), jpeg);
    EXPECT_EQ(shot->Taken, std::chrono::system_clock::time_point(1700000000s));
  }
  EXPECT_EQ(cloud_->Requests().size(), n + 1);
}

// A LiveKit camera shows a fresh event's own picture for 10 s after the
// event; after that it asks the camera (a live key frame) when ffmpeg is
// there.
TEST_F(SimpliSafeCameraAccessory, LiveKitCameraPrefersAFreshEventPicture) {
  const std::string jpeg = "\xFF\xD8 event \xFF\xD9";
  cloud_->SetMedia("/pic/time/1700000000/a", 200, jpeg);
  auto a = cam({.UUID = "u1"});
  sys_->applyCameras(
      testing::CameraRecords({{{"uuid", "u1"}, {"cameraSettings", {{"admin", {{"webRTCProvider", "livekit"}}}}}}}));
  sys_->cameraEvent(withPicture("u1", cloud_->MediaURL() + "/pic/time/1/a", 1700000000));
  clock_.Advance(3s);
  auto p = a->SnapshotAt(Context::Background());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(std::string(p->JPEG.begin(), p->JPEG.end()), jpeg);
  EXPECT_EQ(p->Taken, std::chrono::system_clock::time_point(1700000000s));
  if (!transcode::Available()) return;
  clock_.Advance(12s);
  auto live = a->SnapshotAt(Context::Background());
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().Text(), "simplisafe: live view: no LiveKit room");  // the fake cloud gives none
}

// The join address carries the user token: a failed dial names neither.
TEST_F(SimpliSafeCameraAccessory, LiveKitDialErrorsKeepTheTokenOut) {
  cloud_->Hook([](Host h, const platform::http::ServerRequest& r) -> std::optional<platform::http::ServerResponse> {
    if (h != Host::kAPI || !r.path.ends_with("/live-view")) return std::nullopt;
    platform::http::ServerResponse a;
    a.body = R"({"liveKitDetails":{"liveKitURL":"https://room.example/","userToken":"tok-SECRET"}})";
    return a;
  });
  std::string dialled;
  const Dialer failing = [&](const Context&, const std::string& url,
                             const ws::Headers&) -> platform::Result<std::shared_ptr<ws::Conn>> {
    dialled = url;
    return platform::Fail(platform::Error("dial " + url + ": refused (tok-SECRET)"));
  };
  auto v = startLive(Context::Background(), *client_, failing, kCamSID, "u1", log_.Func(), {});
  ASSERT_FALSE(v);
  EXPECT_TRUE(dialled.starts_with("wss://room.example/rtc?access_token=tok-SECRET&")) << dialled;
  EXPECT_EQ(v.error().Text().find("tok-SECRET"), std::string::npos) << v.error().Text();
  EXPECT_EQ(v.error().Text().find("access_token"), std::string::npos) << v.error().Text();
  EXPECT_TRUE(v.error().Text().starts_with("simplisafe: livekit: joining the room: dial ")) << v.error().Text();
}

TEST_F(SimpliSafeCameraAccessory, NoLinkAndNoFFmpegSaysSo) {
  auto a = cam({.UUID = "u1"});
  auto r = a->eventShot(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "simplisafe: no event with a picture yet, and pictures from this camera's video need ffmpeg installed");
  const auto n = cloud_->Requests().size();
  EXPECT_FALSE(a->eventShot(Context::Background()));
  EXPECT_EQ(cloud_->Requests().size(), n);  // no second look-up within 30 minutes
}

// What an FLV live view handed the engine.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  fmp4::Depacketizer dp;
  std::vector<fmp4::AccessUnit> units;
  std::size_t aac = 0, opus = 0;
  hapcam::Sink sink() {
    hapcam::Sink s;
    s.Video = [this](hapcam::RtpPacket p) {
      std::lock_guard lk(mu);
      if (auto au = dp.Push(p)) units.push_back(std::move(*au));
      cv.notify_all();
    };
    s.Audio = [this](hapcam::RtpPacket) {
      std::lock_guard lk(mu);
      ++opus;
    };
    s.AAC = [this](std::span<const std::uint8_t>, std::uint32_t) {
      std::lock_guard lk(mu);
      ++aac;
    };
    s.Width = 640;
    return s;
  }
};

TEST_F(SimpliSafeCameraAccessory, FLVLiveViewFeedsTheEngine) {
  const std::string flv = ffmpeg(
      "-f lavfi -i testsrc=size=320x240:rate=10 -f lavfi -i sine=frequency=440:sample_rate=16000 -t 2 "
      "-c:v libx264 -profile:v baseline -g 10 -pix_fmt yuv420p -c:a aac -ac 1 -f flv",
      "flv");
  if (flv.empty()) GTEST_SKIP() << "no ffmpeg with libx264";
  cloud_->SetMedia("/v1/u1/flv", 200, flv, "video/x-flv");
  auto a = cam({.UUID = "u1"});
  Seen seen;
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  auto s = a->Live(ctx, seen.sink());
  ASSERT_TRUE(s) << s.error().Text();
  cancel();  // the caller's context no longer reaches the running view
  (*s)->Done().Wait();
  {
    std::lock_guard lk(seen.mu);
    ASSERT_GE(seen.units.size(), 15u);
    EXPECT_TRUE(seen.units[0].Key);
    EXPECT_EQ(seen.units[0].NALs[0][0] & 0x1F, 7);  // SPS in front of the key frame
    EXPECT_FALSE(seen.dp.PPS.empty());
    EXPECT_GT(seen.aac, 20u);
  }
  (*s)->Close();
  (*s)->Close();
  bool width = false, wake = false;
  for (const auto& r : cloud_->Requests()) {
    if (r.host == Host::kMedia && r.target == "/v1/u1/flv?x=640&audioEncoding=AAC") width = true;
    if (r.target == "/cam/v1/ss3/subscriptions/1001/camera-wakeup") wake = true;
  }
  EXPECT_TRUE(width);
  EXPECT_TRUE(wake);
}

// One FLV tag: type, body, and the size of the tag that follows it.
Bytes flvTag(std::uint8_t type, const Bytes& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  Bytes t = {type, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n), 0, 0, 0, 0, 0, 0, 0};
  t.insert(t.end(), body.begin(), body.end());
  const std::uint32_t all = n + 11;
  t.insert(t.end(), {std::uint8_t(all >> 24), std::uint8_t(all >> 16), std::uint8_t(all >> 8), std::uint8_t(all)});
  return t;
}

TEST_F(SimpliSafeCameraAccessory, FLVLiveViewEndsAreLoggedUnlessPlain) {
  const Bytes header = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  Bytes sound = header;
  for (const Bytes& t : {flvTag(8, {0xAF, 0, 0x12, 0x10}), flvTag(8, {0xAF, 1, 0x21, 0x10, 0x04})}) {
    sound.insert(sound.end(), t.begin(), t.end());
  }
  Bytes cut = sound;
  cut.insert(cut.end(), {8, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0});  // a tag's header, then nothing
  struct Case {
    const char* name;
    Bytes body;
    std::string line;  // empty: nothing logged
  };
  const Case cases[] = {
      {"ends before its first byte", {}, "simplisafe camera u1: live view ended: flv: header: EOF"},
      {"ends after its frames", sound, ""},
      {"ends after a tag's header", cut, "simplisafe camera u1: live view ended: flv: tag: unexpected EOF"},
  };
  auto a = cam({.UUID = "u1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = log_.All().size();
    cloud_->SetMedia("/v1/u1/flv", 200, std::string(c.body.begin(), c.body.end()), "video/x-flv");
    Seen seen;
    auto s = a->Live(Context::Background(), seen.sink());
    ASSERT_TRUE(s) << s.error().Text();
    (*s)->Done().Wait();
    const std::string logged = log_.All().substr(before);
    if (c.line.empty()) {
      EXPECT_EQ(logged.find("live view ended"), std::string::npos) << logged;
    } else {
      EXPECT_NE(logged.find(c.line + "\n"), std::string::npos) << logged;
    }
    (*s)->Close();
  }
}

TEST_F(SimpliSafeCameraAccessory, FLVLiveViewRefusals) {
  auto a = cam({.UUID = "u1"});
  // A rate-limited wake-up ends the start without a stream request and
  // pauses the system.
  cloud_->Hook([](Host h, const platform::http::ServerRequest& r) -> std::optional<platform::http::ServerResponse> {
    if (h == Host::kAPI && r.path.starts_with("/cam/")) return platform::http::ServerResponse::Text(403, "slow down");
    return std::nullopt;
  });
  auto s = a->Live(Context::Background(), {});
  ASSERT_FALSE(s);
  EXPECT_TRUE(RateLimited(s.error()));
  EXPECT_TRUE(sys_->limited());
  auto again = a->Live(Context::Background(), {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "simplisafe: rate limited; waiting");
  clock_.Advance(301s);
  // A wake-up failing otherwise is only logged; 401 twice is returned after
  // one refresh.
  cloud_->Hook([](Host h, const platform::http::ServerRequest& r) -> std::optional<platform::http::ServerResponse> {
    if (h == Host::kAPI && r.path.starts_with("/cam/")) return platform::http::ServerResponse::Text(500, "oops");
    if (h == Host::kMedia) return platform::http::ServerResponse::Text(401, "no");
    return std::nullopt;
  });
  const int grants = cloud_->Grants("refresh_token");
  auto refused = a->Live(Context::Background(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "simplisafe: live view: HTTP 401");
  EXPECT_EQ(cloud_->Grants("refresh_token"), grants + 1);
  EXPECT_TRUE(log_.Has("simplisafe camera u1: waking the cameras: simplisafe: camera wakeup: HTTP 500"));
}

}  // namespace
}  // namespace brivanta::drivers::simplisafe
