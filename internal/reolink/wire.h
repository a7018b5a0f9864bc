#pragma once
// The camera's binary message format: the 20- and 24-byte headers, the two
// body ciphers (a fixed-key XOR and AES-128-CFB with the sign-in key), and
// the reading and decoding of one message. Pure functions over bytes, below
// the connection, so they are tested and fuzzed without a network.
//
// The fixed XOR key and AES vector are the cameras' own and serve nothing
// else; they stay inside this package.
//
// Thread-safety: pure functions.
// Lifetime: nothing returned refers to the inputs.
// Errors: readMessage names what is wrong with the header ("reolink: not a
// Baichuan reply (%x)", "reolink: unknown message class %x", "reolink: a
// %d-byte reply is too big") and returns the reader's errors unchanged.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::reolink {

using Bytes = std::vector<std::uint8_t>;

namespace detail {

inline constexpr std::uint32_t kMagic = 0x0ABCDEF0;
inline constexpr std::array<std::uint8_t, 2> kClassLegacy = {0x14, 0x65};  // 0x6514: 20-byte header
inline constexpr std::array<std::uint8_t, 2> kClassModern = {0x14, 0x64};  // 0x6414: 24-byte header
inline constexpr std::uint16_t kEncRequest = 0xDC12;
inline constexpr std::uint32_t kMaxReply = 1u << 20;
inline constexpr std::uint8_t kHostChannel = 0xFA;
inline constexpr std::uint8_t kAlarmChannel = 0xFB;
inline constexpr std::uint32_t kCmdKeepAlive = 234;

// One message as read.
struct message {
  std::uint32_t cmd = 0;
  std::uint32_t id = 0;
  std::array<std::uint8_t, 2> cls{};
  std::uint16_t status = 0;          // 24-byte headers; 0 for 20-byte ones
  std::array<std::uint8_t, 2> enc{};  // 20-byte headers; zero for 24-byte ones
  Bytes body;                         // decoded: all, or the part before the payload offset
  std::optional<Bytes> payload;       // from the payload offset on, as received
  Bytes raw;                          // every byte after the header, as received

  [[nodiscard]] std::size_t headerSize() const;
  [[nodiscard]] std::uint16_t encCode() const { return static_cast<std::uint16_t>(enc[0] | enc[1] << 8); }
};

// Output byte i = input byte i ^ K[(offset + i) mod 8] ^ offset; its own inverse.
[[nodiscard]] Bytes xorCrypt(std::span<const std::uint8_t> in, std::uint8_t offset);

enum class CfbDir { kEncrypt, kDecrypt };
// AES-128-CFB (128-bit segments) from the fixed vector; a fresh stream per call.
[[nodiscard]] platform::Result<Bytes> cfb(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                                          CfbDir dir);

// MD5 as 32 upper-case hex digits, cut to 31.
[[nodiscard]] std::string md5Modern(std::string_view text);
// The first 16 characters of md5Modern(nonce + "-" + password), as bytes.
[[nodiscard]] Bytes aesKey(std::string_view nonce, std::string_view password);

// The 20-byte header (class 0x6514/0x6614, with an encryption code).
[[nodiscard]] Bytes header(std::uint32_t cmd, std::uint32_t length, std::uint32_t id, std::uint16_t code,
                           std::array<std::uint8_t, 2> cls);
// The 24-byte header (with a status code and the payload offset).
[[nodiscard]] Bytes headerExt(std::uint32_t cmd, std::uint32_t length, std::uint32_t id, std::uint16_t status,
                              std::array<std::uint8_t, 2> cls, std::uint32_t payloadOffset);

// Fills exactly its span or fails.
using ReadFullFunc = std::function<platform::Result<void>(std::span<std::uint8_t>)>;

// Reads and decodes one message; key is empty before sign-in.
[[nodiscard]] platform::Result<message> readMessage(const ReadFullFunc& read, std::span<const std::uint8_t> key);

// The body decoder; headerSize is 20 or 24, enc the 20-byte header's code.
[[nodiscard]] Bytes decrypt(std::span<const std::uint8_t> b, std::uint8_t channel, std::size_t headerSize,
                            std::span<const std::uint8_t> key, std::uint16_t enc);

// The trimmed text of the first element with this local name; empty when
// there is none or the XML breaks before it.
[[nodiscard]] std::string xmlText(std::span<const std::uint8_t> xml, std::string_view name);

[[nodiscard]] inline std::string_view asText(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
[[nodiscard]] inline Bytes asBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Whether b, after any line breaks, begins an XML document.
[[nodiscard]] bool looksLikeXML(std::span<const std::uint8_t> b);

// The little-endian integers of the cameras' headers.
inline void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
[[nodiscard]] inline std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
[[nodiscard]] inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) { return get32(b.data() + at); }
[[nodiscard]] inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The extension document that addresses a request to channel 0.
inline constexpr std::string_view kChannelExt =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Extension version=\"1.1\">\n<channelId>0</channelId>\n"
    "</Extension>\n";

}  // namespace detail
}  // namespace brivanta::reolink
