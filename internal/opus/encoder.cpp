#include "internal/opus/encoder.h"

#include <opus.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "internal/opus/errors.h"

namespace brivanta::opus {

namespace {

constexpr int kRate = 16000;
constexpr std::size_t kFrame = 320;
constexpr int kMinPacket = 8;
// libopus codes at most 300 kbit/s per channel: 750 bytes in 20 ms.
constexpr int kMaxPacket = 750;
constexpr double kTooLoud = 1e9;
constexpr float kClamp = 2.0f;

struct EncoderCloser {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

}  // namespace

struct Encoder::Impl {
  std::unique_ptr<OpusEncoder, EncoderCloser> enc;
  int packet = 0;  // bytes, TOC included
  std::array<float, kFrame> in{};
};

Encoder::Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Encoder::~Encoder() = default;

std::size_t Encoder::PacketSize() const { return static_cast<std::size_t>(impl_->packet); }

platform::Result<std::unique_ptr<Encoder>> NewEncoder(int bitrate) {
  auto impl = std::make_unique<Encoder::Impl>();
  impl->packet = static_cast<int>(std::clamp<long long>(static_cast<long long>(bitrate) * 20 / 8000, kMinPacket, kMaxPacket));
  int err = OPUS_OK;
  impl->enc.reset(opus_encoder_create(kRate, 1, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err));
  if (err != OPUS_OK || !impl->enc) return platform::Fail(platform::Errorf("opus: encoder: {}", opus_strerror(err)));
  OpusEncoder* e = impl->enc.get();
  // Constant size: the bit rate that fills exactly one packet every 20 ms.
  const bool ok = opus_encoder_ctl(e, OPUS_SET_VBR(0)) == OPUS_OK &&
                  opus_encoder_ctl(e, OPUS_SET_BITRATE(impl->packet * 400)) == OPUS_OK &&
                  opus_encoder_ctl(e, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND)) == OPUS_OK &&
                  opus_encoder_ctl(e, OPUS_SET_DTX(0)) == OPUS_OK;
  if (!ok) return platform::Fail("opus: encoder refused its settings");
  return std::unique_ptr<Encoder>(new Encoder(std::move(impl)));
}

platform::Result<std::vector<std::uint8_t>> Encoder::Encode(std::span<const float> pcm) {
  if (pcm.size() != kFrame) return platform::Fail(ErrFrameSize);
  Impl& d = *impl_;
  double energy = 0;
  for (float s : pcm) energy += double{s} * s;
  // Also true for NaN, whose comparisons are all false.
  if (!(energy < kTooLoud)) {
    d.in.fill(0.0f);
  } else {
    for (std::size_t i = 0; i < kFrame; ++i) d.in[i] = std::clamp(pcm[i], -kClamp, kClamp);
  }
  std::vector<std::uint8_t> packet(static_cast<std::size_t>(d.packet));
  const opus_int32 n = opus_encode_float(d.enc.get(), d.in.data(), static_cast<int>(kFrame), packet.data(), d.packet);
  if (n == OPUS_BUFFER_TOO_SMALL) return platform::Fail(ErrOverflow);
  if (n < 0) return platform::Fail(platform::Errorf("opus: encoder: {}", opus_strerror(n)));
  // A constant-rate CELT frame fills its packet; anything shorter would be a
  // packet of another shape.
  if (n != d.packet) return platform::Fail(platform::Errorf("opus: packet of {} bytes, not {}", n, d.packet));
  return packet;
}

}  // namespace brivanta::opus
