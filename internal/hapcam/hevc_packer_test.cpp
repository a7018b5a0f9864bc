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

TEST(HEVCPacker, PayloadHeadersKeepTheLayerAndTemporalID) {
  // Layer 33 (its top bit in the first byte) and temporal ID 2 on a unit
  // that fits and one that is cut.
  const auto layered = [](unsigned type, unsigned layer, unsigned tid, std::size_t size) {
    Bytes n(size, 0x5A);
    n[0] = static_cast<std::uint8_t>(type << 1 | layer >> 5);
    n[1] = static_cast<std::uint8_t>((layer & 0x1F) << 3 | tid);
    return n;
  };
  hevcPacker pk;
  const Bytes small = layered(1, 33, 3, 10);
  const auto one = pk.packets(annexB({small}), 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Payload, small);

  const Bytes big = layered(19, 33, 3, 2000);
  const auto cut = pk.packets(annexB({big}), 0);
  ASSERT_EQ(cut.size(), 2u);
  for (const auto& p : cut) {
    EXPECT_EQ(p.Payload[0], 49 << 1 | 1) << "type 49, the layer's top bit";
    EXPECT_EQ(p.Payload[1], big[1]);
  }

  // An aggregation packet takes the lowest layer and the lowest temporal ID
  // of what it carries, each on its own.
  const Bytes vps = layered(32, 40, 2, 6), sps = layered(33, 33, 3, 6), pps = layered(34, 35, 1, 6);
  const auto ap = pk.packets(annexB({vps, sps, pps, small}), 0);
  ASSERT_EQ(ap.size(), 2u);
  EXPECT_EQ(ap[0].Payload[0], 48 << 1 | 1);
  EXPECT_EQ(ap[0].Payload[1], (33 & 0x1F) << 3 | 1);
}

TEST(HEVCPacker, PacketsFillTheMTUExactly) {
  constexpr std::size_t kRoom = hevcPacker::kMTU - 12;
  hevcPacker pk;
  // A unit of exactly the room goes alone; one byte more is cut, the first
  // fragment as large as fits.
  const Bytes fits = nal(1, Bytes(kRoom - 2, 0x11));
  const auto whole = pk.packets(annexB({fits}), 0);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].Payload, fits);
  const Bytes over = nal(1, Bytes(kRoom - 1, 0x22));
  const auto cut = pk.packets(annexB({over}), 0);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].Payload.size(), kRoom);
  EXPECT_EQ(cut[1].Payload.size(), 5u) << "the fragment header and the last 2 bytes";

  // Two parameter sets whose aggregation packet is exactly the room go
  // together; one byte more and they go apart.
  const Bytes slice = nal(1, {0x01});
  const std::size_t both = kRoom - 2 - 2 - 2;  // the packet's header and two sizes
  const Bytes vps = nal(32, Bytes(both / 2 - 2, 0x0C)), sps = nal(33, Bytes(both - both / 2 - 2, 0x01));
  const auto together = pk.packets(annexB({vps, sps, slice}), 0);
  ASSERT_EQ(together.size(), 2u);
  EXPECT_EQ(together[0].Payload.size(), kRoom);
  EXPECT_EQ(unpack(together[0].Payload), (std::vector<Bytes>{vps, sps}));
  Bytes sps1 = sps;
  sps1.push_back(0x01);
  const auto apart = pk.packets(annexB({vps, sps1, slice}), 0);
  ASSERT_EQ(apart.size(), 3u);
  EXPECT_EQ(apart[0].Payload, vps);
  EXPECT_EQ(apart[1].Payload, sps1);
}

TEST(HEVCPacker, ParameterSetsAreKnownByTheirIdentifiers) {
  // Sequence parameter sets as cameras write them: the profile, tier and
  // level carry emulation prevention bytes (00 00 03), and the identifier
  // follows them. The second and third both have identifier 1, the third
  // after two sub-layers whose profile and level are present in turn.
  const Bytes ptl = {0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5A};
  const auto sps = [&](std::uint8_t first, const Bytes& subLayers, std::uint8_t id, std::uint8_t tail) {
    Bytes b{first};
    b.insert(b.end(), ptl.begin(), ptl.end());
    b.insert(b.end(), subLayers.begin(), subLayers.end());
    b.insert(b.end(), {id, tail});
    return nal(33, b);
  };
  // Three sub-layers: flags 10 01 for the lower two, twelve reserved bits,
  // then the first one's profile (88 bits) and the second one's level (8).
  Bytes two = {0x90, 0x00};
  two.insert(two.end(), 11, 0xFF);
  two.push_back(0x99);
  const Bytes sps0 = sps(0x01, {}, 0xA0, 0x11);    // identifier 0 (bit 1)
  const Bytes sps1 = sps(0x01, {}, 0x50, 0x22);    // identifier 1 (bits 010)
  const Bytes sps1b = sps(0x05, two, 0x50, 0x33);  // identifier 1 again
  // Video parameter sets 0 and 1: the first four bits.
  const Bytes vps0 = nal(32, {0x0C, 0x01}), vps1 = nal(32, {0x1C, 0x01}), vps1b = nal(32, {0x1C, 0x02});
  hevcPacker pk;
  const auto pkts = pk.packets(annexB({vps0, vps1, sps0, sps1, vps1b, sps1b, nal(1, {0x01})}), 0);
  ASSERT_EQ(pkts.size(), 2u);
  EXPECT_EQ(unpack(pkts[0].Payload), (std::vector<Bytes>{vps0, vps1b, sps0, sps1b}));
}

}  // namespace
}  // namespace brivanta::hapcam
