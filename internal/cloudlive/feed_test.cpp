// The shared live-view feed: parameter sets in front of key frames, the
// Opus timestamps whatever the converter, ffmpeg's failure moving the view
// to the built-in converter once, and the once-only close.
#include "internal/cloudlive/feed.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "internal/aac/testing/adts.h"
#include "internal/transcode/testdata/fake_path.h"
#include "internal/transcode/transcode.h"
#include "platform/testing/log_lines.h"

namespace brivanta::cloudlive {
namespace {

using namespace std::chrono_literals;

// What a sink received.
struct Got {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<hapcam::RtpPacket> video, audio;
  std::vector<std::uint32_t> aacTimes;
  hapcam::Sink sink(bool video = true, bool audio = true, bool aac = true) {
    hapcam::Sink s;
    if (video) s.Video = [this](hapcam::RtpPacket p) { add(this->video, std::move(p)); };
    if (audio) s.Audio = [this](hapcam::RtpPacket p) { add(this->audio, std::move(p)); };
    if (aac) {
      s.AAC = [this](std::span<const std::uint8_t>, std::uint32_t t) {
        std::lock_guard lk(mu);
        aacTimes.push_back(t);
      };
    }
    return s;
  }
  void add(std::vector<hapcam::RtpPacket>& to, hapcam::RtpPacket p) {
    std::lock_guard lk(mu);
    to.push_back(std::move(p));
    cv.notify_all();
  }
  bool waitAudio(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 30s, [&] { return audio.size() >= n; });
  }
};

// How many logged lines start with prefix.
std::size_t count(platform::testing::LogLines& log, const std::string& prefix) {
  std::size_t n = 0;
  const std::string all = "\n" + log.All();
  for (std::size_t at = all.find("\n" + prefix); at != std::string::npos; at = all.find("\n" + prefix, at + 1)) ++n;
  return n;
}

std::vector<Bytes> tone(double seconds) {
  return aac::testing::SplitADTS(aac::testing::FfmpegADTS(
      "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=" + std::to_string(seconds), "-ac 1 -c:a aac"));
}

TEST(Feed, KeyFramesGetParameterSetsInFront) {
  const Bytes sps = {0x67, 0x42}, pps = {0x68, 0xCE}, idr = {0x65, 0x88}, own = {0x67, 0x4D}, p = {0x41, 0x9A};
  struct Case {
    const char* name;
    std::vector<Bytes> units;
    bool key;
    std::vector<Bytes> want;  // the payloads, one packet each
  };
  const Case cases[] = {
      {"key frame without its own SPS", {idr}, true, {sps, pps, idr}},
      {"key frame with its own SPS", {own, idr}, true, {own, idr}},
      {"other frame", {p}, false, {p}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Got got;
    Feed f(got.sink(), "cam", {}, false);
    std::vector<ByteView> views(c.units.begin(), c.units.end());
    f.Video(views, c.key, {sps}, {pps}, 1234);
    ASSERT_EQ(got.video.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(got.video[i].Payload, c.want[i]);
      EXPECT_EQ(got.video[i].Timestamp, 1234u);
      EXPECT_EQ(got.video[i].Marker, i + 1 == c.want.size());
    }
  }
  Got none;
  Feed f(none.sink(false), "cam", {}, false);
  const std::vector<ByteView> views = {ByteView(idr)};
  f.Video(views, true, {sps}, {pps}, 0);
  EXPECT_TRUE(none.video.empty());
}

// Without ffmpeg the first frame already goes to the built-in converter;
// timestamps start at 0 and step by 960.
TEST(Feed, BuiltInConverterTimestamps) {
  const auto frames = tone(1.0);
  ASSERT_GT(frames.size(), 10u);
  Got got;
  Feed f(got.sink(), "cam", {}, false);
  for (std::size_t i = 0; i < frames.size(); ++i) f.Sound(frames[i], static_cast<std::uint32_t>(i * 1920));
  ASSERT_GE(got.audio.size(), 10u);
  for (std::size_t i = 0; i < got.audio.size(); ++i) {
    EXPECT_EQ(got.audio[i].Timestamp, i * 960);
    EXPECT_EQ(got.audio[i].SSRC, f.TEST_soundSSRC());
  }
  ASSERT_EQ(got.aacTimes.size(), frames.size());
  EXPECT_EQ(got.aacTimes[1], 1920u);
}

TEST(Feed, FFmpegThenBuiltInAfterItFails) {
  if (!transcode::Available()) GTEST_SKIP() << "no ffmpeg on the search path";
  const auto frames = tone(2.0);
  {
    // The real ffmpeg makes the sound.
    Got got;
    Feed f(got.sink(), "cam", {}, true);
    for (const Bytes& fr : frames) f.Sound(fr, 0);
    EXPECT_TRUE(got.waitAudio(10));
  }
  transcode::testing::FakeFFmpeg fake("fail");
  platform::testing::LogLines log;
  Got got;
  Feed f(got.sink(), "simplisafe camera u1", log.Func(), true);
  f.Sound(frames[0], 0);
  ASSERT_TRUE(log.WaitFor("simplisafe camera u1: ffmpeg stopped making the live view's sound ("));
  for (std::size_t i = 1; i < frames.size(); ++i) f.Sound(frames[i], 0);
  ASSERT_GE(got.audio.size(), 10u);
  for (std::size_t i = 0; i < got.audio.size(); ++i) EXPECT_EQ(got.audio[i].Timestamp, i * 960);
  EXPECT_EQ(count(log, "simplisafe camera u1: ffmpeg stopped"), 1u);
}

TEST(Feed, BrokenSoundStopsOnlyHomesSound) {
  platform::testing::LogLines log;
  Got got;
  Feed f(got.sink(), "cam", log.Func(), false);
  const Bytes junk = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0xFF, 0xFC, 0xDE, 0xAD};
  EXPECT_TRUE(f.WantsSound());
  f.Sound(junk, 0);
  f.Sound(junk, 90);
  EXPECT_EQ(count(log, "cam: no sound in this live view ("), 1u);
  EXPECT_EQ(got.aacTimes.size(), 2u);  // the recorder's feed goes on
  EXPECT_TRUE(f.WantsSound());         // for the AAC feed
  Got home;
  Feed g(home.sink(true, true, false), "cam", {}, false);
  g.Sound(junk, 0);
  EXPECT_FALSE(g.WantsSound());
}

TEST(Feed, CloseOnce) {
  Got got;
  Feed f(got.sink(), "cam", {}, false);
  EXPECT_FALSE(f.Closed());
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.Close());
  EXPECT_TRUE(f.Closed());
}

}  // namespace
}  // namespace brivanta::cloudlive
