/*
 * Checks the Opus framing functions and the packer against tables of hex packets, with libopus's
 * parser as a second opinion. Parsing cases must agree with libopus on both acceptance and frames,
 * and packets written by opusPacket must read back through it as the frames that went in. The
 * packer tests push packets with 48 kHz time stamps, collect what comes out in an OpusRecorder and
 * compare bytes, order and times. Each packer has its own recorder, so no state passes from one
 * test to another.
 */
#include "internal/hapcam/opus.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <string>
#include <vector>

#include "platform/hex.h"

namespace brivanta::hapcam {
namespace {

using namespace std::chrono_literals;
using OpusBytes = std::vector<std::uint8_t>;

OpusBytes OpusHex(std::string_view hex) { return platform::HexDecode(hex).value(); }

// Parentheses matter here: braces would pick the initializer-list constructor and try to build a
// vector of the two elements n and v.
OpusBytes OpusFill(std::size_t n, std::uint8_t v) { return OpusBytes(n, v); }

OpusBytes OpusCat(std::initializer_list<OpusBytes> parts) {
  OpusBytes out;
  for (const OpusBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The frames as libopus's own parser reads the packet, or nothing when it
// refuses it.
std::optional<std::vector<OpusBytes>> LibopusFrames(const OpusBytes& packet) {
  if (packet.empty()) return std::nullopt;  // libopus refuses it too, but takes no null pointer
  unsigned char toc = 0;
  // opus_packet_parse fills caller-supplied arrays without being told their size; 48 is the most
  // frames it can return.
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  int offset = 0;
  const int n = opus_packet_parse(packet.data(), static_cast<opus_int32>(packet.size()), &toc, frames, sizes, &offset);
  if (n < 0) return std::nullopt;
  std::vector<OpusBytes> out;
  // The frame pointers lead into packet, so the bytes are copied to let the result outlive it.
  for (int i = 0; i < n; ++i) out.emplace_back(frames[i], frames[i] + sizes[i]);
  return out;
}

// Turns the views into owned vectors, since std::span has no equality operator and the expected
// frames are vectors.
std::vector<OpusBytes> OpusCopies(const OpusFrames& f) {
  std::vector<OpusBytes> out;
  for (auto v : f.frames) out.emplace_back(v.begin(), v.end());
  return out;
}

TEST(OpusFrames, Table) {
  // TOC 0x78: CELT-only configuration 15, 20 ms frames; 0x08: SILK 20 ms.
  struct Case {
    const char* name;
    OpusBytes packet;
    bool ok;
    // One empty frame is written {{}}, while {} means no frames at all, as in the refused cases.
    std::vector<OpusBytes> frames;
  };
  // Worked example for padding with variable sizes: in 7b c2 01 01 aa bb cc 00 the count byte c2
  // sets both flags and M = 2, then come padding 1 and first length 1. Four bytes remain, so the
  // last frame gets 4 - 1 - 1 = 2. With 7b c2 02 01 aa bb only two remain, and 1 + 2 exceeds them.
  // The case of seven 20 ms frames carries seven bytes, so it would divide evenly and only the 120
  // ms limit refuses it.
  const Case cases[] = {
      {"empty packet", {}, false, {}},
      {"code 0: one frame", OpusHex("78aabbcc"), true, {OpusHex("aabbcc")}},
      {"code 0: an empty frame", OpusHex("78"), true, {{}}},
      {"code 1: two equal halves", OpusHex("79aabbccdd"), true, {OpusHex("aabb"), OpusHex("ccdd")}},
      {"code 1: odd rest", OpusHex("79aabbcc"), false, {}},
      {"code 2: one-byte length", OpusHex("7a01aabbcc"), true, {OpusHex("aa"), OpusHex("bbcc")}},
      {"code 2: two-byte length 300", OpusCat({OpusHex("7afc0c"), OpusFill(300, 1), OpusFill(5, 2)}), true,
       {OpusFill(300, 1), OpusFill(5, 2)}},
      {"code 2: second length byte missing", OpusHex("7afc"), false, {}},
      {"code 2: first frame past the end", OpusHex("7a03aabb"), false, {}},
      {"code 2: no length at all", OpusHex("7a"), false, {}},
      {"code 3: no count byte", OpusHex("7b"), false, {}},
      {"code 3: three equal frames", OpusHex("7b03aabbcc"), true, {OpusHex("aa"), OpusHex("bb"), OpusHex("cc")}},
      {"code 3: M = 0", OpusHex("7b00"), false, {}},
      {"code 3: 6 x 20 ms is the limit", OpusHex("7b06"), true, {{}, {}, {}, {}, {}, {}}},
      {"code 3: 7 x 20 ms is too long", OpusHex("7b07aabbccddeeff00"), false, {}},
      {"code 3: 48 x 2.5 ms", OpusCat({OpusHex("8330"), OpusFill(48, 9)}), true, std::vector<OpusBytes>(48, OpusFill(1, 9))},
      {"code 3: equal sizes that do not divide", OpusHex("7b02aabbcc"), false, {}},
      {"code 3: padding of 2", OpusHex("7b4202aabb0000"), true, {OpusHex("aa"), OpusHex("bb")}},
      {"code 3: padding of 255 + 1 = 254 + 1", OpusCat({OpusHex("7b41ff01aa"), OpusFill(255, 0)}), true, {OpusHex("aa")}},
      {"code 3: padding bytes run out", OpusHex("7b41ff"), false, {}},
      {"code 3: padding longer than the rest", OpusHex("7b4105aabb"), false, {}},
      {"code 3: variable sizes", OpusHex("7b8201aabbcc"), true, {OpusHex("aa"), OpusHex("bbcc")}},
      {"code 3: variable sizes with padding", OpusHex("7bc20101aabbcc00"), true, {OpusHex("aa"), OpusHex("bbcc")}},
      {"code 3: variable, lengths past the end", OpusHex("7b8205aabb"), false, {}},
      {"code 3: variable, lengths byte missing", OpusHex("7b83"), false, {}},
      {"code 3: variable, last frame negative with padding", OpusHex("7bc20201aabb"), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = opusFrames(c.packet);
    // Must stop the test on a mismatch, because the code below reads either the error or the
    // value.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) {
      EXPECT_TRUE(platform::Is(got.error(), ErrNotOpus));
      EXPECT_EQ(got.error().Text(), "hapcam: not an Opus packet");
      // libopus refuses all of these too.
      EXPECT_FALSE(LibopusFrames(c.packet).has_value());
      continue;
    }
    // Indexing is fine here since the empty packet is among the refused cases and has already been
    // skipped.
    EXPECT_EQ(got->toc, c.packet[0] & 0xFC);
    EXPECT_EQ(OpusCopies(*got), c.frames);
    auto lib = LibopusFrames(c.packet);
    ASSERT_TRUE(lib.has_value());
    EXPECT_EQ(*lib, c.frames);
  }
}

// Covers both sides of the changes in the duration table, configurations 11 to 12 and 15 to 16.
// The last entry sets the frame-count bits as well, which must not alter the result.
TEST(OpusFrames, Durations) {
  const std::pair<std::uint8_t, std::chrono::microseconds> cases[] = {
      {0 << 3, 10ms},  {1 << 3, 20ms},  {2 << 3, 40ms},  {3 << 3, 60ms},  {11 << 3, 60ms},
      {12 << 3, 10ms}, {13 << 3, 20ms}, {15 << 3, 20ms}, {16 << 3, 2500us}, {17 << 3, 5ms},
      {18 << 3, 10ms}, {19 << 3, 20ms}, {31 << 3, 20ms}, {static_cast<std::uint8_t>(31 << 3 | 3), 20ms},
  };
  // Widened to int because a stream would print a std::uint8_t as a character.
  for (auto [toc, want] : cases) EXPECT_EQ(opusFrameDuration(toc), want) << int{toc};
}

TEST(OpusPacket, Writing) {
  struct Case {
    const char* name;
    std::uint8_t toc;
    std::vector<OpusBytes> frames;
    OpusBytes want;
  };
  // The lengths sit on the edges of the coding: 251 is fb, 253 is fd 00, 300 is fc 0c (252 + 4 ×
  // 12) and 1275 is ff ff (255 + 4 × 255). A trailing frame of another size forces the 0x80 form;
  // the last length is not written. The first case passes 0x7b and expects 0x78, so the caller's
  // count bits must be dropped.
  const Case cases[] = {
      {"one frame: code 0", 0x7b, {OpusHex("aabb")}, OpusHex("78aabb")},
      {"equal sizes: no 0x80", 0x78, {OpusHex("aa"), OpusHex("bb"), OpusHex("cc")}, OpusHex("7b03aabbcc")},
      {"10 and 12 bytes", 0x78, {OpusFill(10, 1), OpusFill(12, 2)}, OpusCat({OpusHex("7b820a"), OpusFill(10, 1), OpusFill(12, 2)})},
      {"300 bytes not last: 252, 12", 0x78, {OpusFill(300, 1), OpusFill(3, 2)},
       OpusCat({OpusHex("7b82fc0c"), OpusFill(300, 1), OpusFill(3, 2)})},
      {"251 is one byte, 253 two", 0x78, {OpusFill(251, 1), OpusFill(253, 2), OpusFill(1, 3)},
       OpusCat({OpusHex("7b83fbfd00"), OpusFill(251, 1), OpusFill(253, 2), OpusFill(1, 3)})},
      {"1275 bytes not last", 0x78, {OpusFill(1275, 1), OpusFill(1, 2)},
       OpusCat({OpusHex("7b82ffff"), OpusFill(1275, 1), OpusFill(1, 2)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The views point into c.frames, which outlives them.
    std::vector<std::span<const std::uint8_t>> views(c.frames.begin(), c.frames.end());
    const OpusBytes got = opusPacket(c.toc, views);
    EXPECT_EQ(platform::HexEncode(got), platform::HexEncode(c.want));
    auto lib = LibopusFrames(got);
    ASSERT_TRUE(lib.has_value());
    EXPECT_EQ(*lib, c.frames);
  }
}

struct OpusEmitted {
  OpusBytes packet;
  std::uint32_t ts;
};

// Records what a packer emits, checking that libopus reads every packet.
struct OpusRecorder {
  std::vector<OpusEmitted> out;
  opusPacker::Emit Fn() {
    // Copies the bytes, as a packet from flush is gone once emit returns. The function holds this,
    // so the recorder must stay in place while it is in use.
    return [this](std::span<const std::uint8_t> p, std::uint32_t ts) { out.push_back({OpusBytes(p.begin(), p.end()), ts}); };
  }
};

TEST(OpusPacker, PassesThroughWhenLongEnough) {
  // want 0: everything unchanged, even what does not parse.
  OpusRecorder r0;
  opusPacker zero;
  // The first and third parse and leave by the early exit, since any duration reaches a target of
  // 0. The second has a frame count of 0 and the last is empty, so both take the path for packets
  // that do not parse.
  const OpusBytes packets[] = {OpusHex("78aa"), OpusHex("7b00"), OpusHex("80bb"), {}};
  // 960 ticks at 48 kHz are 20 ms.
  for (std::uint32_t i = 0; i < 4; ++i) zero.push(packets[i], i * 960, r0.Fn());
  ASSERT_EQ(r0.out.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r0.out[i].packet, packets[i]);
    EXPECT_EQ(r0.out[i].ts, i * 960);
  }

  // want 20 ms: 20 ms packets go out as they came, each with its own time.
  OpusRecorder r20;
  opusPacker twenty(20ms);
  twenty.push(OpusHex("78aaaa"), 0, r20.Fn());
  twenty.push(OpusHex("78bbbb"), 960, r20.Fn());
  ASSERT_EQ(r20.out.size(), 2u);
  // A duration equal to the target is enough to skip the group.
  EXPECT_EQ(r20.out[0].packet, OpusHex("78aaaa"));
  EXPECT_EQ(r20.out[1].packet, OpusHex("78bbbb"));
  EXPECT_EQ(r20.out[1].ts, 960u);
}

TEST(OpusPacker, GroupsToThePacketTime) {
  OpusRecorder r;
  opusPacker p(60ms);
  p.push(OpusHex("78aaaa"), 0, r.Fn());
  p.push(OpusHex("78bbbb"), 960, r.Fn());
  // 40 ms is still short of 60, so nothing may have come out yet.
  EXPECT_TRUE(r.out.empty());
  p.push(OpusHex("78cccc"), 1920, r.Fn());
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(r.out[0].packet, OpusHex("7b03aaaabbbbcccc"));
  // The group carries the time of its first packet, not of the one that completed it.
  EXPECT_EQ(r.out[0].ts, 0u);
  ASSERT_TRUE(LibopusFrames(r.out[0].packet).has_value());
  EXPECT_EQ(LibopusFrames(r.out[0].packet)->size(), 3u);

  // A packet of two frames (code 1) and one of differing sizes join a group.
  p.push(OpusHex("79aabbccdd"), 2880, r.Fn());
  // The packet before holds two 20 ms frames, hence the step of 1920 ticks; this third frame
  // brings the group to 60 ms.
  p.push(OpusHex("78ee"), 4800, r.Fn());
  ASSERT_EQ(r.out.size(), 2u);
  // Sizes 2, 2 and 1 differ, so the count byte is 0x80 | 3 = 0x83, followed by the first two
  // lengths.
  EXPECT_EQ(r.out[1].packet, OpusHex("7b830202aabbccddee"));
  EXPECT_EQ(r.out[1].ts, 2880u);

  // flush emits a short group; a second flush has nothing to emit.
  p.push(OpusHex("78ff"), 5760, r.Fn());
  p.flush(r.Fn());
  p.flush(r.Fn());
  ASSERT_EQ(r.out.size(), 3u);
  // A group of one frame is written as code 0, without a count byte.
  EXPECT_EQ(r.out[2].packet, OpusHex("78ff"));
  EXPECT_EQ(r.out[2].ts, 5760u);
}

TEST(OpusPacker, FlushesBeforeWhatCannotJoin) {
  struct Case {
    const char* name;
    std::chrono::microseconds want;
    std::vector<OpusBytes> in;          // pushed at time stamps 0, 1000, 2000, ...
    // Just what push itself emits. The test does not flush at the end, so frames still pending,
    // such as 70bb and 70cc in the first case, are missing here on purpose.
    std::vector<OpusEmitted> out;
  };
  // The target of 130 ms is out of reach: two 60 ms frames make 120 and wait, and the third would
  // make 180, so the pair goes out short of the target. In the joining case 20 + 60 = 80 ms passes
  // the target and stays under the limit, so all four frames leave together.
  const Case cases[] = {
      {"TOC changes from 20 ms to 10 ms frames", 60ms,
       {OpusHex("78aa"), OpusHex("70bb"), OpusHex("70cc")},
       {{OpusHex("78aa"), 0}}},
      {"a packet that is not Opus goes on after the group", 60ms,
       {OpusHex("78aa"), OpusHex("78bb"), OpusHex("7b00"), OpusHex("78cc")},
       {{OpusHex("7b02aabb"), 0}, {OpusHex("7b00"), 2000}}},
      {"120 ms is the most a packet holds", 130ms,
       {OpusHex("18aa"), OpusHex("18bb"), OpusHex("18cc")},  // SILK 60 ms frames
       {{OpusHex("1b02aabb"), 0}}},
      {"a long packet after a pending group joins it", 60ms,
       {OpusHex("78aa"), OpusHex("7b03bbccdd")},
       {{OpusHex("7b04aabbccdd"), 0}}},
      {"a frame too long for a length field goes on whole", 60ms,
       {OpusHex("78aa"), OpusCat({OpusHex("78"), OpusFill(1300, 7)})},
       {{OpusHex("78aa"), 0}, {OpusCat({OpusHex("78"), OpusFill(1300, 7)}), 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpusRecorder r;
    opusPacker p(c.want);
    for (std::size_t i = 0; i < c.in.size(); ++i) p.push(c.in[i], static_cast<std::uint32_t>(i * 1000), r.Fn());
    // Stops here on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(r.out.size(), c.out.size());
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      // Compared as hex so that a failure prints readable packets.
      EXPECT_EQ(platform::HexEncode(r.out[i].packet), platform::HexEncode(c.out[i].packet)) << i;
      EXPECT_EQ(r.out[i].ts, c.out[i].ts) << i;
    }
  }
}

TEST(OpusPacker, AtMost48Frames) {
  // 2.5 ms CELT frames, three per packet, against a target no packet reaches.
  OpusRecorder r;
  opusPacker p(200ms);
  const OpusBytes three = OpusHex("8303aabbcc");
  // Sixteen packets give 48 frames and 120 ms, which still fits. The seventeenth would make 51
  // frames and 127.5 ms, so it pushes the full group out and starts a new one. A step of 360 ticks
  // is 7.5 ms, the length of one packet.
  for (std::uint32_t i = 0; i < 17; ++i) p.push(three, i * 360, r.Fn());
  ASSERT_EQ(r.out.size(), 1u);
  auto lib = LibopusFrames(r.out[0].packet);
  ASSERT_TRUE(lib.has_value());
  EXPECT_EQ(lib->size(), 48u);
  EXPECT_EQ(r.out[0].ts, 0u);
  p.flush(r.Fn());
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_EQ(r.out[1].packet, OpusHex("8303aabbcc"));
  // The leftover group is timed by the seventeenth packet, whose index is 16.
  EXPECT_EQ(r.out[1].ts, 16u * 360);
}

}  // namespace
}  // namespace brivanta::hapcam
