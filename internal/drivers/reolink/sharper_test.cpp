// The sharper live-view probe: its line's arithmetic as known answers, its
// refusal without ffmpeg, a camera that sends nothing, and, end to end with
// Debian's ffmpeg, "reolink probe -video -sharper" against a fake camera on
// loopback streaming H.264 that ffmpeg made, whose file ffprobe then reads.
#include "internal/drivers/reolink/sharper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <fmt/core.h>

#include "internal/drivers/reolink/cli.h"
#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/drivers/reolink/testdata/fake_reolink.h"
#include "internal/drivers/reolink/testdata/h264_stream.h"
#include "internal/fmp4/testdata/media.h"
#include "platform/net/tcp.h"
#include "platform/testing/capture.h"
#include "platform/testing/node_peer.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::reolink {
namespace {

namespace fs = std::filesystem;
using platform::testing::captureOutput;

TEST(ReolinkSharper, TheLine) {
  struct Case {
    const char* name;
    detail::sharperStats s;
    const char* want;
  };
  const Case cases[] = {
      {"nothing came", {}, "sharper: 0 pictures, 0 packets, 0 kbit/s, 0.0s of video in 10s; written to f.h264\n"},
      // 2,500,000 bytes × 8 / 10 s = 2,000,000 bit/s.
      {"2000 kbit/s", {.packets = 2500, .pictures = 300, .bytes = 2500000, .first = 0, .last = 900000},
       "sharper: 300 pictures, 2500 packets, 2000 kbit/s, 10.0s of video in 10s; written to f.h264\n"},
      // Whole divisions: 1249 bytes are 999 bit/s, under one kbit/s.
      {"rounded down", {.packets = 1, .pictures = 1, .bytes = 1249},
       "sharper: 1 pictures, 1 packets, 0 kbit/s, 0.0s of video in 10s; written to f.h264\n"},
      // 2^32 − 1000 to 89592: 90592 ticks past the wrap, 1.0066 s.
      {"past the wrap", {.packets = 2, .pictures = 1, .bytes = 10, .first = 4294966296u, .last = 89592},
       "sharper: 1 pictures, 2 packets, 0 kbit/s, 1.0s of video in 10s; written to f.h264\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::sharperLine(c.s, "f.h264"), c.want) << c.name;
}

TEST(ReolinkSharper, WithoutFFmpegNoFileIsMade) {
  platform::testing::TempDir dir("reolink-sharper");
  const std::string file = dir.path() + "/out.h264";
  platform::Result<void> r;
  const std::string out = captureOutput([&](std::FILE* o) {
    r = detail::probeSharper(platform::net::IP::V4(192, 168, 1, 5), "", "pw", file, o,
                             {.available = [] { return false; }});
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "-sharper needs ffmpeg");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(file));
}

TEST(ReolinkSharper, ACameraThatSendsNothingGivesAnEmptyOwnerOnlyFile) {
  testing::fakeReolink cam;  // its live views start and stay silent
  platform::testing::TempDir dir("reolink-sharper");
  const std::string file = dir.path() + "/out.h264";
  {
    std::FILE* old = std::fopen(file.c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fputs("old video", old);
    std::fclose(old);
    ::chmod(file.c_str(), 0644);
  }
  platform::Result<void> r;
  const std::string out = captureOutput([&](std::FILE* o) {
    r = detail::probeSharper(platform::net::IP::V4(192, 168, 1, 5), "", "pw", file, o,
                             {.available = [] { return true; }, .dial = cam.Dial(), .run = {}, .tail = {}});
  });
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(out.ends_with("sharper: 0 pictures, 0 packets, 0 kbit/s, 0.0s of video in 10s; written to " + file + "\n"))
      << out;
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A live view that can't start is the probe's error.
  const platform::Error down("dial tcp: no route to host");
  cam.FailDials(down);
  const std::string failed = captureOutput([&](std::FILE* o) {
    r = detail::probeSharper(platform::net::IP::V4(192, 168, 1, 5), "", "pw", file, o,
                             {.available = [] { return true; }, .dial = cam.Dial()});
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), down)) << r.error().Text();
}

// A camera stream of H.264 that ffmpeg made.
platform::Result<std::vector<testing::Bytes>> ffmpegStream(const fs::path& dir) {
  const auto made = platform::testing::Run(fmt::format(
      "cd '{}' && ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=320x240:rate=15 -t 4 "
      "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 15 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 "
      "clip.h264 2>&1",
      dir.string()));
  if (made.status != 0) return platform::Fail(platform::Error("ffmpeg: " + made.out));
  return testing::H264Stream(fmp4::testing::ReadFile(dir / "clip.h264"));
}

TEST(ReolinkSharper, ProbeVideoSharperWritesAFileFFprobeReads) {
  if (platform::testing::Shell("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg and ffprobe are not installed: the sharper view's end-to-end test needs them";
  }
  platform::testing::TempDir dir("reolink-sharper");
  auto clip = ffmpegStream(dir.path());
  ASSERT_TRUE(clip.has_value()) << clip.error().Text();
  testing::StreamCamera cam(testing::CameraOptions{
      .packets = [&](const std::string&) { return *clip; }, .loop = true, .pace = std::chrono::milliseconds(66)});

  detail::probeDeps deps;
  deps.setup.Dial = [port = cam.Port()](const platform::Context& ctx, std::string_view) {
    return platform::net::DialTCP(ctx, "127.0.0.1", port);
  };
  deps.sharper = [port = cam.Port()](const platform::net::IP& ip, const std::string& uid, const std::string& pw,
                                     const std::string& file, std::FILE* out) {
    return detail::probeSharper(ip, uid, pw, file, out, {.dial = testing::DialFake(port)});
  };
  const std::string file = dir.path() + "/sharp.h264";
  std::string typed = std::string(testing::kPassword) + "\n";
  std::FILE* in = ::fmemopen(typed.data(), typed.size(), "r");
  platform::Result<void> r;
  const std::string out = captureOutput([&](std::FILE* o) {
    r = detail::runProbe({"-addr", "192.168.7.20", "-password", "-video", "-sharper", file}, in, o, deps);
  });
  std::fclose(in);
  ASSERT_TRUE(r.has_value()) << r.error().Text() << "\n" << out;
  EXPECT_NE(out.find("Reolink at 192.168.7.20: the password worked\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nsubStream: H264 320x240 at 15 fps, "), std::string::npos) << out;
  EXPECT_NE(out.find("\nmainStream: H264 320x240 at 15 fps, "), std::string::npos) << out;
  const std::size_t at = out.find("\nsharper: ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("sharper: 0 pictures"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("s of video in 10s; written to " + file + "\n")) << out;
  EXPECT_EQ(out.find(testing::kPassword, out.find("Reolink at")), std::string::npos) << out;

  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const auto probed = platform::testing::Run(
      fmt::format("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '{}' 2>&1", file));
  EXPECT_EQ(probed.status, 0) << probed.out;
  // The picture is fitted into 1920×1080 keeping its shape: 4:3 is 1440 wide.
  EXPECT_EQ(probed.out, "h264,1440,1080\n") << probed.out;
}

}  // namespace
}  // namespace brivanta::drivers::reolink
