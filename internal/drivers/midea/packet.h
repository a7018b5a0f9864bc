#pragma once
// The two envelopes of every message to and from a Midea air conditioner on
// the LAN: the appliance frame (0xAA, one message of the unit, CRC-8 and a
// checksum) and the LAN packet (0x5A 0x5A, one frame encrypted with AES-128
// in ECB mode under the protocol's fixed key and signed with MD5). Every
// function here is pure; the packet key is derived once from the protocol's
// signing key and only read afterwards.
//
//   auto pkt = midea::Packet(id, midea::Frame(0x03, body), clock.WallNow());
//   auto opened = midea::OpenPacket(answer);     // opened->frame
//   auto got = midea::FrameBody(opened->frame);  // a view into the frame
//
// Thread-safety: every function may run from any task at once.
// Lifetime: FrameBody's view lives as long as the frame it was given.
// Errors: "midea: not an AA frame", "midea: frame says %d bytes, got %d",
// "midea: frame checksum failed", "midea: frame CRC failed", "midea: not a
// 5A5A packet", "midea: packet says %d bytes, got %d", "midea: packet check
// failed", "midea: payload isn't whole blocks", "midea: empty payload",
// "midea: bad padding".
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"

namespace brivanta::drivers::midea {

using Bytes = std::vector<std::uint8_t>;

// CRC-8/MAXIM (Dallas 1-Wire): reflected polynomial 0x8C, initial 0, no
// final XOR.
[[nodiscard]] std::uint8_t crc8(std::span<const std::uint8_t> data);

// A new appliance frame of the air conditioner with this message type and
// body.
[[nodiscard]] Bytes Frame(std::uint8_t type, std::span<const std::uint8_t> body);

// The body of a frame (offset 10 up to the CRC) after checking its start,
// length, checksum and CRC.
[[nodiscard]] platform::Result<std::span<const std::uint8_t>> FrameBody(std::span<const std::uint8_t> frame);

// A new LAN packet carrying frame for the unit with this ID (its low 48
// bits), stamped with the time in UTC.
[[nodiscard]] Bytes Packet(std::uint64_t id, std::span<const std::uint8_t> frame,
                           std::chrono::system_clock::time_point at);

struct Opened {
  std::uint64_t id = 0;
  Bytes frame;
};

// The unit ID and the decrypted frame of a LAN packet, after checking its
// start, length and signature.
[[nodiscard]] platform::Result<Opened> OpenPacket(std::span<const std::uint8_t> packet);

// The MD5 signature of a packet's bytes before it: MD5 of them followed by
// the protocol's signing key.
[[nodiscard]] std::array<std::uint8_t, 16> packetSignature(std::span<const std::uint8_t> data);

// data encrypted (decrypt false) or decrypted block by block under the
// packet key; whole blocks only.
[[nodiscard]] platform::Result<Bytes> ecb(std::span<const std::uint8_t> data, bool decrypt);

}  // namespace brivanta::drivers::midea
