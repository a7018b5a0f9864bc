#include "internal/soundconv/sound.h"

namespace brivanta::soundconv {

namespace {
constexpr int kBitRate = 24000;
constexpr std::size_t kFrame = 320;  // 20 ms at 16 kHz
}  // namespace

Sound::Sound(std::unique_ptr<aac::Decoder> dec, std::unique_ptr<opus::Encoder> enc, PacketFunc out)
    : dec_(std::move(dec)), enc_(std::move(enc)), out_(std::move(out)) {}

platform::Result<std::unique_ptr<Sound>> New(PacketFunc out) {
  auto dec = aac::NewDecoder();
  if (!dec) return platform::Fail(dec.error());
  auto enc = opus::NewEncoder(kBitRate);
  if (!enc) return platform::Fail(enc.error());
  return std::unique_ptr<Sound>(new Sound(std::move(*dec), std::move(*enc), std::move(out)));
}

platform::Result<void> Sound::Frame(std::span<const std::uint8_t> adts) {
  decoded_.clear();
  auto d = dec_->Decode(adts, decoded_);
  if (!d) return platform::Fail(d.error());
  if (decoded_.empty()) return {};
  rs_.Run(decoded_, dec_->SampleRate(), buf_);

  std::size_t done = 0;
  platform::Result<void> result;
  while (buf_.size() - done >= kFrame) {
    auto p = enc_->Encode(std::span<const float>(buf_).subspan(done, kFrame));
    if (!p) {
      result = platform::Fail(p.error());
      break;
    }
    out_(std::move(*p));
    done += kFrame;
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(done));
  return result;
}

}  // namespace brivanta::soundconv
