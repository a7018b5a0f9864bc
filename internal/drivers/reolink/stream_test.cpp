#include "internal/drivers/reolink/stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "internal/aac/testing/adts.h"
#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/reolink/testing/media_packets.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::reolink {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::CameraOptions;
using testing::FakeIDs;
using testing::StreamCamera;

// A PATH of one scratch folder, holding an "ffmpeg" of the test's choosing
// or none, so the machine's own ffmpeg is never found; the old PATH comes
// back when it goes. The scripts name every program by its full path.
class ffmpegPath {
 public:
  // script empty: no ffmpeg at all.
  explicit ffmpegPath(const std::string& script) {
    dir_ = fs::temp_directory_path() / ("reolink-ffmpeg-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (!script.empty()) {
      const fs::path f = dir_ / "ffmpeg";
      std::ofstream(f) << script;
      ::chmod(f.c_str(), 0755);
    }
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    ::setenv("PATH", dir_.c_str(), 1);
  }
  ~ffmpegPath() {
    ::setenv("PATH", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  [[nodiscard]] const fs::path& dir() const { return dir_; }

 private:
  static inline int n_ = 0;
  fs::path dir_;
  std::string old_;
};

// An ffmpeg that the system cannot start at all.
constexpr const char* kUnstartable = "#!/nonexistent/interpreter\n";
// An ffmpeg that starts and fails at once.
constexpr const char* kFailing = "#!/bin/sh\necho 'no such encoder' >&2\nexit 1\n";

// What a stream fed, with waits.
struct sinkLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<hapcam::RtpPacket> video, audio;
  std::vector<std::pair<Bytes, std::uint32_t>> aac, h265;

  hapcam::Sink sink(bool video_ = true, bool audio_ = true, bool aac_ = false, bool h265_ = false) {
    hapcam::Sink s;
    if (video_) s.Video = [this](hapcam::RtpPacket p) { add(video, std::move(p)); };
    if (audio_) s.Audio = [this](hapcam::RtpPacket p) { add(audio, std::move(p)); };
    if (aac_) {
      s.AAC = [this](std::span<const std::uint8_t> f, std::uint32_t t) { add(aac, std::make_pair(Bytes(f.begin(), f.end()), t)); };
    }
    if (h265_) {
      s.H265 = [this](std::span<const std::uint8_t> u, std::uint32_t t) { add(h265, std::make_pair(Bytes(u.begin(), u.end()), t)); };
    }
    s.Width = 320;
    s.Height = 240;
    s.Kbps = 300;
    return s;
  }
  template <typename T, typename V>
  void add(T& list, V v) {
    std::lock_guard lk(mu);
    list.push_back(std::move(v));
    cv.notify_all();
  }
  template <typename F>
  bool waitFor(F pred) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 20s, [&] { return pred(); });
  }
};

// Waits (bounded) until the accessory counts n live views.
bool liveCount(const Accessory& a, int n) {
  for (int i = 0; i < 20000; ++i) {
    if (a.TEST_Live() == n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

Bytes frame(std::uint8_t nalType, std::size_t size = 40) {
  Bytes b = {0, 0, 0, 1, nalType};
  b.resize(5 + size, 0x11);
  return b;
}
Bytes i264() { return frame(0x65); }
Bytes p264() { return frame(0x41); }
Bytes i265() { return {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x11, 0x22}; }

std::shared_ptr<Accessory> accessory(StreamCamera& cam, FakeIDs& ids, platform::testing::LogLines& log, Camera c) {
  if (c.Name.empty()) c.Name = "Door";
  if (c.Serial.empty()) c.Serial = "S1";
  return Accessory::New(ids, testing::DialFake(cam.Port()), {}, log.Func(), std::move(c));
}

// A fake camera and the accessory "Door" over it, with its log.
struct rig {
  rig(CameraOptions o, Camera c) : cam(std::move(o)), a(accessory(cam, ids, log, std::move(c))) {}
  StreamCamera cam;
  FakeIDs ids;
  platform::testing::LogLines log;
  std::shared_ptr<Accessory> a;
};

// A camera whose live views stream these packets, whatever the stream.
CameraOptions playing(std::vector<Bytes> packets) {
  return CameraOptions{.packets = [packets = std::move(packets)](const std::string&) { return packets; }};
}

// Which camera stream a plain live view opens: the main one for the sharper
// picture when ffmpeg is found and the camera is set to its sub stream.
TEST(ReolinkAccessoryLive, StreamChoice) {
  struct Case {
    const char* name;
    std::string configured;
    bool ffmpeg;
    std::string want;
  };
  const Case cases[] = {
      {"sub stream, ffmpeg found", "", true, "mainStream"},
      {"sub stream, no ffmpeg", "subStream", false, "subStream"},
      {"main stream, ffmpeg found", "mainStream", true, "mainStream"},
      {"main stream, no ffmpeg", "mainStream", false, "mainStream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ffmpegPath path(c.ffmpeg ? "#!/bin/sh\nexec /bin/cat >/dev/null\n" : "");
    StreamCamera cam(CameraOptions{});
    FakeIDs ids;
    platform::testing::LogLines log;
    auto a = accessory(cam, ids, log, Camera{.Stream = c.configured});
    sinkLog got;
    auto s = a->Live(platform::Context::Background(), got.sink());
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(cam.Streams(), std::vector<std::string>{c.want});
    (*s)->Close();
    EXPECT_TRUE(liveCount(*a, 0));
    EXPECT_EQ(log.All(), "") << "a view the viewer ends leaves no line";
  }
}

// The video time counts the camera's microseconds modulo 2^32, also when they
// jump backwards; AAC frames carry the time of the last video frame.
TEST(ReolinkAccessoryLive, VideoTimeAndSound) {
  ffmpegPath path("");
  const Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x3F, 0xFC, 0xDE, 0x04};
  rig r(playing({
        rl::testing::AACPacket(adts),
        rl::testing::FramePacket('0', "H264", i264(), 0, true, 1000),
        rl::testing::FramePacket('0', "H264", p264(), 0, false, 34333),
        rl::testing::AACPacket(adts),
        rl::testing::FramePacket('0', "H264", p264(), 0, false, 1000),
        rl::testing::ADPCMPacket(Bytes(8, 0)),
        rl::testing::AACPacket(adts),
    }), Camera{});
  auto& [cam, ids, log, a] = r;
  sinkLog got;
  auto s = a->Live(platform::Context::Background(), got.sink(true, false, true));
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_TRUE(got.waitFor([&] { return got.aac.size() == 3 && got.video.size() == 3; }));
  std::lock_guard lk(got.mu);
  EXPECT_EQ(got.video[0].Timestamp, 0u);
  EXPECT_EQ(got.video[1].Timestamp, 2999u);
  EXPECT_EQ(got.video[2].Timestamp, 386547056u) << "(1000 - 34333) mod 2^32 µs more";
  EXPECT_EQ(got.aac[0].second, 0u);
  EXPECT_EQ(got.aac[1].second, 2999u);
  EXPECT_EQ(got.aac[2].second, 386547056u);
  EXPECT_EQ(got.aac[0].first, adts);
  EXPECT_EQ(got.video[0].SSRC, got.video[2].SSRC);
  (*s)->Close();
}

// H.265 to a viewer that takes only H.264, without the sharper picture: the
// stream ends at the first frame, and the end line says what to do.
TEST(ReolinkAccessoryLive, H265ToAnH264ViewerEndsTheStream) {
  ffmpegPath path("");
  rig r(playing({rl::testing::FramePacket('0', "H265", i265(), 0, true, 0)}), Camera{});
  auto& [cam, ids, log, a] = r;
  sinkLog got;
  auto s = a->Live(platform::Context::Background(), got.sink());
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE((*s)->Done().Wait(20s));
  ASSERT_TRUE(log.WaitFor("reolink Door: live view ended"));
  EXPECT_TRUE(log.Has("reolink Door: live view ended: reolink: the camera sends H.265 video; Home only shows H.264; "
                      "choose a stream sending H.264 in the camera's settings"))
      << log.All();
  EXPECT_TRUE(got.video.empty());
  EXPECT_TRUE(liveCount(*a, 0));
}

// A camera that drops the connection ends the view with a line saying why.
TEST(ReolinkAccessoryLive, CameraHangingUpIsLogged) {
  ffmpegPath path("");
  StreamCamera cam(CameraOptions{.packets = [&](const std::string&) {
                                   return std::vector<Bytes>{rl::testing::FramePacket('0', "H264", i264(), 0, true, 0)};
                                 },
                                 .hangUp = true});
  FakeIDs ids;
  platform::testing::LogLines log;
  auto a = accessory(cam, ids, log, Camera{});
  sinkLog got;
  auto s = a->Live(platform::Context::Background(), got.sink());
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE((*s)->Done().Wait(20s));
  ASSERT_TRUE(log.WaitFor("reolink Door: live view ended: ")) << log.All();
  EXPECT_EQ(got.video.size(), 1u);
  EXPECT_TRUE(liveCount(*a, 0));
}

// The sharper picture: the main stream goes through ffmpeg (here one that
// hands its input back) with the frame's codec, H.265 included, and its
// output reaches an H.264-only viewer. An ffmpeg that fails ends the stream
// once, and later views open the camera's own stream.
TEST(ReolinkAccessoryLive, SharperPictureAndItsFallBack) {
  {
    ffmpegPath path("#!/bin/sh\necho \"$@\" > \"$(/usr/bin/dirname \"$0\")/args\"\nexec /bin/cat\n");
    // Each unit begins with a delimiter, as ffmpeg's output does.
    Bytes unit = {0, 0, 0, 1, 0x09, 0xF0};
    const Bytes slice = i264();
    unit.insert(unit.end(), slice.begin(), slice.end());
    StreamCamera cam(CameraOptions{.packets = [&](const std::string&) {
      std::vector<Bytes> ps = {rl::testing::InfoPacket(2560, 1440, 15)};
      for (int i = 0; i < 4; ++i) ps.push_back(rl::testing::FramePacket('0', "H265", unit, 0, i == 0, i * 66666u));
      return ps;
    }});
    FakeIDs ids;
    platform::testing::LogLines log;
    auto a = accessory(cam, ids, log, Camera{});
    sinkLog got;
    auto s = a->Live(platform::Context::Background(), got.sink());
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(cam.Streams(), std::vector<std::string>{"mainStream"});
    ASSERT_TRUE(got.waitFor([&] { return got.video.size() >= 2; })) << log.All();
    {
      std::lock_guard lk(got.mu);
      EXPECT_EQ(got.video[0].Payload, Bytes(slice.begin() + 4, slice.end()));
    }
    std::ifstream args(path.dir() / "args");
    const std::string line((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    EXPECT_NE(line.find("-f hevc"), std::string::npos) << line;
    EXPECT_NE(line.find("-framerate 15"), std::string::npos) << line;
    EXPECT_NE(line.find("scale=320:240"), std::string::npos) << line;
    (*s)->Close();
    // The view's end is counted before its lines are written.
    ASSERT_TRUE(log.WaitFor("reolink Door: ")) << "the transcoder's statistics";
    const std::string stats = log.Line("reolink Door: ");
    EXPECT_NE(stats.find(" sharper pictures made, "), std::string::npos) << log.All();
    EXPECT_EQ(stats.find("live view ended"), std::string::npos) << log.All();
  }
  {
    ffmpegPath path(kFailing);
    rig r(playing({rl::testing::FramePacket('0', "H264", i264(), 0, true, 0)}), Camera{});
    auto& [cam, ids, log, a] = r;
    sinkLog got;
    auto s = a->Live(platform::Context::Background(), got.sink());
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_TRUE((*s)->Done().Wait(20s)) << "the failed transcoder ends the stream";
    ASSERT_TRUE(log.WaitFor("reolink Door: the sharper picture stopped ("));
    EXPECT_NE(log.Line("reolink Door: the sharper picture stopped (")
                  .find("); showing the camera's own smaller one from now on"),
              std::string::npos);
    ASSERT_TRUE(liveCount(*a, 0));
    auto again = a->Live(platform::Context::Background(), got.sink());
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(cam.Streams(), (std::vector<std::string>{"mainStream", "subStream"}));
    (*again)->Close();
  }
}

// A recorder feed (H.265 and H.264 callbacks) of a camera that is not secure,
// whose main stream sends H.264: the first frame marks the accessory, that
// stream goes on in H.264, and later feeds open without the H.265 callback.
TEST(ReolinkAccessoryLive, MainStreamSendingH264ToARecorder) {
  ffmpegPath path("");
  rig r(playing({rl::testing::FramePacket('0', "H264", i264(), 0, true, 0),
                              rl::testing::AACPacket({0xFF, 0xF1, 0x50, 0x80, 0x01, 0x3F, 0xFC, 0xDE})}), Camera{.Record = true});
  auto& [cam, ids, log, a] = r;
  sinkLog got;
  auto s = a->Live(platform::Context::Background(), got.sink(true, false, true, true));
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_TRUE(got.waitFor([&] { return got.video.size() == 1 && got.aac.size() == 1; }));
  (*s)->Close();
  sinkLog second;
  auto t = a->Live(platform::Context::Background(), second.sink(true, false, true, true));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(second.waitFor([&] { return second.video.size() == 1; }));
  EXPECT_TRUE(second.h265.empty());
  EXPECT_EQ(cam.Streams(), (std::vector<std::string>{"mainStream", "subStream"}));
  (*t)->Close();
}

// A secure camera: H.265 to its viewers; a main stream sending H.264 ends
// each stream at its first frame with one line; a picture size other than
// what Home was offered is reported once.
TEST(ReolinkAccessoryLive, SecureCamera) {
  ffmpegPath path("");
  std::atomic<int> sized{0};
  std::mutex mu;
  std::condition_variable cv;
  {
    rig r(playing({rl::testing::InfoPacket(2560, 1440, 20),
                                rl::testing::FramePacket('0', "H265", i265(), 0, true, 0),
                                rl::testing::InfoPacket(1920, 1080, 15),
                                rl::testing::FramePacket('0', "H265", i265(), 0, false, 50000)}), Camera{.Secure = true});
    auto& [cam, ids, log, a] = r;
    a->OnSize = [&](int w, int h, int fps) {
      EXPECT_EQ(w, 1920);
      EXPECT_EQ(h, 1080);
      EXPECT_EQ(fps, 15);
      std::lock_guard lk(mu);
      ++sized;
      cv.notify_all();
    };
    for (int view = 0; view < 2; ++view) {
      sinkLog got;
      auto s = a->Live(platform::Context::Background(), got.sink(false, true, false, true));
      ASSERT_TRUE(s) << s.error().Text();
      ASSERT_TRUE(got.waitFor([&] { return got.h265.size() == 2; }));
      EXPECT_EQ(got.h265[1].second, 4500u);
      (*s)->Close();
    }
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return sized > 0; }));
    EXPECT_EQ(sized.load(), 1);
    EXPECT_TRUE(log.Has("reolink Door: its picture is 1920x1080 at 15 fps, not what Home was offered; saved for the "
                        "next start, then remove the camera from Home and add it again"))
        << log.All();
    EXPECT_EQ(cam.Streams(), (std::vector<std::string>{"mainStream", "mainStream"}));
  }
  {
    rig r(playing({rl::testing::FramePacket('0', "H264", i264(), 0, true, 0),
                                rl::testing::FramePacket('0', "H264", p264(), 0, false, 1000)}), Camera{.Secure = true});
    auto& [cam, ids, log, a] = r;
    sinkLog got;
    auto s = a->Live(platform::Context::Background(), got.sink(false, true, false, true));
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_TRUE((*s)->Done().Wait(20s));
    EXPECT_TRUE(log.Has("reolink Door: the camera's big stream is H.264, and secure video shows only H.265: turn it "
                        "off with reolink secure-video -camera NAME off"))
        << log.All();
    EXPECT_TRUE(liveCount(*a, 0));
    EXPECT_EQ(log.All().find("reolink Door: the camera's big stream"), log.All().rfind("reolink Door: the camera's big"))
        << "one line";
  }
}

// Sound: ffmpeg not found, the built-in converter from the first frame;
// ffmpeg found but not starting, one line and the same frame through the
// built-in converter, and from then on for every stream; a converter that
// fails, one line and no more sound. Opus packets count 960 a packet.
TEST(ReolinkAccessoryLive, SoundPaths) {
  const auto frames =
      aac::testing::SplitADTS(aac::testing::FfmpegADTS("-f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.5",
                                                       "-c:a aac -ac 1 -b:a 32k"));
  if (frames.empty()) GTEST_SKIP() << "ffmpeg is needed to make the AAC sound this test converts";
  auto packets = [&](const std::string&) {
    std::vector<Bytes> ps;
    for (const Bytes& f : frames) ps.push_back(rl::testing::AACPacket(f));
    return ps;
  };
  struct Case {
    const char* name;
    const char* ffmpeg;  // the script, or empty for none
    bool line;           // the ffmpeg line
  };
  const Case cases[] = {
      {"no ffmpeg", "", false},
      {"ffmpeg that doesn't start", kUnstartable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ffmpegPath path(c.ffmpeg);
    StreamCamera cam(CameraOptions{.packets = packets});
    FakeIDs ids;
    platform::testing::LogLines log;
    auto a = accessory(cam, ids, log, Camera{.Stream = "mainStream"});
    for (int view = 0; view < 2; ++view) {
      sinkLog got;
      auto s = a->Live(platform::Context::Background(), got.sink());
      ASSERT_TRUE(s) << s.error().Text();
      ASSERT_TRUE(got.waitFor([&] { return got.audio.size() >= 3; })) << log.All();
      (*s)->Close();
      std::lock_guard lk(got.mu);
      for (std::size_t i = 0; i < got.audio.size(); ++i) {
        EXPECT_EQ(got.audio[i].Timestamp, 960 * i);
        EXPECT_EQ(got.audio[i].SSRC, got.audio[0].SSRC);
        EXPECT_FALSE(got.audio[i].Payload.empty());
      }
    }
    const std::string lines = log.All();
    const auto first = lines.find("reolink Door: ffmpeg stopped making the live view's sound (");
    EXPECT_EQ(first != std::string::npos, c.line) << lines;
    if (c.line) {
      EXPECT_EQ(lines.rfind("ffmpeg stopped making"), lines.find("ffmpeg stopped making")) << "once, for good";
      EXPECT_NE(lines.find("); making it without ffmpeg from now on"), std::string::npos);
    }
  }
  {
    // Frames the converter can't decode: no sound from then on.
    ffmpegPath path("");
    rig r(playing({rl::testing::AACPacket({0x00, 0x01, 0x02, 0x03}),
                                rl::testing::FramePacket('0', "H264", i264(), 0, true, 0)}), Camera{.Stream = "mainStream"});
    auto& [cam, ids, log, a] = r;
    sinkLog got;
    auto s = a->Live(platform::Context::Background(), got.sink());
    ASSERT_TRUE(s) << s.error().Text();
    ASSERT_TRUE(log.WaitFor("reolink Door: no sound in the live view from now on ("));
    ASSERT_TRUE(got.waitFor([&] { return got.video.size() == 1; })) << "the stream goes on";
    (*s)->Close();
    EXPECT_TRUE(got.audio.empty());
  }
}

// Two live views run side by side, each on its own connection; pictures and
// one-off sessions are refused until both have ended.
TEST(ReolinkAccessoryLive, TwoViewsAndTheRefusals) {
  ffmpegPath path("");
  StreamCamera cam(CameraOptions{});
  FakeIDs ids;
  platform::testing::LogLines log;
  auto dials = std::make_shared<std::atomic<int>>(0);
  auto a = Accessory::New(ids, testing::DialFake(cam.Port(), dials), {}, log.Func(), Camera{.Name = "Door"});
  sinkLog one, two;
  auto s1 = a->Live(platform::Context::Background(), one.sink());
  auto s2 = a->Live(platform::Context::Background(), two.sink());
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(dials->load(), 2);
  EXPECT_EQ(a->TEST_Live(), 2);
  auto pic = a->Snapshot(platform::Context::Background());
  ASSERT_FALSE(pic);
  EXPECT_EQ(pic.error().Text(), "reolink: a live view is on; no picture meanwhile");
  auto ses = a->TEST_Session(platform::Context::Background(), [](rl::Conn&) -> platform::Result<void> { return {}; });
  ASSERT_FALSE(ses);
  EXPECT_EQ(ses.error().Text(), "the camera is showing a live view: close it in the Home app, then try again");
  (*s1)->Close();
  (*s1)->Close();
  ASSERT_TRUE(liveCount(*a, 1));
  EXPECT_FALSE(a->Snapshot(platform::Context::Background()));
  (*s2)->Close();
  ASSERT_TRUE(liveCount(*a, 0));
  auto after = a->Snapshot(platform::Context::Background());
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(dials->load(), 3);
  // The Home server's picture callback answers the same whatever the size.
  auto big = a->HAPSnapshot(1, 1920, 1080);
  auto small = a->HAPSnapshot(1, 320, 240);
  ASSERT_TRUE(big && small);
  EXPECT_EQ(*big, *small);

  // A dial that fails gives back the count.
  auto failing = Accessory::New(
      ids, [](const platform::Context&) -> platform::Result<std::unique_ptr<rl::Conn>> {
        return platform::Fail(platform::Error("offline"));
      },
      {}, {}, Camera{.Serial = "S3"});
  auto no = failing->Live(platform::Context::Background(), one.sink());
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().Text(), "offline");
  EXPECT_EQ(failing->TEST_Live(), 0);
}

}  // namespace
}  // namespace brivanta::drivers::reolink
