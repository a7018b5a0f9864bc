// The Reolink accessory end to end, with real peers: the protocol library's
// fake camera streams H.264 and AAC that Debian's ffmpeg made, the accessory
// is served on loopback, and the pinned hap-controller plays Home
// (tests/camera-live/reolink.js): it pairs, checks the services, watches a
// live view that ffmpeg receives over SRTP and decodes, and takes a picture;
// once with ffmpeg on the helper's search path (the sharper picture from the
// main stream, sound by ffmpeg) and once without (the camera's own sub
// stream, the built-in sound converter). Then Home's hub records from a
// secure camera's H.265 over the data stream and takes a picture there
// (tests/camera-record/record.js), and ffprobe reads the recording. Skipped
// without node, npm or ffmpeg (and, for the recording, libx265).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "internal/drivers/reolink/accessory.h"
#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/fmp4/testdata/media.h"
#include "internal/hapcam/testdata/recording.h"
#include "internal/hapcam/testing/served.h"
#include "internal/media/annexb.h"
#include "internal/reolink/testing/media_packets.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/node_peer.h"
#include "platform/testing/shell.h"

namespace brivanta::drivers::reolink {
namespace {

namespace fs = std::filesystem;
using hapcam::testing::ServedAccessory;
using testing::Bytes;

const std::string kPeers = BRIVANTA_REOLINK_PEERS_BUILD;

// The camera's stream: information, then each picture with the sound up to
// its time, picture times 1/15 s apart.
struct clip {
  std::vector<Bytes> packets;
  Bytes jpeg;
};

// Pictures are H.264, or H.265 for a secure camera, each access unit
// beginning with a delimiter.
platform::Result<clip> makeClip(const fs::path& dir, bool hevc) {
  const std::string video =
      hevc ? "-c:v libx265 -preset ultrafast -x265-params aud=1:repeat-headers=1:keyint=15:log-level=error "
             "-pix_fmt yuv420p -f hevc"
           : "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 15 -bf 0 -bsf:v h264_metadata=aud=insert -f h264";
  const auto made = platform::testing::Run(fmt::format(
      "cd '{}' && ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=15 -t 8 {} "
      "video.es && ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i sine=frequency=440:sample_rate=16000 "
      "-t 8 -c:a aac -ac 1 -b:a 24k -f adts sound.aac && ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "
      "testsrc=size=320x240 -frames:v 1 picture.jpg 2>&1",
      dir.string(), video));
  if (made.status != 0) return platform::Fail(platform::Error("ffmpeg: " + made.out));
  // The access units: a delimiter (H.264 type 9, H.265 type 35) begins each.
  const Bytes es = fmp4::testing::ReadFile(dir / "video.es");
  std::vector<std::vector<media::ByteView>> units;
  for (media::ByteView n : media::SplitAnnexB(es)) {
    if (n.empty()) continue;
    const bool aud = hevc ? ((n[0] >> 1) & 0x3F) == 35 : (n[0] & 0x1F) == 9;
    if (aud || units.empty()) units.emplace_back();
    units.back().push_back(n);
  }
  const hapcam::testing::Clip sound = hapcam::testing::ReadClip(dir / "video.es", dir / "sound.aac");
  clip out;
  out.jpeg = fmp4::testing::ReadFile(dir / "picture.jpg");
  out.packets.push_back(rl::testing::InfoPacket(320, 240, 15));
  std::size_t sent = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t micros = static_cast<std::uint32_t>(i * 66666);
    // AAC frames of 1024 samples at 16 kHz: 64 ms each.
    for (; sent < sound.sound.size() && sent * 64000 <= micros; ++sent) {
      out.packets.push_back(rl::testing::AACPacket(sound.sound[sent]));
    }
    bool key = false;
    for (media::ByteView n : units[i]) {
      const unsigned t = hevc ? (n[0] >> 1) & 0x3F : n[0] & 0x1F;
      key = key || (hevc ? t >= 16 && t <= 23 : t == 5);
    }
    out.packets.push_back(
        rl::testing::FramePacket('0', hevc ? "H265" : "H264", media::JoinAnnexB(units[i]), 0, key, micros));
  }
  return out;
}

// A PATH without ffmpeg for this process, while Home's scripts keep theirs.
class noFFmpeg {
 public:
  noFFmpeg() : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    dir_ = fmp4::testing::FreshDir("reolink-no-ffmpeg-");
    ::setenv("PATH", dir_.c_str(), 1);
  }
  ~noFFmpeg() {
    ::setenv("PATH", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  [[nodiscard]] std::string env() const { return "PATH='" + old_ + "'"; }

 private:
  std::string old_;
  fs::path dir_;
};

// The accessory as its own HomeKit accessory: its services, its picture
// callback, closed when the serving stops.
ServedAccessory::Options serving(const std::shared_ptr<Accessory>& a, std::string name, platform::LogFunc logf) {
  return {.Name = std::move(name),
          .Services = a->Services,
          .Snapshot = [a](std::uint64_t aid, std::int64_t w, std::int64_t h) { return a->HAPSnapshot(aid, w, h); },
          .Logf = [logf](const std::string& l) { logf(l); },
          .Closing = [a] { a->Close(); }};
}

struct peers {
  bool ready = false;
  std::string why;
};

peers installPeers() {
  const std::string hap = BRIVANTA_HAP_CONTROLLER_DIR, live = BRIVANTA_CAMERA_LIVE_DIR;
  auto r = hapcam::testing::ControllerReady(
      hap, kPeers, {live + "/reolink.js", live + "/home.js", std::string(BRIVANTA_CAMERA_RECORD_DIR) + "/record.js"});
  if (!r) return {false, r.error().Text()};
  return {*r, ""};
}

void watch(bool withFFmpeg) {
  auto ready = installPeers();
  ASSERT_TRUE(ready.why.empty()) << ready.why;
  if (!ready.ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: the accessory's end-to-end test needs them";
  const fs::path tmp = fmp4::testing::FreshDir("reolink-home-");
  auto c = makeClip(tmp, false);
  ASSERT_TRUE(c) << c.error().Text();
  std::optional<noFFmpeg> hidden;
  if (!withFFmpeg) hidden.emplace();

  testing::StreamCamera cam(testing::CameraOptions{
      .packets = [&](const std::string&) { return c->packets; }, .pace = std::chrono::milliseconds(66),
      .jpeg = c->jpeg});
  platform::testing::LogLines log;
  testing::FakeIDs ids;
  auto a = Accessory::New(ids, testing::DialFake(cam.Port()), {}, log.Func(), Camera{.Name = "Door", .Serial = "S1"});
  // The picture Home sees first, as the engine would have it by now.
  ASSERT_TRUE(a->HAPSnapshot(1, 0, 0));
  ServedAccessory served(serving(a, "Door", log.Func()));
  ASSERT_TRUE(served.Start());
  const auto [out, ok] = hapcam::testing::RunNode(
      kPeers,
      fmt::format("reolink.js {} {} {}", served.Port(), ServedAccessory::kCode, hapcam::testing::ShortTypes(a->Services)),
      150, hidden ? hidden->env() : "");
  EXPECT_TRUE(ok) << out << log.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;
  EXPECT_TRUE(log.WaitFor("camera Door: live view ended")) << log.All();
  EXPECT_NE(log.Line("camera Door: live view ended").find("Home asked for 320x240 at 15 fps"), std::string::npos)
      << log.All();
  ASSERT_FALSE(cam.Streams().empty());
  EXPECT_EQ(cam.Streams()[0], withFFmpeg ? "mainStream" : "subStream");
  EXPECT_TRUE(served.Stop());
  if (withFFmpeg) {
    EXPECT_TRUE(log.WaitFor("reolink Door: ")) << log.All();
    EXPECT_NE(log.All().find(" sharper pictures made, "), std::string::npos) << log.All();
  }
  EXPECT_EQ(log.All().find("reolink Door: live view ended"), std::string::npos) << log.All();
  EXPECT_EQ(log.All().find("stopped making the live view's sound"), std::string::npos) << log.All();
  EXPECT_EQ(log.All().find("no sound in the live view"), std::string::npos) << log.All();
  fs::remove_all(tmp);
}

TEST(ReolinkHome, WatchesTheSharperPictureThroughFFmpeg) { watch(true); }

TEST(ReolinkHome, WatchesTheCameraOwnStreamWithoutFFmpeg) { watch(false); }

TEST(ReolinkHome, HubRecordsOverTheDataStream) {
  auto ready = installPeers();
  ASSERT_TRUE(ready.why.empty()) << ready.why;
  if (!ready.ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: the accessory's end-to-end test needs them";
  if (platform::testing::Shell("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
  if (platform::testing::Shell("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx265") != 0) {
    GTEST_SKIP() << "ffmpeg has no libx265";
  }
  const fs::path tmp = fmp4::testing::FreshDir("reolink-record-");
  auto c = makeClip(tmp, true);
  ASSERT_TRUE(c) << c.error().Text();
  testing::StreamCamera cam(testing::CameraOptions{
      .packets = [&](const std::string&) { return c->packets; }, .pace = std::chrono::milliseconds(66),
      .jpeg = c->jpeg});
  platform::testing::LogLines log;
  testing::FakeIDs ids;
  auto a = Accessory::New(ids, testing::DialFake(cam.Port()), {}, log.Func(),
                          Camera{.Name = "Garage", .Serial = "S2", .Record = true, .Secure = true, .Width = 320,
                                 .Height = 240, .FPS = 15});
  ASSERT_TRUE(a->HAPSnapshot(1, 0, 0));
  ServedAccessory served(serving(a, "Garage", log.Func()));
  ASSERT_TRUE(served.Start());
  const fs::path mp4 = tmp / "recording.mp4", jpeg = tmp / "hub.jpg";
  const auto [out, ok] = hapcam::testing::RunNode(
      kPeers, fmt::format("record.js {} {} '{}' '{}' 3", served.Port(), ServedAccessory::kCode, mp4.string(),
                          jpeg.string()),
      90);
  ASSERT_TRUE(ok) << out << log.All();
  EXPECT_TRUE(log.WaitFor("camera Garage: recording ended after")) << log.All();
  EXPECT_TRUE(served.Stop());
  const auto probe = platform::testing::Run(fmt::format(
      "ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 '{}' 2>&1",
      mp4.string()));
  ASSERT_EQ(probe.status, 0) << probe.out;
  EXPECT_NE(probe.out.find("hevc,320,240,"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("aac,"), std::string::npos) << probe.out;
  EXPECT_EQ(fmp4::testing::ReadFile(jpeg), c->jpeg);
  EXPECT_EQ(cam.Streams()[0], "mainStream");
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace brivanta::drivers::reolink
