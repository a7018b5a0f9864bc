#pragma once
// Decoder turns the ADTS frames of one mono AAC-LC sound stream into 32-bit
// float samples at the stream's own sampling rate, 1024 per raw data block,
// on a scale where 16-bit full scale is 1.0 (not clipped). Every frame passes
// the ADTS header checks and each block the element checks (adts.h,
// elements.h) before the bitstream reaches FAAD2, which does the decoding;
// anything but one single channel element of AAC-LC is refused.
//
// The first block of a stream, and the first after a change of sampling rate,
// overlaps with silence: it gives only its own fade-in.
//
// Thread-safety: none; one task drives a Decoder.
// Errors: ErrCutShort, ErrNoSync, ErrNotMono, ErrMalformed (errors.h); a
// block the library rejects is ErrMalformed.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/error.h"

namespace brivanta::aac {

class Decoder {
 public:
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one or more whole ADTS frames back to back and appends their
  // samples to out. On failure out holds the samples of the blocks completed
  // before the failing one. Empty input appends nothing and succeeds.
  [[nodiscard]] platform::Result<void> Decode(std::span<const std::uint8_t> frames, std::vector<float>& out);

  // The sampling rate of the last frame read, in Hz; 0 before the first.
  [[nodiscard]] int SampleRate() const;

 private:
  struct Impl;
  explicit Decoder(std::unique_ptr<Impl> impl);
  friend platform::Result<std::unique_ptr<Decoder>> NewDecoder();
  std::unique_ptr<Impl> impl_;
};

// A decoder for a new stream. Fails only when the library cannot be set up.
[[nodiscard]] platform::Result<std::unique_ptr<Decoder>> NewDecoder();

}  // namespace brivanta::aac
