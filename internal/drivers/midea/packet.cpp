#include "internal/drivers/midea/packet.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <string_view>

#include "platform/cipher.h"
#include "platform/hash.h"

namespace brivanta::drivers::midea {
namespace {

// Every unit of the protocol shares this signing key: its MD5 is the packet
// key, and it is appended to a packet before the packet is signed. It is
// what the units speak, not a secret of the user's.
constexpr std::string_view kSignKey = "xhdiwjnchekd4d512chdjx5d8e4c394D2D7S";

std::span<const std::uint8_t> signKeyBytes() {
  return {reinterpret_cast<const std::uint8_t*>(kSignKey.data()), kSignKey.size()};
}

const platform::Md5Digest& packetKey() {
  static const platform::Md5Digest key = platform::Md5Sum(signKeyBytes());
  return key;
}

}  // namespace

std::array<std::uint8_t, 16> packetSignature(std::span<const std::uint8_t> data) {
  Bytes buf(data.begin(), data.end());
  buf.insert(buf.end(), kSignKey.begin(), kSignKey.end());
  return platform::Md5Sum(buf);
}

std::uint8_t crc8(std::span<const std::uint8_t> data) {
  std::uint8_t crc = 0;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) {
      const bool out = (crc & 1) != 0;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (out) crc ^= 0x8C;
    }
  }
  return crc;
}

Bytes Frame(std::uint8_t type, std::span<const std::uint8_t> body) {
  Bytes f = {0xAA, 0x00, 0xAC, 0, 0, 0, 0, 0, 0, type};
  f.insert(f.end(), body.begin(), body.end());
  f.push_back(crc8(body));
  f[1] = static_cast<std::uint8_t>(f.size());
  unsigned sum = 0;
  for (std::size_t i = 1; i < f.size(); ++i) sum += f[i];
  f.push_back(static_cast<std::uint8_t>((256 - sum % 256) % 256));
  return f;
}

platform::Result<std::span<const std::uint8_t>> FrameBody(std::span<const std::uint8_t> frame) {
  if (frame.size() < 13 || frame[0] != 0xAA) return platform::Fail("midea: not an AA frame");
  if (std::size_t{frame[1]} + 1 != frame.size()) {
    return platform::Fail(platform::Errorf("midea: frame says {} bytes, got {}", frame[1], frame.size() - 1));
  }
  unsigned sum = 0;
  for (std::size_t i = 1; i < frame.size(); ++i) sum += frame[i];
  if (sum % 256 != 0) return platform::Fail("midea: frame checksum failed");
  const auto body = frame.subspan(10, frame.size() - 12);
  if (crc8(body) != frame[frame.size() - 2]) return platform::Fail("midea: frame CRC failed");
  return body;
}

platform::Result<Bytes> ecb(std::span<const std::uint8_t> data, bool decrypt) {
  if (data.size() % 16 != 0) return platform::Fail("midea: payload isn't whole blocks");
  if (decrypt) {
    // CBC with a zero IV decrypts block i to ECB(block i) XOR block i-1; the
    // XOR taken off again leaves ECB.
    static constexpr std::array<std::uint8_t, 16> kZeroIv{};
    auto out = platform::AesCbc(platform::Direction::kDecrypt, packetKey(), kZeroIv, data);
    if (!out) return platform::Fail(out.error());
    for (std::size_t i = 16; i < out->size(); ++i) (*out)[i] ^= data[i - 16];
    return out;
  }
  auto aes = platform::NewAes(packetKey());
  if (!aes) return platform::Fail(aes.error());
  Bytes out(data.size());
  for (std::size_t i = 0; i < data.size(); i += 16) {
    (*aes)->Encrypt(std::span(out).subspan(i, 16), data.subspan(i, 16));
  }
  return out;
}

Bytes Packet(std::uint64_t id, std::span<const std::uint8_t> frame, std::chrono::system_clock::time_point at) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(at);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - secs).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  const int year = tm.tm_year + 1900;
  Bytes p = {0x5A, 0x5A, 0x01, 0x11, 0, 0, 0x20, 0, 0, 0, 0, 0};
  p.push_back(static_cast<std::uint8_t>(ns / 10'000'000));
  p.push_back(static_cast<std::uint8_t>(tm.tm_sec));
  p.push_back(static_cast<std::uint8_t>(tm.tm_min));
  p.push_back(static_cast<std::uint8_t>(tm.tm_hour));
  p.push_back(static_cast<std::uint8_t>(tm.tm_mday));
  p.push_back(static_cast<std::uint8_t>(tm.tm_mon + 1));
  p.push_back(static_cast<std::uint8_t>(year % 100));
  p.push_back(static_cast<std::uint8_t>(year / 100));
  for (int i = 0; i < 6; ++i) p.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
  p.resize(40, 0);
  Bytes padded(frame.begin(), frame.end());
  const std::size_t pad = 16 - padded.size() % 16;
  padded.insert(padded.end(), pad, static_cast<std::uint8_t>(pad));
  // The packet key is 16 bytes and the input whole blocks, so this holds.
  const Bytes enc = *ecb(padded, false);
  p.insert(p.end(), enc.begin(), enc.end());
  const std::size_t total = p.size() + 16;
  p[4] = static_cast<std::uint8_t>(total);
  p[5] = static_cast<std::uint8_t>(total >> 8);
  const auto sig = packetSignature(p);
  p.insert(p.end(), sig.begin(), sig.end());
  return p;
}

platform::Result<Opened> OpenPacket(std::span<const std::uint8_t> packet) {
  if (packet.size() < 56 || packet[0] != 0x5A || packet[1] != 0x5A) {
    return platform::Fail("midea: not a 5A5A packet");
  }
  const std::size_t said = std::size_t{packet[4]} | (std::size_t{packet[5]} << 8);
  if (said != packet.size()) {
    return platform::Fail(platform::Errorf("midea: packet says {} bytes, got {}", said, packet.size()));
  }
  const auto sig = packetSignature(packet.first(packet.size() - 16));
  if (!std::ranges::equal(sig, packet.last(16))) return platform::Fail("midea: packet check failed");
  Opened o;
  for (int i = 0; i < 6; ++i) o.id |= std::uint64_t{packet[20 + i]} << (8 * i);
  auto plain = ecb(packet.subspan(40, packet.size() - 56), true);
  if (!plain) return platform::Fail(plain.error());
  if (plain->empty()) return platform::Fail("midea: empty payload");
  const std::size_t pad = plain->back();
  if (pad == 0 || pad > 16 || pad > plain->size()) return platform::Fail("midea: bad padding");
  plain->resize(plain->size() - pad);
  o.frame = std::move(*plain);
  return o;
}

}  // namespace brivanta::drivers::midea
