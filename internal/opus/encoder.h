#pragma once
// Encoder turns 20 ms of mono 16 kHz sound (320 float samples, full scale
// ±1.0) into one Opus packet of constant size (RFC 6716): CELT only,
// wideband, 20 ms, mono, so every packet starts with the TOC byte 0xB8. The
// coding itself is libopus's, in its restricted low-delay (CELT-only) mode
// at a constant bit rate.
//
// Input is conditioned first: a frame whose sum of squares is 10^9 or more
// (or not a number) is encoded as silence, and samples beyond ±2.0 are
// clamped.
//
// Thread-safety: none; one task drives an Encoder.
// Errors: Encode gives ErrFrameSize for any count but 320 (nothing changes)
// and ErrOverflow when the packet would not fit its size (the encoder's
// state has moved on; the next frame may follow).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/error.h"

namespace brivanta::opus {

class Encoder {
 public:
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // One packet of PacketSize() bytes for exactly 320 samples.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> Encode(std::span<const float> pcm);

  // Bytes per packet, the TOC byte included.
  [[nodiscard]] std::size_t PacketSize() const;

 private:
  struct Impl;
  explicit Encoder(std::unique_ptr<Impl> impl);
  friend platform::Result<std::unique_ptr<Encoder>> NewEncoder(int bitrate);
  std::unique_ptr<Impl> impl_;
};

// An encoder whose packets carry bitrate/400 bytes (bitrate in bit/s), at
// least 8 and at most 750, the most libopus codes for one channel in 20 ms:
// 24000 bit/s gives 60-byte packets.
[[nodiscard]] platform::Result<std::unique_ptr<Encoder>> NewEncoder(int bitrate);

}  // namespace brivanta::opus
