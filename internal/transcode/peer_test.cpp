// The ffmpeg front ends driving Debian's ffmpeg: a re-encoded stream that
// ffprobe reads at the asked size, Opus packets out of ADTS sound, and a JPEG
// out of one key frame.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "internal/transcode/audio.h"
#include "platform/testing/chunk_stream.h"
#include "platform/testing/fake_clock.h"
#include "internal/transcode/transcode.h"
#include "platform/testing/shell.h"

namespace brivanta::transcode {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

platform::testing::Ran sh(const std::string& cmd) { return platform::testing::Run(cmd); }

Bytes readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class TranscodePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Available() || sh("ffprobe -version >/dev/null 2>&1").status != 0) GTEST_SKIP() << "ffmpeg is not installed";
    dir_ = fs::temp_directory_path() / ("transcode-peer-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(TranscodePeer, VideoIsScaledAndStampedInOrder) {
  const auto made = sh("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=320x240:rate=15 -t 1 -c:v "
                       "libx264 -preset veryfast -bf 0 -g 8 -x264-params aud=1 -f h264 " +
                       (dir_ / "in.h264").string() + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  std::vector<Bytes> in;
  platform::testing::ChunkStream s(readFile(dir_ / "in.h264"), 1 << 20);
  ASSERT_TRUE(internal::splitAUs(s, [&](Bytes u) { in.push_back(std::move(u)); }));
  ASSERT_EQ(in.size(), 15u);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<Bytes, std::uint32_t>> out;
  // On real time a busy machine can take ffmpeg past the 2 s after which a
  // queued stamp counts as stale, and the first pictures would rightly take
  // later stamps; this clock moves only as the test feeds.
  platform::testing::FakeClock clock;
  auto v = Video::Start(
      "H264", 15, 160, 160, 300,
      [&](Bytes u, std::uint32_t t) {
        std::lock_guard lk(mu);
        out.emplace_back(std::move(u), t);
        cv.notify_all();
      },
      Timing{&clock});
  ASSERT_TRUE(v) << v.error().Text();
  // The stream twice over: ffmpeg holds the last pictures it was given until
  // more input (or its end, which Close drops) arrives.
  for (std::size_t i = 0; i < 2 * in.size(); ++i) {
    clock.Advance(1ms);
    ASSERT_TRUE((*v)->Frame(in[i % in.size()], static_cast<std::uint32_t>(1000 + 6000 * i)));
  }
  clock.Advance(100ms);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return out.size() >= in.size(); })) << out.size();
  }
  (*v)->Close();
  EXPECT_FALSE((*v)->Err());
  const auto [matched, delay] = (*v)->Stats();
  EXPECT_EQ(matched, static_cast<std::int64_t>(out.size()));
  EXPECT_GT(delay, 0ms);

  Bytes stream;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].second, 1000 + 6000 * i) << i;
    stream.insert(stream.end(), out[i].first.begin(), out[i].first.end());
  }
  ASSERT_GE(out[0].first.size(), 5u);
  EXPECT_EQ(out[0].first[4] & 0x1F, 7) << "a key frame starts with its SPS";
  std::ofstream(dir_ / "out.h264", std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  const auto probed = sh("ffmpeg -v error -xerror -f h264 -i " + (dir_ / "out.h264").string() +
                         " -f null - 2>&1 && ffprobe -v error -show_entries stream=width,height,profile -of csv=p=0 " +
                         (dir_ / "out.h264").string());
  EXPECT_EQ(probed.status, 0) << probed.out;
  EXPECT_EQ(probed.out, "High,160,120\n") << "fitted inside 160x160, keeping 4:3";
}

TEST_F(TranscodePeer, AudioGivesOpusPackets) {
  const auto made = sh("ffmpeg -hide_banner -loglevel error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 "
                       "-ac 1 -c:a aac -f adts " + (dir_ / "in.aac").string() + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  const Bytes aac = readFile(dir_ / "in.aac");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Bytes> packets;
  auto a = Audio::StartAudio([&](Bytes p) {
    std::lock_guard lk(mu);
    packets.push_back(std::move(p));
    cv.notify_all();
  });
  ASSERT_TRUE(a) << a.error().Text();
  std::size_t frames = 0;
  for (std::size_t at = 0; at + 7 <= aac.size(); ++frames) {
    const std::size_t len = (std::size_t{aac[at + 3] & 0x03u} << 11) | (std::size_t{aac[at + 4]} << 3) | (aac[at + 5] >> 5);
    ASSERT_TRUE((*a)->Frame(std::span(aac).subspan(at, len)));
    at += len;
  }
  EXPECT_GE(frames, 45u);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return packets.size() >= 40; })) << packets.size();
  }
  (*a)->Close();
  EXPECT_FALSE((*a)->Err());
  for (const Bytes& p : packets) {
    ASSERT_FALSE(p.empty());
    EXPECT_LT(p.size(), 200u) << "24 kbit/s in 20 ms is about 60 bytes";
    EXPECT_NE(std::string(p.begin(), p.begin() + std::min<std::size_t>(4, p.size())), "Opus");
  }
}

TEST_F(TranscodePeer, PictureIsAJPEG) {
  const auto made = sh("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 1 "
                       "-c:v libx264 -preset veryfast -f h264 " + (dir_ / "key.h264").string() + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  auto jpeg = Picture(platform::Context::Background(), readFile(dir_ / "key.h264"));
  ASSERT_TRUE(jpeg) << jpeg.error().Text();
  ASSERT_GT(jpeg->size(), 4u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  EXPECT_EQ((*jpeg)[jpeg->size() - 2], 0xFF);
  EXPECT_EQ((*jpeg)[jpeg->size() - 1], 0xD9);
  std::ofstream(dir_ / "p.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  const auto probed =
      sh("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + (dir_ / "p.jpg").string());
  EXPECT_EQ(probed.out, "mjpeg,320,240\n");

  auto broken = Picture(platform::Context::Background(), Bytes(100, 0x42));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text().rfind("ffmpeg picture: ", 0), 0u) << broken.error().Text();
}

}  // namespace
}  // namespace brivanta::transcode
