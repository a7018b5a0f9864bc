/*
 * Checks the muxer's bytes at fixed offsets instead of through a parser. Helpers build SPS units
 * bit by bit, find locates a box by its type and be32 reads a field in it. Several fragment tests
 * follow one Muxer through successive calls, because its sequence number and decode times carry
 * over, and compare both the written fields and that running state.
 */
#include "internal/fmp4/mp4.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/fmp4/testdata/bitwriter.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::fmp4 {
namespace {

using testing::BitWriter;

// An H.264 SPS of the given profile coding width x height (whole macroblocks).
std::vector<std::uint8_t> h264SPS(std::uint8_t profile, std::uint32_t widthMbs, std::uint32_t heightMbs) {
  BitWriter w;
  w.ue(0);
  // Profile 100 has chroma format, bit depth and scaling fields here that profile 66 lacks;
  // writing them for 66 would shift the fields after them.
  if (profile == 100) w.ue(1).ue(0).ue(0).bit(0).bit(0);
  // Sizes are coded in macroblocks of 16 pixels, minus one: 120 x 68 gives 1920 x 1088, as no
  // cropping follows.
  w.ue(0).ue(0).ue(2).ue(1).bit(0).ue(widthMbs - 1).ue(heightMbs - 1).bit(1).bit(1).bit(0).bit(0);
  return w.nal({0x67, profile, 0xC0, 31});
}

// An H.265 SPS with the size in pixels, not blocks. The bits stop after the picture order count
// length, which is as far as these tests need ParseHEVCSPS to read.
std::vector<std::uint8_t> hevcSPS(std::uint32_t width, std::uint32_t height) {
  BitWriter w;
  w.u(4, 0).u(3, 0).bit(1);
  w.u(2, 0).bit(0).u(5, 1).u(32, 0x60000000).u(48, 0x900000000000ULL).u(8, 93);
  w.ue(0).ue(1).ue(width).ue(height).bit(0).ue(0).ue(0).ue(4);
  return w.nal({0x42, 0x01});
}

const std::vector<std::uint8_t> kPPS{0x68, 0xCE, 0x3C, 0x80};
const std::vector<std::uint8_t> kVPS{0x40, 0x01, 0x0C, 0x01};
const std::vector<std::uint8_t> kHEVCPPS{0x44, 0x01, 0xC1, 0x72};

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The offset of the first box of this type at or after from, walking by the
// four-character code (good enough in the small, known segments here).
std::size_t find(const Bytes& b, std::string_view type, std::size_t from = 0) {
  const std::string s(b.begin(), b.end());
  const auto at = s.find(type, from);
  // The four-byte size stands before the type, so the result is the start of the box, and field
  // offsets in the tests count from there. The argument from is compared with the place of the
  // type code, not with the box start.
  return at == std::string::npos ? at : at - 4;
}

TEST(Fmp4NewMuxer, Errors) {
  const auto sps = h264SPS(66, 120, 68);
  EXPECT_TRUE(NewMuxer(sps, kPPS));
  // The PPS is checked first, even when the SPS is broken too.
  EXPECT_EQ(NewMuxer(std::vector<std::uint8_t>{0x67}, std::vector<std::uint8_t>{0x67}).error().Text(), "fmp4: no PPS");
  EXPECT_TRUE(platform::Is(NewMuxer(sps, std::vector<std::uint8_t>{}).error(), ErrNoPPS));
  EXPECT_TRUE(platform::Is(NewMuxer(std::vector<std::uint8_t>{0x67, 66, 0}, kPPS).error(), ErrNotSPS));

  const auto hsps = hevcSPS(1920, 1080);
  EXPECT_TRUE(NewHEVCMuxer(kVPS, hsps, kHEVCPPS));
  EXPECT_EQ(NewHEVCMuxer(kPPS, hsps, kPPS).error().Text(), "fmp4: no VPS");
  EXPECT_TRUE(platform::Is(NewHEVCMuxer(std::vector<std::uint8_t>{0x40}, hsps, kHEVCPPS).error(), ErrNoVPS));
  EXPECT_TRUE(platform::Is(NewHEVCMuxer(kVPS, hsps, std::vector<std::uint8_t>{0x44}).error(), ErrNoPPS));
  EXPECT_TRUE(platform::Is(NewHEVCMuxer(kVPS, kVPS, kHEVCPPS).error(), ErrNotHEVCSPS));

  // Lengths the 16-bit fields of avcC and hvcC cannot hold are refused rather
  // than written cut to their low 16 bits. An SPS reader stops early, so
  // trailing bytes make an SPS that long.
  auto longSPS = sps;
  longSPS.resize(65536, 0);
  EXPECT_TRUE(NewMuxer(std::vector<std::uint8_t>(longSPS.begin(), longSPS.end() - 1), kPPS));
  EXPECT_EQ(NewMuxer(longSPS, kPPS).error().Text(), "fmp4: parameter set too long");
  auto longHEVC = hsps;
  longHEVC.resize(65536, 0);
  EXPECT_TRUE(platform::Is(NewHEVCMuxer(kVPS, longHEVC, kHEVCPPS).error(), ErrLongParameterSet));
  auto longPPS = kHEVCPPS;
  longPPS.resize(70000, 0);
  EXPECT_TRUE(platform::Is(NewHEVCMuxer(kVPS, hsps, longPPS).error(), ErrLongParameterSet));
}

TEST(Fmp4Init, SizesAndFixedBytes) {
  struct Case {
    const char* name;
    std::uint8_t profile;
    bool audio;
    std::size_t extra;  // beyond 630 + SPS + PPS
  };
  // The sound track costs 444 bytes: 32 for the second trex and 412 for its trak. The four bytes
  // for profile 100 are added independently, giving 448.
  const Case cases[] = {
      {"baseline", 66, false, 0},
      {"high adds the 4:2:0 extension", 100, false, 4},
      {"with an AAC track", 66, true, 444},
      {"high with an AAC track", 100, true, 448},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sps = h264SPS(c.profile, 120, 68);
    auto m = NewMuxer(sps, kPPS);
    ASSERT_TRUE(m);
    if (c.audio) m->Audio = AAC{2, 3, 1};
    const Bytes init = m->Init();
    EXPECT_EQ(init.size(), 630 + sps.size() + kPPS.size() + c.extra);
    // The explicit length 28 is needed because the text contains zero bytes, and the literal is
    // split before ftyp because its f would otherwise be read as another hex digit of the escape.
    EXPECT_EQ(std::string(init.begin(), init.begin() + 28),
              std::string("\x00\x00\x00\x1C" "ftypiso5\x00\x00\x02\x00iso5iso6mp41", 28));
    const std::size_t mvhd = find(init, "mvhd");
    EXPECT_EQ(be32(init, mvhd), 108u);
    EXPECT_EQ(be32(init, mvhd + 104), 3u) << "next track ID";
    EXPECT_EQ(init, m->Init()) << "Init changes nothing";
    EXPECT_EQ(m->Seq(), 0u);
  }
}

TEST(Fmp4Init, PictureSizeKeepsLow16Bits) {
  auto m = NewMuxer(h264SPS(66, 120, 68), kPPS);
  ASSERT_TRUE(m);
  m->Info.Width = 65536 + 640;
  m->Info.Height = 480;
  const Bytes init = m->Init();
  const std::size_t tkhd = find(init, "tkhd");
  // Width and height are the last eight bytes of the 92-byte tkhd, in 16.16 fixed point, hence the
  // shift.
  EXPECT_EQ(be32(init, tkhd + 84), 640u << 16);
  EXPECT_EQ(be32(init, tkhd + 88), 480u << 16);
  const std::size_t avc1 = find(init, "avc1");
  EXPECT_EQ(init[avc1 + 32], 640 >> 8);
  EXPECT_EQ(init[avc1 + 33], 640 & 0xFF);
}

TEST(Fmp4Init, HEVCUsesHvc1) {
  auto m = NewHEVCMuxer(kVPS, hevcSPS(1920, 1080), kHEVCPPS);
  ASSERT_TRUE(m);
  const Bytes init = m->Init();
  ASSERT_NE(find(init, "hvc1"), std::string::npos);
  ASSERT_NE(find(init, "hvcC"), std::string::npos);
  EXPECT_EQ(find(init, "avc1"), std::string::npos);
  const std::size_t tkhd = find(init, "tkhd");
  EXPECT_EQ(be32(init, tkhd + 84), 1920u << 16);
  EXPECT_EQ(be32(init, tkhd + 88), 1080u << 16);
}

AccessUnit unit(std::uint32_t t, bool key, std::size_t n = 10) {
  AccessUnit u;
  u.Time = t;
  u.Key = key;
  u.NALs.push_back(std::vector<std::uint8_t>(n, key ? 0x65 : 0x41));
  return u;
}

TEST(Fmp4Fragment, KnownAnswerFirstFragment) {
  auto m = NewMuxer(h264SPS(66, 120, 68), kPPS);
  ASSERT_TRUE(m);
  const Bytes f = m->Fragment({unit(123456, true)}, 0, {});
  // moof is 88 bytes plus 12 per sample. mdat is 8 bytes of header, a 4-byte length and the
  // 10-byte NAL unit.
  ASSERT_EQ(f.size(), 100u + 22u);
  EXPECT_EQ(be32(f, 0), 100u);
  EXPECT_EQ(std::string(f.begin() + 4, f.begin() + 8), "moof");
  EXPECT_EQ(be32(f, find(f, "mfhd") + 12), 1u);
  const std::size_t tfdt = find(f, "tfdt");
  EXPECT_EQ(be32(f, tfdt + 12), 0u);
  EXPECT_EQ(be32(f, tfdt + 16), 0u);
  const std::size_t trun = find(f, "trun");
  // The flags announce a data offset (0x1) and, for each sample, a duration (0x100), size (0x200)
  // and flags (0x400); the 12-byte sample step used in these tests depends on that.
  EXPECT_EQ(be32(f, trun + 8), 0x000701u);
  EXPECT_EQ(be32(f, trun + 12), 1u);
  // Counted from the start of moof: 100 bytes of moof and 8 of mdat header lead to the first
  // sample.
  EXPECT_EQ(be32(f, trun + 16), 108u);
  // A single unit with no next time has no gap to measure, so it gets 3000 ticks, 1/30 s.
  EXPECT_EQ(be32(f, trun + 20), 3000u);
  EXPECT_EQ(be32(f, trun + 24), 14u);
  EXPECT_EQ(be32(f, trun + 28), 0x02000000u);
  EXPECT_EQ(be32(f, 100), 22u);
  EXPECT_EQ(std::string(f.begin() + 104, f.begin() + 108), "mdat");
  EXPECT_EQ(be32(f, 108), 10u);
  EXPECT_EQ(m->Base(), 3000u);
}

TEST(Fmp4Fragment, Durations) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> times;
    std::uint32_t next;
    std::vector<std::uint32_t> want;
  };
  // Gaps are taken modulo 2^32, so a clock wrap gives a normal value: 0x0BB8 - 0xFFFFF000 =
  // 0x1BB8. A step back from 5000 to 2000 becomes 4,294,964,296, far above the limit of 900,000
  // ticks, and is replaced by 3000.
  const Case cases[] = {
      {"next time given", {1000, 4000, 7000}, 10000, {3000, 3000, 3000}},
      {"last gap repeated", {1000, 4000, 7000}, 0, {3000, 3000, 3000}},
      {"exactly ten seconds kept", {0, 900000}, 903000, {900000, 3000}},
      {"over ten seconds replaced", {0, 900001}, 903001, {3000, 3000}},
      {"backward step replaced", {5000, 2000}, 5000, {3000, 3000}},
      {"zero duration kept", {7, 7}, 3007, {0, 3000}},
      {"wrap of the camera clock", {0xFFFFF000u, 0x00000BB8u}, 0x1770u, {0x1BB8u, 0xBB8u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = NewMuxer(h264SPS(66, 120, 68), kPPS);
    ASSERT_TRUE(m);
    std::vector<AccessUnit> units;
    for (std::uint32_t t : c.times) units.push_back(unit(t, units.empty()));
    const Bytes f = m->Fragment(units, c.next, {});
    const std::size_t trun = find(f, "trun");
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(be32(f, trun + 20 + 12 * i), c.want[i]) << "sample " << i;
      EXPECT_EQ(be32(f, trun + 28 + 12 * i), i == 0 ? 0x02000000u : 0x01010000u);
      total += c.want[i];
    }
    // The base advances by what was written, not by camera time: the case with a gap of 900,001
    // ticks ends at 6000.
    EXPECT_EQ(m->Base(), total);
  }
}

TEST(Fmp4Fragment, SequenceAndEmptyCalls) {
  auto m = NewMuxer(h264SPS(66, 120, 68), kPPS);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->Fragment({}, 0, {}).empty());
  EXPECT_EQ(m->Seq(), 0u);
  (void)m->Fragment({unit(0, true)}, 3000, {});
  EXPECT_TRUE(m->Fragment({}, 0, {}).empty());
  AccessUnit empty;
  empty.Time = 3000;
  const Bytes f = m->Fragment({empty}, 0, {});
  // 2 and not 4: the two empty calls used up no number.
  EXPECT_EQ(m->Seq(), 2u);
  EXPECT_EQ(be32(f, find(f, "mfhd") + 12), 2u);
  EXPECT_EQ(be32(f, find(f, "tfdt") + 16), 3000u);
  EXPECT_EQ(be32(f, find(f, "trun") + 24), 0u) << "a unit without NAL units is an empty sample";
  EXPECT_EQ(m->Base(), 6000u);
}

TEST(Fmp4Fragment, SoundTrack) {
  auto m = NewMuxer(h264SPS(66, 120, 68), kPPS);
  ASSERT_TRUE(m);
  m->Audio = AAC{2, 3, 1};
  m->AudioStart(90000 + 9000, 90000);  // 100 ms later: 4800 ticks at 48 kHz
  EXPECT_EQ(m->AudioBase(), 4800u);
  const std::vector<std::uint8_t> a(5, 0xA1), b(7, 0xB2);
  const Bytes f = m->Fragment({unit(90000, true), unit(93000, false, 20)}, 0, {a, b});
  // M = 152 + 12 n + 8 k
  const std::size_t M = 152 + 12 * 2 + 8 * 2;
  EXPECT_EQ(be32(f, 0), M);
  const std::size_t vtrun = find(f, "trun");
  EXPECT_EQ(be32(f, vtrun + 16), M + 8);
  const std::size_t atrun = find(f, "trun", vtrun + 8);
  EXPECT_EQ(be32(f, atrun + 8), 0x000301u);
  EXPECT_EQ(be32(f, atrun + 12), 2u);
  // Sound follows the video in the same mdat: 192 + 8 + (4 + 10) + (4 + 20) = 238. AAC frames are
  // stored without a length prefix.
  EXPECT_EQ(be32(f, atrun + 16), M + 8 + 14 + 24);
  EXPECT_EQ(be32(f, atrun + 20), 1024u);
  EXPECT_EQ(be32(f, atrun + 24), 5u);
  const std::size_t atfdt = find(f, "tfdt", find(f, "tfdt") + 8);
  EXPECT_EQ(be32(f, atfdt + 16), 4800u);
  EXPECT_EQ(f[M + 8 + 38], 0xA1);
  EXPECT_EQ(f.size(), M + 8 + 38 + 12);
  EXPECT_EQ(m->AudioBase(), 4800u + 2048u);

  // Sound not after the video, or no Audio: nothing changes.
  auto n = NewMuxer(h264SPS(66, 120, 68), kPPS);
  n->AudioStart(100, 90000);
  EXPECT_EQ(n->AudioBase(), 0u);
  n->Audio = AAC{2, 3, 1};
  n->AudioStart(80000, 90000);
  EXPECT_EQ(n->AudioBase(), 0u);
  // Sound frames without a track are dropped.
  auto o = NewMuxer(h264SPS(66, 120, 68), kPPS);
  EXPECT_EQ(o->Fragment({unit(0, true)}, 0, {a}).size(), 122u);
}

TEST(Fmp4Fragment, HEVCPrft) {
  auto m = NewHEVCMuxer(kVPS, hevcSPS(1920, 1080), kHEVCPPS);
  ASSERT_TRUE(m);
  // 1.5 s after the epoch of 2024-01-01; the first fragment spans 6000 ticks
  // (two units with a next time), so wall0 is 66.666... ms earlier.
  const std::int64_t nowNs = 1704067200'500'000'000;
  platform::testing::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::nanoseconds(nowNs))};
  m->clock = &clock;
  const Bytes f = m->Fragment({unit(0, true), unit(3000, false)}, 6000, {});
  // The clock reading is taken as the end of the fragment's video, so the span is subtracted: 6000
  // / 90,000 s = 66,666,666 ns, rounded down.
  EXPECT_EQ(m->Wall0(), nowNs - 66'666'666);
  ASSERT_EQ(be32(f, 0), 32u);
  EXPECT_EQ(std::string(f.begin() + 4, f.begin() + 8), "prft");
  EXPECT_EQ(f[8], 1);  // version 1
  EXPECT_EQ(be32(f, 12), 1u);
  const std::int64_t w = nowNs - 66'666'666;
  // NTP time counts from 1900, which is 2,208,988,800 s before 1970; the next word is the fraction
  // of a second in units of 1/2^32.
  EXPECT_EQ(be32(f, 16), static_cast<std::uint32_t>(w / 1'000'000'000 + 2208988800LL));
  EXPECT_EQ(be32(f, 20), static_cast<std::uint32_t>((static_cast<std::uint64_t>(w % 1'000'000'000) << 32) / 1'000'000'000));
  EXPECT_EQ(be32(f, 24), 0u);
  EXPECT_EQ(be32(f, 28), 0u);
  const Bytes g = m->Fragment({unit(6000, true)}, 0, {});
  EXPECT_EQ(be32(g, 28), 6000u) << "media time is the next decode time";
  EXPECT_EQ(m->Wall0(), nowNs - 66'666'666) << "the clock is read once";
}

TEST(Fmp4MediaNanos, Exact) {
  EXPECT_EQ(internal::mediaNanos(90000), 1'000'000'000u);
  EXPECT_EQ(internal::mediaNanos(3000), 33'333'333u);
  // Nearly 2^48 ticks times 10^9 would overflow 64 bits. Splitting off whole seconds keeps the
  // product small: the remainder is under 90,000, so it stays under 9 x 10^13.
  EXPECT_EQ(internal::mediaNanos(0xFFFFFFFFFFFFull), (0xFFFFFFFFFFFFull / 90000) * 1'000'000'000ull +
                                                         ((0xFFFFFFFFFFFFull % 90000) * 1'000'000'000ull) / 90000);
}

}  // namespace
}  // namespace brivanta::fmp4
