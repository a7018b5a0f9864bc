#pragma once
// The Tuya devices' local frame, below any socket: the 00 00 55 AA frame that
// carries every request, reply and announcement, its check (CRC-32 in
// protocol 3.3, HMAC-SHA256 in 3.4), the AES-128-ECB body with PKCS#7
// padding, the version header and the return code of replies.
//
//   auto wire = encode({.seq = 1, .cmd = kControl33, .payload = json}, "3.3", key);
//   auto f = readFrame(readerOf(ctx, conn), "3.3", key, Expect::kCode);
//
// A frame is read in two reads, the 16-byte head and then exactly the rest
// its length announces (at most 65,536 bytes), so no byte of a following
// frame is consumed.
//
// Thread-safety: plain values and pure functions.
// Errors: the sentinels below, compared with platform::Is; a shape error
// reads "tuya: malformed frame: <detail>" and still Is errMalformed; a
// stream that ends early gives the stream's own error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/stream.h"

namespace brivanta::drivers::tuya {

using Bytes = std::vector<std::uint8_t>;

extern const platform::Error errVersion;    // "tuya: unsupported protocol version"
extern const platform::Error errKeySize;    // "tuya: key must be 16 bytes"
extern const platform::Error errMalformed;  // "tuya: malformed frame"
extern const platform::Error errCRC;        // "tuya: frame CRC mismatch"
extern const platform::Error errHMAC;       // "tuya: frame HMAC mismatch"
extern const platform::Error errPadding;    // "tuya: bad length or padding"

// The commands the driver sends or expects.
inline constexpr std::uint32_t kSessionStart = 3;
inline constexpr std::uint32_t kSessionAnswer = 4;
inline constexpr std::uint32_t kSessionFinish = 5;
inline constexpr std::uint32_t kControl33 = 7;
inline constexpr std::uint32_t kStatus33 = 10;
inline constexpr std::uint32_t kControl34 = 13;
inline constexpr std::uint32_t kStatus34 = 16;

inline constexpr std::size_t kKeySize = 16;
inline constexpr std::size_t kHeadSize = 16;
// The largest length field, so the largest frame is kHeadSize + kMaxLength.
inline constexpr std::uint32_t kMaxLength = 65536;
inline constexpr std::uint32_t kMinLength = 8;
// The version's three characters and twelve zero bytes.
inline constexpr std::size_t kVersionHeaderSize = 15;

// One frame; its payload is plain text once read and before it is encrypted.
struct frame {
  std::uint32_t seq = 0;
  std::uint32_t cmd = 0;
  std::uint32_t code = 0;  // a device reply's return code, when hasCode
  bool hasCode = false;
  Bytes payload{};
};

// Whether a frame read is a device reply, which may carry a return code.
enum class Expect : std::uint8_t { kNoCode, kCode };

// Fills its buffer whole or fails with the stream's error.
using readFull = std::function<platform::Result<void>(std::span<std::uint8_t>)>;
// A readFull over a stream under ctx. Lifetime: ctx and s outlive it.
[[nodiscard]] readFull readerOf(const platform::Context& ctx, platform::Stream& s);

// The key as bytes, for the saved 16-character local key.
[[nodiscard]] Bytes keyBytes(std::string_view key);

// errVersion unless version is "3.3" or "3.4".
[[nodiscard]] platform::Result<void> checkVersion(std::string_view version);
// Whether frames of cmd carry the version header.
[[nodiscard]] bool hasVersionHeader(std::uint32_t cmd);

// AES-128-ECB with PKCS#7 padding (always 1 to 16 bytes added).
[[nodiscard]] platform::Result<Bytes> Encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plain);
// Its inverse; errPadding for an empty, ragged or badly padded text.
[[nodiscard]] platform::Result<Bytes> Decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> cipher);
// One 16-byte block encrypted with no padding. Requires: key and block are
// 16 bytes.
[[nodiscard]] Bytes encryptBlock(std::span<const std::uint8_t> key, std::span<const std::uint8_t> block);
// HMAC-SHA256 of data under key.
[[nodiscard]] Bytes mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// One frame's bytes, ready to write.
[[nodiscard]] platform::Result<Bytes> encode(const frame& f, std::string_view version,
                                             std::span<const std::uint8_t> key);
// One whole frame's bytes (head and rest) off a stream.
[[nodiscard]] platform::Result<Bytes> readRaw(const readFull& read);
// Checks one frame's shape and trailer; the payload stays encrypted.
[[nodiscard]] platform::Result<frame> unpack(std::span<const std::uint8_t> raw, std::string_view version,
                                             std::span<const std::uint8_t> key, Expect expect);
// Strips the version headers and decrypts f's payload in place. A refused
// request's (a return code other than 0) body that does not decrypt is kept
// as sent: devices answer those in plain text.
[[nodiscard]] platform::Result<void> decodePayload(frame& f, std::string_view version,
                                                   std::span<const std::uint8_t> key);
// checkVersion, the key's length, readRaw, unpack, decodePayload.
[[nodiscard]] platform::Result<frame> readFrame(const readFull& read, std::string_view version,
                                                std::span<const std::uint8_t> key, Expect expect);

}  // namespace brivanta::drivers::tuya
