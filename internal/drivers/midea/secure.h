#pragma once
// The "8370" secure framing that units of protocol version 3 want around
// every LAN packet: a handshake on the TCP connection proves the user's
// token and key and yields a session key, and every later message on that
// connection is encrypted with AES-256-CBC under it and signed with
// SHA-256.
//
//   auto s = midea::handshake(ctx, conn, token, key);  // a v3 with counter 1
//   auto msg = s->encode(packet, midea::kEncryptedRequest);
//   auto d = s->decode(received);  // d->payload once d->complete
//
// Thread-safety: a v3 belongs to one request on one connection, used by one
// task at a time; the free functions may run from any task.
// Lifetime: nothing returned refers to the inputs.
// Errors: "midea: not an 8370 message", "midea: short 8370 message",
// "midea: 8370 signature failed", "midea: bad 8370 padding", "midea: 8370
// payload isn't whole blocks", "midea: the unit refused the token and key",
// "midea: the unit's handshake didn't check; wrong key?", "midea: a version
// 3 unit needs its token (128 hex digits) and key (64)"; the cipher's and
// the connection's errors unchanged.
#include <cstdint>
#include <span>

#include "internal/drivers/midea/packet.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/tcp.h"
#include "platform/random.h"

namespace brivanta::drivers::midea {

// The 8370 message types; 6 and 3 are sent encrypted, the rest plain.
inline constexpr std::uint8_t kHandshakeRequest = 0;
inline constexpr std::uint8_t kHandshakeAnswer = 1;
inline constexpr std::uint8_t kEncryptedRequest = 6;
inline constexpr std::uint8_t kEncryptedAnswer = 3;

struct Decoded {
  Bytes payload;
  Bytes rest;
  bool complete = false;
};

// One secure session.
struct v3 {
  Bytes key;                // the session key; empty for the handshake itself
  std::uint16_t count = 0;  // written into each message, raised after each encode
  // Where encrypted messages draw their padding; tests give fixed bytes.
  platform::RandomReader rand = platform::SecureReader();

  [[nodiscard]] platform::Result<Bytes> encode(std::span<const std::uint8_t> payload, std::uint8_t type);
  // The first message of the received bytes. An error after the message was
  // whole still gives back the rest after it (in the error's Decoded value).
  [[nodiscard]] platform::Result<Decoded> decode(std::span<const std::uint8_t> buf) const;
};

// The rest after a message that failed to decode, when decode's error
// carries it.
[[nodiscard]] const Bytes* restOf(const platform::Error& err);

// AES-CBC with a zero IV; the key's length picks AES-128, -192 or -256.
[[nodiscard]] platform::Result<Bytes> cbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                                          bool decrypt);

// The session key from the unit's handshake answer and the user's key.
[[nodiscard]] platform::Result<Bytes> handshakeKey(std::span<const std::uint8_t> payload,
                                                   std::span<const std::uint8_t> key);

// Runs the handshake on a freshly opened connection: a session with the
// session key and counter 1.
[[nodiscard]] platform::Result<v3> handshake(const platform::Context& ctx, platform::net::Conn& conn,
                                             std::span<const std::uint8_t> token, std::span<const std::uint8_t> key);

}  // namespace brivanta::drivers::midea
