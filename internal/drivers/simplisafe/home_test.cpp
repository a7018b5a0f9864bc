// A SimpliSafe camera end to end, with real peers: the fake media service
// serves FLV (H.264 and AAC) and MJPEG that Debian's ffmpeg made, the
// camera's accessory is served on loopback, and the pinned hap-controller
// plays Home (tests/camera-live/reolink.js, which checks any camera): it
// pairs, checks the services, watches a live view that ffmpeg receives over
// SRTP and decodes, and takes a picture. The pictures of the event and
// MJPEG paths are read by ffprobe. Then a camera event's motion drives
// Secure Video: Home's hub (tests/camera-record/record.js) records from the
// FLV view of a media service that streams live (tests/simplisafe-media).
// Skipped without node, npm or ffmpeg.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/core.h>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/simplisafe/camera.h"
#include "internal/drivers/simplisafe/hap.h"
#include "internal/drivers/simplisafe/testing/camera_rig.h"
#include "internal/drivers/simplisafe/testing/fake_cloud.h"
#include "internal/hapcam/testing/served.h"
#include "platform/http/client.h"
#include "platform/task_group.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/shell.h"

namespace brivanta::drivers::simplisafe {
namespace {

namespace fs = std::filesystem;
using hapcam::testing::ServedAccessory;
using platform::Context;

const std::string kHomePeers = BRIVANTA_SIMPLISAFE_PEERS_BUILD;

std::string made(const fs::path& dir, const std::string& args, const std::string& name) {
  const auto r = platform::testing::Run(
      fmt::format("cd '{}' && ffmpeg -hide_banner -loglevel error -nostdin -y {} {} 2>&1", dir.string(), args, name));
  if (r.status != 0) return "";
  std::ifstream in(dir / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SimpliSafeHome, WatchesTheFLVViewAndTakesPictures) {
  const std::string live = BRIVANTA_CAMERA_LIVE_DIR;
  auto ready = hapcam::testing::ControllerReady(BRIVANTA_HAP_CONTROLLER_DIR, kHomePeers,
                                                {live + "/reolink.js", live + "/home.js"});
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: the camera's end-to-end test needs them";
  if (platform::testing::Run("command -v ffprobe").status != 0) GTEST_SKIP() << "ffprobe is not installed";
  const fs::path tmp = fs::temp_directory_path() / fmt::format("simplisafe-home-{}", ::getpid());
  fs::create_directories(tmp);
  const std::string flv =
      made(tmp,
           "-f lavfi -i testsrc=size=320x240:rate=15 -f lavfi -i sine=frequency=440:sample_rate=16000 "
           "-t 20 -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 15 -bf 0 -c:a aac -ac 1 "
           "-f flv",
           "live.flv");
  const std::string mjpeg = made(tmp, "-f lavfi -i testsrc=size=640x480:rate=5 -frames:v 2 -f mpjpeg", "pics.mjpeg");
  const std::string jpeg = made(tmp, "-f lavfi -i testsrc=size=640x480 -frames:v 1", "event.jpg");
  if (flv.empty() || mjpeg.empty() || jpeg.empty()) GTEST_SKIP() << "ffmpeg made no FLV (is libx264 there?)";

  auto cloud = testing::FakeCloud::Start();
  cloud->AddSystem(1001, "BASE1234");
  cloud->SetMedia("/v1/cam1/flv", 200, flv, "video/x-flv");
  cloud->SetMedia("/v1/cam1/mjpg", 200, mjpeg, "multipart/x-mixed-replace;boundary=ffmpeg");
  cloud->SetMedia("/pic/time/1700000000/cam1", 200, jpeg);
  auto client = cloud->NewClient();
  ASSERT_TRUE(client->Exchange(Context::Background(), cloud->Authorize(Challenge("v")), "v"));
  platform::testing::LogLines log;
  testing::CameraRig rig(client, log.Func(), {.UUID = "cam1", .Name = "Porch"});
  ASSERT_TRUE(rig.cam);
  auto& cam = rig.cam;

  // The MJPEG frame, then the event's picture.
  auto frame = cam->SnapshotAt(Context::Background());
  ASSERT_TRUE(frame) << frame.error().Text();
  EXPECT_EQ(testing::ProbePicture(tmp, frame->JPEG), "mjpeg");
  simplisafe::Event e{.CID = 1170, .SensorSerial = "cam1"};
  e.Video["cam1"] = {.Timestamp = "1700000000", .Links = {{"snapshot/jpg", cloud->MediaURL() + "/pic/time/1/cam1"}}};
  EXPECT_TRUE(rig.sys->cameraEvent(e));
  auto shot = cam->eventShot(Context::Background());
  ASSERT_TRUE(shot) << shot.error().Text();
  EXPECT_EQ(testing::ProbePicture(tmp, shot->JPEG), "mjpeg");

  ServedAccessory served(rig.Serving(log.Func()));
  ASSERT_TRUE(served.Start());
  const auto [out, ok] =
      hapcam::testing::RunNode(kHomePeers, fmt::format("reolink.js {} {} {}", served.Port(), ServedAccessory::kCode,
                                                       hapcam::testing::ShortTypes(cam->Services)));
  EXPECT_TRUE(ok) << out << log.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;
  EXPECT_TRUE(served.Stop());
  bool flvAsked = false;
  for (const auto& r : cloud->Requests()) flvAsked = flvAsked || r.target.starts_with("/v1/cam1/flv?x=");
  EXPECT_TRUE(flvAsked);
  EXPECT_EQ(log.All().find("simplisafe camera cam1: live view ended"), std::string::npos) << log.All();
  fs::remove_all(tmp);
}

// The live fake media service (tests/simplisafe-media/media.py) on
// 127.0.0.1, its certificate made by openssl; stopped when it goes.
class liveMedia {
 public:
  explicit liveMedia(const fs::path& dir) {
    const auto cert = platform::testing::Run(
        fmt::format("cd '{}' && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem 2>&1",
                    dir.string()));
    if (cert.status != 0) return;
    std::ifstream in(dir / "cert.pem");
    pem_ = std::string(std::istreambuf_iterator<char>(in), {});
    const auto r = platform::testing::Run(
        fmt::format("cd '{}' && {{ /usr/bin/python3 '{}/media.py' cert.pem key.pem >media.log 2>&1 & echo $!; }}",
                    dir.string(), BRIVANTA_SIMPLISAFE_MEDIA_DIR));
    pid_ = std::atoi(r.out.c_str());
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::ifstream log(dir / "media.log");
      std::string word;
      int port = 0;
      if (log >> word >> port && word == "listening") port_ = port;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~liveMedia() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  [[nodiscard]] bool ok() const { return port_ != 0; }
  [[nodiscard]] std::string URL() const { return fmt::format("https://127.0.0.1:{}", port_); }
  [[nodiscard]] const std::string& PEM() const { return pem_; }

 private:
  std::string pem_;
  int pid_ = 0;
  int port_ = 0;
};

// Motion from a camera event wakes the recorder, which watches the FLV
// view; Home's hub then records over the data stream, and ffprobe reads
// the recording.
TEST(SimpliSafeHome, MotionDrivesSecureVideoRecording) {
  const std::string rec = BRIVANTA_CAMERA_RECORD_DIR;
  auto ready =
      hapcam::testing::ControllerReady(BRIVANTA_HAP_CONTROLLER_DIR, kHomePeers,
                                       {rec + "/record.js", std::string(BRIVANTA_CAMERA_LIVE_DIR) + "/home.js"});
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: the camera's end-to-end test needs them";
  for (const char* tool : {"command -v ffprobe", "command -v openssl", "test -x /usr/bin/python3",
                           "ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264"}) {
    if (platform::testing::Run(tool).status != 0) GTEST_SKIP() << "missing: " << tool;
  }
  const fs::path tmp = fs::temp_directory_path() / fmt::format("simplisafe-record-{}", ::getpid());
  fs::create_directories(tmp);
  liveMedia media(tmp);
  ASSERT_TRUE(media.ok()) << "the live media service did not start";

  auto cloud = testing::FakeCloud::Start();
  cloud->AddSystem(1001, "BASE1234");
  Endpoints e = cloud->Cloud();
  e.Media = media.URL();
  e.RootsPEM += media.PEM();
  auto client = std::make_shared<Client>(e);
  client->HTTP = std::make_shared<const platform::http::Client>(
      platform::http::ClientOptions{.timeout = std::chrono::seconds(30), .tls = {.ca_pem = e.RootsPEM}});
  ASSERT_TRUE(client->Exchange(Context::Background(), cloud->Authorize(Challenge("v")), "v"));
  platform::testing::LogLines log;
  testing::CameraRig rig(client, log.Func(), {.UUID = "cam1", .Name = "Garden"});
  ASSERT_TRUE(rig.cam);
  ServedAccessory served(rig.Serving(log.Func()));
  ASSERT_TRUE(served.Start());
  EXPECT_TRUE(rig.sys->cameraEvent({.CID = 1170, .SensorSerial = "cam1"}));
  const fs::path mp4 = tmp / "recording.mp4";
  // A camera that is not a secure-video one offers no pictures over the data
  // stream: "-" skips them.
  const auto [out, ok] = hapcam::testing::RunNode(
      kHomePeers, fmt::format("record.js {} {} '{}' - 3", served.Port(), ServedAccessory::kCode, mp4.string()), 90);
  EXPECT_TRUE(ok) << out << log.All();
  EXPECT_TRUE(served.Stop());
  const auto probed = platform::testing::Run(
      fmt::format("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '{}' 2>&1", mp4.string()));
  EXPECT_EQ(probed.status, 0) << probed.out;
  EXPECT_NE(probed.out.find("h264,320,240"), std::string::npos) << probed.out << log.All();
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace brivanta::drivers::simplisafe
