#pragma once
// Crypto is one direction of SRTP and SRTCP protection (RFC 3711) over
// libsrtp2, for the two suites HomeKit cameras use: AES_CM_128_HMAC_SHA1_80
// (16-byte key) and AES_256_CM_HMAC_SHA1_80 (32-byte key), both with a
// 14-byte salt. An outbound Crypto protects what we send, an inbound one
// verifies and decrypts what arrives; one master key and salt serve any
// SSRC.
//
//   auto out = Crypto::New(Suite::kAES128, key, salt, Crypto::kOut);
//   (*out)->ProtectRTP(packet);      // packet grows by the 10-byte tag
//
// Thread-safety: none; the owner serialises calls on one Crypto.
// Errors: a key or salt of the wrong length fails New; a packet that does
// not verify, replays or is malformed fails Unprotect*; texts read
// "srtp: <what>".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/error.h"

namespace platform::rtp {

enum class Suite : std::uint8_t {
  kAES128 = 0,  // AES_CM_128_HMAC_SHA1_80
  kAES256 = 1,  // AES_256_CM_HMAC_SHA1_80
};

// Master key length of a suite in bytes (16 or 32); the salt is always 14.
[[nodiscard]] std::size_t keyLen(Suite s);
inline constexpr std::size_t kSaltLen = 14;
// Bytes an SRTP trailer (the 10-byte tag) or an SRTCP trailer (the 4-byte
// index, then the tag) adds to a packet.
inline constexpr std::size_t kSRTPTrailer = 10;
inline constexpr std::size_t kSRTCPTrailer = 4 + kSRTPTrailer;
// Spare room ProtectRTP and ProtectRTCP grow a packet by while they work (the
// most the library may write), trimmed after. A packet built with this much
// spare capacity is protected without moving.
inline constexpr std::size_t kProtectRoom = 148;

class Crypto {
 public:
  enum Direction { kOut, kIn };

  [[nodiscard]] static platform::Result<std::unique_ptr<Crypto>> New(Suite suite, std::span<const std::uint8_t> key,
                                                                     std::span<const std::uint8_t> salt, Direction dir);
  ~Crypto();
  Crypto(const Crypto&) = delete;
  Crypto& operator=(const Crypto&) = delete;

  // Outbound: encrypts and authenticates one marshalled packet in place.
  [[nodiscard]] platform::Result<void> ProtectRTP(std::vector<std::uint8_t>& pkt);
  [[nodiscard]] platform::Result<void> ProtectRTCP(std::vector<std::uint8_t>& pkt);
  // Inbound: verifies and decrypts the datagram in buf in place and returns
  // the length of the plain packet.
  [[nodiscard]] platform::Result<std::size_t> UnprotectRTP(std::span<std::uint8_t> buf);
  [[nodiscard]] platform::Result<std::size_t> UnprotectRTCP(std::span<std::uint8_t> buf);

 private:
  struct Impl;
  explicit Crypto(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::rtp
