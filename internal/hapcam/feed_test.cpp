#include "internal/hapcam/feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fmp4/testdata/bitwriter.h"
#include "internal/hapcam/testdata/home.h"
#include "internal/media/adts.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::hapcam::feed_test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// An H.264 baseline SPS for 1920x1088 and a PPS the muxer accepts.
Bytes h264SPS() {
  fmp4::testing::BitWriter w;
  w.ue(0).ue(0).ue(0).ue(2).ue(1).bit(0).ue(119).ue(67).bit(1).bit(1).bit(0).bit(0);
  return w.nal({0x67, 66, 0xC0, 31});
}
const Bytes kPPS{0x68, 0xCE, 0x3C, 0x80};
const Bytes kIDR{0x65, 0x88, 0x84, 0x00, 0x10};
const Bytes kSlice{0x41, 0x9A, 0x02, 0x10};

Bytes hevcSPS() {
  fmp4::testing::BitWriter w;
  w.u(4, 0).u(3, 0).bit(1);
  w.u(2, 0).bit(0).u(5, 1).u(32, 0x60000000).u(48, 0x900000000000ULL).u(8, 93);
  w.ue(0).ue(1).ue(1920).ue(1080).bit(0).ue(0).ue(0).ue(4);
  return w.nal({0x42, 0x01});
}
const Bytes kVPS{0x40, 0x01, 0x0C, 0x01};
const Bytes kHEVCPPS{0x44, 0x01, 0xC1, 0x72};
const Bytes kHEVCIDR{0x26, 0x01, 0xAF, 0x09};  // IDR_W_RADL (19)
const Bytes kHEVCTrail{0x02, 0x01, 0xD0, 0x11};  // TRAIL_R (1)

Bytes annexB(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const Bytes& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// One ADTS frame of three payload bytes tagged with `tag`.
Bytes adts(std::uint8_t object, std::uint8_t rateIdx, std::uint8_t tag) {
  media::ADTSHeader h;
  h.Config = {object, rateIdx, 1};
  h.FrameLen = 7 + 3;
  Bytes out;
  if (!media::WriteADTSHeader(h, out)) std::abort();
  out.insert(out.end(), {tag, 0x21, 0x10});
  return out;
}

// A feed over the fake camera of the live-view tests, with a fake clock and
// the log lines it writes.
struct Rig {
  explicit Rig(bool fail = false) {
    src->fail = fail;
    f = startFeed(
        src, "Porch",
        [this](std::string_view line) {
          std::lock_guard lk(logMu);
          logs.emplace_back(line);
        },
        clock, tasks);
    if (!fail) {
      stream = src->WaitLive();
      sink = src->Sinks();
      // The feed asks for a key frame once it holds the stream.
      EXPECT_TRUE(stream->WaitKeyFrames(1));
    }
  }
  ~Rig() {
    f->close();
    tasks.Wait();
  }

  // One H.264 unit as single-NAL packets, the marker on the last.
  void h264(std::uint32_t time, const std::vector<Bytes>& nals) {
    for (std::size_t i = 0; i < nals.size(); ++i) {
      fmp4::RtpPacket p;
      p.PayloadType = 96;
      p.SequenceNumber = seq++;
      p.Timestamp = time;
      p.SSRC = 0x1234;
      p.Marker = i + 1 == nals.size();
      p.Payload = nals[i];
      sink.Video(std::move(p));
    }
  }
  void key(std::uint32_t time) { h264(time, {h264SPS(), kPPS, kIDR}); }
  void slice(std::uint32_t time) { h264(time, {kSlice}); }

  std::vector<std::string> Logs() {
    std::lock_guard lk(logMu);
    return logs;
  }

  platform::testing::FakeClock clock;
  std::shared_ptr<testing::FakeSource> src = std::make_shared<testing::FakeSource>();
  std::mutex logMu;
  std::vector<std::string> logs;
  std::shared_ptr<testing::FakeStream> stream;
  Sink sink;
  std::uint16_t seq = 100;
  platform::TaskGroup tasks;
  std::shared_ptr<feed> f;
};

// What is queued for s, in order, without waiting.
std::vector<item> drain(subscriber& s) {
  std::vector<item> out;
  while (auto it = s.c.TryRecv()) out.push_back(std::move(*it));
  return out;
}

// The times of the items, audio ones marked with a leading 'a'.
std::vector<std::string> times(const std::vector<item>& items) {
  std::vector<std::string> out;
  for (const item& it : items) out.push_back(it.isAudio ? "a" + std::to_string(it.a.t) : std::to_string(it.au.Time));
  return out;
}

using Times = std::vector<std::string>;

TEST(Feed, AsksForWhatARecordingNeeds) {
  Rig r;
  EXPECT_TRUE(r.sink.Video && r.sink.Audio && r.sink.AAC && r.sink.H265);
  EXPECT_EQ(r.sink.Width, 1920);
  EXPECT_EQ(r.sink.Height, 1080);
  EXPECT_EQ(r.sink.Kbps, 2000);
  r.f->keyFrame();
  EXPECT_EQ(r.stream->KeyFrames(), 2);
}

TEST(Feed, PrebufferStartsAtTheLatestKeyFrame) {
  Rig r;
  auto early = r.f->subscribe();
  r.slice(1000);  // before any key frame: offered, not stored
  EXPECT_EQ(times(drain(*early)), Times{"1000"});
  EXPECT_EQ(times(drain(*r.f->subscribe())), Times{});

  r.key(4000);
  r.slice(7000);
  r.slice(10000);
  EXPECT_EQ(times(drain(*r.f->subscribe())), (Times{"4000", "7000", "10000"}));

  // A new key frame empties the prebuffer and becomes its first unit.
  r.key(13000);
  r.slice(16000);
  auto late = r.f->subscribe();
  const std::vector<item> got = drain(*late);
  ASSERT_EQ(times(got), (Times{"13000", "16000"}));
  EXPECT_TRUE(got[0].au.Key);
  EXPECT_FALSE(got[1].au.Key);
  // The key unit carries its parameter sets and the slice, headers included.
  EXPECT_EQ(got[0].au.NALs, (std::vector<Bytes>{h264SPS(), kPPS, kIDR}));

  // The one subscribed from the start saw everything after the first slice.
  EXPECT_EQ(times(drain(*early)), (Times{"4000", "7000", "10000", "13000", "16000"}));

  auto m = r.f->muxer();
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_FALSE(m->HEVC);
  EXPECT_EQ(m->SPS, h264SPS());
}

TEST(Feed, PacketsAreReordered) {
  Rig r;
  r.key(1000);
  // Two single-NAL units whose packets arrive swapped.
  fmp4::RtpPacket a{.Marker = true, .PayloadType = 96, .SequenceNumber = r.seq, .Timestamp = 4000, .SSRC = 0x1234,
                    .Payload = kSlice};
  fmp4::RtpPacket b = a;
  b.SequenceNumber = static_cast<std::uint16_t>(r.seq + 1);
  b.Timestamp = 7000;
  r.sink.Video(b);
  r.sink.Video(a);
  EXPECT_EQ(times(drain(*r.f->subscribe())), (Times{"1000", "4000", "7000"}));
}

TEST(Feed, PrebufferSpansAtMostEightSeconds) {
  Rig r;
  r.key(1000);
  r.slice(1000 + 720000);  // exactly 8 s: kept
  EXPECT_EQ(times(drain(*r.f->subscribe())), (Times{"1000", "721000"}));
  auto watching = r.f->subscribe();
  (void)drain(*watching);

  r.slice(1000 + 729000);  // 8.1 s after the key frame: everything dropped
  EXPECT_EQ(times(drain(*r.f->subscribe())), Times{});
  r.slice(1000 + 732000);  // and no key frame to start again
  EXPECT_EQ(times(drain(*r.f->subscribe())), Times{});
  // Subscribers still got them.
  EXPECT_EQ(times(drain(*watching)), (Times{"730000", "733000"}));

  r.key(0xFFFFF000);  // the next key frame starts it again, across the wrap
  r.slice(0x00001000);
  EXPECT_EQ(times(drain(*r.f->subscribe())), (Times{std::to_string(0xFFFFF000u), "4096"}));
}

TEST(Feed, AudioOfOneFormatSinceTheKeyFrame) {
  Rig r;
  auto s = r.f->subscribe();
  r.sink.AAC(adts(2, 8, 1), 500);  // no video stored yet: offered only
  EXPECT_EQ(r.f->aacFormat(), (fmp4::AAC{2, 8, 1}));
  r.key(1000);
  r.sink.AAC(adts(2, 8, 2), 1500);
  r.sink.AAC(adts(1, 8, 3), 1600);  // AAC Main: dropped
  r.sink.AAC(adts(2, 3, 4), 1700);  // another sampling rate: dropped
  r.sink.AAC(Bytes{0xFF, 0xF1, 0x50}, 1800);  // not a frame: dropped
  r.sink.AAC(adts(2, 8, 5), 1900);

  const std::vector<item> got = drain(*s);
  EXPECT_EQ(times(got), (Times{"a500", "1000", "a1500", "a1900"}));
  EXPECT_EQ(got[0].a.raw, (Bytes{1, 0x21, 0x10}));  // without its header

  // A new subscriber gets the stored audio first, then the video.
  EXPECT_EQ(times(drain(*r.f->subscribe())), (Times{"a1500", "a1900", "1000"}));
  EXPECT_EQ(r.f->aacFormat(), (fmp4::AAC{2, 8, 1}));
}

TEST(Feed, AudioPrebufferHoldsAThousandFrames) {
  Rig r;
  r.key(1000);
  for (std::uint32_t i = 0; i < 1005; ++i) r.sink.AAC(adts(2, 8, 0), 2000 + i);
  const std::vector<item> got = drain(*r.f->subscribe());
  ASSERT_EQ(got.size(), 1001u);
  EXPECT_EQ(got[999].a.t, 2999u);  // the newer frames were not added
  EXPECT_FALSE(got[1000].isAudio);
}

TEST(Feed, QueueHasRoomForThePrebufferAndMore) {
  Rig r;
  r.key(0);
  for (std::uint32_t i = 1; i < 100; ++i) r.slice(i * 3000);
  for (std::uint32_t i = 0; i < 200; ++i) r.sink.AAC(adts(2, 8, 0), 10 + i);
  auto s = r.f->subscribe();
  EXPECT_EQ(s->c.Len(), 300u);
  // Six hundred more than a slow recording takes: the queue keeps 512 of
  // them and misses the rest, never holding the camera up.
  for (std::uint32_t i = 100; i < 700; ++i) r.slice(i * 3000);
  const std::vector<item> got = drain(*s);
  ASSERT_EQ(got.size(), 812u);
  for (std::size_t i = 0; i < 200; ++i) ASSERT_TRUE(got[i].isAudio) << i;
  for (std::size_t i = 200; i < 812; ++i) {
    ASSERT_FALSE(got[i].isAudio) << i;
    ASSERT_EQ(got[i].au.Time, (i - 200) * 3000) << i;
  }
}

TEST(Feed, H265MakesAnH265Muxer) {
  Rig r;
  r.key(1000);  // H.264 first, then the camera sends H.265
  auto s = r.f->subscribe();
  (void)drain(*s);
  r.sink.H265(annexB({kVPS, hevcSPS(), kHEVCPPS}), 3000);  // parameter sets alone: no unit
  r.sink.H265(annexB({kHEVCIDR}), 4000);
  r.sink.H265(annexB({kHEVCTrail}), 7000);
  const std::vector<item> got = drain(*s);
  ASSERT_EQ(times(got), (Times{"4000", "7000"}));
  EXPECT_TRUE(got[0].au.Key);
  EXPECT_EQ(got[0].au.NALs, (std::vector<Bytes>{kHEVCIDR}));

  auto m = r.f->muxer();
  ASSERT_TRUE(m) << m.error().Text();
  ASSERT_TRUE(m->HEVC);
  EXPECT_EQ(m->VPS, kVPS);
  EXPECT_EQ(m->PPS, kHEVCPPS);
}

TEST(Feed, MuxerNeedsParameterSets) {
  Rig r;
  auto none = r.f->muxer();
  ASSERT_FALSE(none);
  EXPECT_TRUE(platform::Is(none.error(), fmp4::ErrNoPPS)) << none.error().Text();
  r.sink.H265(annexB({kHEVCIDR}), 4000);  // H.265 without its parameter sets
  auto hevc = r.f->muxer();
  ASSERT_FALSE(hevc);
  EXPECT_EQ(hevc.error().Text(), "fmp4: no VPS");
}

TEST(Feed, FirstPictureIsLoggedOnce) {
  Rig r;
  r.clock.Advance(1249ms);
  r.slice(500);
  r.key(1000);
  r.clock.Advance(3s);
  r.key(4000);
  EXPECT_EQ(r.Logs(), std::vector<std::string>{"camera Porch: first picture to record 1.2s after the motion"});
}

TEST(Feed, SubscribeAndUnsubscribe) {
  Rig r;
  auto a = r.f->subscribe();
  auto b = r.f->subscribe();
  EXPECT_EQ(r.f->users(), 2u);
  r.key(1000);
  r.f->unsubscribe(a);
  EXPECT_EQ(r.f->users(), 1u);
  r.slice(4000);
  EXPECT_EQ(times(drain(*a)), Times{"1000"});
  EXPECT_EQ(times(drain(*b)), (Times{"1000", "4000"}));
  r.f->unsubscribe(a);  // again: nothing
  r.f->unsubscribe(b);
  EXPECT_EQ(r.f->users(), 0u);
}

TEST(Feed, EndsWithItsStream) {
  Rig r;
  auto s = r.f->subscribe();
  r.key(1000);
  EXPECT_FALSE(r.f->ended());
  r.stream->End();
  ASSERT_TRUE(r.f->done().Wait(10s));
  EXPECT_TRUE(r.f->ended());
  r.tasks.Wait();
  EXPECT_TRUE(r.stream->closed);
  // Media after the end is dropped, and the queue stays open with what it held.
  r.slice(4000);
  EXPECT_EQ(times(drain(*s)), Times{"1000"});
  EXPECT_TRUE(s->c.TrySend(item{}));
  r.f->keyFrame();  // no stream any more
  EXPECT_EQ(r.stream->KeyFrames(), 1);
}

TEST(Feed, EndsWhenClosed) {
  Rig r;
  r.f->close();
  ASSERT_TRUE(r.f->done().Wait(10s));
  EXPECT_TRUE(r.f->ended());
  EXPECT_TRUE(r.src->liveCtx.Done());
  r.tasks.Wait();
  EXPECT_TRUE(r.stream->closed);
}

TEST(Feed, SourceThatDoesNotStart) {
  Rig r(/*fail=*/true);
  ASSERT_TRUE(r.f->done().Wait(10s));
  EXPECT_TRUE(r.f->ended());
  EXPECT_EQ(r.Logs(), std::vector<std::string>{"camera recording: camera offline"});
}

TEST(Feed, NoTaskNoFeed) {
  platform::testing::FakeClock clock;
  platform::TaskGroup tasks;
  tasks.Close();
  auto src = std::make_shared<testing::FakeSource>();
  auto f = startFeed(src, "Porch", {}, clock, tasks);
  EXPECT_TRUE(f->ended());
  EXPECT_TRUE(f->done().Done());
  EXPECT_EQ(src->lives, 0);
}

}  // namespace brivanta::hapcam::feed_test
