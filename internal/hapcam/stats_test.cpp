/*
 * Checks the counting of a view's packets and pictures and the exact wording of the line that sums
 * it up. Payloads are put together from hex parameter sets and slices, either bundled for RTP or
 * with start codes, and fed to a fresh streamStats. The summary tests fill the statistics by hand
 * instead, so that each rate and each optional part of the line can be worked out from round
 * numbers.
 */
#include "internal/hapcam/stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hex.h"

namespace brivanta::hapcam {
namespace {

using namespace std::chrono_literals;
using StatsBytes = std::vector<std::uint8_t>;
using StatsTime = platform::Clock::Time;

StatsBytes StatsHex(std::string_view hex) { return platform::HexDecode(hex).value(); }

// Parameter sets made by
//   ffmpeg -f lavfi -i testsrc=size=1280x720:rate=30 -frames:v 1 -pix_fmt yuv420p
//          -c:v libx264 -profile:v high -level 3.1 -f h264 out.h264
//   ffmpeg -f lavfi -i testsrc=size=640x360:rate=30 -frames:v 1 -pix_fmt yuv420p
//          -c:v libx265 -f hevc out.hevc
// (and the same at 640x360 with -profile:v baseline -level 3.0).
// High profile (100) level 3.1 (31), 1280x720; constrained baseline (66) level
// 3 (30), 640x360; H.265 Main (1) level 2.1 (63), 640x360.
constexpr std::string_view kStatsSPS264 = "6764001facd9405005bb0110000003001000000303c0f1831960";
constexpr std::string_view kStatsSPS264Baseline = "6742c01ed900a02ff970110000030001000003003c0f162e48";
constexpr std::string_view kStatsPPS264 = "68ebe3cb22c0";
constexpr std::string_view kStatsVPS265 = "40010c01ffff01600000030090000003000003003f959809";
constexpr std::string_view kStatsSPS265 =
    "42010101600000030090000003000003003fa00502016965959a4932bc05a020000003002000000303c1";
constexpr std::string_view kStatsPPS265 = "4401c172b46240";
constexpr std::string_view kStatsIDR265 = "2801af084c29ed5a";    // type 20, the start of the slice
constexpr std::string_view kStatsTrail265 = "0201d0097e10c610";  // type 1

// A STAP-A payload of the units, each led by its two-byte size.
StatsBytes StatsStapA(std::initializer_list<std::string_view> units) {
  // The low five bits of 0x78 are 24, the STAP-A type that spsIn looks for.
  StatsBytes out = {0x78};
  for (std::string_view u : units) {
    const StatsBytes b = StatsHex(u);
    // High byte first, as spsIn reads it back.
    out.push_back(static_cast<std::uint8_t>(b.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(b.size()));
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// An access unit in Annex B form: a four-byte start code before each unit and no sizes.
StatsBytes StatsAnnexB(std::initializer_list<std::string_view> units) {
  StatsBytes out;
  for (std::string_view u : units) {
    const StatsBytes b = StatsHex(u);
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(StreamStats, SpsIn) {
  struct Case {
    const char* name;
    StatsBytes payload;
    std::string want;  // hex of the SPS, empty for none
  };
  // One byte is taken off the end while the size field keeps the full length, so it is the bounds
  // check that must turn this SPS down. The delimiter in front makes the loop pass one good unit
  // first.
  StatsBytes cutShort = StatsStapA({"09f0", kStatsSPS264});
  cutShort.resize(cutShort.size() - 1);
  // The 0x7c of the last case has type 28, a fragment, which is neither a single SPS nor a STAP-A.
  // Even a fragment that starts an SPS is not read, since the rest of it comes in later packets.
  const Case cases[] = {
      {"empty payload", {}, ""},
      {"a single SPS", StatsHex(kStatsSPS264), std::string(kStatsSPS264)},
      {"a single PPS", StatsHex(kStatsPPS264), ""},
      {"STAP-A: delimiter, SPS, PPS", StatsStapA({"09f0", kStatsSPS264, kStatsPPS264}), std::string(kStatsSPS264)},
      {"STAP-A: empty unit skipped", StatsStapA({"", kStatsSPS264}), std::string(kStatsSPS264)},
      {"STAP-A without SPS", StatsStapA({"09f0", kStatsPPS264}), ""},
      {"STAP-A whose SPS runs past the end", cutShort, ""},
      {"STAP-A with one stray byte", StatsBytes{0x78, 0x00}, ""},
      {"FU-A holding an SPS start", StatsBytes{0x7c, 0x87, 0x64, 0x00}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is a view into the payload, which stays alive in the table for the comparison.
    const auto got = spsIn(c.payload);
    // No result and an empty hex string compare alike, so want needs no separate flag.
    EXPECT_EQ(got ? platform::HexEncode(*got) : "", c.want);
  }
}

TEST(StreamStats, VideoCounts) {
  streamStats st;
  const StatsTime t0 = StatsTime{} + 100s;
  const StatsBytes slice(1366, 0x41);  // a non-IDR slice: no SPS
  // 1366 + 12 is exactly 1378, the largest packet that is not counted as oversize.
  st.video(false, slice, 1378, t0);
  st.video(true, StatsBytes(1367, 0x41), 1378, t0 + 1s);  // 1367 + 12 > 1378
  st.video(true, StatsBytes(5000, 0x41), 0, t0 + 2s);     // no MTU selected: never over
  // The later packets must not move the time of the first one.
  EXPECT_EQ(st.first, t0);
  EXPECT_EQ(st.packets, 3);
  EXPECT_EQ(st.octets, 1366 + 1367 + 5000);
  // Two of the three packets carry the marker, and the marker is what ends a picture.
  EXPECT_EQ(st.frames, 2);
  EXPECT_EQ(st.oversize, 1);
  EXPECT_EQ(st.width, 0);
}

TEST(StreamStats, H264SizeFromFirstSPS) {
  streamStats st;
  // A broken SPS leaves the fields unset; the SPS inside a STAP-A is read;
  // once a size is known later SPS are not looked at.
  st.video(false, StatsHex("6764"), 0, StatsTime{});
  EXPECT_EQ(st.width, 0);
  st.video(false, StatsStapA({"09f0", kStatsSPS264, kStatsPPS264}), 0, StatsTime{});
  EXPECT_EQ(st.width, 1280);
  EXPECT_EQ(st.height, 720);
  EXPECT_EQ(st.profile, 100);
  EXPECT_EQ(st.level, 31);
  EXPECT_FALSE(st.hevc);
  // A valid SPS of another size, as a camera might send later in the stream; the first one read
  // stands.
  st.video(false, StatsHex(kStatsSPS264Baseline), 0, StatsTime{});
  EXPECT_EQ(st.width, 1280);
  EXPECT_EQ(st.profile, 100);

  // The same SPS on fresh statistics does parse, which proves that it was skipped above because a
  // size was known and not because it is unreadable.
  streamStats baseline;
  baseline.video(false, StatsHex(kStatsSPS264Baseline), 0, StatsTime{});
  EXPECT_EQ(baseline.width, 640);
  EXPECT_EQ(baseline.height, 360);
  EXPECT_EQ(baseline.profile, 66);
  EXPECT_EQ(baseline.level, 30);
}

TEST(StreamStats, HevcPictures) {
  streamStats st;
  // Parameter sets come before the slice. The order matters, because hevcPicture returns at the
  // first key slice and would not reach an SPS behind it.
  st.hevcPicture(StatsAnnexB({kStatsVPS265, kStatsSPS265, kStatsPPS265, kStatsIDR265}));
  EXPECT_TRUE(st.hevc);
  EXPECT_EQ(st.width, 640);
  EXPECT_EQ(st.height, 360);
  // The profile is the bare number and the level thirty times its name, 63 for 2.1, unlike the ten
  // times used for H.264.
  EXPECT_EQ(st.profile, 1);
  EXPECT_EQ(st.level, 63);
  EXPECT_EQ(st.keys, 1);
  // An ordinary picture leaves the count of key frames as it was.
  st.hevcPicture(StatsAnnexB({kStatsTrail265}));
  EXPECT_EQ(st.keys, 1);
  st.hevcPicture(StatsAnnexB({kStatsIDR265, kStatsIDR265}));  // one access unit, one key frame
  EXPECT_EQ(st.keys, 2);

  streamStats broken;
  // The first unit has the SPS type but fails to parse, and the second is dropped for its length.
  // Neither may keep the slice behind them from being counted.
  broken.hevcPicture(StatsAnnexB({"4201", "42", kStatsIDR265}));  // an SPS cut short, a one-byte unit
  EXPECT_FALSE(broken.hevc);
  EXPECT_EQ(broken.width, 0);
  EXPECT_EQ(broken.keys, 1);
}

// The selection behind the "Home asked for" part of the expected lines.
pellow::camera::SelectedVideo StatsAsked() {
  pellow::camera::SelectedVideo v;
  v.Resolution = {1280, 720, 30};
  v.RTP.MaxBitrate = 2000;
  v.RTP.MTU = 1378;
  return v;
}

TEST(StreamStats, SummaryLine) {
  const StatsTime start = StatsTime{} + 1000s;
  pellow::camera::SelectedAudio audio;
  audio.PacketTime = 60;

  // 10 s of video from the first packet: 300 pictures, 5 000 000 bytes.
  streamStats h264;
  h264.start = start;
  // The camera needs 3 s to start. A view that ends at start + 13s is reported as 13 s long, but
  // its rates are taken over 10 s: 300 / 10 = 30 fps and 5,000,000 * 8 / 1000 / 10 = 4000 kbit/s.
  h264.first = start + 3s;
  h264.packets = 4000;
  h264.octets = 5000000;
  h264.frames = 300;
  h264.missing = 7;
  h264.late = 2;
  h264.oversize = 3;
  h264.width = 1280;
  h264.height = 720;
  h264.profile = 100;
  h264.level = 31;

  // Keeps the counts and the times, so the rates in the H.265 line are the same 30 fps and 4000
  // kbit/s.
  streamStats hevc = h264;
  // At 0 the "over the MTU" part disappears from the line.
  hevc.oversize = 0;
  hevc.width = 640;
  hevc.height = 360;
  hevc.profile = 1;
  hevc.level = 63;
  hevc.hevc = true;
  hevc.keys = 5;

  // Key pictures were seen but no parameter set could be read: hevc is false and width 0, so the
  // codec shows through keys alone.
  streamStats noSPS = hevc;
  noSPS.hevc = false;
  noSPS.width = 0;
  noSPS.keys = 4;

  // With keys at 0 as well nothing tells the codec, and the line goes straight to the rates.
  streamStats plain = noSPS;
  plain.keys = 0;

  // No packet at all, so first stays empty and the line ends early.
  streamStats none;
  none.start = start;

  struct Case {
    const char* name;
    summaryInput in;
    StatsTime now;
    std::string want;
  };
  // The first four bytes give the "deadbeef" that stands in for a missing name.
  const pellow::camera::SessionID id = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3};
  // The last three numbers of an input are the loss Home reported, the audio packets in and those
  // sent out. The case at start + 3s ends at the time of the first packet, so its rates are taken
  // over 1 s: 300 fps and 40,000 kbit/s.
  const Case cases[] = {
      {"no video", {"Porch", id, "Home closed it", StatsAsked(), std::nullopt, none, 0, 0, 0}, start + 45s,
       "camera Porch: live view ended after 45s (Home closed it); Home asked for 1280x720 at 30 fps, 2000 kbit/s, "
       "MTU 1378; no video from the camera"},
      {"no name, no reason, nothing selected", {"", id, "", std::nullopt, std::nullopt, none, 0, 0, 0}, start + 125s,
       "camera stream deadbeef: live view ended after 2m5s; no video from the camera"},
      {"H.264 with audio", {"Porch", id, "the camera ended it", StatsAsked(), audio, h264, 12, 150, 50},
       start + 13s,
       "camera Porch: live view ended after 13s (the camera ended it); Home asked for 1280x720 at 30 fps, "
       "2000 kbit/s, MTU 1378; the camera sent 1280x720 (H.264 profile 100 level 31), 30 fps, 4000 kbit/s; "
       "7 packets missing from the camera, 2 late, 3 over the MTU; Home lost 12; audio 150 packets in, 50 out "
       "at 60 ms"},
      {"H.265", {"Porch", id, "", StatsAsked(), std::nullopt, hevc, 0, 0, 0}, start + 13s,
       "camera Porch: live view ended after 13s; Home asked for 1280x720 at 30 fps, 2000 kbit/s, MTU 1378; "
       "the camera sent 640x360 (H.265 profile 1 level 63), 5 key frames, 30 fps, 4000 kbit/s; "
       "7 packets missing from the camera, 2 late; Home lost 0"},
      {"H.265 without a readable SPS", {"Porch", id, "", std::nullopt, std::nullopt, noSPS, 0, 0, 0}, start + 13s,
       "camera Porch: live view ended after 13s; the camera sent H.265 with no SPS, 4 key frames, 30 fps, "
       "4000 kbit/s; 7 packets missing from the camera, 2 late; Home lost 0"},
      {"no size known; rates over 1 s when no time passed",
       {"Porch", id, "", std::nullopt, std::nullopt, plain, 0, 0, 0}, start + 3s,
       "camera Porch: live view ended after 3s; the camera sent 300 fps, 40000 kbit/s; "
       "7 packets missing from the camera, 2 late; Home lost 0"},
      {"an hour: 1h0m3s, halves round up", {"Porch", id, "", std::nullopt, std::nullopt, none, 0, 0, 0},
       start + 3602s + 500ms, "camera Porch: live view ended after 1h0m3s; no video from the camera"},
      {"just under a half rounds down", {"Porch", id, "", std::nullopt, std::nullopt, none, 0, 0, 0},
       start + 44s + 499ms, "camera Porch: live view ended after 44s; no video from the camera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole line, so a part that should have been left out fails the case as surely
    // as a wrong number.
    EXPECT_EQ(summaryLine(c.in, c.now), c.want);
  }
}

}  // namespace
}  // namespace brivanta::hapcam
