#include "internal/mpegts/demuxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace brivanta::mpegts {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One 188-byte packet: header, optional adaptation stuffing to fill, payload.
Bytes packet(std::uint16_t pid, bool start, const Bytes& payload) {
  Bytes p{0x47, static_cast<std::uint8_t>((start ? 0x40 : 0) | (pid >> 8)), static_cast<std::uint8_t>(pid), 0x10};
  const std::size_t room = 184;
  if (payload.size() < room) {
    p[3] = 0x30;
    const std::size_t l = room - payload.size() - 1;
    p.push_back(static_cast<std::uint8_t>(l));
    if (l > 0) {
      p.push_back(0x00);
      p.insert(p.end(), l - 1, 0xFF);
    }
  }
  p.insert(p.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), room)));
  return p;
}

// A section with pointer field 0, its length and a dummy CRC.
Bytes sectionPayload(std::uint8_t table, const Bytes& body) {
  const std::size_t length = 5 + body.size() + 4;
  Bytes s{0, table, static_cast<std::uint8_t>(0xB0 | (length >> 8)), static_cast<std::uint8_t>(length), 0, 1, 0xC1, 0, 0};
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  return s;
}

Bytes pat() { return packet(0, true, sectionPayload(0, {0, 0, 0xE0, 0x10, 0, 1, 0xF0, 0x00})); }

// PMT at PID 0x1000: video 0x100 (0x1B), audio 0x101 (0x0F), H.265 0x102 (0x24).
Bytes pmt() {
  return packet(0x1000, true,
                sectionPayload(2, {0xE1, 0x00, 0xF0, 0x00,  //
                                   0x1B, 0xE1, 0x00, 0xF0, 0x00,  //
                                   0x0F, 0xE1, 0x01, 0xF0, 0x03, 0x0A, 0x01, 0x00,  //
                                   0x24, 0xE1, 0x02, 0xF0, 0x00}));
}

Bytes pts5(std::uint64_t v, std::uint8_t marker = 0x21) {
  return {static_cast<std::uint8_t>(marker | ((v >> 29) & 0x0E)), static_cast<std::uint8_t>(v >> 22),
          static_cast<std::uint8_t>(((v >> 14) & 0xFE) | 1), static_cast<std::uint8_t>(v >> 7),
          static_cast<std::uint8_t>(((v << 1) & 0xFE) | 1)};
}

Bytes pes(std::uint8_t stream, std::uint64_t pts, const Bytes& data, bool dts = false) {
  Bytes p{0, 0, 1, stream, 0, 0, 0x80, static_cast<std::uint8_t>(dts ? 0xC0 : 0x80), static_cast<std::uint8_t>(dts ? 10 : 5)};
  const Bytes t = pts5(pts, dts ? 0x31 : 0x21);
  p.insert(p.end(), t.begin(), t.end());
  if (dts) {
    const Bytes d = pts5(pts - 3000, 0x11);
    p.insert(p.end(), d.begin(), d.end());
  }
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// Splits a PES packet over TS packets of one PID.
Bytes packets(std::uint16_t pid, const Bytes& pesBytes) {
  Bytes out;
  for (std::size_t i = 0; i < pesBytes.size(); i += 184) {
    const Bytes part(pesBytes.begin() + static_cast<std::ptrdiff_t>(i),
                     pesBytes.begin() + static_cast<std::ptrdiff_t>(std::min(pesBytes.size(), i + 184)));
    const Bytes p = packet(pid, i == 0, part);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

Bytes adtsFrame(unsigned rateIdx, std::size_t len) {
  Bytes f{0xFF, 0xF1, static_cast<std::uint8_t>(0x40 | (rateIdx << 2)), static_cast<std::uint8_t>(0x40 | (len >> 11)),
          static_cast<std::uint8_t>(len >> 3), static_cast<std::uint8_t>(((len & 7) << 5) | 0x1F), 0xFC};
  f.resize(len, 0x5A);
  return f;
}

using Got = std::tuple<bool, bool, std::uint32_t, Bytes>;

struct Collector {
  Demuxer d;
  std::vector<Got> got;
  Collector() {
    d.OnFrame = [this](bool video, bool key, std::uint32_t pts, ByteView data) {
      got.emplace_back(video, key, pts, Bytes(data.begin(), data.end()));
    };
  }
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes stream() {
  const Bytes idr = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88, 0x84};
  Bytes big(500, 0x11);
  big.insert(big.begin(), {0, 0, 1, 0x41});
  return cat({pat(), pmt(), packets(0x100, pes(0xE0, 90000, idr)), packets(0x101, pes(0xC0, 90000, cat({adtsFrame(3, 20), adtsFrame(3, 30)}))),
              packets(0x102, pes(0xE0, 1, {0, 0, 1, 0x26, 1})), packets(0x100, pes(0xE0, 93000, big, true)),
              packets(0x101, pes(0xC0, 1, adtsFrame(4, 9))), packets(0x100, pes(0xE0, (1ULL << 32) + 5, {0, 0, 1, 0x41, 0})),
              packets(0x101, pes(0xC0, 1, adtsFrame(4, 9))), packets(0x100, pes(0xE0, 1, {0, 0, 1, 0x41}))});
}

TEST(MpegtsDemuxer, Stream) {
  Collector c;
  const Bytes s = stream();
  EXPECT_EQ(c.d.Write(s), s.size());
  ASSERT_EQ(c.got.size(), 6u);
  EXPECT_EQ(c.got[0], (Got{true, true, 90000, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88, 0x84}}));
  EXPECT_EQ(c.got[1], (Got{false, false, 90000, adtsFrame(3, 20)}));
  EXPECT_EQ(c.got[2], (Got{false, false, 90000 + 1920, adtsFrame(3, 30)}));
  EXPECT_TRUE(std::get<0>(c.got[3]));
  EXPECT_FALSE(std::get<1>(c.got[3])) << "type-1 slices only";
  EXPECT_EQ(std::get<2>(c.got[3]), 93000u) << "the PTS, not the DTS";
  EXPECT_EQ(std::get<3>(c.got[3]).size(), 504u) << "a PES over several TS packets";
  EXPECT_EQ(c.got[4], (Got{false, false, 1, adtsFrame(4, 9)}));
  EXPECT_EQ(std::get<2>(c.got[5]), 5u) << "a 33-bit PTS kept to 32 bits";
}

TEST(MpegtsDemuxer, AnySplitGivesTheSameFrames) {
  const Bytes s = stream();
  Collector whole;
  whole.d.Write(s);
  for (std::size_t step : {1u, 7u, 187u, 188u, 189u, 1000u}) {
    SCOPED_TRACE(step);
    Collector c;
    for (std::size_t i = 0; i < s.size(); i += step) {
      c.d.Write(ByteView(s).subspan(i, std::min(step, s.size() - i)));
    }
    EXPECT_EQ(c.got, whole.got);
  }
}

TEST(MpegtsDemuxer, GarbageAndFalseSync) {
  const Bytes s = stream();
  // Stray sync bytes at 0, 4 and 200, none with another 188 bytes further on.
  Bytes junk{0x47, 1, 2, 3, 0x47, 9};
  junk.resize(400, 0x00);
  junk[200] = 0x47;
  Collector whole, dirty;
  whole.d.Write(s);
  dirty.d.Write(cat({junk, s}));
  EXPECT_EQ(dirty.got, whole.got);
}

// A false sync byte found before the end of one write is judged by the byte
// a packet later, which a later write brings: however the bytes are cut, the
// frames are those of the bytes written whole. (Only a packet that ends a
// write exactly is taken as it stands, without that byte.)
TEST(MpegtsDemuxer, FalseSyncAcrossWrites) {
  // The stray sync byte at 200 is 100 bytes before the first real packet:
  // taken as a packet, it would swallow that one.
  Bytes junk{0x47, 1, 2, 3, 0x47, 9};
  junk.resize(300, 0x00);
  junk[200] = 0x47;
  const Bytes s = stream();
  const Bytes dirty = cat({junk, s, junk, s});
  Collector whole;
  whole.d.Write(dirty);
  ASSERT_FALSE(whole.got.empty());
  // Where a write ending one packet after a stray byte takes it as a packet.
  std::vector<std::size_t> ends;
  for (std::size_t base : {std::size_t{0}, junk.size() + s.size()}) {
    for (std::size_t f : {0u, 4u, 200u}) ends.push_back(base + f + 188);
  }
  // Every other write size up to three packets, so a stray byte falls at
  // each distance from the end of a write.
  for (std::size_t step = 1; step <= 3 * 188; ++step) {
    if (std::any_of(ends.begin(), ends.end(), [&](std::size_t e) { return e % step == 0; })) continue;
    SCOPED_TRACE(step);
    Collector c;
    for (std::size_t i = 0; i < dirty.size(); i += step) {
      c.d.Write(ByteView(dirty).subspan(i, std::min(step, dirty.size() - i)));
    }
    EXPECT_EQ(c.got, whole.got);
  }
  // Two writes, cut at every byte of the first stream's start: the second
  // write then begins with held bytes to join.
  for (std::size_t cut = 1; cut < junk.size() + 3 * 188; ++cut) {
    if (std::find(ends.begin(), ends.end(), cut) != ends.end()) continue;
    SCOPED_TRACE(cut);
    Collector c;
    c.d.Write(ByteView(dirty).first(cut));
    c.d.Write(ByteView(dirty).subspan(cut));
    EXPECT_EQ(c.got, whole.got);
  }
}

TEST(MpegtsDemuxer, HeaderAndTableEdges) {
  Collector c;
  // A PAT whose section runs past its packet is ignored, so nothing follows.
  Bytes longPat = sectionPayload(0, Bytes(200, 0));
  c.d.Write(cat({packet(0, true, longPat), pmt(), packets(0x100, pes(0xE0, 1, {0, 0, 1, 0x65})),
                 packets(0x100, pes(0xE0, 2, {0, 0, 1, 0x65}))}));
  EXPECT_TRUE(c.got.empty());
  // A PES header whose length runs past the data, and one too short, are dropped.
  Collector d;
  d.d.Write(cat({pat(), pmt(), packets(0x100, {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 40, 1}), packets(0x100, {0, 0, 1}),
                 packets(0x100, pes(0xE0, 7, {0, 0, 1, 0x65})), packets(0x100, pes(0xE0, 8, {}))}));
  ASSERT_EQ(d.got.size(), 1u);
  EXPECT_EQ(std::get<2>(d.got[0]), 7u);
}

TEST(MpegtsDemuxer, PESPast4MiBIsDropped) {
  Collector c;
  Bytes big(4 * 1024 * 1024 + 100, 0x11);
  big.insert(big.begin(), {0, 0, 1, 0x41});
  c.d.Write(cat({pat(), pmt(), packets(0x100, pes(0xE0, 1, big)), packets(0x100, pes(0xE0, 2, {0, 0, 1, 0x65})),
                 packets(0x100, pes(0xE0, 3, {0, 0, 1, 0x41}))}));
  ASSERT_EQ(c.got.size(), 1u) << "the oversized packet is gone; the next one is whole";
  EXPECT_EQ(std::get<2>(c.got[0]), 2u);
  EXPECT_TRUE(std::get<1>(c.got[0]));
}

TEST(MpegtsDemuxer, StreamsTogetherHoldAtMost8MiB) {
  Collector c;
  c.d.Write(pat());
  // Seven PMTs of thirty H.264 streams each, all kept: 210 streams.
  std::vector<std::uint16_t> pids;
  for (int t = 0; t < 7; ++t) {
    Bytes body = {0xE1, 0x00, 0xF0, 0x00};
    for (int i = 0; i < 30; ++i) {
      const auto pid = static_cast<std::uint16_t>(0x200 + pids.size());
      pids.push_back(pid);
      body.insert(body.end(), {0x1B, static_cast<std::uint8_t>(0xE0 | (pid >> 8)), static_cast<std::uint8_t>(pid),
                               0xF0, 0x00});
    }
    c.d.Write(packet(0x1000, true, sectionPayload(2, body)));
  }
  // 64 KiB gathered on each, 13 MiB in all, then the next picture on each.
  const Bytes more(184, 0x11);
  for (int k = 0; k < 360; ++k) {
    for (const std::uint16_t pid : pids) c.d.Write(packet(pid, k == 0, k == 0 ? pes(0xE0, 1, more) : more));
  }
  for (const std::uint16_t pid : pids) c.d.Write(packet(pid, true, pes(0xE0, 2, {0, 0, 1, 0x65})));
  std::size_t delivered = 0;
  for (const Got& g : c.got) delivered += std::get<3>(g).size();
  EXPECT_GT(c.got.size(), 0u);
  EXPECT_LE(delivered, std::size_t{8} << 20);
  // The streams that had their packets dropped take up the next ones whole.
  for (const std::uint16_t pid : pids) c.d.Write(packet(pid, true, pes(0xE0, 3, {0, 0, 1, 0x65})));
  EXPECT_EQ(std::count_if(c.got.begin(), c.got.end(), [](const Got& g) { return std::get<2>(g) == 2; }),
            static_cast<std::ptrdiff_t>(pids.size()));
}

TEST(MpegtsNALUs, Table) {
  const Bytes in{0, 0, 1, 0, 0, 1, 9, 0xF0};
  const auto units = NALUs(in);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{9, 0xF0}));
  const Bytes two{7, 0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 0};
  const auto u2 = NALUs(two);
  ASSERT_EQ(u2.size(), 2u);
  EXPECT_EQ(Bytes(u2[0].begin(), u2[0].end()), (Bytes{0x67, 1}));
  EXPECT_EQ(Bytes(u2[1].begin(), u2[1].end()), (Bytes{0x68, 0}));
}

}  // namespace
}  // namespace brivanta::mpegts
