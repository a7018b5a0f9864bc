// Secure Video recording end to end, with real peers: a secure-video camera
// with recording whose Source replays H.264 and AAC that Debian's ffmpeg made
// for the test, a HAP server carrying the camera accessory, and a Home hub
// (tests/camera-record/record.js) on the pinned hap-controller: it pairs,
// opens the data stream with keys from its pair-verify secret, selects a
// configuration, records three fragments and takes a picture over the data
// stream. The recording must read back in ffprobe and in the pinned mp4box
// parser (tests/mp4-parser). Skipped without node, npm or ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "internal/fmp4/testdata/media.h"
#include "internal/hapcam/recorder.h"
#include "internal/hapcam/secure.h"
#include "internal/hapcam/testdata/recording.h"
#include "internal/hapcam/testing/served.h"
#include "pellow/hap/chars.h"
#include "platform/clock.h"
#include "platform/task_group.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/node_peer.h"
#include "platform/testing/shell.h"

namespace brivanta::hapcam {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// The camera's stream: the clip over and over in real time, video as RTP
// packets, sound as ADTS frames, each at its 90 kHz time.
class clipStream final : public Stream {
 public:
  clipStream(const testing::Clip& c, Sink sink) : clip_(c), sink_(std::move(sink)) {
    std::tie(ctx_, cancel_) = platform::WithCancel(platform::Context::Background());
    (void)tasks_.Go("fake camera", [this] { play(); });
  }
  ~clipStream() override { Close(); }
  void Close() override {
    cancel_();
    tasks_.Wait();
  }
  platform::Context Done() override { return never_; }
  void KeyFrame() override {}
  void Talk(RtpPacket) override {}

 private:
  void play() {
    platform::Clock& clock = platform::SystemClock();
    const auto start = clock.Now();
    std::uint16_t seq = 0;
    std::size_t sent = 0;  // sound frames
    for (std::size_t i = 0;; ++i) {
      if (!clock.SleepUntil(ctx_, start + i * std::chrono::microseconds(33333))) return;
      // Sound first: a recording gets a sound track only when the feed knows
      // the sound's format by the first key frame.
      const auto t = static_cast<std::uint32_t>(i * 3000);
      for (; !clip_.sound.empty() && sent * 5760 <= t; ++sent) {
        sink_.AAC(clip_.sound[sent % clip_.sound.size()], static_cast<std::uint32_t>(sent * 5760));
      }
      for (auto& p : testing::Packetize(clip_.units[i % clip_.units.size()], t, seq)) sink_.Video(std::move(p));
    }
  }

  const testing::Clip& clip_;
  Sink sink_;
  platform::Context ctx_ = platform::Context::Background();
  platform::CancelFunc cancel_;
  platform::Context never_ = platform::Context::Background();
  platform::TaskGroup tasks_;  // last
};

class clipSource final : public Source {
 public:
  clipSource(testing::Clip c, Bytes jpeg) : clip_(std::move(c)), jpeg_(std::move(jpeg)) {}
  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context&, Sink sink) override {
    return std::shared_ptr<Stream>(std::make_shared<clipStream>(clip_, std::move(sink)));
  }
  platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context&) override { return jpeg_; }

 private:
  const testing::Clip clip_;
  const Bytes jpeg_;
};

// Runs cmd with the shell; its exit status and output, standard error too.
platform::testing::Ran sh(const std::string& cmd) { return platform::testing::Run(cmd + " 2>&1"); }

TEST(RecordingLive, HomesHubRecordsAndTakesAPicture) {
  if (platform::testing::Shell("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  const std::string dir = BRIVANTA_CAMERA_RECORD_BUILD;
  // home.js: the TLV8 helpers the live-view scripts use.
  auto ready = testing::ControllerReady(BRIVANTA_HAP_CONTROLLER_DIR, dir,
                                        {std::string(BRIVANTA_CAMERA_RECORD_DIR) + "/record.js",
                                         std::string(BRIVANTA_CAMERA_LIVE_DIR) + "/home.js"});
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node and npm are not installed: the recording's end-to-end test needs them";
  const std::string parserDir = BRIVANTA_MP4_PARSER_BUILD;
  auto parser = platform::testing::InstallNodePeer(BRIVANTA_MP4_PARSER_DIR, parserDir,
                                                   {BRIVANTA_MP4_PARSER_DIR "/parse.js"}, "mp4box");
  ASSERT_TRUE(parser && *parser) << (parser ? "" : parser.error().Text());

  const fs::path tmp = fmp4::testing::FreshDir("camera-record-");
  const auto made = sh(fmt::format(
      "cd '{}' && ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=640x360:rate=30 -t 2 "
      "-c:v libx264 -profile:v high -pix_fmt yuv420p -g 30 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 video.h264 "
      "&& ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i sine=frequency=440:sample_rate=16000 -t 2 "
      "-c:a aac -ac 1 -b:a 24k -f adts sound.aac "
      "&& ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=640x360 -frames:v 1 picture.jpg",
      tmp.string()));
  ASSERT_EQ(made.status, 0) << made.out;
  testing::Clip c = testing::ReadClip(tmp / "video.h264", tmp / "sound.aac");
  ASSERT_EQ(c.units.size(), 60u);
  ASSERT_GE(c.sound.size(), 30u);

  platform::testing::LogLines log;
  auto source = std::make_shared<clipSource>(std::move(c), fmp4::testing::ReadFile(tmp / "picture.jpg"));
  auto cam = Camera::NewSecure(source, {}, log.Func(), Secure{.ID = "garage"});
  cam->Name = "Garage";
  auto sensor = std::make_shared<pellow::hap::Service>();
  sensor->Type = "85";
  sensor->Chars = {pellow::hap::MotionDetected(), pellow::hap::StatusActive()};
  auto rec = EnableRecording(cam, {}, sensor);
  std::vector<ServicePtr> extra = rec->Services();
  extra.push_back(sensor);
  auto opts = testing::CameraAccessory(cam, "Record", log.Func(), extra);
  opts.Closing = [rec, cam] {
    rec->Close();
    cam->Close();
  };
  opts.Dir = tmp;  // removed with the accessory
  // Stopped on every way out, so that a failed check does not leave the
  // serving task to keep the test waiting until ctest kills it.
  testing::ServedAccessory served(std::move(opts));
  auto started = served.Start();
  ASSERT_TRUE(started) << started.error().Text() << log.All();

  const fs::path mp4 = tmp / "recording.mp4", jpeg = tmp / "hub.jpg";
  const auto [hub, ok] = testing::RunNode(dir,
                                          fmt::format("record.js {} {} '{}' '{}' 3", served.Port(),
                                                      testing::ServedAccessory::kCode, mp4.string(), jpeg.string()),
                                          90);
  ASSERT_TRUE(ok) << hub << log.All();
  ASSERT_NE(hub.find("done\n"), std::string::npos) << hub;
  EXPECT_TRUE(log.WaitFor("camera Garage: recording ended after")) << log.All();
  EXPECT_TRUE(log.Has("camera Garage: Home is recording"));

  // ffprobe reads both tracks and decodes every picture.
  const auto probe = sh(fmt::format(
      "ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 '{}'",
      mp4.string()));
  ASSERT_EQ(probe.status, 0) << probe.out;
  EXPECT_NE(probe.out.find("h264,640,360,"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("aac,"), std::string::npos) << probe.out;
  const auto decoded = sh(fmt::format("ffmpeg -hide_banner -nostdin -v error -i '{}' -f null -", mp4.string()));
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.out, "") << "ffmpeg decodes the recording without a complaint";

  // mp4box: a fragmented file of an AVC and an AAC track, three seconds of
  // pictures starting at a sync sample.
  const auto parsed = sh(fmt::format("node '{}/parse.js' '{}'", parserDir, mp4.string()));
  ASSERT_EQ(parsed.status, 0) << parsed.out;
  EXPECT_NE(parsed.out.find("\"fragmented\":true"), std::string::npos) << parsed.out.substr(0, 400);
  EXPECT_NE(parsed.out.find("\"codec\":\"avc1.64"), std::string::npos) << parsed.out.substr(0, 400);
  EXPECT_NE(parsed.out.find("\"codec\":\"mp4a.40.2\""), std::string::npos) << parsed.out.substr(0, 400);
  EXPECT_NE(parsed.out.find("\"samples\":[{\"size\":"), std::string::npos);
  const std::size_t first = parsed.out.find("\"sync\":");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(parsed.out.compare(first, 11, "\"sync\":true"), 0) << "the recording starts at a key frame";

  // The picture over the data stream is the camera's.
  EXPECT_EQ(fmp4::testing::ReadFile(jpeg), fmp4::testing::ReadFile(tmp / "picture.jpg"));
}

}  // namespace
}  // namespace brivanta::hapcam
