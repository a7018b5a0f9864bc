/*
 * Builds info, video and audio packets in memory, with their numbers written low byte first and
 * their data padded with zeros to a multiple of 8.
 */
#pragma once
// Builders of a live view's media packets, for tests.
#include <cstdint>
#include <string>

#include "internal/reolink/wire.h"

namespace brivanta::reolink::testing {

inline void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// d is the length being padded, not the size of b: 13 adds 3 zeros, and 16 adds none because the
// outer remainder turns 8 into 0.
inline void Pad(Bytes& b, std::size_t d) { b.resize(b.size() + (8 - d % 8) % 8, 0); }

inline Bytes InfoPacket(std::uint32_t w, std::uint32_t h, std::uint8_t fps) {
  Bytes b = {'1', '0', '0', '1'};
  Put32(b, 32);
  Put32(b, w);
  Put32(b, h);
  // The fields so far fill 16 bytes, so b must grow to 32 before index 17 is written.
  b.resize(32, 0);
  b[17] = fps;
  return b;
}

inline Bytes FramePacket(char digit, const std::string& codec, const Bytes& data, std::uint32_t extra = 0,
                         bool key = true, std::uint32_t micros = 0) {
  Bytes b = {static_cast<std::uint8_t>(digit), static_cast<std::uint8_t>(key ? '0' : '1'), 'd', 'c'};
  b.insert(b.end(), codec.begin(), codec.end());
  Put32(b, static_cast<std::uint32_t>(data.size()));
  Put32(b, extra);
  Put32(b, micros);
  Put32(b, 0);
  // The filler stands between header and data and isn't counted in the data's length or padding.
  b.resize(b.size() + extra, 0xEE);
  b.insert(b.end(), data.begin(), data.end());
  Pad(b, data.size());
  return b;
}

inline Bytes AACPacket(const Bytes& data) {
  Bytes b = {'0', '5', 'w', 'b', static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8), 0, 0};
  b.insert(b.end(), data.begin(), data.end());
  Pad(b, data.size());
  return b;
}

inline Bytes ADPCMPacket(const Bytes& data) {
  // The length includes the 4 bytes before the samples: 100 bytes of data give 104, which needs no
  // padding.
  const std::size_t d = data.size() + 4;
  Bytes b = {'0', '1', 'w', 'b', static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8), 0, 0, 0x00, 0x01, 0, 0};
  b.insert(b.end(), data.begin(), data.end());
  Pad(b, d);
  return b;
}

}  // namespace brivanta::reolink::testing
