// The failure and timing paths of the ffmpeg front ends, against a stand-in
// ffmpeg script (testdata/ffmpeg) put first on the PATH.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "internal/transcode/audio.h"
#include "internal/transcode/testdata/fake_path.h"
#include "internal/transcode/transcode.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::transcode {
namespace {

using namespace std::chrono_literals;
using testing::FakeFFmpeg;

// Collects the output units of a Video and lets the test wait for a count.
// With holdAt set, the reader that delivers unit number holdAt waits in the
// sink until release(), so no later unit can be timed before the test has
// set the clock.
struct Outputs {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<Bytes, std::uint32_t>> got;
  std::size_t holdAt = 0;
  bool released = false;
  Video::Out sink() {
    return [this](Bytes u, std::uint32_t t) {
      std::unique_lock lk(mu);
      got.emplace_back(std::move(u), t);
      cv.notify_all();
      if (got.size() == holdAt) cv.wait(lk, [&] { return released; });
    };
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return got.size() >= n; });
  }
  void release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
};

Bytes unit(std::uint8_t tag) { return {0, 0, 0, 1, 9, 0xF0, 0, 0, 0, 1, 0x41, tag}; }

Bytes catScript(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TranscodeFake, Available) {
  {
    FakeFFmpeg fake("echo");
    EXPECT_TRUE(Available());
  }
  const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(Available());
  auto v = Video::Start("H264", 15, 0, 0, 0, [](Bytes, std::uint32_t) {});
  EXPECT_FALSE(v);
  EXPECT_FALSE(Audio::StartAudio([](Bytes) {}));
  EXPECT_FALSE(Picture(platform::Context::Background(), Bytes{0, 0, 1, 0x65}));
  ::setenv("PATH", old.c_str(), 1);
}

TEST(TranscodeFake, VideoStampsUnits) {
  FakeFFmpeg fake("echo");
  platform::testing::FakeClock clock;
  Outputs out;
  // The reader waits after the second unit, so the third is timed only once
  // both later stamps are queued and the clock is set.
  out.holdAt = 2;
  auto v = Video::Start("H264", 15, 0, 0, 0, out.sink(), Timing{&clock, 2s});
  ASSERT_TRUE(v) << v.error().Text();
  struct releaseAtEnd {
    Outputs& o;
    ~releaseAtEnd() { o.release(); }
  } releaser{out};
  // One input of three units: the first takes the stamp, the second the last
  // time plus the tick (6000 at 15 fps); the third waits for what follows.
  ASSERT_TRUE((*v)->Frame(catScript({unit(1), unit(2), unit(3)}), 1000));
  ASSERT_TRUE(out.waitFor(2));
  clock.Advance(100ms);
  // Two stamps: the older one is 2.5 s old when the next unit is timed, so
  // it is dropped; the single stale stamp left is still used.
  ASSERT_TRUE((*v)->Frame(unit(4), 20000));
  clock.Advance(2500ms);
  ASSERT_TRUE((*v)->Frame(unit(5), 30000));
  out.release();
  ASSERT_TRUE(out.waitFor(4));
  (*v)->Close();
  ASSERT_EQ(out.got.size(), 4u) << "the unit still pending at Close is dropped";
  EXPECT_EQ(out.got[0].second, 1000u);
  EXPECT_EQ(out.got[1].second, 7000u);
  EXPECT_EQ(out.got[2].second, 30000u);
  EXPECT_EQ(out.got[3].second, 36000u);
  EXPECT_EQ(out.got[0].first, (Bytes{0, 0, 0, 1, 0x41, 1}));
  const auto [frames, delay] = (*v)->Stats();
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(delay, 0ms) << "both matched stamps were taken on the clock they were queued at";
  EXPECT_TRUE((*v)->Done().Done());
  EXPECT_FALSE((*v)->Err()) << "no reason after Close";
  EXPECT_TRUE((*v)->Frame(unit(6), 40000)) << "input after Close is ignored";
  (*v)->Close();
}

TEST(TranscodeFake, VideoEnds) {
  struct Case {
    const char* mode;
    std::string err;
  };
  const Case cases[] = {
      {"fail", "ffmpeg: exit status 1: Invalid data found when processing input"},
      {"stop", "ffmpeg stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeFFmpeg fake(c.mode);
    auto v = Video::Start("H265", 0, 0, 0, 0, [](Bytes, std::uint32_t) {});
    ASSERT_TRUE(v) << v.error().Text();
    ASSERT_FALSE((*v)->Done().Wait(10s) == false);
    ASSERT_TRUE((*v)->Err());
    EXPECT_EQ((*v)->Err()->Text(), c.err);
    auto r = (*v)->Frame(unit(1), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
    EXPECT_EQ((*v)->Stats().first, 0);
  }
}

TEST(TranscodeFake, VideoCantKeepUpAndHangsAtClose) {
  FakeFFmpeg fake("hang");
  auto v = Video::Start("H264", 15, 0, 0, 0, [](Bytes, std::uint32_t) {}, Timing{{}, 50ms});
  ASSERT_TRUE(v) << v.error().Text();
  // Units larger than a pipe's buffer: the writer takes at most one and
  // blocks in it, so the queue of 2 x 15 fills.
  int refused = 0;
  for (int i = 1; i <= 40 && refused == 0; ++i) {
    auto r = (*v)->Frame(Bytes(100 * 1024, 0), 0);
    if (!r) {
      EXPECT_TRUE(platform::Is(r.error(), ErrCantKeepUp));
      EXPECT_EQ(r.error().Text(), "transcode: the computer can't keep up");
      refused = i;
    }
  }
  EXPECT_TRUE(refused == 31 || refused == 32) << refused;
  (*v)->Close();  // ffmpeg never ends by itself: killed after the wait
  EXPECT_TRUE((*v)->Done().Done());
  EXPECT_FALSE((*v)->Err());
}

TEST(TranscodeFake, AudioEnds) {
  struct Case {
    const char* mode;
    std::string err;
  };
  const Case cases[] = {
      {"noise", "transcode: not an Ogg stream"},
      {"fail", "ffmpeg: exit status 1: Invalid data found when processing input"},
      {"stop", "ffmpeg stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeFFmpeg fake(c.mode);
    auto a = Audio::StartAudio([](Bytes) {});
    ASSERT_TRUE(a) << a.error().Text();
    ASSERT_TRUE((*a)->Done().Wait(10s));
    ASSERT_TRUE((*a)->Err());
    EXPECT_EQ((*a)->Err()->Text(), c.err);
    EXPECT_EQ((*a)->Frame(Bytes{0xFF, 0xF1}).error().Text(), c.err);
  }
}

TEST(TranscodeFake, AudioCantKeepUp) {
  FakeFFmpeg fake("hang");
  auto a = Audio::StartAudio([](Bytes) {}, Timing{{}, 50ms});
  ASSERT_TRUE(a) << a.error().Text();
  int refused = 0;
  for (int i = 1; i <= 120 && refused == 0; ++i) {
    if (!(*a)->Frame(Bytes(100 * 1024, 0))) refused = i;
  }
  EXPECT_TRUE(refused == 101 || refused == 102) << refused;
  (*a)->Close();
  EXPECT_TRUE((*a)->Frame(Bytes{1}));
  EXPECT_FALSE((*a)->Err());
}

TEST(TranscodeFake, Picture) {
  struct Case {
    const char* mode;
    std::string err;  // empty: success
    std::size_t size;
  };
  const Case cases[] = {
      {"fail", "ffmpeg picture: exit status 1: Invalid data found when processing input", 0},
      {"empty", "ffmpeg picture: nothing made", 0},
      // A picture past the cap is an error, never a cut JPEG given as whole.
      {"big", "ffmpeg picture: picture larger than 4 MiB", 0},
      {"exact", "", 4u << 20},
      {"echo", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeFFmpeg fake(c.mode);
    auto got = Picture(platform::Context::Background(), Bytes{0, 0, 1, 0x65});
    if (!c.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->size(), c.size);
  }
  FakeFFmpeg fake("big");
  EXPECT_TRUE(platform::Is(Picture(platform::Context::Background(), Bytes{1}).error(), ErrPictureTooLarge));
}

TEST(TranscodeFake, PictureContextEnds) {
  FakeFFmpeg fake("hang");
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), 100ms);
  auto got = Picture(ctx, Bytes{0, 0, 1, 0x65});
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::Is(got.error(), platform::ErrDeadlineExceeded)) << got.error().Text();
  cancel();
}

// A task the system refuses ends the start with an error, never a child left
// waiting for input or a close waiting for a reader.
TEST(TranscodeFake, NoTaskForAPipe) {
  FakeFFmpeg fake("echo");
  struct Case {
    const char* task;
    bool video;  // else a picture
    const char* err;
  };
  const Case cases[] = {
      {"transcode-in", true, "ffmpeg: no task for the transcode pipe"},
      {"transcode-out", true, "ffmpeg: no task for the transcode pipe"},
      {"process-stderr", true, "process: no task to read its error output"},
      {"picture-in", false, "ffmpeg picture: no task to feed it"},
      {"process-stderr", false, "ffmpeg picture: process: no task to read its error output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    platform::testing::FailTaskStarts(1, c.task);
    std::optional<platform::Error> err;
    if (c.video) {
      auto v = Video::Start("H264", 15, 0, 0, 0, [](Bytes, std::uint32_t) {});
      if (!v) err = v.error();
    } else {
      auto p = Picture(platform::Context::Background(), Bytes{0, 0, 1, 0x65});
      if (!p) err = p.error();
    }
    platform::testing::FailTaskStarts(0);
    ASSERT_TRUE(err) << "started without its task";
    EXPECT_EQ(err->Text(), c.err);
  }
}

}  // namespace
}  // namespace brivanta::transcode
