// The ADTS header checks: each refusal with its text, in the order they are
// made, and the header fields of good frames.
#include "internal/aac/adts.h"

#include <gtest/gtest.h>

#include "internal/aac/errors.h"
#include "platform/hex.h"

namespace brivanta::aac::detail {
namespace {

std::vector<std::uint8_t> bytes(const std::string& hex, std::size_t pad = 0) {
  auto v = platform::HexDecode(hex).value();
  v.resize(v.size() + pad, 0);
  return v;
}

TEST(AacADTSHeader, Refusals) {
  struct Case {
    const char* name;
    std::string hex;
    std::size_t pad;  // zero bytes after the header, up to the frame length
    const platform::Error* want;
  };
  // Headers written out bit by bit: FFF1 = sync, MPEG-4, layer 0, no CRC;
  // byte 2 = profile(2) sfi(4) private(1) channel bit 2; byte 3 starts with
  // the low channel bits; the frame length straddles bytes 3 to 5.
  const Case cases[] = {
      {"empty", "", 0, &ErrCutShort},
      {"six bytes", "fff150400100", 0, &ErrCutShort},
      {"sync word wrong", "ffe15040010000", 0, &ErrNoSync},
      {"sync byte wrong", "7ff15040010000", 0, &ErrNoSync},
      {"layer not 0", "fff35040010000", 0, &ErrNoSync},
      {"Main profile", "fff11040010000", 1, &ErrNotMono},
      {"SSR profile", "fff19040010000", 1, &ErrNotMono},
      {"LTP profile", "fff1d040010000", 1, &ErrNotMono},
      {"stereo", "fff15080010000", 1, &ErrNotMono},
      {"channel configuration 0", "fff15000010000", 1, &ErrNotMono},
      // Profile is checked before the sampling index.
      {"Main profile at 7350 Hz", "fff13040010000", 1, &ErrNotMono},
      {"7350 Hz", "fff17040010000", 1, &ErrMalformed},
      {"reserved sampling index", "fff17440010000", 1, &ErrMalformed},
      {"frame shorter than its header", "fff15040008000", 0, &ErrMalformed},
      {"CRC header longer than the frame", "fff05040010000", 0, &ErrMalformed},
      {"frame longer than the input", "fff15040020000", 8, &ErrCutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = bytes(c.hex, c.pad);
    auto got = ParseADTS(in);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), *c.want)) << got.error().Text();
  }
}

TEST(AacADTSHeader, Fields) {
  struct Case {
    const char* name;
    std::string hex;
    std::size_t pad;
    ADTSHeader want;
  };
  const Case cases[] = {
      // 16 kHz, frame length 8, one block, no CRC.
      {"plain", "fff16040010000", 1, {8, 7, 8, 1, false}},
      // MPEG-2 version bit set is accepted.
      {"MPEG-2", "fff96040010000", 1, {8, 7, 8, 1, false}},
      // 48 kHz with CRC and three blocks: header 9 + 2 × 2 = 13, length 16.
      {"CRC with three blocks", "fff04c40020002", 9, {3, 13, 16, 3, true}},
      // 8 kHz, the largest frame length 8191.
      {"longest frame", "fff16c7fffe000", 8184, {11, 7, 8191, 1, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = bytes(c.hex, c.pad);
    auto got = ParseADTS(in);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->sfi, c.want.sfi);
    EXPECT_EQ(got->headerLen, c.want.headerLen);
    EXPECT_EQ(got->frameLen, c.want.frameLen);
    EXPECT_EQ(got->blocks, c.want.blocks);
    EXPECT_EQ(got->crc, c.want.crc);
  }
}

}  // namespace
}  // namespace brivanta::aac::detail
