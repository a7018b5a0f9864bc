#pragma once
// Sound converts one camera's AAC sound to the Opus of a live view inside
// the process: ADTS AAC-LC frames in, 60-byte Opus packets of 20 ms at
// 24000 bit/s out. It joins the AAC decoder (internal/aac), a linear
// resampler to 16 kHz and the Opus encoder (internal/opus).
//
// Thread-safety: none; one task (the live view's feed) drives a Sound, and
// the callback runs on that task before Frame returns.
// Lifetime: as long as the live view; no close, no outside resources. Up to
// 319 samples wait between calls for the next packet.
// Errors: Frame gives the decoder's errors (aac::ErrCutShort, ErrNoSync,
// ErrNotMono, ErrMalformed) and the encoder's (opus::ErrOverflow); nothing is
// logged here.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "internal/aac/decoder.h"
#include "internal/opus/encoder.h"
#include "internal/soundconv/resample.h"
#include "platform/error.h"

namespace brivanta::soundconv {

// Receives each finished packet; the bytes are the callback's to keep.
using PacketFunc = std::function<void(std::vector<std::uint8_t>)>;

class Sound {
 public:
  // Decodes one ADTS frame, resamples it and hands out every packet that is
  // now complete, in order. A frame that fails to decode changes nothing: no
  // packet, the pending samples and the resampler stay as they were. When
  // encoding fails, the samples of the failed packet stay pending.
  [[nodiscard]] platform::Result<void> Frame(std::span<const std::uint8_t> adts);

 private:
  Sound(std::unique_ptr<aac::Decoder> dec, std::unique_ptr<opus::Encoder> enc, PacketFunc out);
  friend platform::Result<std::unique_ptr<Sound>> New(PacketFunc out);

  // Fixed after construction.
  std::unique_ptr<aac::Decoder> dec_;
  std::unique_ptr<opus::Encoder> enc_;
  PacketFunc out_;

  std::vector<float> buf_;      // 16 kHz samples not yet encoded
  std::vector<float> decoded_;  // one frame's decoded samples, reused
  detail::Resampler rs_;
};

// A converter that hands its packets to out.
// Requires: out is callable.
[[nodiscard]] platform::Result<std::unique_ptr<Sound>> New(PacketFunc out);

}  // namespace brivanta::soundconv
