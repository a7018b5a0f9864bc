#include "internal/cloudlive/packer.h"

#include <gtest/gtest.h>

namespace brivanta::cloudlive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Known answers of the RFC 6184 packets: a parameter set alone, a large
// slice cut into FU-A fragments whose indicator keeps the NAL header's NRI
// and whose headers carry start and end bits, delimiters dropped, the marker
// on the unit's last packet.
TEST(H264Packer, SingleAndFragmented) {
  H264Packer pk(0x01020304);
  Bytes unit = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E};
  Bytes slice = {0x65};
  for (int i = 0; i < 2500; ++i) slice.push_back(static_cast<std::uint8_t>(i));
  unit.insert(unit.end(), {0, 0, 1});
  unit.insert(unit.end(), slice.begin(), slice.end());
  const auto ps = pk.packets(unit, 90000);
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].Payload, (Bytes{0x67, 0x42, 0x00, 0x1E}));
  Bytes joined = {0x65};
  const std::uint8_t headers[] = {0x85, 0x05, 0x45};
  for (std::size_t i = 0; i < ps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ps[i].PayloadType, 96);
    EXPECT_EQ(ps[i].SSRC, 0x01020304u);
    EXPECT_EQ(ps[i].Timestamp, 90000u);
    EXPECT_EQ(ps[i].Marker, i == 3);
    EXPECT_LE(ps[i].Payload.size() + 12, H264Packer::kMTU);
    if (i > 0) {
      EXPECT_EQ(ps[i].SequenceNumber, static_cast<std::uint16_t>(ps[0].SequenceNumber + i));
      EXPECT_EQ(ps[i].Payload[0], 0x7C);  // NRI 3, type 28
      EXPECT_EQ(ps[i].Payload[1], headers[i - 1]);
      joined.insert(joined.end(), ps[i].Payload.begin() + 2, ps[i].Payload.end());
    }
  }
  EXPECT_EQ(ps[1].Payload.size(), 1188u);
  EXPECT_EQ(joined, slice);
  EXPECT_LT(ps[0].SequenceNumber, 32767 + 1);
  // The next unit goes on with the numbers.
  const auto next = pk.packets(Bytes{0, 0, 1, 0x41, 0x9A}, 93000);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].SequenceNumber, static_cast<std::uint16_t>(ps[3].SequenceNumber + 1));
  EXPECT_TRUE(next[0].Marker);
  EXPECT_TRUE(pk.packets(Bytes{0, 0, 1, 0x09, 0x10}, 0).empty());
}

}  // namespace
}  // namespace brivanta::cloudlive
