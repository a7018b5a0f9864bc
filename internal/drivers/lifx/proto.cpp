#include "internal/drivers/lifx/proto.h"

#include <algorithm>
#include <limits>

#include "internal/lights/skeleton.h"
#include "platform/strings.h"

namespace brivanta::drivers::lifx {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::uint16_t kProtocol = 1024;
constexpr std::uint16_t kAddressable = 1 << 12;
constexpr std::uint16_t kTaggedBit = 1 << 13;
constexpr std::size_t kLightStateSize = 52;
constexpr std::size_t kLabelSize = 32;

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}
std::uint64_t get64(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

std::vector<std::uint8_t> Packet(const PacketHeader& h, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(kHeaderSize + payload.size(), 0);
  // A payload that would overflow the size field is not one the driver sends.
  put16(&out[0], static_cast<std::uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF)));
  put16(&out[2], static_cast<std::uint16_t>(kProtocol | kAddressable | (h.Tagged ? kTaggedBit : 0)));
  put32(&out[4], h.Source);
  std::copy(h.Target.begin(), h.Target.end(), out.begin() + 8);
  out[22] = static_cast<std::uint8_t>((h.ResRequired ? 1 : 0) | (h.AckRequired ? 2 : 0));
  out[23] = h.Sequence;
  put16(&out[32], h.Type);
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  return out;
}

Result<Decoded> Decode(std::span<const std::uint8_t> d) {
  if (d.size() < kHeaderSize) return Fail("lifx: short packet");
  const std::uint16_t size = get16(d, 0);
  if (size < kHeaderSize || size > d.size()) return Fail(Errorf("lifx: packet size {} of {} bytes", size, d.size()));
  const std::uint16_t word = get16(d, 2);
  if ((word & 0x0FFF) != kProtocol) return Fail(Errorf("lifx: protocol {}", word & 0x0FFF));
  Decoded out;
  out.Header.Tagged = (word & kTaggedBit) != 0;
  out.Header.Source = get32(d, 4);
  std::copy(d.begin() + 8, d.begin() + 16, out.Header.Target.begin());
  out.Header.ResRequired = (d[22] & 1) != 0;
  out.Header.AckRequired = (d[22] & 2) != 0;
  out.Header.Sequence = d[23];
  out.Header.Type = get16(d, 32);
  out.Payload = d.subspan(kHeaderSize, size - kHeaderSize);
  return out;
}

std::optional<std::uint16_t> parseStateService(std::span<const std::uint8_t> p) {
  constexpr std::uint8_t kUDPService = 1;
  if (p.size() < 5 || p[0] != kUDPService) return std::nullopt;
  const std::uint32_t port = static_cast<std::uint32_t>(p[1]) | static_cast<std::uint32_t>(p[2]) << 8 |
                             static_cast<std::uint32_t>(p[3]) << 16 | static_cast<std::uint32_t>(p[4]) << 24;
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

Result<State> parseState(std::span<const std::uint8_t> p) {
  if (p.size() < kLightStateSize) return Fail("lifx: short LightState");
  State s;
  s.Color = {get16(p, 0), get16(p, 2), get16(p, 4), get16(p, 6)};
  s.Power = get16(p, 10);
  s.Label = label(p.subspan(12, kLabelSize));
  return s;
}

std::string label(std::span<const std::uint8_t> bytes) {
  const auto zero = std::find(bytes.begin(), bytes.end(), 0);
  return platform::TrimSpace(platform::DropInvalidUTF8(std::string(bytes.begin(), zero)));
}

Target TargetOf(std::string_view mac) {
  Target t{};
  const std::string hex = lights::NormalMAC(mac);
  if (hex.empty()) return t;
  auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (std::size_t i = 0; i < 6; ++i) t[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return t;
}

std::uint32_t millis(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

std::vector<std::uint8_t> setColorPayload(const HSBK& c, std::chrono::nanoseconds transition) {
  std::vector<std::uint8_t> p(13, 0);
  put16(&p[1], c.Hue);
  put16(&p[3], c.Saturation);
  put16(&p[5], c.Brightness);
  put16(&p[7], c.Kelvin);
  put32(&p[9], millis(transition));
  return p;
}

std::vector<std::uint8_t> setPowerPayload(bool on, std::chrono::nanoseconds transition) {
  std::vector<std::uint8_t> p(6, 0);
  put16(&p[0], on ? 0xFFFF : 0);
  put32(&p[2], millis(transition));
  return p;
}

Result<Version> parseVersion(std::span<const std::uint8_t> p) {
  if (p.size() < 8) return Fail("lifx: short StateVersion");
  return Version{get32(p, 0), get32(p, 4)};
}

Result<HostFirmware> parseHostFirmware(std::span<const std::uint8_t> p) {
  if (p.size() < 20) return Fail("lifx: short StateHostFirmware");
  return HostFirmware{get64(p, 0), get16(p, 18), get16(p, 16)};
}

}  // namespace brivanta::drivers::lifx
