// The LiveKit live view against a fake room (tests/simplisafe-livekit): the
// room's signalling over TLS read and written by @livekit/protocol, werift
// sending ffmpeg-made H.264 and Opus on the subscriber connection and
// taking the microphone on the publisher connection. Skipped without node,
// npm or ffmpeg with libx264.
// Runs alone under CTest: werift's and libnice's ICE checks keep timers of
// their own, which a machine busy with the rest of the suite outruns.
#include "internal/drivers/simplisafe/livekit_peer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include <fmt/core.h>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/simplisafe/camera.h"
#include "internal/drivers/simplisafe/hap.h"
#include "internal/drivers/simplisafe/testing/camera_rig.h"
#include "internal/drivers/simplisafe/testing/fake_cloud.h"
#include "platform/file.h"
#include "internal/hapcam/testing/served.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/node_fake.h"
#include "platform/testing/node_peer.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_dir.h"
#include "platform/webrtc/testing/turn_server.h"

namespace brivanta::drivers::simplisafe {
namespace {

using platform::Context;
using testing::FakeCloud;
using testing::Host;
using J = nlohmann::json;

constexpr const char* kRoomHost = "room.simplisafe.test";
constexpr const char* kUserToken = "ut-SECRET+1";

// What the view handed the engine.
struct media {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t video = 0, audio = 0;
  hapcam::Sink sink() {
    hapcam::Sink s;
    s.Video = [this](hapcam::RtpPacket) { bump(video); };
    s.Audio = [this](hapcam::RtpPacket) { bump(audio); };
    return s;
  }
  void bump(std::size_t& n) {
    std::lock_guard lk(mu);
    ++n;
    cv.notify_all();
  }
  bool waitAudio(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(30), [&] { return audio >= n; });
  }
};

class SimpliSafeLiveKit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new platform::testing::TempDir("simplisafe-livekit");
    cert_ = platform::testing::makeCert(dir_->path(), "room", kRoomHost);
    if (std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264") != 0) {
      skip_ = "ffmpeg with libx264 is not installed: the fake room needs it";
      return;
    }
    const std::string src = BRIVANTA_SIMPLISAFE_LIVEKIT_DIR;
    auto ready =
        platform::testing::InstallNodePeer(src, BRIVANTA_SIMPLISAFE_LIVEKIT_BUILD, {src + "/room.js"}, "werift");
    ASSERT_TRUE(ready) << ready.error().Text();
    if (!*ready) skip_ = "node and npm are not installed: the fake LiveKit room needs them";
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    cloud_ = FakeCloud::Start();
    cloud_->AddSystem(1001, "BASE1234");
    cloud_->Hook([](Host h, const platform::http::ServerRequest& r) -> std::optional<platform::http::ServerResponse> {
      if (h != Host::kAPI || r.path != "/cam/v2/cameras/cam1/1001/live-view") return std::nullopt;
      platform::http::ServerResponse a;
      a.body =
          J{{"liveKitDetails", {{"liveKitURL", std::string("https://") + kRoomHost + "/"}, {"userToken", kUserToken}}}}
              .dump();
      a.headers = {{"Content-Type", "application/json"}};
      return a;
    });
    client_ = cloud_->NewClient();
    ASSERT_TRUE(client_->Exchange(Context::Background(), cloud_->Authorize(Challenge("v")), "v"));
    room_ = platform::testing::NodeFake::Start(std::string(BRIVANTA_SIMPLISAFE_LIVEKIT_BUILD) + "/room.js", cert_);
    ASSERT_NE(room_, nullptr) << "the fake room did not start";
    // The room's certificate is the one root its dialer trusts.
    Endpoints room;
    room.RootsPEM = *platform::ReadFile(cert_.cert);
    room.ConnectTo = {fmt::format("{}:443:127.0.0.1:{}", kRoomHost, room_->Port())};
    dial_ = DefaultDialer(room);
  }

  platform::Result<std::shared_ptr<LiveKitStream>> start(hapcam::Sink sink) {
    return startLive(Context::Background(), *client_, dial_, 1001, "cam1", log_.Func(), std::move(sink),
                     {.LocalAddresses = {"127.0.0.1"}});
  }
  std::vector<J> messages(const std::string& kind) {
    std::vector<J> out;
    for (const auto& f : room_->Frames()) {
      if (f.value("case", "") == kind) out.push_back(f);
    }
    return out;
  }
  // Some candidate of the target's connection went to the room, and none
  // before the description (kind) they belong to: the room drops those.
  ::testing::AssertionResult trickledAfter(const std::string& kind, int target) {
    bool described = false, trickled = false;
    for (const J& f : room_->Frames()) {
      if (f.value("case", "") == kind) described = true;
      if (f.value("case", "") != "trickle" || f["target"] != target) continue;
      if (!described) return ::testing::AssertionFailure() << "a candidate before the " << kind;
      trickled = true;
    }
    if (!trickled) return ::testing::AssertionFailure() << "no candidate for target " << target;
    return ::testing::AssertionSuccess();
  }
  void expectTokenUnlogged() {
    for (const std::string& s : {std::string(kUserToken), std::string("ut-SECRET"), std::string("access_token")}) {
      EXPECT_EQ(log_.All().find(s), std::string::npos) << log_.All();
    }
  }

  static inline platform::testing::TempDir* dir_ = nullptr;
  static inline platform::testing::certFiles cert_;
  static inline std::string skip_;

  platform::testing::LogLines log_;
  std::unique_ptr<FakeCloud> cloud_;
  std::shared_ptr<Client> client_;
  std::unique_ptr<platform::testing::NodeFake> room_;
  Dialer dial_;
};

TEST_F(SimpliSafeLiveKit, JoinsSubscribesTalksAndLeaves) {
  media got;
  auto v = start(got.sink());
  ASSERT_TRUE(v) << v.error().Text() << log_.All();
  {
    std::lock_guard lk(got.mu);
    EXPECT_GT(got.video, 0u);
  }
  auto connect = room_->Event("connect");
  ASSERT_TRUE(connect);
  EXPECT_EQ((*connect)["url"], "/rtc?access_token=ut-SECRET%2B1&auto_subscribe=1&protocol=15&sdk=js&version=2.22.3");
  EXPECT_EQ((*connect)["userAgent"], std::string(kUserAgent));
  EXPECT_TRUE(room_->Event("pli")) << "a key frame asked for at the first video packet";
  EXPECT_TRUE(got.waitAudio(5));
  ASSERT_FALSE(messages("answer").empty());
  EXPECT_TRUE(trickledAfter("answer", 1));
  EXPECT_TRUE(room_->Wait(
      [](const J& j) { return j.value("event", "") == "message" && j["data"]["case"] == "pingReq"; }, "a ping"));

  // Talk-back: the first packet starts the publishing, later ones reach the
  // room once the microphone is published.
  for (int i = 0; i < 3000 && room_->Count("talk") < 3; ++i) {
    (*v)->Talk({.Marker = false,
                .PayloadType = 0,
                .SequenceNumber = static_cast<std::uint16_t>(i),
                .Timestamp = static_cast<std::uint32_t>(i * 960),
                .SSRC = 0,
                .Payload = {0xfc, 0xff, 0xfe}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(room_->Count("talk"), 3u) << log_.All();
  const auto add = messages("addTrack");
  ASSERT_EQ(add.size(), 1u);
  EXPECT_EQ(add[0]["cid"], "TR_brivanta_mic");
  EXPECT_EQ(add[0]["name"], "microphone");
  EXPECT_EQ(add[0]["type"], 0);
  EXPECT_EQ(add[0]["source"], 2);
  EXPECT_EQ(messages("offer").size(), 1u);
  EXPECT_TRUE(trickledAfter("offer", 0));

  (*v)->Close();
  auto closed = room_->Event("close");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 1000);
  EXPECT_EQ(messages("leave").size(), 1u);
  EXPECT_FALSE((*v)->Err());
  (*v)->Close();
  expectTokenUnlogged();
}

TEST_F(SimpliSafeLiveKit, RoomEnds) {
  room_->Do({{"offerFirst", true}});
  auto early = start({});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), "simplisafe: livekit: offer before join");

  media got;
  auto v = start(got.sink());
  ASSERT_TRUE(v) << v.error().Text();
  room_->Do({{"leave", true}});
  (*v)->Done().Wait();
  ASSERT_TRUE((*v)->Err());
  EXPECT_EQ((*v)->Err()->Text(), "simplisafe: livekit: room closed");
  expectTokenUnlogged();
}

TEST_F(SimpliSafeLiveKit, AViewWithNoTaskToReadTheRoomFailsAtOnce) {
  platform::testing::FailTaskStarts(1, "simplisafe livekit reader");
  auto v = start({});
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "simplisafe: livekit: no task could be started to read the room");
}

// The join's ICE servers all reach the connection: a TURN server with the
// join's credential is asked for a relay, and addresses the connection
// can't use (IPv6, an unknown scheme) are left out without failing it.
TEST_F(SimpliSafeLiveKit, UsesTheJoinsRelaysAndSkipsWhatItCantUse) {
  platform::testing::TurnServer turn("cam-user", "cam-secret");
  room_->Do({{"iceServers",
              J::array({{{"urls", {"stun:[2001:db8::1]:3478", "mailto:x@example.com"}}},
                        {{"urls", {fmt::format("turn:127.0.0.1:{}?transport=udp", turn.Port())}},
                         {"username", "cam-user"},
                         {"credential", "cam-secret"}}})}});
  media got;
  auto v = start(got.sink());
  ASSERT_TRUE(v) << v.error().Text() << log_.All();
  EXPECT_GE(turn.granted, 1);
  (*v)->Close();
}

// The pings keep the view's clock: one each interval the join gives, with
// that clock's time.
TEST_F(SimpliSafeLiveKit, PingsOnTheViewsClock) {
  platform::testing::FakeClock clock;
  media got;
  auto v = startLive(Context::Background(), *client_, dial_, 1001, "cam1", log_.Func(), got.sink(),
                     {.LocalAddresses = {"127.0.0.1"}, .clock = &clock});
  ASSERT_TRUE(v) << v.error().Text() << log_.All();
  EXPECT_TRUE(messages("pingReq").empty());
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(std::chrono::seconds(1));  // the room's ping interval
  const auto want = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Wall().time_since_epoch()).count();
  auto ping = room_->Wait(
      [](const J& j) { return j.value("event", "") == "message" && j["data"]["case"] == "pingReq"; }, "a ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ((*ping)["data"]["timestamp"], want);
  (*v)->Close();
}

// A LiveKit camera's picture 10 s after its last event is a key frame of a
// short view, made a JPEG by ffmpeg.
TEST_F(SimpliSafeLiveKit, KeyFramePicture) {
  testing::CameraRig rig(client_, log_.Func(), {.UUID = "cam1"});
  ASSERT_TRUE(rig.cam);
  auto& cam = rig.cam;
  cam->dial = dial_;
  cam->live = {.LocalAddresses = {"127.0.0.1"}};
  auto pic = cam->keyFramePicture(Context::Background());
  ASSERT_TRUE(pic) << pic.error().Text() << log_.All();
  EXPECT_EQ(testing::ProbePicture(dir_->path(), *pic), "mjpeg");
}

// Home watches a LiveKit camera: the pinned hap-controller sets up a live
// view whose video, received from the room, ffmpeg decodes over SRTP.
TEST_F(SimpliSafeLiveKit, HomeWatchesTheRoom) {
  const std::string peers = std::string(BRIVANTA_SIMPLISAFE_LIVEKIT_BUILD) + "-home";
  const std::string live = BRIVANTA_CAMERA_LIVE_DIR;
  auto ready =
      hapcam::testing::ControllerReady(BRIVANTA_HAP_CONTROLLER_DIR, peers, {live + "/reolink.js", live + "/home.js"});
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed";
  testing::CameraRig rig(client_, log_.Func(), {.UUID = "cam1", .Name = "Hall"});
  ASSERT_TRUE(rig.cam);
  auto& cam = rig.cam;
  cam->dial = dial_;
  cam->live = {.LocalAddresses = {"127.0.0.1"}};
  rig.sys->applyCameras(
      testing::CameraRecords({{{"uuid", "cam1"}, {"cameraSettings", {{"admin", {{"webRTCProvider", "mist"}}}}}}}));
  hapcam::testing::ServedAccessory served(rig.Serving(log_.Func()));
  ASSERT_TRUE(served.Start());
  const auto [out, ok] = hapcam::testing::RunNode(
      peers, fmt::format("reolink.js {} {} {}", served.Port(), hapcam::testing::ServedAccessory::kCode,
                         hapcam::testing::ShortTypes(cam->Services)));
  EXPECT_TRUE(ok) << out << log_.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;
  EXPECT_TRUE(served.Stop());
  EXPECT_GE(messages("leave").size(), 1u);
  expectTokenUnlogged();
}

}  // namespace
}  // namespace brivanta::drivers::simplisafe
