// The encoder's packets: their size and TOC byte, input conditioning, and
// what libopus's own decoder makes of them.
#include "internal/opus/encoder.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "internal/opus/errors.h"

namespace brivanta::opus {
namespace {

std::unique_ptr<Encoder> newEncoder(int bitrate) {
  auto e = NewEncoder(bitrate);
  EXPECT_TRUE(e.has_value());
  return std::move(*e);
}

std::vector<float> tone(std::size_t frame, double hz, double amp) {
  std::vector<float> s(320);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(frame * 320 + i) / 16000;
    s[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * t));
  }
  return s;
}

struct Decoder {
  Decoder() : d(opus_decoder_create(16000, 1, &err)) {}
  ~Decoder() { opus_decoder_destroy(d); }
  // 320 samples, or empty when libopus refuses the packet.
  std::vector<float> Decode(const std::vector<std::uint8_t>& p) {
    std::vector<float> out(960);
    const int n = opus_decode_float(d, p.data(), static_cast<opus_int32>(p.size()), out.data(), 960, 0);
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  int err = 0;
  OpusDecoder* d;
};

double rms(std::span<const float> s) {
  double e = 0;
  for (float v : s) e += double{v} * v;
  return std::sqrt(e / static_cast<double>(s.size()));
}

TEST(OpusEncoder, PacketSizeFollowsTheBitRate) {
  struct Case {
    int bitrate;
    std::size_t size;
  };
  const Case cases[] = {
      {24000, 60}, {1000, 8}, {0, 8}, {64000, 160}, {300000, 750}, {1000000, 750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitrate);
    auto e = newEncoder(c.bitrate);
    EXPECT_EQ(e->PacketSize(), c.size);
    for (std::size_t f = 0; f < 3; ++f) {
      auto p = e->Encode(tone(f, 1000, 0.5));
      ASSERT_TRUE(p.has_value()) << p.error().Text();
      EXPECT_EQ(p->size(), c.size);
      EXPECT_EQ((*p)[0], 0xB8);
    }
  }
}

TEST(OpusEncoder, RefusesOtherFrameSizes) {
  auto e = newEncoder(24000);
  for (std::size_t n : {0u, 319u, 321u, 960u}) {
    SCOPED_TRACE(n);
    auto p = e->Encode(std::vector<float>(n, 0.1f));
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(platform::Is(p.error(), ErrFrameSize));
    EXPECT_EQ(p.error().Text(), "opus: a frame is 320 samples");
  }
}

TEST(OpusEncoder, LibopusDecodesTheTone) {
  auto e = newEncoder(24000);
  Decoder d;
  ASSERT_EQ(d.err, OPUS_OK);
  std::vector<float> in, out;
  for (std::size_t f = 0; f < 50; ++f) {
    const auto pcm = tone(f, 440, 0.5);
    auto p = e->Encode(pcm);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    ASSERT_EQ(p->size(), 60u);
    EXPECT_EQ(opus_packet_get_bandwidth(p->data()), OPUS_BANDWIDTH_WIDEBAND);
    EXPECT_EQ(opus_packet_get_nb_samples(p->data(), 60, 48000), 960);
    const auto dec = d.Decode(*p);
    ASSERT_EQ(dec.size(), 320u);
    in.insert(in.end(), pcm.begin(), pcm.end());
    out.insert(out.end(), dec.begin(), dec.end());
  }
  // After the first frames the decoded tone has the input's level and,
  // at the codec's delay, its waveform.
  const std::span<const float> o(out);
  EXPECT_NEAR(rms(o.subspan(3200)), rms(std::span<const float>(in).subspan(3200)), 0.05);
  double best = -1;
  for (std::size_t lag = 0; lag < 200; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 3200; i + lag < in.size(); ++i) {
      xy += double{in[i]} * out[i + lag];
      xx += double{in[i]} * in[i];
      yy += double{out[i + lag]} * out[i + lag];
    }
    best = std::max(best, xy / std::sqrt(xx * yy));
  }
  EXPECT_GT(best, 0.95);
}

TEST(OpusEncoder, ConditionsItsInput) {
  auto e = newEncoder(24000);
  Decoder d;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> withNaN = tone(0, 440, 0.5);
  withNaN[100] = nan;
  struct Case {
    const char* name;
    std::vector<float> pcm;
    bool silent;  // decodes to (near) silence
  };
  const Case cases[] = {
      {"a tone", tone(1, 440, 0.5), false},
      {"a NaN sample", withNaN, true},
      {"absurdly loud", std::vector<float>(320, 2000.0f), true},
      {"clipped but finite", tone(2, 440, 3.0), false},
      {"silence", std::vector<float>(320, 0.0f), true},
      {"a tone again", tone(3, 440, 0.5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = e->Encode(c.pcm);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    EXPECT_EQ(p->size(), 60u);
    EXPECT_EQ((*p)[0], 0xB8);
    const auto dec = d.Decode(*p);
    ASSERT_EQ(dec.size(), 320u);
    // The codec's overlap carries some of the previous frame into the start.
    const double level = rms(std::span<const float>(dec).subspan(160));
    if (c.silent) {
      EXPECT_LT(level, 0.01);
    } else {
      EXPECT_GT(level, 0.1);
    }
  }
}

}  // namespace
}  // namespace brivanta::opus
