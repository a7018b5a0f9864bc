// The converter end to end: ADTS made by ffmpeg in, Opus packets out, their
// count per frame at each input rate, what a failed frame leaves, and an Ogg
// stream of the packets played by opusdec.
#include "internal/soundconv/sound.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "internal/aac/errors.h"
#include "internal/aac/testing/adts.h"
#include "platform/testing/shell.h"

namespace brivanta::soundconv {
namespace {

using aac::testing::Bytes;

struct Converter {
  Converter() {
    auto s = New([this](std::vector<std::uint8_t> p) { packets.push_back(std::move(p)); });
    EXPECT_TRUE(s.has_value());
    sound = std::move(*s);
  }
  std::unique_ptr<Sound> sound;
  std::vector<Bytes> packets;
};

std::vector<Bytes> tone(int rate, double seconds) {
  const auto s = aac::testing::FfmpegADTS("-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                              ":duration=" + std::to_string(seconds),
                                          "-ac 1 -c:a aac -b:a 32k");
  return aac::testing::SplitADTS(s);
}

// 16 kHz samples available after k frames at this rate: the positions
// j × rate/16000 below 1024·k.
std::size_t samplesAfter(int rate, std::size_t k) {
  return static_cast<std::size_t>(std::ceil(1024.0 * static_cast<double>(k) * 16000 / rate));
}

void packetsPerFrame(int rate, double seconds, const std::vector<std::size_t>& head) {
  const auto frames = tone(rate, seconds);
  ASSERT_GE(frames.size(), head.size());
  Converter c;
  OpusDecoder* dec = opus_decoder_create(16000, 1, nullptr);
  std::vector<float> pcm(960);
  std::vector<std::size_t> got;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const std::size_t before = c.packets.size();
    auto r = c.sound->Frame(frames[k]);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    got.push_back(c.packets.size() - before);
    EXPECT_EQ(got.back(), samplesAfter(rate, k + 1) / 320 - samplesAfter(rate, k) / 320) << "frame " << k;
  }
  // The first frames against the counts worked out by hand.
  EXPECT_EQ(std::vector<std::size_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  for (const Bytes& p : c.packets) {
    ASSERT_EQ(p.size(), 60u);
    ASSERT_EQ(p[0], 0xB8);
    ASSERT_EQ(opus_decode_float(dec, p.data(), 60, pcm.data(), 960, 0), 320);
  }
  opus_decoder_destroy(dec);
}

// 1024 samples a frame: 3 packets and 64 left, a fourth every fifth frame.
TEST(SoundconvSound, PacketsAt16kHz) { packetsPerFrame(16000, 1, {3, 3, 3, 3, 4, 3, 3, 3, 3, 4}); }
// 2048 samples a frame: 6 packets and 128 left, then 256, then a seventh.
TEST(SoundconvSound, PacketsAt8kHz) { packetsPerFrame(8000, 1, {6, 6, 7, 6, 7}); }
// 342 samples, one packet and 22 left; then 341 or 342 a frame, so the
// fifteenth frame brings 5120 in all and a second packet.
TEST(SoundconvSound, PacketsAt48kHz) { packetsPerFrame(48000, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1}); }
// 372 samples a frame (371 or 372 later): one packet, sometimes two.
TEST(SoundconvSound, PacketsAt44kHz) { packetsPerFrame(44100, 1, {1, 1, 1, 1, 1, 1, 2}); }

TEST(SoundconvSound, AFailedFrameChangesNothing) {
  const auto frames = tone(16000, 0.4);
  ASSERT_GE(frames.size(), 5u);
  Converter clean, broken;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    ASSERT_TRUE(clean.sound->Frame(frames[k]).has_value());
    const std::size_t before = broken.packets.size();
    if (k == 2) {
      auto r = broken.sound->Frame(Bytes(20, 0x55));
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(platform::Is(r.error(), aac::ErrNoSync));
      const Bytes cut(frames[k].begin(), frames[k].end() - 1);
      r = broken.sound->Frame(cut);
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(platform::Is(r.error(), aac::ErrCutShort));
      EXPECT_EQ(broken.packets.size(), before);
    }
    ASSERT_TRUE(broken.sound->Frame(frames[k]).has_value());
  }
  // The frames that failed left no trace: the same packets, byte for byte.
  EXPECT_EQ(broken.packets, clean.packets);
}

TEST(SoundconvSound, ARateChangeRestartsTheResampler) {
  const auto first = tone(44100, 0.2);
  const auto second = tone(48000, 0.2);
  Converter c;
  for (const Bytes& f : first) ASSERT_TRUE(c.sound->Frame(f).has_value());
  const std::size_t carried = samplesAfter(44100, first.size());
  ASSERT_EQ(c.packets.size(), carried / 320);
  for (std::size_t k = 0; k < second.size(); ++k) {
    ASSERT_TRUE(c.sound->Frame(second[k]).has_value());
    // The pending 44.1 kHz samples, then the 48 kHz positions from 0.
    EXPECT_EQ(c.packets.size(), (carried + samplesAfter(48000, k + 1)) / 320) << "frame " << k;
  }
}

// A minimal Ogg writer for one Opus stream (RFC 3533, RFC 7845).
class OggOpus {
 public:
  explicit OggOpus(int preSkip) {
    Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
    le(head, static_cast<std::uint32_t>(preSkip), 2);
    le(head, 16000, 4);  // input rate
    le(head, 0, 2);      // gain
    head.push_back(0);   // mapping family
    page({head}, 0, 0x02);
    Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    const std::string vendor = "brivanta test";
    le(tags, static_cast<std::uint32_t>(vendor.size()), 4);
    tags.insert(tags.end(), vendor.begin(), vendor.end());
    le(tags, 0, 4);
    page({tags}, 0, 0);
    granule_ = static_cast<std::uint64_t>(preSkip);
  }

  // Audio pages of up to 50 packets of 20 ms (960 at 48 kHz) each.
  Bytes Finish(const std::vector<Bytes>& packets, std::uint64_t samples48k) {
    for (std::size_t i = 0; i < packets.size(); i += 50) {
      const std::size_t n = std::min<std::size_t>(50, packets.size() - i);
      const bool last = i + n == packets.size();
      granule_ = last ? samples48k : granule_ + 960 * n;
      page(std::vector<Bytes>(packets.begin() + static_cast<std::ptrdiff_t>(i),
                              packets.begin() + static_cast<std::ptrdiff_t>(i + n)),
           granule_, last ? 0x04 : 0);
    }
    return out_;
  }

 private:
  static void le(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static std::uint32_t crc(const Bytes& b) {
    std::uint32_t c = 0;
    for (std::uint8_t byte : b) {
      c ^= std::uint32_t{byte} << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
    return c;
  }
  void page(const std::vector<Bytes>& packets, std::uint64_t granule, std::uint8_t flags) {
    Bytes p = {'O', 'g', 'g', 'S', 0, flags};
    le(p, granule, 8);
    le(p, 0x4272, 4);  // serial
    le(p, seq_++, 4);
    le(p, 0, 4);  // CRC, filled in below
    Bytes lacing, body;
    for (const Bytes& pk : packets) {
      std::size_t n = pk.size();
      for (; n >= 255; n -= 255) lacing.push_back(255);
      lacing.push_back(static_cast<std::uint8_t>(n));
      body.insert(body.end(), pk.begin(), pk.end());
    }
    p.push_back(static_cast<std::uint8_t>(lacing.size()));
    p.insert(p.end(), lacing.begin(), lacing.end());
    p.insert(p.end(), body.begin(), body.end());
    const std::uint32_t c = crc(p);
    for (int i = 0; i < 4; ++i) p[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c >> (8 * i));
    out_.insert(out_.end(), p.begin(), p.end());
  }

  Bytes out_;
  std::uint32_t seq_ = 0;
  std::uint64_t granule_ = 0;
};

// The 16-bit samples of a WAV file's data chunk.
std::vector<float> wavSamples(const Bytes& wav) {
  for (std::size_t i = 12; i + 8 <= wav.size();) {
    const std::size_t len = wav[i + 4] | (wav[i + 5] << 8) | (wav[i + 6] << 16) | (std::size_t{wav[i + 7]} << 24);
    if (std::memcmp(&wav[i], "data", 4) == 0) {
      std::vector<float> s;
      for (std::size_t j = i + 8; j + 1 < std::min(wav.size(), i + 8 + len); j += 2) {
        s.push_back(static_cast<float>(static_cast<std::int16_t>(wav[j] | (wav[j + 1] << 8))) / 32768.0f);
      }
      return s;
    }
    i += 8 + len + (len & 1);
  }
  return {};
}

TEST(SoundconvSound, OggStreamPlaysInOpusdec) {
  const auto frames = tone(48000, 1);
  Converter c;
  for (const Bytes& f : frames) ASSERT_TRUE(c.sound->Frame(f).has_value());
  ASSERT_GT(c.packets.size(), 40u);
  // CELT's 2.5 ms of look-ahead, at 48 kHz.
  constexpr int kPreSkip = 120;
  const std::uint64_t total = 960 * c.packets.size();
  const Bytes ogg = OggOpus(kPreSkip).Finish(c.packets, total);
  aac::testing::TempFile in("sound.opus"), out("sound.wav");
  in.Write(ogg);
  const auto r = platform::testing::Run("opusdec --quiet --rate 16000 " + in.Path() + " " + out.Path() + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<float> s = wavSamples(out.Read());
  // Every packet played, less the pre-skip (give or take opusdec's own
  // resampling to 16 kHz).
  EXPECT_NEAR(static_cast<double>(s.size()), static_cast<double>(total - kPreSkip) / 3, 64);
  ASSERT_GT(s.size(), 8000u);
  // ffmpeg's sine source has amplitude 1/8; what plays is that tone, at that
  // level: nearly all of its energy at 440 Hz.
  double energy = 0, re = 0, im = 0;
  const std::size_t from = 3200, to = s.size() - 1600;
  for (std::size_t i = from; i < to; ++i) {
    const double ph = 2 * std::numbers::pi * 440 * static_cast<double>(i) / 16000;
    energy += double{s[i]} * s[i];
    re += s[i] * std::cos(ph);
    im += s[i] * std::sin(ph);
  }
  const double n = static_cast<double>(to - from);
  const double rms = std::sqrt(energy / n);
  const double toneShare = 2 * (re * re + im * im) / n / energy;
  EXPECT_NEAR(rms, 0.125 / std::sqrt(2.0), 0.02);
  EXPECT_GT(toneShare, 0.9);
}

}  // namespace
}  // namespace brivanta::soundconv
