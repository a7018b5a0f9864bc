// The AAC sampling-frequency table and the 2-byte AudioSpecificConfig.
#include "internal/media/aac.h"

#include <gtest/gtest.h>

#include "platform/hex.h"

namespace brivanta::media {
namespace {

TEST(MediaAACRate, EveryIndex) {
  // The table of ISO/IEC 14496-3, sampling_frequency_index 0 to 15.
  const std::uint32_t want[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                  16000, 12000, 11025, 8000,  7350,  0,     0,     0};
  for (unsigned i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(AACRate(i), want[i]);
    EXPECT_EQ((AACConfig{.Object = 2, .RateIdx = static_cast<std::uint8_t>(i), .Channels = 1}.Rate()), want[i]);
  }
  EXPECT_EQ(AACRate(255), 0u);
}

TEST(MediaASC, KnownAnswers) {
  struct Case {
    const char* name;
    AACConfig config;
    const char* hex;
  };
  const Case cases[] = {
      // The first two bytes of the esds of `ffmpeg -f lavfi -i sine=sample_rate=48000
      // -c:a aac -ac 1 -f mp4` (1188, followed there by an SBR extension).
      {"AAC-LC 48 kHz mono, from ffmpeg", {2, 3, 1}, "1188"},
      {"AAC-LC 44.1 kHz stereo", {2, 4, 2}, "1210"},
      {"AAC-LC 16 kHz mono", {2, 8, 1}, "1408"},
      {"AAC Main 7350 Hz, channel configuration 7", {1, 12, 7}, "0e38"},
      {"every field at its widest", {31, 15, 15}, "fff8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = platform::HexDecode(c.hex).value();
    const auto asc = c.config.ASC();
    EXPECT_EQ(std::vector<std::uint8_t>(asc.begin(), asc.end()), want);
    auto back = ParseASC(want);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.config);
  }
}

TEST(MediaASC, RoundTripsEveryField) {
  for (unsigned object = 0; object < 32; ++object) {
    for (unsigned index = 0; index < 16; ++index) {
      for (unsigned channels = 0; channels < 16; ++channels) {
        const AACConfig c{static_cast<std::uint8_t>(object), static_cast<std::uint8_t>(index),
                          static_cast<std::uint8_t>(channels)};
        const auto asc = c.ASC();
        EXPECT_EQ(asc[1] & 7, 0);  // the three flags after the channels stay zero
        auto back = ParseASC(asc);
        ASSERT_TRUE(back.has_value());
        ASSERT_EQ(*back, c) << object << " " << index << " " << channels;
      }
    }
  }
}

TEST(MediaASC, ShortInputRefused) {
  const std::vector<std::uint8_t> full = {0x11, 0x88, 0x56, 0xe5};
  for (std::size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    auto got = ParseASC(std::span(full).first(n));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(platform::Is(got.error(), ErrShortASC));
  }
  // Bytes after the second (an extension) are not looked at.
  auto got = ParseASC(full);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (AACConfig{2, 3, 1}));
}

}  // namespace
}  // namespace brivanta::media
