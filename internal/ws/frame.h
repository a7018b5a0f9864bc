#pragma once
// The WebSocket base framing (RFC 6455) as this client speaks it: the accept
// value of the opening handshake, one final masked frame appended to a
// buffer, and one frame read from a byte source with its payload bounded.
// No sockets here: Conn (conn.h) frames bytes through these functions.
//
// Thread-safety: pure functions.
// Errors: ReadFrame gives "ws: reserved bits set", "ws: bad control frame",
// "ws: frame too large", or the source's error (ErrUnexpectedEOF for a frame
// cut short).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::ws {

// Opcodes.
inline constexpr std::uint8_t kContinuation = 0;
inline constexpr std::uint8_t kText = 1;
inline constexpr std::uint8_t kBinary = 2;
inline constexpr std::uint8_t kClose = 8;
inline constexpr std::uint8_t kPing = 9;
inline constexpr std::uint8_t kPong = 10;

// The largest payload of a control frame (close, ping, pong).
inline constexpr std::uint64_t kMaxControl = 125;

using Mask = std::array<std::uint8_t, 4>;

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key: the standard padded
// base64 of the SHA-1 of the key followed by the protocol's fixed GUID.
[[nodiscard]] std::string Accept(std::string_view key);

// Appends one final frame, masked with mask, in the shortest length form (up
// to 125 in the 7-bit field, up to 65,535 as 126 and 16 bits, else 127 and
// 64 bits, big-endian).
void AppendFrame(std::vector<std::uint8_t>& out, std::uint8_t opcode, std::span<const std::uint8_t> payload,
                 const Mask& mask);

// Where ReadFrame takes its bytes from.
class Source {
 public:
  virtual ~Source() = default;
  // Fills buf or fails; an end part-way is ErrUnexpectedEOF.
  [[nodiscard]] virtual platform::Result<void> ReadFull(const platform::Context& ctx, std::span<std::uint8_t> buf) = 0;
};

struct Frame {
  bool Final = false;
  std::uint8_t Opcode = 0;
  std::vector<std::uint8_t> Payload;  // unmasked
};

// Reads one frame, masked or not, whose payload may be at most limit bytes.
// The limit is checked before the payload is read, so an oversized frame
// costs no memory.
[[nodiscard]] platform::Result<Frame> ReadFrame(const platform::Context& ctx, Source& src, std::uint64_t limit);

}  // namespace brivanta::ws
