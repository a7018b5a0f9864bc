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
// ffmpeg. Skipped without node, npm or ffmpeg (or, for H.265, libx265).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "internal/hapcam/camera.h"
#include "internal/hapcam/rtp.h"
#include "internal/hapcam/secure.h"
#include "internal/media/annexb.h"
#include "internal/hapcam/testdata/home.h"
#include "pellow/camera/formats.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/server.h"
#include "pellow/identity/file_store.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/node_peer.h"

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

// A file made to tell live.js that the test has what it checks, so the
// script ends a view on that rather than after a guess of how long it takes.
void mark(const fs::path& path) { std::ofstream(path) << "seen\n"; }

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
    if (talk.size() == kTalked) mark(talked_);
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

// A secure-video camera's stream: the access units of H.265 that libx265
// made, fed to the sink in a loop at 15 fps until the stream is closed.
class hevcStream final : public Stream {
 public:
  hevcStream(Sink sink, const std::vector<Bytes>& units) : sink_(std::move(sink)), units_(units) {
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
  void KeyFrame() override {}
  void Talk(RtpPacket) override {}

 private:
  void pump() {
    for (std::uint32_t frame = 0; !done_.Done(); ++frame) {
      sink_.H265(units_[frame % units_.size()], frame * 6000);
      if (!platform::SystemClock().Sleep(done_, std::chrono::milliseconds(66))) return;
    }
  }

  Sink sink_;
  const std::vector<Bytes>& units_;
  platform::Context done_ = platform::Context::Background();
  platform::CancelFunc end_;
  platform::TaskGroup tasks_;  // last: its task uses the rest
};

class hevcSource final : public Source {
 public:
  explicit hevcSource(std::vector<Bytes> units) : units_(std::move(units)) {}
  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context&, Sink sink) override {
    if (!sink.H265) return platform::Fail(platform::Error("no H.265 sink"));
    return std::shared_ptr<Stream>(std::make_shared<hevcStream>(std::move(sink), units_));
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context&) override {
    return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
  }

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

// The camera on its own accessory, served on loopback for a controller
// script, with a scratch folder; stopped on every way out, so that a failed
// check does not leave the serving task to keep the test waiting.
class servedCamera {
 public:
  servedCamera(std::shared_ptr<Camera> cam, const std::string& name, platform::LogFunc logf)
      : cam_(std::move(cam)), tmp_(folder(name)) {
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    acc_ = std::make_shared<pellow::hap::Accessory>(1);
    acc_->Services = {pellow::hap::NewInfo({.Name = cam_->Name, .Manufacturer = "Test", .Model = "Live",
                                            .Serial = "1", .Firmware = "1.0", .Identify = {}})};
    for (auto& s : cam_->Services()) acc_->Services.push_back(s);
    acc_->Number();
    server_.Code = kCode;
    server_.Name = cam_->Name;
    server_.Category = 17;
    server_.Snapshot = cam_->PictureCallback();
    server_.Logf = std::move(logf);
  }
  ~servedCamera() {
    (void)stop();
    fs::remove_all(tmp_);
  }

  // Starts serving; the error says why it could not.
  [[nodiscard]] platform::Result<void> start() {
    auto store = pellow::identity::OpenFileStore((tmp_ / "hap.json").string());
    if (!store) return platform::Fail(store.error());
    store_ = std::move(*store);
    server_.Store = store_.get();
    if (!server_.SetAccessories({acc_})) return platform::Fail(platform::Error("accessories refused"));
    auto ln = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
    if (!ln) return platform::Fail(ln.error());
    ln_ = std::move(*ln);
    (void)serving_.Go("hap serve", [this] { (void)server_.Serve(*ln_); });
    return {};
  }
  [[nodiscard]] std::uint16_t port() const { return ln_->Addr().port; }

  // Runs node with the script and arguments where the controller is
  // installed, echoing and giving what it printed and whether it exited
  // with 0. The scripts bound each of their waits; the timeout only ends
  // one that hangs, and leaves room for a loaded machine.
  [[nodiscard]] std::pair<std::string, bool> run(const std::string& args) const {
    const std::string cmd = fmt::format("cd '{}' && timeout 150 node {} 2>&1", BRIVANTA_CAMERA_LIVE_BUILD, args);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {"popen failed", false};
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
      std::fputs(buf, stdout);
      out += buf;
    }
    const int st = ::pclose(p);
    return {out, WIFEXITED(st) && WEXITSTATUS(st) == 0};
  }

  // Closes the camera and the server; whether the server closed cleanly.
  bool stop() {
    if (stopped_) return true;
    stopped_ = true;
    cam_->Close();
    const bool closed = static_cast<bool>(server_.Close());
    serving_.Wait();
    return closed;
  }

  // The scratch folder of a camera served under the name, made by the
  // constructor: a test names its files there before the camera exists.
  static fs::path folder(const std::string& name) {
    return fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  }

  static constexpr const char* kCode = "031-45-154";

 private:
  std::shared_ptr<Camera> cam_;
  const fs::path tmp_;
  std::shared_ptr<pellow::hap::Accessory> acc_;
  std::unique_ptr<pellow::identity::FileStore> store_;
  pellow::hap::Server server_;
  std::unique_ptr<platform::net::Listener> ln_;
  bool stopped_ = false;
  platform::TaskGroup serving_;  // last: its task uses the rest
};

// Installs the pinned controller with the scripts beside it; false (the
// caller skips) without node, npm or ffmpeg.
platform::Result<bool> controllerReady(const std::string& script) {
  if (platform::testing::Shell("command -v ffmpeg >/dev/null 2>&1") != 0) return false;
  const std::string src = BRIVANTA_HAP_CONTROLLER_DIR;
  return platform::testing::InstallNodePeer(
      src, BRIVANTA_CAMERA_LIVE_BUILD,
      {std::string(BRIVANTA_CAMERA_LIVE_DIR) + "/" + script, std::string(BRIVANTA_CAMERA_LIVE_DIR) + "/home.js",
       src + "/steps.js"},
      "hap-controller");
}

TEST(LiveView, HomeWatchesTalksAndTakesASnapshot) {
  auto ready = controllerReady("live.js");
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

  const fs::path tmp = servedCamera::folder("camera-live");
  auto source = std::make_shared<ffmpegSource>(jpeg, tmp / "talked");
  auto cam = Camera::New(source, {}, log.Func());
  cam->Name = "Door";
  servedCamera served(cam, "camera-live", log.Func());
  auto started = served.start();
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
    if (all && --reading == 0) mark(tmp / "seen");
  };
  platform::TaskGroup listening;
  (void)listening.Go("second home video", [&] { listen(true, 99, video); }, [&] { (void)second.video->Close(); });
  (void)listening.Go("second home audio", [&] { listen(false, 110, audio); }, [&] { (void)second.audio->Close(); });
  const std::string secondJson = fmt::format(
      R"({{"video":{},"audio":{},"key":"{}","salt":"{}","seen":"{}","talked":"{}"}})", second.video->LocalAddr().port,
      second.audio->LocalAddr().port, b64(second.key), b64(second.salt), (tmp / "seen").string(),
      (tmp / "talked").string());
  const auto [out, ok] = served.run(fmt::format("live.js {} {} '{}'", served.port(), servedCamera::kCode, secondJson));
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

  EXPECT_TRUE(served.stop());
}

TEST(LiveView, HomeWatchesASecureCameraInH265) {
  auto ready = controllerReady("secure.js");
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: the live view's end-to-end test needs them";
  if (platform::testing::Shell("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx265") != 0) {
    GTEST_SKIP() << "ffmpeg has no libx265";
  }
  // Two seconds of 640x360 at 15 fps: a key frame with its parameter sets
  // every 15 pictures, too large for one packet, and a delimiter ahead of
  // every access unit.
  const fs::path h265 = fs::temp_directory_path() / ("camera-secure-" + std::to_string(::getpid()) + ".h265");
  ASSERT_EQ(platform::testing::Shell(fmt::format(
                "ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=640x360:rate=15 -t 2 "
                "-c:v libx265 -preset ultrafast -x265-params aud=1:repeat-headers=1:keyint=15:log-level=error "
                "-pix_fmt yuv420p -f hevc -y '{}'",
                h265.string())),
            0);
  std::ifstream hf(h265, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(hf)), std::istreambuf_iterator<char>());
  fs::remove(h265);
  const auto units = accessUnits(stream);
  ASSERT_EQ(units.size(), 30u);
  ASSERT_GT(units[0].size(), 1200u) << "the key frame is cut into fragments";

  platform::testing::LogLines log;
  auto cam = Camera::NewSecure(std::make_shared<hevcSource>(units), {}, log.Func(),
                               Secure{.ID = "door", .Width = 640, .Height = 360, .FPS = 15, .Kbps = 500});
  cam->Name = "Door";
  servedCamera served(cam, "camera-secure", log.Func());
  auto started = served.start();
  ASSERT_TRUE(started) << started.error().Text();
  const auto [out, ok] = served.run(fmt::format("secure.js {} {}", served.port(), servedCamera::kCode));
  EXPECT_TRUE(ok) << out << log.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;

  // As for the first camera: the line may follow the stop's answer.
  EXPECT_TRUE(log.WaitFor("camera Door: live view ended")) << log.All();
  const std::string line = log.Line("camera Door: live view ended");
  EXPECT_THAT(line, ::testing::HasSubstr("(Home closed it); Home asked for 640x360 at 15 fps, 500 kbit/s, MTU 1378"));
  EXPECT_THAT(line, ::testing::HasSubstr("the camera sent 640x360 (H.265 profile 1"));
  EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("over the MTU")));
  EXPECT_THAT(line, ::testing::HasSubstr("; audio 0 packets in")) << "the start asked for audio";
  EXPECT_TRUE(served.stop());
}

}  // namespace
}  // namespace brivanta::hapcam
