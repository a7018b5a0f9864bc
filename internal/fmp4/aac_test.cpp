/*
 * Checks the AAC configuration, the ADTS check and the bytes of the sound track. The ADTS cases
 * are built by adts, which packs a header from its fields, so that a case can break one field at a
 * time. The track test finds boxes by their type in the finished bytes and reads fields at fixed
 * offsets from there, so a change in box layout shows up as a wrong size or field.
 */
#include "internal/fmp4/aac.h"

#include <gtest/gtest.h>

#include "internal/fmp4/mp4.h"

namespace brivanta::fmp4 {
namespace {

// A 7-byte ADTS header (no CRC) for AAC-LC with this frequency index,
// channel configuration and frame length.
std::vector<std::uint8_t> adts(unsigned rate, unsigned ch, unsigned len, bool crc = false, unsigned blocks = 0) {
  // The length counts the header too and is split over three bytes; the last field is the number
  // of raw data blocks minus one. adts(3, 1, 7) gives FF F1 4C 40 00 FF FC.
  return {0xFF,
          static_cast<std::uint8_t>(crc ? 0xF0 : 0xF1),
          static_cast<std::uint8_t>((1u << 6) | (rate << 2) | (ch >> 2)),
          static_cast<std::uint8_t>(((ch & 3) << 6) | (len >> 11)),
          static_cast<std::uint8_t>(len >> 3),
          static_cast<std::uint8_t>(((len & 7) << 5) | 0x1F),
          static_cast<std::uint8_t>(0xFC | blocks)};
}

TEST(Fmp4AAC, RateAndASC) {
  EXPECT_EQ((AAC{2, 3, 1}.Rate()), 48000u);
  EXPECT_EQ((AAC{2, 12, 1}.Rate()), 7350u);
  EXPECT_EQ((AAC{2, 13, 1}.Rate()), 0u);
  // Five bits of object type, four of rate index, four of channels and three zero bits: 00010 0011
  // 0001 000 is 0x11 0x88.
  EXPECT_EQ((AAC{2, 3, 1}.ASC()), (std::array<std::uint8_t, 2>{0x11, 0x88}));
}

TEST(Fmp4ParseADTS, Table) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> in;
    bool ok;
    std::size_t payload;
  };
  auto withBody = [](std::vector<std::uint8_t> h, std::size_t n) {
    h.resize(h.size() + n, 0x21);
    return h;
  };
  // The length of 13 covers the 7-byte header, the two CRC bytes AB CD and four payload bytes.
  auto crc = adts(3, 1, 9 + 4, true);
  crc.insert(crc.end(), {0xAB, 0xCD, 1, 2, 3, 4});
  auto sync = adts(3, 1, 7);
  sync[1] = 0xF7;  // layer bits set
  // The length field decides the payload, not the size of the input: 27 bytes with a length of 17
  // give 10 payload bytes, while 17 bytes with a length of 20 are refused.
  const Case cases[] = {
      {"header only, length 7", adts(3, 1, 7), true, 0},
      {"length 6", adts(3, 1, 6), false, 0},
      {"two raw data blocks", withBody(adts(3, 1, 17, false, 1), 10), false, 0},
      {"rate index 13", withBody(adts(13, 1, 17), 10), false, 0},
      {"rate index 15", withBody(adts(15, 1, 17), 10), false, 0},
      {"channel configuration 0", withBody(adts(3, 0, 17), 10), false, 0},
      {"with CRC, payload after byte 9", crc, true, 4},
      {"length beyond the bytes given", withBody(adts(3, 1, 20), 10), false, 0},
      {"bytes after the frame ignored", withBody(adts(3, 2, 17), 20), true, 10},
      {"six bytes", {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x1F}, false, 0},
      {"layer bits", sync, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseADTS(c.in);
    // The assertion has to stop the test here, since got is dereferenced below when a frame is
    // expected.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().Text(), "fmp4: not an ADTS frame");
      continue;
    }
    EXPECT_EQ(got->Payload.size(), c.payload);
    EXPECT_EQ(got->Config.Object, 2);
    EXPECT_EQ(got->Config.RateIdx, 3);
  }
  // The table holds a copy of crc, so the frame is parsed again from the original vector. Equal
  // pointers then show that the payload is a view past the 9 header bytes and not a copy.
  auto crcGot = ParseADTS(crc);
  EXPECT_EQ(crcGot->Payload.data(), crc.data() + 9);
}

std::uint32_t BE32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(Fmp4AudioTrak, SizesAndFields) {
  struct Case {
    std::uint8_t rateIdx;
    std::uint32_t timescale;
    std::uint32_t sampleRateField;
  };
  const Case cases[] = {{3, 48000, 0xBB800000u}, {1, 88200, 22664u << 16}, {0, 96000, 30464u << 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timescale);
    const AAC a{2, c.rateIdx, 1};
    const Bytes t = internal::audioTrak(a);
    ASSERT_EQ(t.size(), 412u);
    const std::string s(t.begin(), t.end());
    const std::size_t mdhd = s.find("mdhd") - 4;
    // Skips size and type (8), version and flags (4) and two 4-byte times to reach the timescale.
    EXPECT_EQ(BE32(t, mdhd + 20), c.timescale);
    const std::size_t mp4a = s.find("mp4a") - 4;
    EXPECT_EQ(BE32(t, mp4a), 75u);
    EXPECT_EQ(BE32(t, mp4a + 32), c.sampleRateField);
    const std::size_t esds = s.find("esds") - 4;
    EXPECT_EQ(BE32(t, esds), 39u);
    const auto asc = a.ASC();
    // The sum walks the box header, version and flags, then the nested descriptors, and ends at
    // byte 34, where the AudioSpecificConfig starts.
    EXPECT_EQ(t[esds + 8 + 4 + 2 + 2 + 1 + 2 + 13 + 2], asc[0]);
    EXPECT_EQ(t[esds + 8 + 4 + 2 + 2 + 1 + 2 + 13 + 3], asc[1]);
  }
  EXPECT_EQ(internal::esds(2, AAC{2, 3, 1}),
            (Bytes{0, 0, 0, 39, 'e', 's', 'd', 's', 0, 0, 0, 0,  //
                   3, 25, 0, 2, 0,                                 // ES descriptor
                   4, 17, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // decoder configuration
                   5, 2, 0x11, 0x88,                               // AudioSpecificConfig
                   6, 1, 2}));
}

}  // namespace
}  // namespace brivanta::fmp4
