// The resampler on ramps, where every output sample's value is its own
// position: x(i) = i + 1 makes the line between x(i-1) and x(i) at position p
// equal p, with silence before the first sample. So the outputs list the
// positions the resampler visited.
#include "internal/soundconv/resample.h"

#include <gtest/gtest.h>

namespace brivanta::soundconv::detail {
namespace {

// 1024 samples of the ramp, starting after `before` samples.
std::vector<float> ramp(int before) {
  std::vector<float> x(1024);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(before) + static_cast<float>(i) + 1;
  return x;
}

TEST(SoundconvResampler, FortyEightKilohertzKeepsItsSpacingAcrossChunks) {
  Resampler rs;
  std::vector<float> out;
  rs.Run(ramp(0), 48000, out);
  // Positions 0, 3, ..., 1023: 342 samples, and the next chunk starts at 2.
  ASSERT_EQ(out.size(), 342u);
  for (std::size_t j = 0; j < out.size(); ++j) ASSERT_FLOAT_EQ(out[j], static_cast<float>(3 * j));
  EXPECT_DOUBLE_EQ(rs.pos, 2);
  rs.Run(ramp(1024), 48000, out);
  // 1026, 1029, ..., 2046: spacing exactly three input samples throughout.
  ASSERT_EQ(out.size(), 342u + 341u);
  for (std::size_t j = 0; j < out.size(); ++j) ASSERT_FLOAT_EQ(out[j], static_cast<float>(3 * j));
}

TEST(SoundconvResampler, OutputCounts) {
  struct Case {
    int rate;
    std::size_t first, second;  // outputs of two chunks of 1024
  };
  const Case cases[] = {
      {8000, 2048, 2048},
      {16000, 1024, 1024},
      {44100, 372, 372},  // positions k × 2.75625 below 1024, then below 2048
      {48000, 342, 341},
      {11025, 1487, 1486},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Resampler rs;
    std::vector<float> out;
    rs.Run(ramp(0), c.rate, out);
    EXPECT_EQ(out.size(), c.first);
    rs.Run(ramp(1024), c.rate, out);
    EXPECT_EQ(out.size(), c.first + c.second);
    // Every sample lies on the ramp at its own position; at 16 kHz the
    // samples pass as they are, without the one-sample lag.
    const double step = c.rate / 16000.0;
    const double lag = c.rate == 16000 ? 1 : 0;
    for (std::size_t j = 0; j < out.size(); ++j) ASSERT_NEAR(out[j], step * static_cast<double>(j) + lag, 1e-3);
  }
}

TEST(SoundconvResampler, SixteenKilohertzPassesThrough) {
  Resampler rs;
  std::vector<float> out;
  rs.Run(ramp(0), 48000, out);
  const std::vector<float> x = {0.25f, -0.5f, 1.5f};
  out.clear();
  rs.Run(x, 16000, out);
  EXPECT_EQ(out, x);
  // The state of the other rate is left alone.
  EXPECT_EQ(rs.rate, 48000);
  EXPECT_DOUBLE_EQ(rs.pos, 2);
  EXPECT_FLOAT_EQ(rs.prev, 1024);
}

TEST(SoundconvResampler, ARateChangeRestartsFromSilence) {
  Resampler rs;
  std::vector<float> out;
  rs.Run(std::vector<float>(1024, 0.5f), 44100, out);
  out.clear();
  rs.Run(std::vector<float>(1024, 0.5f), 48000, out);
  // Position 0 with silence as the previous sample: the first value is 0,
  // not the 0.5 the old chunk ended on.
  ASSERT_EQ(out.size(), 342u);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(rs.rate, 48000);
}

}  // namespace
}  // namespace brivanta::soundconv::detail
