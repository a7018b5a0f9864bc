/*
 * Checks the path from RTP packets or whole frames to access units. Reorder is given little more
 * than sequence numbers and must hand them back in order, while Depacketizer gets hand-built
 * payloads and must return units at the right call. SplitAnnexB and HEVCFrames are checked on byte
 * strings. Calls on one object build on its earlier calls, so removing or swapping a push changes
 * later results.
 */
#include "internal/fmp4/h264.h"

#include <gtest/gtest.h>

#include "internal/fmp4/hevc.h"
#include "internal/fmp4/reorder.h"

namespace brivanta::fmp4 {
namespace {

RtpPacket pkt(std::uint16_t seq, std::uint32_t ts, std::vector<std::uint8_t> payload, bool marker = false,
              std::uint32_t ssrc = 1) {
  RtpPacket p;
  p.SequenceNumber = seq;
  p.Timestamp = ts;
  p.Payload = std::move(payload);
  p.Marker = marker;
  p.SSRC = ssrc;
  return p;
}

// Pushes the packets through r and gives the emitted sequence numbers.
std::vector<std::uint16_t> order(Reorder& r, const std::vector<std::uint16_t>& seqs, std::uint32_t ssrc = 1) {
  // Packets still held when the input ends are not flushed, so a sequence number missing from the
  // result was either dropped or is still waiting in r.
  std::vector<std::uint16_t> out;
  for (std::uint16_t s : seqs) {
    r.Push(pkt(s, 0, {}, false, ssrc), [&](RtpPacket&& p) { out.push_back(p.SequenceNumber); });
  }
  return out;
}

std::vector<std::uint16_t> range(int from, int to) {
  std::vector<std::uint16_t> v;
  for (int i = from; i < to; ++i) v.push_back(static_cast<std::uint16_t>(i));
  return v;
}

TEST(Fmp4Reorder, Table) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> in;
    std::vector<std::uint16_t> want;
  };
  std::vector<std::uint16_t> gap = {10};
  // 11 never comes. 12 to 76 are 65 packets held behind it, and the last of them makes the buffer
  // give up on 11; 77 then follows in order.
  for (int i = 12; i < 12 + 65; ++i) gap.push_back(static_cast<std::uint16_t>(i));
  gap.push_back(77);
  std::vector<std::uint16_t> gapWant = {10};
  for (int i = 12; i <= 77; ++i) gapWant.push_back(static_cast<std::uint16_t>(i));
  std::vector<std::uint16_t> late = range(100, 102);
  for (int i = 0; i < 65; ++i) late.push_back(50);
  const Case cases[] = {
      {"in order", {1, 2, 3}, {1, 2, 3}},
      {"swap", {10, 12, 11}, {10, 11, 12}},
      {"wraps", {65534, 0, 65535, 1}, {65534, 65535, 0, 1}},
      {"duplicate of an emitted packet", {5, 6, 5, 7}, {5, 6, 7}},
      {"duplicate of a held packet", {5, 7, 7, 6}, {5, 6, 7}},
      {"a gap never filled is given up at the 65th held", gap, gapWant},
      {"300 ahead flushes what is held, then follows", {1, 3, 4, 301, 302}, {1, 3, 4, 301, 302}},
      {"65 late packets restart the buffer", late, {100, 101, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reorder r;
    EXPECT_EQ(order(r, c.in), c.want);
  }
}

TEST(Fmp4Reorder, NewSourceDropsHeld) {
  Reorder r;
  r.Depth = 4;
  // 3 and 4 wait behind the missing 2. The first packet with SSRC 2 discards them unemitted, and
  // its 900 goes out at once.
  EXPECT_EQ(order(r, {1, 3, 4}), (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(order(r, {900, 901}, 2), (std::vector<std::uint16_t>{900, 901}));
  EXPECT_EQ(order(r, {2}, 2), (std::vector<std::uint16_t>{}));  // late for the new source
}

TEST(Fmp4Reorder, SmallDepth) {
  Reorder r;
  // After 5 the next expected number is 6. So 7 is held, and 20, which is 14 ahead and past the
  // limit of 4 x 2 = 8, pushes 7 out and follows it.
  r.Depth = 2;
  // Three held behind a gap at 2: the gap is given up.
  EXPECT_EQ(order(r, {1, 3, 4, 5}), (std::vector<std::uint16_t>{1, 3, 4, 5}));
  // More than 4 x depth ahead.
  EXPECT_EQ(order(r, {7, 20}), (std::vector<std::uint16_t>{7, 20}));
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Fmp4Depacketizer, SingleStapAndMarker) {
  Depacketizer d;
  const std::vector<std::uint8_t> sps{0x67, 0x42, 0xC0, 0x1F}, pps{0x68, 0xCE}, aud{0x09, 0xF0};
  // STAP-A: SPS, PPS and a delimiter; then a size running past the end.
  const auto stap = concat({{0x18, 0, 4}, sps, {0, 2}, pps, {0, 2}, aud, {0, 9, 0x65}});
  EXPECT_FALSE(d.Push(pkt(1, 3000, stap)));
  // The parameter sets are readable as soon as their packet is pushed, before the unit that
  // carries them is complete.
  EXPECT_EQ(d.SPS, sps);
  EXPECT_EQ(d.PPS, pps);
  auto u = d.Push(pkt(2, 3000, {0x65, 1, 2, 3}, true));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Time, 3000u);
  EXPECT_TRUE(u->Key);
  // SPS and PPS stay in the unit as well as being remembered, while the delimiter (type 9) and the
  // entry claiming 9 bytes with 1 present are left out.
  ASSERT_EQ(u->NALs.size(), 3u);
  EXPECT_EQ(u->NALs[0], sps);
  EXPECT_EQ(u->NALs[1], pps);
  EXPECT_EQ(u->NALs[2], (std::vector<std::uint8_t>{0x65, 1, 2, 3}));

  // Without markers a unit goes out when the next timestamp arrives.
  EXPECT_FALSE(d.Push(pkt(3, 6000, {0x41, 1})));
  EXPECT_FALSE(d.Push(pkt(4, 6000, {0x41, 2})));
  u = d.Push(pkt(5, 9000, {0x41, 3}));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Time, 6000u);
  EXPECT_FALSE(u->Key);
  EXPECT_EQ(u->NALs.size(), 2u);

  // A packet that starts a new timestamp and carries the marker: its own unit
  // comes with the next call.
  u = d.Push(pkt(6, 12000, {0x41, 4}, true));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Time, 9000u);
  u = d.Push(pkt(7, 15000, {0x41, 5}, true));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Time, 12000u);
  EXPECT_EQ(u->NALs[0], (std::vector<std::uint8_t>{0x41, 4}));
}

TEST(Fmp4Depacketizer, FragmentsAndLoss) {
  Depacketizer d;
  // FU indicator: NRI 3, type 28; header: start/end bits and type 5.
  auto fu = [](std::uint8_t h, std::vector<std::uint8_t> body) { return concat({{0x7C, h}, body}); };
  EXPECT_FALSE(d.Push(pkt(1, 0, fu(0x85, {1, 2}))));
  EXPECT_FALSE(d.Push(pkt(2, 0, fu(0x05, {3}))));
  auto u = d.Push(pkt(3, 0, fu(0x45, {4}), true));
  ASSERT_TRUE(u);
  ASSERT_EQ(u->NALs.size(), 1u);
  // The header byte is rebuilt from the top bits of the indicator and the type in the FU header:
  // (0x7C & 0xE0) | (0x85 & 0x1F) = 0x65. With 0x81 the result is 0x61.
  EXPECT_EQ(u->NALs[0], (std::vector<std::uint8_t>{0x65, 1, 2, 3, 4}));
  EXPECT_TRUE(u->Key);

  // The middle fragment (5) is lost: no NAL unit for that slice; the next
  // start fragment begins cleanly.
  EXPECT_FALSE(d.Push(pkt(4, 3000, fu(0x81, {1}))));
  // The marker ends a unit that holds no NAL unit, and Push then returns nothing rather than an
  // empty unit.
  EXPECT_FALSE(d.Push(pkt(6, 3000, fu(0x41, {3}), true)));
  EXPECT_FALSE(d.Push(pkt(7, 6000, fu(0x81, {7}))));
  u = d.Push(pkt(8, 6000, fu(0x41, {8}), true));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->NALs.size(), 1u);
  EXPECT_EQ(u->NALs[0], (std::vector<std::uint8_t>{0x61, 7, 8}));

  // Ignored kinds and an empty payload give nothing.
  EXPECT_FALSE(d.Push(pkt(9, 9000, {})));
  EXPECT_FALSE(d.Push(pkt(10, 9000, {0x19, 1, 2})));
  EXPECT_FALSE(d.Push(pkt(11, 9000, {0x1C}, true)));
}

TEST(Fmp4Depacketizer, SixteenMiBCaps) {
  Depacketizer d;
  const std::vector<std::uint8_t> body(60000, 0xAB);
  auto fu = [&](std::uint8_t h) { return concat({{0x7C, h}, body}); };
  // 280 fragments of 60,000 bytes pass 16 MiB: the fragment is dropped, the
  // end fragment finds nothing open, and the next NAL unit starts cleanly.
  std::uint16_t seq = 1;
  EXPECT_FALSE(d.Push(pkt(seq++, 0, fu(0x85))));
  // The cap is 16,777,216 bytes. The start and 278 of these make 16,740,000 body bytes; the next
  // would make 16,800,000 and drops the fragment. Sequence numbers stay unbroken, so size alone is
  // the cause.
  for (int i = 0; i < 280; ++i) EXPECT_FALSE(d.Push(pkt(seq++, 0, fu(0x05))));
  EXPECT_FALSE(d.Push(pkt(seq++, 0, fu(0x45), true)));
  EXPECT_FALSE(d.Push(pkt(seq++, 0, {0x41, 1}, false)));
  auto u = d.Push(pkt(seq++, 3000, {0x41, 2}));
  ASSERT_TRUE(u);
  ASSERT_EQ(u->NALs.size(), 1u);
  EXPECT_EQ(u->NALs[0], (std::vector<std::uint8_t>{0x41, 1}));

  // A unit keeps its first 16 MiB of NAL units and drops what follows.
  Depacketizer e;
  // Each is exactly 8 MiB with its header byte, so two reach the cap exactly and are kept; after
  // that even a two-byte unit is over it.
  const std::vector<std::uint8_t> big = concat({{0x41}, std::vector<std::uint8_t>(8 * 1024 * 1024 - 1, 0)});
  EXPECT_FALSE(e.Push(pkt(1, 0, big)));
  EXPECT_FALSE(e.Push(pkt(2, 0, big)));
  EXPECT_FALSE(e.Push(pkt(3, 0, {0x41, 3})));
  u = e.Push(pkt(4, 0, {0x41, 4}, true));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->NALs.size(), 2u) << "two units of 8 MiB fit; the next ones do not";
}

TEST(Fmp4Depacketizer, EveryPayloadTruncationIsSafe) {
  const auto stap = concat({{0x18, 0, 4, 0x67, 0x42, 0xC0, 0x1F, 0, 2, 0x68, 0xCE}});
  for (std::size_t n = 0; n <= stap.size(); ++n) {
    Depacketizer d;
    std::vector<std::uint8_t> cut(stap.begin(), stap.begin() + static_cast<std::ptrdiff_t>(n));
    // The marker flushes whatever was parsed, so the effect of a cut shows at once. A cut may give
    // no unit, but an empty NAL unit must not be handed out.
    auto u = d.Push(pkt(1, 0, cut, true));
    if (u) {
      for (const auto& nal : u->NALs) EXPECT_FALSE(nal.empty());
    }
  }
}

TEST(Fmp4SplitAnnexB, Table) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> in;
    std::vector<std::vector<std::uint8_t>> want;
  };
  // Bytes before the first start code are skipped. Zeros are trimmed in front of a following start
  // code, but the last unit keeps its own. Empty units are reported, so callers have to check the
  // size.
  const Case cases[] = {
      {"no start code", {1, 2, 3}, {}},
      {"four-byte codes, trailing zeros trimmed", {9, 0, 0, 0, 1, 0x40, 1, 0, 0, 0, 0, 1, 0x42, 2, 0},
       {{0x40, 1}, {0x42, 2, 0}}},
      {"empty unit between codes", {0, 0, 1, 0, 0, 1, 9, 0xF0}, {{}, {9, 0xF0}}},
      {"start code at the very end", {0, 0, 1, 5, 0, 0, 1}, {{5}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::uint8_t>> got;
    for (ByteView v : SplitAnnexB(c.in)) got.emplace_back(v.begin(), v.end());
    EXPECT_EQ(got, c.want);
  }
}

TEST(Fmp4HEVCFrames, ParameterSetsKeptAside) {
  const std::vector<std::uint8_t> frame{0, 0, 0, 1, 0x40, 1, 0xAA, 0, 0, 0, 1, 0x42, 1, 0xBB, 0, 0, 0, 1,
                                        0x44, 1, 0xCC, 0, 0, 1, 0x46, 1, 0x50, 0, 0, 1, 0x26, 1, 0xAF, 0x11};
  HEVCFrames h;
  auto u = h.Unit(frame, 1234);
  EXPECT_EQ(u.Time, 1234u);
  EXPECT_TRUE(u.Key);
  ASSERT_EQ(u.NALs.size(), 1u) << "the delimiter (type 35) is dropped";
  EXPECT_EQ(u.NALs[0], (std::vector<std::uint8_t>{0x26, 1, 0xAF, 0x11}));
  EXPECT_EQ(h.VPS, (std::vector<std::uint8_t>{0x40, 1, 0xAA}));
  EXPECT_EQ(h.SPS, (std::vector<std::uint8_t>{0x42, 1, 0xBB}));
  EXPECT_EQ(h.PPS, (std::vector<std::uint8_t>{0x44, 1, 0xCC}));

  // The lone 0x26 would read as type 19, a key type, so a false Key shows that short units are
  // skipped before their type counts.
  auto p = h.Unit(std::vector<std::uint8_t>{0, 0, 1, 0x02, 1, 7, 0, 0, 1, 0x26}, 5);
  EXPECT_FALSE(p.Key) << "a trailing picture; the one-byte unit is skipped";
  EXPECT_EQ(p.NALs.size(), 1u);
  EXPECT_TRUE(h.Unit(std::vector<std::uint8_t>{0, 0, 1, 0x40, 1, 0xAB}, 6).NALs.empty());
  EXPECT_EQ(h.VPS, (std::vector<std::uint8_t>{0x40, 1, 0xAB}));
}

}  // namespace
}  // namespace brivanta::fmp4
