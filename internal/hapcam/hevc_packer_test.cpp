#include "internal/hapcam/hevc_packer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace brivanta::hapcam {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A NAL unit of the type with a two-byte header (layer 0, temporal ID 1) and
// the payload bytes.
Bytes nal(unsigned type, Bytes payload) {
  Bytes n{static_cast<std::uint8_t>(type << 1), 0x01};
  n.insert(n.end(), payload.begin(), payload.end());
  return n;
}

// NAL units in Annex B form, four-byte start codes.
Bytes annexB(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// The NAL units an aggregation packet carries.
std::vector<Bytes> unpack(const Bytes& ap) {
  std::vector<Bytes> out;
  for (std::size_t i = 2; i + 2 <= ap.size();) {
    const std::size_t n = std::size_t{ap[i]} << 8 | ap[i + 1];
    out.emplace_back(ap.begin() + static_cast<std::ptrdiff_t>(i + 2), ap.begin() + static_cast<std::ptrdiff_t>(i + 2 + n));
    i += 2 + n;
  }
  return out;
}

unsigned typeOf(const Bytes& payload) { return (payload[0] >> 1) & 0x3F; }

TEST(HEVCPacker, ALargeUnitIsCutIntoFragmentsThatFit) {
  Bytes body(4000);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const Bytes idr = nal(19, body);
  hevcPacker pk;
  const auto pkts = pk.packets(annexB({idr}), 123456);
  ASSERT_EQ(pkts.size(), 4u) << "4000 payload bytes at 1185 a fragment";
  Bytes joined{idr[0], idr[1]};
  for (std::size_t i = 0; i < pkts.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& p = pkts[i];
    EXPECT_LE(p.Payload.size() + 12, hevcPacker::kMTU);
    EXPECT_EQ(p.Timestamp, 123456u);
    EXPECT_EQ(p.PayloadType, 99);
    EXPECT_EQ(p.SSRC & 1u, 1u);
    EXPECT_EQ(p.SSRC, pkts[0].SSRC);
    EXPECT_EQ(p.SequenceNumber, static_cast<std::uint16_t>(pkts[0].SequenceNumber + i));
    EXPECT_EQ(p.Marker, i + 1 == pkts.size());
    ASSERT_EQ(typeOf(p.Payload), 49u);
    EXPECT_EQ(p.Payload[1], 0x01) << "layer and temporal ID as the unit's";
    const std::uint8_t fu = p.Payload[2];
    EXPECT_EQ((fu & 0x80) != 0, i == 0) << "start bit";
    EXPECT_EQ((fu & 0x40) != 0, i + 1 == pkts.size()) << "end bit";
    EXPECT_EQ(fu & 0x3F, 19);
    joined.insert(joined.end(), p.Payload.begin() + 3, p.Payload.end());
  }
  EXPECT_EQ(joined, idr);

  // The next unit continues the numbering.
  const auto next = pk.packets(annexB({nal(1, {0xAA, 0xBB})}), 126456);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].SequenceNumber, static_cast<std::uint16_t>(pkts.back().SequenceNumber + 1));
  EXPECT_EQ(next[0].SSRC, pkts[0].SSRC);
  EXPECT_EQ(next[0].Payload, nal(1, {0xAA, 0xBB})) << "a unit that fits goes alone, as it is";
  EXPECT_TRUE(next[0].Marker);
}

TEST(HEVCPacker, ParameterSetsGoTogetherAheadOfTheNextUnit) {
  const Bytes vps = nal(32, {0x0C, 0x01, 0xFF});
  const Bytes sps = nal(33, {0x01, 0x01, 0x60});
  // PPS identifiers 0 (first bit 1) and 1 (first bits 010).
  const Bytes pps0a = nal(34, {0xC1, 0x01}), pps1 = nal(34, {0x50, 0x02}), pps0b = nal(34, {0xC1, 0x03});
  const Bytes aud = nal(35, {0x50}), filler = nal(38, {0xFF, 0xFF}), slice = nal(19, {0xAF, 0x00});
  hevcPacker pk;

  EXPECT_TRUE(pk.packets({}, 0).empty()) << "an empty unit";
  EXPECT_TRUE(pk.packets(annexB({aud, vps, sps, pps0a}), 0).empty()) << "parameter sets alone are held";
  const auto pkts = pk.packets(annexB({aud, pps1, pps0b, filler, slice}), 3000);
  ASSERT_EQ(pkts.size(), 2u);
  EXPECT_FALSE(pkts[0].Marker);
  EXPECT_TRUE(pkts[1].Marker);
  EXPECT_EQ(pkts[0].Timestamp, 3000u);
  ASSERT_EQ(typeOf(pkts[0].Payload), 48u);
  EXPECT_EQ(pkts[0].Payload[1], 0x01);
  EXPECT_EQ(unpack(pkts[0].Payload), (std::vector<Bytes>{vps, sps, pps0b, pps1}))
      << "the latest of each identifier, in the order they first came";
  EXPECT_EQ(pkts[1].Payload, slice);

  // Sent once: the next unit goes alone.
  const auto after = pk.packets(annexB({nal(1, {0x01})}), 6000);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(typeOf(after[0].Payload), 1u);
}

TEST(HEVCPacker, ParameterSetsThatDoNotFitTogetherGoApart) {
  const Bytes vps = nal(32, Bytes(700, 0x11));
  const Bytes sps = nal(33, Bytes(700, 0x22));
  const Bytes pps = nal(34, {0xC1});
  hevcPacker pk;
  const auto pkts = pk.packets(annexB({vps, sps, pps, nal(1, {0x01})}), 0);
  ASSERT_EQ(pkts.size(), 3u);
  EXPECT_EQ(pkts[0].Payload, vps);
  ASSERT_EQ(typeOf(pkts[1].Payload), 48u);
  EXPECT_EQ(unpack(pkts[1].Payload), (std::vector<Bytes>{sps, pps}));
  for (const auto& p : pkts) EXPECT_LE(p.Payload.size() + 12, hevcPacker::kMTU);
}

}  // namespace
}  // namespace brivanta::hapcam
