#pragma once
// The LIFX LAN protocol as far as the driver speaks it: the 36-byte packet
// header (little-endian throughout), the messages' numbers and the payloads
// the driver sends and reads. Pure codecs: no sockets, clocks or logging.
//
//   auto bytes = Packet({.Tagged = true, .Source = 2, .ResRequired = true, .Sequence = 1,
//                        .Type = kGetColor}, {});
//   auto got = Decode(datagram);   // got->Payload points into datagram
//
// Thread-safety: pure functions.
// Errors: "lifx: short packet", "lifx: packet size %d of %d bytes",
// "lifx: protocol %d", "lifx: short LightState".
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::drivers::lifx {

// The UDP port bulbs listen on.
inline constexpr std::uint16_t kPort = 56700;
// Header bytes before the payload.
inline constexpr std::size_t kHeaderSize = 36;

// Message types.
inline constexpr std::uint16_t kGetService = 2;
inline constexpr std::uint16_t kStateService = 3;
inline constexpr std::uint16_t kGetHostFirmware = 14;
inline constexpr std::uint16_t kStateHostFirmware = 15;
inline constexpr std::uint16_t kGetLabel = 23;
inline constexpr std::uint16_t kStateLabel = 25;
inline constexpr std::uint16_t kGetVersion = 32;
inline constexpr std::uint16_t kStateVersion = 33;
inline constexpr std::uint16_t kGetColor = 101;
inline constexpr std::uint16_t kSetColor = 102;
inline constexpr std::uint16_t kLightState = 107;
inline constexpr std::uint16_t kSetLightPower = 117;
inline constexpr std::uint16_t kStateLightPower = 118;
inline constexpr std::uint16_t kStateUnhandled = 223;

// A device's MAC address in its first six bytes, then two zeros; all zero
// means every device.
using Target = std::array<std::uint8_t, 8>;

struct PacketHeader {
  bool Tagged = false;       // meant for every device rather than Target
  std::uint32_t Source = 0;  // the sender's identifier; replies carry it back
  lifx::Target Target{};
  bool AckRequired = false;
  bool ResRequired = false;
  std::uint8_t Sequence = 0;  // replies carry it back
  std::uint16_t Type = 0;

  friend bool operator==(const PacketHeader&, const PacketHeader&) = default;
};

// The header with its size filled in, then the payload.
[[nodiscard]] std::vector<std::uint8_t> Packet(const PacketHeader& h, std::span<const std::uint8_t> payload);

struct Decoded {
  PacketHeader Header{};
  std::span<const std::uint8_t> Payload{};  // bytes 36 up to the header's size, inside the datagram
};

// One datagram. Bytes beyond the header's size are ignored; the addressable
// bit and the origin are not checked.
[[nodiscard]] platform::Result<Decoded> Decode(std::span<const std::uint8_t> datagram);

// A colour as a bulb holds it: hue 0 … 65535 round the circle, saturation
// and brightness 0 … 65535 for 0 … 100 %, the white point in kelvin.
struct HSBK {
  std::uint16_t Hue = 0;
  std::uint16_t Saturation = 0;
  std::uint16_t Brightness = 0;
  std::uint16_t Kelvin = 0;

  friend bool operator==(const HSBK&, const HSBK&) = default;
};

// A light's state as LightState carries it.
struct State {
  HSBK Color;
  std::uint16_t Power = 0;  // 0 is off
  std::string Label{};

  friend bool operator==(const State&, const State&) = default;
};

// The port a StateService payload offers: none unless it names the UDP
// service (1) with a port of 1 to 65535.
[[nodiscard]] std::optional<std::uint16_t> parseStateService(std::span<const std::uint8_t> payload);

// A LightState payload (52 bytes or more).
[[nodiscard]] platform::Result<State> parseState(std::span<const std::uint8_t> payload);

// A label's text: the bytes up to the first zero, invalid UTF-8 dropped,
// white space around removed.
[[nodiscard]] std::string label(std::span<const std::uint8_t> bytes);

// The 8-byte target of a MAC address in any form NormalMAC takes; all zero
// when it isn't one.
[[nodiscard]] Target TargetOf(std::string_view mac);

// A transition in whole milliseconds: 0 when negative, at most 2^32 - 1.
[[nodiscard]] std::uint32_t millis(std::chrono::nanoseconds d);

// The payloads of the two commands.
[[nodiscard]] std::vector<std::uint8_t> setColorPayload(const HSBK& c, std::chrono::nanoseconds transition);
[[nodiscard]] std::vector<std::uint8_t> setPowerPayload(bool on, std::chrono::nanoseconds transition);

// The reads the glue makes of a bulb it adds.
struct Version {
  std::uint32_t Vendor = 0;
  std::uint32_t Product = 0;
};
struct HostFirmware {
  std::uint64_t Build = 0;
  std::uint16_t Major = 0;
  std::uint16_t Minor = 0;
};
// "lifx: short StateVersion" below 8 bytes; "lifx: short StateHostFirmware"
// below 20.
[[nodiscard]] platform::Result<Version> parseVersion(std::span<const std::uint8_t> payload);
[[nodiscard]] platform::Result<HostFirmware> parseHostFirmware(std::span<const std::uint8_t> payload);

}  // namespace brivanta::drivers::lifx
