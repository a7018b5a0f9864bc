// A live view end to end, with real peers: a camera Source that replays
// H.264 and Opus RTP made by ffmpeg from its test sources, a HAP server
// carrying the camera accessory, and the pinned hap-controller playing Home
// (tests/camera-live/live.js): it pairs, reads the camera services, sets up
// and starts a view whose video Debian's ffmpeg decodes from an SDP with
// a=crypto, sends talk-back Opus with ffmpeg over SRTP, runs a second view
// with suite 1 towards sockets of this test (read with libsrtp2, SRTCP
// included), and fetches a snapshot. The same for a secure-video camera
// whose H.265 libx265 made (tests/camera-live/secure.js): set up, refused
// while off, started and stopped through its streaming control, decoded by
// ffmpeg. And that camera over WebRTC (tests/camera-webrtc/webrtc.js), with
// werift as Home's hub: it takes the offer, answers, receives the frames and
// opens their SFrame itself, and ffprobe reads the H.265 it got back.
// Skipped without node, npm or ffmpeg (or, for H.265, libx265).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "internal/fmp4/testdata/media.h"
#include "internal/hapcam/camera.h"
#include "internal/hapcam/rtp.h"
#include "internal/hapcam/secure.h"
#include "internal/hapcam/testdata/home.h"
#include "internal/hapcam/testing/served.h"
#include "internal/media/annexb.h"
#include "pellow/camera/formats.h"
#include "pellow/hap/chars.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/node_peer.h"
#include "platform/webrtc/peer.h"

extern char** environ;

namespace brivanta::hapcam {
namespace {

namespace fs = std::filesystem;
namespace pc = pellow::camera;
using testing::Bytes;

// A child process killed and reaped when dropped.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

// The talk-back packets the test asks for: a second of 20 ms packets.
constexpr std::size_t kTalked = 10;

// The camera's stream: ffmpeg sends H.264 (320x240, 15 fps, a key frame a
// second) and Opus RTP to two loopback sockets, whose packets go into the
// sink. Talk-back is kept; the file talked is made once kTalked came.
class ffmpegStream final : public Stream {
 public:
  ffmpegStream(Sink sink, fs::path talked) : sink_(std::move(sink)), talked_(std::move(talked)) {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    done_ = ctx;
    end_ = cancel;
  }
  ~ffmpegStream() override { Close(); }

  platform::Result<void> start() {
    const platform::net::Addr lo{platform::net::IP::V4(127, 0, 0, 1), 0};
    auto v = platform::net::UDPConn::Listen(lo);
    auto a = platform::net::UDPConn::Listen(lo);
    if (!v || !a) return platform::Fail("no sockets");
    video_ = std::move(*v);
    audio_ = std::move(*a);
    const auto vp = video_->LocalAddr().port, ap = audio_->LocalAddr().port;
    child_ = std::make_unique<Child>(std::vector<std::string>{
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re",
        "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15",
        "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000",
        "-map", "0:v", "-c:v", "libx264", "-profile:v", "baseline", "-tune", "zerolatency", "-g", "15",
        "-pix_fmt", "yuv420p", "-payload_type", "96", "-ssrc", "4660", "-f", "rtp",
        fmt::format("rtp://127.0.0.1:{}?rtcpport={}&pkt_size=1200", vp, vp),
        "-map", "1:a", "-c:a", "libopus", "-ac", "1", "-b:a", "24k", "-application", "lowdelay",
        "-frame_duration", "20", "-payload_type", "111", "-ssrc", "22136", "-f", "rtp",
        fmt::format("rtp://127.0.0.1:{}?rtcpport={}&pkt_size=1200", ap, ap)});
    (void)tasks_.Go("fake camera video", [this] { pump(*video_, sink_.Video); }, [this] { (void)video_->Close(); });
    (void)tasks_.Go("fake camera audio", [this] { pump(*audio_, sink_.Audio); }, [this] { (void)audio_->Close(); });
    return {};
  }

  void Close() override {
    std::call_once(closed_, [this] {
      tasks_.Cancel();
      tasks_.Wait();
      child_.reset();
    });
  }
  platform::Context Done() override { return done_; }
  void KeyFrame() override { keyFrames++; }
  void Talk(RtpPacket p) override {
    std::lock_guard lk(mu_);
    talk.push_back(std::move(p));
    if (talk.size() == kTalked) testing::Mark(talked_);
  }

  std::atomic<int> keyFrames{0};
  std::atomic<int> forwarded{0};
  std::mutex mu_;
  std::vector<RtpPacket> talk;  // guarded by mu_

 private:
  void pump(platform::net::UDPConn& c, const std::function<void(RtpPacket)>& out) {
    Bytes buf(2048);
    for (;;) {
      auto got = c.ReadFrom(done_, buf);
      if (!got) return;
      std::span<const std::uint8_t> d(buf.data(), got->size);
      if (isRTCP(d)) continue;
      auto p = parseRTP(d);
      if (p && out) {
        out(std::move(*p));
        forwarded++;
      }
    }
  }

  Sink sink_;
  fs::path talked_;
  platform::Context done_ = platform::Context::Background();
  platform::CancelFunc end_;
  std::unique_ptr<platform::net::UDPConn> video_, audio_;
  std::unique_ptr<Child> child_;
  std::once_flag closed_;
  platform::TaskGroup tasks_;  // last: its tasks use the rest
};

class ffmpegSource final : public Source {
 public:
  ffmpegSource(Bytes jpeg, fs::path talked) : jpeg_(std::move(jpeg)), talked_(std::move(talked)) {}
  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context&, Sink sink) override {
    auto s = std::make_shared<ffmpegStream>(std::move(sink), talked_);
    if (auto r = s->start(); !r) return platform::Fail(r.error());
    std::lock_guard lk(mu_);
    streams.push_back(s);
    return std::shared_ptr<Stream>(s);
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context&) override { return jpeg_; }

  std::mutex mu_;
  std::vector<std::shared_ptr<ffmpegStream>> streams;  // guarded by mu_

 private:
  Bytes jpeg_;
  fs::path talked_;
};

std::string b64(const Bytes& b) {
  const auto v = pellow::hap::normalize("tlv8", pellow::hap::Input(b));
  return std::get<std::string>(v);
}

// What the camera was asked for: key frames, and a file made once a second
// one was asked for (when a file is named). With opus set the stream also
// sends an Opus packet with each picture: "opus" and the picture's number.
struct keyFrameCount {
  std::atomic<int> n{0};
  fs::path second;
  bool opus = false;
};

// A secure-video camera's stream: the access units of H.265 that libx265
// made, fed to the sink in a loop at 15 fps until the stream is closed.
class hevcStream final : public Stream {
 public:
  hevcStream(Sink sink, const std::vector<Bytes>& units, keyFrameCount& keys)
      : sink_(std::move(sink)), units_(units), keys_(keys) {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    done_ = ctx;
    end_ = cancel;
    (void)tasks_.Go("fake camera h265", [this] { pump(); });
  }
  ~hevcStream() override { Close(); }
  void Close() override {
    end_();
    tasks_.Wait();
  }
  platform::Context Done() override { return done_; }
  void KeyFrame() override {
    if (++keys_.n == 2 && !keys_.second.empty()) testing::Mark(keys_.second);
  }
  void Talk(RtpPacket) override {}

 private:
  void pump() {
    for (std::uint32_t frame = 0; !done_.Done(); ++frame) {
      sink_.H265(units_[frame % units_.size()], frame * 6000);
      if (keys_.opus && sink_.Audio) {
        sink_.Audio(RtpPacket{.Marker = false, .PayloadType = 111, .SequenceNumber = static_cast<std::uint16_t>(frame),
                              .Timestamp = frame * 3200, .SSRC = 7,
                              .Payload = {'o', 'p', 'u', 's', static_cast<std::uint8_t>(frame)}});
      }
      if (!platform::SystemClock().Sleep(done_, std::chrono::milliseconds(66))) return;
    }
  }

  Sink sink_;
  const std::vector<Bytes>& units_;
  keyFrameCount& keys_;
  platform::Context done_ = platform::Context::Background();
  platform::CancelFunc end_;
  platform::TaskGroup tasks_;  // last: its task uses the rest
};

class hevcSource final : public Source {
 public:
  explicit hevcSource(std::vector<Bytes> units) : units_(std::move(units)) {}
  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context&, Sink sink) override {
    if (!sink.H265) return platform::Fail(platform::Error("no H.265 sink"));
    return std::shared_ptr<Stream>(std::make_shared<hevcStream>(std::move(sink), units_, keys));
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context&) override {
    return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
  }

  keyFrameCount keys;  // outlives every stream, as units_

 private:
  const std::vector<Bytes> units_;  // outlives every stream: the camera holds the source
};

// The access units of an Annex B stream whose units each begin with a
// delimiter.
std::vector<Bytes> accessUnits(const Bytes& annexB) {
  std::vector<Bytes> out;
  std::vector<media::ByteView> unit;
  for (media::ByteView nal : media::SplitAnnexB(annexB)) {
    if (nal.size() >= 2 && ((nal[0] >> 1) & 0x3F) == 35 && !unit.empty()) {
      out.push_back(media::JoinAnnexB(unit));
      unit.clear();
    }
    unit.push_back(nal);
  }
  if (!unit.empty()) out.push_back(media::JoinAnnexB(unit));
  return out;
}

using testing::ServedAccessory;

// Installs the pinned controller with the script and the TLV8 helpers beside
// it; false (the caller skips) without node, npm or ffmpeg.
platform::Result<bool> liveReady(const std::string& script) {
  const std::string live = BRIVANTA_CAMERA_LIVE_DIR;
  return testing::ControllerReady(BRIVANTA_HAP_CONTROLLER_DIR, BRIVANTA_CAMERA_LIVE_BUILD,
                                  {live + "/" + script, live + "/home.js"});
}

TEST(LiveView, HomeWatchesTalksAndTakesASnapshot) {
  auto ready = liveReady("live.js");
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: the live view's end-to-end test needs them";

  platform::testing::LogLines log;
  const fs::path jpegPath = fs::temp_directory_path() / ("camera-live-" + std::to_string(::getpid()) + ".jpg");
  ASSERT_EQ(platform::testing::Shell(fmt::format("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "
                                                 "testsrc=size=320x240 -frames:v 1 -y '{}'",
                                                 jpegPath.string())),
            0);
  std::ifstream jf(jpegPath, std::ios::binary);
  const Bytes jpeg((std::istreambuf_iterator<char>(jf)), std::istreambuf_iterator<char>());
  fs::remove(jpegPath);

  // The files that tell live.js what the test saw are named before the
  // camera exists; the served accessory keeps them and removes them.
  const fs::path tmp = fmp4::testing::FreshDir("camera-live-");
  auto source = std::make_shared<ffmpegSource>(jpeg, tmp / "talked");
  auto cam = Camera::New(source, {}, log.Func());
  cam->Name = "Door";
  auto opts = testing::CameraAccessory(cam, "Live", log.Func());
  opts.Dir = tmp;
  ServedAccessory served(std::move(opts));
  auto started = served.Start();
  ASSERT_TRUE(started) << started.error().Text();

  // The second view is read while it runs: live.js ends it once the file
  // seen says both sockets brought what the test checks, RTP of the
  // selected type and a sender report.
  testing::FakeHome second(pc::kSuiteAES256, 7);
  struct heard {
    std::optional<std::uint32_t> rtpSSRC, srSSRC;
  };
  heard video, audio;
  std::atomic<int> reading{2};
  auto listen = [&](bool onVideo, std::uint8_t pt, heard& h) {
    const bool all = second.Read(onVideo, [&](const Bytes& d) {
      if (isRTCP(d)) {
        auto pkts = parseRTCP(d);
        if (pkts && !pkts->empty() && std::holds_alternative<SenderReport>(pkts->at(0))) {
          h.srSSRC = std::get<SenderReport>(pkts->at(0)).SSRC;
        }
      } else if (auto p = parseRTP(d); p && p->PayloadType == pt) {
        h.rtpSSRC = p->SSRC;
      }
      return h.rtpSSRC && h.srSSRC;
    });
    if (all && --reading == 0) testing::Mark(tmp / "seen");
  };
  platform::TaskGroup listening;
  (void)listening.Go("second home video", [&] { listen(true, 99, video); }, [&] { (void)second.video->Close(); });
  (void)listening.Go("second home audio", [&] { listen(false, 110, audio); }, [&] { (void)second.audio->Close(); });
  const std::string secondJson = fmt::format(
      R"({{"video":{},"audio":{},"key":"{}","salt":"{}","seen":"{}","talked":"{}"}})", second.video->LocalAddr().port,
      second.audio->LocalAddr().port, b64(second.key), b64(second.salt), (tmp / "seen").string(),
      (tmp / "talked").string());
  const auto [out, ok] = testing::RunNode(
      BRIVANTA_CAMERA_LIVE_BUILD, fmt::format("live.js {} {} '{}'", served.Port(), ServedAccessory::kCode, secondJson));
  // What has not come by now will not: a failed run stops the listening.
  listening.Cancel();
  listening.Wait();
  EXPECT_TRUE(ok) << out << log.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;

  // The first view: what the camera sent, as the summary line tells it.
  // The line is written as the view stops, which need not be before Home's
  // write that stops it is answered.
  EXPECT_TRUE(log.WaitFor("camera Door: live view ended")) << log.All();
  const std::string first = log.Line("camera Door: live view ended");
  EXPECT_THAT(first, ::testing::HasSubstr("(Home closed it); Home asked for 320x240 at 15 fps"));
  EXPECT_THAT(first, ::testing::HasSubstr("the camera sent 320x240 (H.264 profile 66"));

  // Talk-back from ffmpeg reached the camera's stream as Opus at 48 kHz.
  std::vector<std::shared_ptr<ffmpegStream>> streams;
  {
    std::lock_guard lk(source->mu_);
    streams = source->streams;
  }
  ASSERT_GE(streams.size(), 1u);
  {
    std::lock_guard lk(streams[0]->mu_);
    EXPECT_GE(streams[0]->talk.size(), kTalked) << "a second of 20 ms packets\n" << log.All();
    if (streams[0]->talk.size() >= 2) {
      // ffmpeg stamps Opus at 48 kHz (960 a packet) whatever was selected;
      // the view reads Home's stamps at the selected 16 kHz and scales by 3.
      EXPECT_EQ(streams[0]->talk[1].Timestamp - streams[0]->talk[0].Timestamp, 3 * 960u);
      EXPECT_FALSE(streams[0]->talk[0].Payload.empty());
    }
  }
  EXPECT_GE(streams[0]->keyFrames.load(), 1);

  // The second view, suite 1: video, audio and sender reports that libsrtp2
  // opens.
  ASSERT_TRUE(video.rtpSSRC.has_value()) << "no SRTP video of suite 1\n" << log.All();
  ASSERT_TRUE(video.srSSRC.has_value()) << "no SRTCP sender report of suite 1";
  EXPECT_EQ(*video.srSSRC, *video.rtpSSRC);
  ASSERT_TRUE(audio.rtpSSRC.has_value()) << "no SRTP audio of suite 1";
  ASSERT_TRUE(audio.srSSRC.has_value()) << "no SRTCP audio sender report of suite 1";
  EXPECT_EQ(*audio.srSSRC, *audio.rtpSSRC);

  EXPECT_TRUE(served.Stop());
}

// Two seconds of 640x360 at 15 fps as libx265 makes them: a key frame with
// its parameter sets every 15 pictures, too large for one packet, and a
// delimiter ahead of every access unit. Empty when ffmpeg has no libx265.
std::vector<Bytes> h265Units() {
  if (platform::testing::Shell("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx265") != 0) return {};
  const fs::path h265 = fs::temp_directory_path() / ("camera-secure-" + std::to_string(::getpid()) + ".h265");
  if (platform::testing::Shell(fmt::format(
          "ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=640x360:rate=15 -t 2 "
          "-c:v libx265 -preset ultrafast -x265-params aud=1:repeat-headers=1:keyint=15:log-level=error "
          "-pix_fmt yuv420p -f hevc -y '{}'",
          h265.string())) != 0) {
    return {};
  }
  std::ifstream hf(h265, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(hf)), std::istreambuf_iterator<char>());
  fs::remove(h265);
  return accessUnits(stream);
}

TEST(LiveView, HomeWatchesASecureCameraInH265) {
  auto ready = liveReady("secure.js");
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: the live view's end-to-end test needs them";
  const auto units = h265Units();
  if (units.empty()) GTEST_SKIP() << "ffmpeg has no libx265";
  ASSERT_EQ(units.size(), 30u);
  ASSERT_GT(units[0].size(), 1200u) << "the key frame is cut into fragments";

  platform::testing::LogLines log;
  auto cam = Camera::NewSecure(std::make_shared<hevcSource>(units), {}, log.Func(),
                               Secure{.ID = "door", .Width = 640, .Height = 360, .FPS = 15, .Kbps = 500});
  cam->Name = "Door";
  ServedAccessory served(testing::CameraAccessory(cam, "Live", log.Func()));
  auto started = served.Start();
  ASSERT_TRUE(started) << started.error().Text();
  const auto [out, ok] = testing::RunNode(BRIVANTA_CAMERA_LIVE_BUILD,
                                          fmt::format("secure.js {} {}", served.Port(), ServedAccessory::kCode));
  EXPECT_TRUE(ok) << out << log.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;

  // As for the first camera: the line may follow the stop's answer.
  EXPECT_TRUE(log.WaitFor("camera Door: live view ended")) << log.All();
  const std::string line = log.Line("camera Door: live view ended");
  EXPECT_THAT(line, ::testing::HasSubstr("(Home closed it); Home asked for 640x360 at 15 fps, 500 kbit/s, MTU 1378"));
  EXPECT_THAT(line, ::testing::HasSubstr("the camera sent 640x360 (H.265 profile 1"));
  EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("over the MTU")));
  EXPECT_THAT(line, ::testing::HasSubstr("; audio 0 packets in")) << "the start asked for audio";
  EXPECT_TRUE(served.Stop());
}

// Real time without timers: the camera's own 10 s key frames never come, so
// a key frame beyond a view's first was asked for by the viewer.
class untimedClock final : public platform::Clock {
 public:
  Time Now() override { return std::chrono::steady_clock::now(); }
  WallTime Wall() override { return std::chrono::system_clock::now(); }
  Timer AfterFunc(Duration, std::function<void()>) override { return Timer(); }
  platform::Result<void> Sleep(const platform::Context& ctx, Duration) override {
    ctx.Wait();
    return platform::Fail(*ctx.Err());
  }
  platform::Result<void> SleepUntil(const platform::Context& ctx, Time) override { return Sleep(ctx, {}); }
};

// What the process holds besides its HAP connections, whose tasks end on
// their own time: its threads but the server's connection tasks, its UDP
// sockets, and its descriptors that are neither sockets nor eventfds.
struct held {
  std::multiset<std::string> threads;  // by name
  std::size_t udp = 0, other = 0;
  // Nothing more than o holds: o may have had a short task of its own.
  [[nodiscard]] bool within(const held& o) const {
    return std::includes(o.threads.begin(), o.threads.end(), threads.begin(), threads.end()) && udp <= o.udp &&
           other <= o.other;
  }
};

held heldNow() {
  held h;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream f(e.path() / "comm");
    std::string name;
    std::getline(f, name);
    if (!name.starts_with("hap conn") && !name.starts_with("hap events")) h.threads.insert(name);
  }
  std::set<std::string> udp;
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
    std::ifstream f(table);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string field;
      for (int i = 0; i < 10 && in >> field; ++i) {
      }
      udp.insert("socket:[" + field + "]");
    }
  }
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (udp.contains(target)) {
      ++h.udp;
    } else if (!target.starts_with("socket:") && target != "anon_inode:[eventfd]") {
      ++h.other;
    }
  }
  return h;
}

TEST(LiveView, HomesHubWatchesASecureCameraOverWebRTC) {
  const std::string dir = BRIVANTA_CAMERA_WEBRTC_DIR, live = BRIVANTA_CAMERA_LIVE_DIR;
  auto ready = platform::testing::InstallNodePeer(
      dir, BRIVANTA_CAMERA_WEBRTC_BUILD,
      {dir + "/webrtc.js", live + "/home.js", std::string(BRIVANTA_HAP_CONTROLLER_DIR) + "/steps.js"}, "werift");
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready || platform::testing::Shell("command -v ffprobe >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node, npm or ffprobe is not installed: the WebRTC live view's end-to-end test needs them";
  }
  const auto units = h265Units();
  if (units.empty()) GTEST_SKIP() << "ffmpeg has no libx265";

  platform::testing::LogLines log;
  const fs::path tmp = fmp4::testing::FreshDir("camera-webrtc-");
  auto source = std::make_shared<hevcSource>(units);
  source->keys.second = tmp / "keyframe";
  source->keys.opus = true;
  Secure settings{.ID = "door", .Width = 640, .Height = 360, .FPS = 15, .Kbps = 500};
  settings.NewPeer = [](const platform::webrtc::Config& cfg) {
    platform::webrtc::Config onLoopback = cfg;
    onLoopback.LocalAddresses = {"127.0.0.1"};
    return platform::webrtc::NewPeerConnection(onLoopback);
  };
  untimedClock clock;
  auto cam = Camera::NewSecure(source, {}, log.Func(), std::move(settings), &clock);
  cam->Name = "Door";
  auto opts = testing::CameraAccessory(cam, "Live", log.Func());
  opts.Dir = tmp;
  ServedAccessory served(std::move(opts));
  auto started = served.Start();
  ASSERT_TRUE(started) << started.error().Text();
  // The script and the test meet at files: at "ready" (paired, no view yet)
  // the test counts what the process holds ("counted"); at "ended" (every
  // view closed) it waits for the counts to come back ("checked").
  const auto file = [&](const char* name) { return (tmp / name).string(); };
  std::atomic<bool> over{false};
  const auto appears = [&](const std::string& path) {
    while (!fs::exists(path)) {
      if (over) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  const std::string files = fmt::format(
      R"({{"keyFrame":"{}","out":"{}","ready":"{}","counted":"{}","ended":"{}","checked":"{}"}})",
      file("keyframe"), file("out.h265"), file("ready"), file("counted"), file("ended"), file("checked"));
  std::pair<std::string, bool> ran;
  platform::TaskGroup hub;
  (void)hub.Go("hub script", [&] {
    ran = testing::RunNode(BRIVANTA_CAMERA_WEBRTC_BUILD,
                           fmt::format("webrtc.js {} {} '{}'", served.Port(), ServedAccessory::kCode, files));
    over = true;
  });
  held before, after;
  if (appears(file("ready"))) {
    before = heldNow();
    testing::Mark(file("counted"));
    if (appears(file("ended"))) {
      // The views' tasks and sockets go once their connections are closed;
      // the script waits 20 s for the answer.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (!(after = heldNow()).within(before) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      testing::Mark(file("checked"));
    }
  }
  hub.Wait();
  const auto& [out, ok] = ran;
  EXPECT_TRUE(ok) << out << log.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;
  EXPECT_FALSE(before.threads.empty());
  EXPECT_TRUE(after.within(before)) << "threads " << fmt::format("{}", fmt::join(after.threads, ", ")) << " (before "
                                    << fmt::format("{}", fmt::join(before.threads, ", ")) << "), UDP sockets "
                                    << after.udp << " (" << before.udp << "), other descriptors " << after.other
                                    << " (" << before.other << ")";

  EXPECT_GE(source->keys.n.load(), 2) << "the viewer's picture-loss indication";
  EXPECT_TRUE(log.Has("camera remote view: 6 already")) << log.All();
  const std::string all = log.All();
  EXPECT_THAT(all, ::testing::HasSubstr(" ended (the connection failed), 0 frames")) << "the altered fingerprint";
  EXPECT_THAT(all, ::testing::ContainsRegex("connected\n(.*\n)*camera: remote view [0-9a-f]{8} ended \\(Home closed "
                                            "it\\), [1-9][0-9]+ frames"));
  EXPECT_TRUE(served.Stop());
}

}  // namespace
}  // namespace brivanta::hapcam
