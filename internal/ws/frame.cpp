/*
 * Turns payloads into masked frames and bytes back into frames, keeping no state between calls.
 * AppendFrame only adds to the end of the caller's buffer. ReadFrame pulls header, extended
 * length, mask and payload from a Source in wire order, and rejects a bad or oversized header
 * before it makes room for the payload. Joining fragments and answering control frames is left to
 * the caller.
 */
#include "internal/ws/frame.h"

#include <openssl/sha.h>

#include "platform/json.h"
#include "platform/stream.h"

namespace brivanta::ws {

using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// After the first bytes of a frame, the end of the stream is a frame cut short.
platform::Error cutShort(const platform::Error& e) {
  return platform::Is(e, platform::ErrEOF) ? platform::ErrUnexpectedEOF : e;
}

std::uint64_t bigEndian(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::uint8_t x : b) v = v << 8 | x;
  return v;
}

}  // namespace

std::string Accept(std::string_view key) {
  std::string in(key);
  in += kGUID;
  std::array<std::uint8_t, SHA_DIGEST_LENGTH> sum;
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), sum.data());
  return platform::json::Base64(sum);
}

void AppendFrame(std::vector<std::uint8_t>& out, std::uint8_t opcode, std::span<const std::uint8_t> payload,
                 const Mask& mask) {
  const std::uint64_t n = payload.size();
  // 14 is the longest header: 2 bytes, 8 of extended length and 4 of mask.
  out.reserve(out.size() + 14 + payload.size());
  out.push_back(static_cast<std::uint8_t>(0x80 | (opcode & 0x0f)));
  if (n <= 125) {
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
  } else if (n <= 0xffff) {
    out.push_back(0x80 | 126);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  out.insert(out.end(), mask.begin(), mask.end());
  // Masked while it is copied: one pass over the payload.
  const std::size_t at = out.size();
  out.resize(at + payload.size());
  std::uint8_t* dst = out.data() + at;
  // i & 3 cycles through the four mask bytes. With the mask 37 fa 21 3d, the fifth byte of "Hello"
  // meets mask[0] again: 0x6f ^ 0x37 = 0x58.
  for (std::size_t i = 0; i < payload.size(); ++i) dst[i] = payload[i] ^ mask[i & 3];
}

Result<Frame> ReadFrame(const platform::Context& ctx, Source& src, std::uint64_t limit) {
  std::array<std::uint8_t, 8> head;
  // This error skips cutShort, so ErrEOF reaches the caller only when the stream ends before a
  // frame's first byte.
  if (auto r = src.ReadFull(ctx, std::span(head).first(2)); !r) return Fail(r.error());
  Frame f;
  f.Final = (head[0] & 0x80) != 0;
  f.Opcode = head[0] & 0x0f;
  if ((head[0] & 0x70) != 0) return Fail("ws: reserved bits set");
  const bool masked = (head[1] & 0x80) != 0;
  std::uint64_t n = head[1] & 0x7f;
  if (n == 126 || n == 127) {
    auto ext = std::span(head).first(n == 126 ? 2 : 8);
    if (auto r = src.ReadFull(ctx, ext); !r) return Fail(cutShort(r.error()));
    n = bigEndian(ext);
  }
  // Tested before the limit, so a ping claiming 126 bytes is a bad control frame even when the
  // limit is smaller. Opcodes 8 to 15 all count as control.
  if (f.Opcode >= kClose && (n > kMaxControl || !f.Final)) return Fail("ws: bad control frame");
  if (n > limit) return Fail("ws: frame too large");
  Mask mask{};
  if (masked) {
    if (auto r = src.ReadFull(ctx, mask); !r) return Fail(cutShort(r.error()));
  }
  f.Payload.resize(n);
  if (auto r = src.ReadFull(ctx, f.Payload); !r) return Fail(cutShort(r.error()));
  if (masked) {
    std::uint8_t* p = f.Payload.data();
    for (std::size_t i = 0; i < f.Payload.size(); ++i) p[i] ^= mask[i & 3];
  }
  return f;
}

}  // namespace brivanta::ws
