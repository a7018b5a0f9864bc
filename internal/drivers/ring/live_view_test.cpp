// A live view end to end: the fake Ring cloud hands out the signalling
// ticket, and the fake signalling service of tests/ring-live (the `ws`
// package and werift for Node.js, pinned there) plays the camera over
// WebSocket and TLS on 127.0.0.1, reached through a fixed route, sending
// ffmpeg-made H.264 and Opus with loopback candidates only. What reaches
// the camera engine's sink is decoded by ffmpeg. Then the Ring camera
// accessory on a camera server of its own, with the pinned hap-controller
// as Home (tests/camera-live/reolink.js): it pairs, watches a live view
// whose SRTP ffmpeg receives and decodes, and takes a picture.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/ring/camera.h"
#include "internal/drivers/ring/devices.h"
#include "internal/drivers/ring/hap_account.h"
#include "internal/drivers/ring/live.h"
#include "internal/hapcam/testing/served.h"
#include "internal/drivers/ring/testing/fake_cloud.h"
#include "platform/testing/node_fake.h"
#include "platform/file.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/node_peer.h"
#include "platform/testing/scoped_env.h"
#include "platform/task_group.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::ring {
namespace live_view_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kSignalHost = "signal.ring.test";
constexpr const char* kTicket = "tkt-SECRET 42/x";
constexpr auto kBound = 20s;  // bounds waits that end at once when all is well

// What the sink was handed.
struct media {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<hapcam::RtpPacket> video, audio;

  hapcam::Sink sink() {
    return {.Video = [this](hapcam::RtpPacket p) { add(video, std::move(p)); },
            .Audio = [this](hapcam::RtpPacket p) { add(audio, std::move(p)); }};
  }
  void add(std::vector<hapcam::RtpPacket>& to, hapcam::RtpPacket p) {
    std::lock_guard lk(mu);
    to.push_back(std::move(p));
    cv.notify_all();
  }
  bool wait(const std::function<bool()>& pred) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, kBound, pred);
  }
};

// The H.264 of RFC 6184 payloads (single units, STAP-A, FU-A) in Annex B.
std::vector<std::uint8_t> annexB(const std::vector<hapcam::RtpPacket>& pkts, bool* idr) {
  std::vector<std::uint8_t> out;
  auto unit = [&](const std::uint8_t* p, std::size_t n) {
    if ((p[0] & 0x1f) == 5) *idr = true;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), p, p + n);
  };
  for (const auto& pkt : pkts) {
    const auto& p = pkt.Payload;
    if (p.empty()) continue;
    const int type = p[0] & 0x1f;
    if (type >= 1 && type <= 23) {
      unit(p.data(), p.size());
    } else if (type == 24) {
      for (std::size_t i = 1; i + 2 <= p.size();) {
        const std::size_t n = std::size_t{p[i]} << 8 | p[i + 1];
        if (i + 2 + n > p.size()) break;
        unit(p.data() + i + 2, n);
        i += 2 + n;
      }
    } else if (type == 28 && p.size() > 2) {
      if (p[1] & 0x80) {
        const std::uint8_t header = (p[0] & 0xe0) | (p[1] & 0x1f);
        if ((header & 0x1f) == 5) *idr = true;
        out.insert(out.end(), {0, 0, 0, 1, header});
      }
      out.insert(out.end(), p.begin() + 2, p.end());
    }
  }
  return out;
}

std::string run(const std::string& cmd) {
  std::string out;
  if (std::FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  return out;
}

class RingLiveView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new platform::testing::TempDir("ring-live");
    cert_ = platform::testing::makeCert(dir_->path(), "signal", kSignalHost);
    auto pem = platform::ReadFile(cert_.cert);
    ASSERT_TRUE(pem) << pem.error().Text();
    signalPEM_ = *pem;
    if (std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264") != 0) {
      skip_ = "ffmpeg with libx264 is not installed: the fake camera needs it";
      return;
    }
    const std::string src = BRIVANTA_RING_LIVE_DIR;
    auto ready = platform::testing::InstallNodePeer(src, BRIVANTA_RING_LIVE_BUILD, {src + "/signal.js"}, "werift");
    ASSERT_TRUE(ready) << ready.error().Text();
    if (!*ready) skip_ = "node and npm are not installed: the fake Ring signalling service needs them";
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    cloud_ = testing::FakeCloud::Start();
    cloud_->SetSignalTicket(kTicket);
    // The signalling socket trusts what the client trusts: the fake cloud's
    // roots and the fake signalling service's.
    Endpoints e = cloud_->Cloud();
    e.RootsPEM += signalPEM_;
    client_ = NewClient(NewHardwareID(), cloud_->IssueRefresh(), {.cloud = e});
    client_->HTTP = cloudHTTP(client_->Cloud);
    signal_ = platform::testing::NodeFake::Start(std::string(BRIVANTA_RING_LIVE_BUILD) + "/signal.js", cert_);
    ASSERT_NE(signal_, nullptr) << "the fake signalling service did not start";
    cam_.ID = 4242;
    cam_.Description = "Front";
  }

  LiveOptions options() const {
    return {.SignallingHost = kSignalHost,
            .STUNServers = {},
            .ConnectTo = {fmt::format("{}:443:127.0.0.1:{}", kSignalHost, signal_->Port())},
            .LocalAddresses = {"127.0.0.1"},
            .clock = nullptr};
  }

  // The client's messages of one method.
  std::vector<json> messages(const std::string& method) {
    std::vector<json> out;
    for (const auto& f : signal_->Frames()) {
      if (f.value("method", "") == method) out.push_back(f);
    }
    return out;
  }

  // The ticket, as sent or escaped, in none of the log lines.
  void expectTicketUnlogged(const std::string& text) {
    for (const std::string& s : {std::string(kTicket), std::string("tkt-SECRET"), std::string("token=")}) {
      EXPECT_EQ(text.find(s), std::string::npos) << text;
      EXPECT_EQ(log_.All().find(s), std::string::npos) << log_.All();
    }
  }

  static inline platform::testing::TempDir* dir_ = nullptr;
  static inline platform::testing::certFiles cert_;
  static inline std::string signalPEM_;
  static inline std::string skip_;

  platform::testing::LogLines log_;
  Camera cam_;
  std::unique_ptr<testing::FakeCloud> cloud_;
  std::shared_ptr<Client> client_;
  std::unique_ptr<platform::testing::NodeFake> signal_;
};

TEST_F(RingLiveView, CameraStreamsToTheSinkTakesPictureLossAndHearsTalkBack) {
  media got;
  auto call = Live(platform::Context::Background(), *client_, log_.Func(), cam_, got.sink(), options());
  ASSERT_TRUE(call) << call.error().Text();

  // The socket: the URL's query in order, the ticket escaped, Ring's agent.
  auto conn = signal_->Event("connect");
  ASSERT_TRUE(conn);
  const std::string url = (*conn)["url"];
  EXPECT_TRUE(url.starts_with("/ws?api_version=4.0&auth_type=ring_solutions&client_id=ring_site-")) << url;
  EXPECT_TRUE(url.ends_with("&token=tkt-SECRET+42%2Fx")) << url;
  EXPECT_EQ((*conn)["headers"]["user-agent"], "android:com.ringapp");

  ASSERT_TRUE(got.wait([&] { return got.video.size() >= 60 && got.audio.size() >= 20; }))
      << got.video.size() << " video and " << got.audio.size() << " audio packets";

  // The offer went first, with audio at m-line 0 and video at 1; every
  // candidate after it. The media doesn't wait for the session's last two
  // messages, so the fake may not have reported them yet.
  for (const char* method : {"activate_session", "stream_options"}) {
    ASSERT_TRUE(signal_->Wait(
        [&](const json& j) { return j.value("event", "") == "message" && j["data"].value("method", "") == method; },
        method));
  }
  auto frames = signal_->Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0]["method"], "live_view");
  EXPECT_EQ(frames[0]["body"]["doorbot_id"], 4242);
  EXPECT_EQ(frames[0]["body"]["stream_options"], json({{"audio_enabled", true}, {"video_enabled", true}}));
  const std::string offer = frames[0]["body"]["sdp"];
  EXPECT_LT(offer.find("m=audio"), offer.find("m=video")) << offer;
  EXPECT_NE(offer.find("a=recvonly"), std::string::npos) << offer;
  // The sound is offered as Opus and PCMU, Opus first.
  const auto audioAt = offer.find("m=audio");
  const std::string audioLine = offer.substr(audioAt, offer.find('\r', audioAt) - audioAt);
  EXPECT_TRUE(audioLine.ends_with(" 111 0")) << audioLine;
  EXPECT_NE(offer.find("a=rtpmap:0 PCMU/8000"), std::string::npos) << offer;
  EXPECT_FALSE(messages("ice").empty());
  EXPECT_EQ(messages("activate_session").size(), 1u);
  EXPECT_EQ(messages("stream_options").size(), 1u);

  // A picture loss went out when the video came; one more on request.
  ASSERT_TRUE(signal_->Event("pli"));
  const std::size_t mark = signal_->Seen();
  (*call)->KeyFrame();
  ASSERT_TRUE(signal_->Event("pli", mark)) << "a picture loss on request";

  // Talk-back reaches the camera as Opus, the speaker switched on once.
  for (std::uint16_t seq = 1; seq <= 50; ++seq) {
    (*call)->Talk({.Marker = false, .PayloadType = 96, .SequenceNumber = seq, .Timestamp = seq * 960u, .SSRC = 9,
                   .Payload = {0xfc, 0xff, 0xfe, static_cast<std::uint8_t>(seq)}});
  }
  auto talk = signal_->Event("talk");
  ASSERT_TRUE(talk);
  EXPECT_EQ((*talk)["payloadType"], 111);
  EXPECT_TRUE(std::string((*talk)["first"]).starts_with("fcfffe")) << *talk;
  // The speaker's switch may reach the fake after the audio does: wait for it.
  ASSERT_TRUE(signal_->Wait(
      [](const json& j) {
        return j.value("event", "") == "message" && j.contains("data") && j["data"].is_object() &&
               j["data"].value("method", "") == "camera_options";
      },
      "camera_options"));
  const auto options = messages("camera_options");
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0]["body"]["stealth_mode"], false);

  // What the sink got decodes.
  std::vector<hapcam::RtpPacket> video;
  {
    std::lock_guard lk(got.mu);
    video = got.video;
    for (const auto& p : got.audio) EXPECT_EQ(p.PayloadType, 111);
  }
  bool idr = false;
  const auto h264 = annexB(video, &idr);
  EXPECT_TRUE(idr) << "a key frame arrived";
  const std::string file = dir_->path() + "/live.h264";
  ASSERT_TRUE(platform::WriteFileAtomic(file, std::string(h264.begin(), h264.end())));
  const std::string probe = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + file);
  EXPECT_TRUE(probe.starts_with("h264,320,240,")) << probe;
  EXPECT_GT(std::atoi(probe.substr(std::string("h264,320,240,").size()).c_str()), 0) << probe;

  // The end: "close" with no reason code, then the close frame.
  (*call)->Close();
  auto closed = signal_->Event("close");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 1000);
  auto closes = messages("close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]["body"]["reason"], json({{"code", 0}, {"text", ""}}));
  EXPECT_TRUE(platform::Is(*(*call)->Err(), errLiveClosed));
  expectTicketUnlogged("");
}

TEST_F(RingLiveView, RingsCloseWithCodeEightIsPlacedAgain) {
  media got;
  auto dial = [&](const platform::Context& ctx) { return Live(ctx, *client_, log_.Func(), cam_, got.sink(), options()); };
  auto s = retryLive(platform::Context::Background(), dial, "Front", log_.Func());
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_TRUE(signal_->Event("connect"));
  ASSERT_TRUE(signal_->Wait([](const json& j) { return j.value("event", "") == "state" && j["state"] == "connected"; },
                            "a connected camera"));
  const std::size_t mark = signal_->Seen();
  signal_->Do({{"hangUp", {{"code", 8}, {"text", "camera didn't join"}}}});
  ASSERT_TRUE(log_.WaitFor("ring Front: the camera didn't join the live view; asking again (2 of 3)")) << log_.All();
  // The second call gets a socket of its own.
  ASSERT_TRUE(signal_->Event("connect", mark)) << "a second connection";
  EXPECT_FALSE((*s)->Done().Done());
  (*s)->Close();
  (*s)->Done().Wait();
  EXPECT_TRUE(log_.Has("ring 4242: ring: live view closed by Ring: 8 camera didn't join")) << log_.All();
  expectTicketUnlogged("");
}

TEST_F(RingLiveView, RefusedSocketKeepsTheTicketOutOfTheError) {
  signal_->Do({{"refuse", 403}});
  auto call = Live(platform::Context::Background(), *client_, log_.Func(), cam_, {}, options());
  ASSERT_FALSE(call);
  EXPECT_NE(call.error().Text().find("403"), std::string::npos) << call.error().Text();
  expectTicketUnlogged(call.error().Text());
}

TEST_F(RingLiveView, HomeWatchesTheCameraServer) {
  const std::string live = BRIVANTA_CAMERA_LIVE_DIR;
  auto ready = hapcam::testing::ControllerReady(BRIVANTA_HAP_CONTROLLER_DIR, BRIVANTA_RING_HOME_BUILD,
                                                {live + "/reolink.js", live + "/home.js"});
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: Home's side needs them";
  const std::string jpeg = dir_->path() + "/picture.jpg";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240 "
                         "-frames:v 1 " + jpeg).c_str()), 0);
  auto picture = platform::ReadFile(jpeg);
  ASSERT_TRUE(picture);
  cloud_->Route(testing::Host::kAPI, "GET", "/snapshots/next/", [&](const testing::ServerRequest&) {
    testing::ServerResponse r{200, {{"Content-Type", "image/jpeg"}}, *picture};
    r.SetHeader("x-time-millis", "1700000000000");
    return r;
  });
  // The camera accessory reads its live view's settings from the
  // environment, as the program does.
  platform::testing::ScopedEnv env;
  env.Set("BRIVANTA_RING_SIGNALLING_HOST", kSignalHost);
  env.Set("BRIVANTA_RING_STUN", "none");
  env.Set("BRIVANTA_RING_SIGNALLING_CONNECT_TO", options().ConnectTo[0]);
  env.Set("BRIVANTA_RING_LIVE_ADDRESSES", "127.0.0.1");

  cloud_->RequireSession(false);
  Item item;
  item.Kind = "camera";
  item.ID = "4242";
  item.Name = "Front";
  item.Battery = false;
  driver::testing::testIDs ids;
  platform::TaskGroup tasks;
  auto a = NewAccount(client_, {item}, ids, log_.Func(), {.clock = nullptr, .tasks = &tasks});
  ASSERT_TRUE(a) << a.error().Text();
  auto cam = (*a)->NewCamera(ids, item);
  {
    std::lock_guard lk((*a)->mu);
    (*a)->cams[item.ID] = cam_;
    (*a)->camsOK = true;
  }
  hapcam::testing::ServedAccessory served(
      {.Name = "Front",
       .Services = cam->Services,
       .Snapshot = [cam](std::uint64_t aid, std::int64_t w, std::int64_t h) { return cam->HAPSnapshot(aid, w, h); },
       .Logf = [this](const std::string& l) { log_.Func()(l); },
       .Closing = [cam] { cam->Close(); }});
  ASSERT_TRUE(served.Start());
  const auto [out, ok] = hapcam::testing::RunNode(
      BRIVANTA_RING_HOME_BUILD,
      fmt::format("reolink.js {} {} {}", served.Port(), hapcam::testing::ServedAccessory::kCode,
                  hapcam::testing::ShortTypes(cam->Services)));
  EXPECT_TRUE(ok) << out << log_.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;
  EXPECT_NE(out.find("decoded "), std::string::npos) << out;
  EXPECT_TRUE(served.Stop());
  // The view went through the signalling service, and its close came back.
  EXPECT_FALSE(messages("live_view").empty());
  ASSERT_TRUE(signal_->Event("close"));
  tasks.Cancel();
  tasks.Wait();
  expectTicketUnlogged("");
}

}  // namespace
}  // namespace live_view_test
}  // namespace brivanta::drivers::ring
