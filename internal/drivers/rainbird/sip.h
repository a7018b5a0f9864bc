#pragma once
// The controller's SIP replies: how a reply, an acknowledgement and a
// refusal are told apart, and the decoders that turn replies into the
// controller's model, serial, firmware, zones and state. Every decoder checks
// the reply's code and least length before it reads a byte.
//
// Thread-safety: plain values and pure functions.
// Errors: a refusal is a NakError ("rainbird: command 4C refused: not
// supported", found with platform::As<NakError>); "rainbird: unexpected reply
// % X"; "rainbird: acknowledged %02X, sent %02X"; "rainbird: support reply
// for %02X, asked %02X"; "rainbird: queue page %d of %d bytes isn't an
// ESP-TM2's page 0".
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"

namespace brivanta::drivers::rainbird {

using Bytes = std::vector<std::uint8_t>;

struct Model {
  std::uint16_t ID = 0;
  std::uint8_t Major = 0, Minor = 0;
  // The table's name, or "Rain Bird %04X".
  [[nodiscard]] std::string Name() const;
};

struct Info {
  rainbird::Model Model;
  std::string Serial;    // 16 upper-case hex digits
  std::string Firmware;  // "1.2.3", or empty when not supported or it failed
  std::vector<int> Zones;
  // Only the codes asked about (0x4B, 0x42, 0x4C, 0x3B, 0x0B) whose answer
  // was understood.
  std::map<std::uint8_t, bool> Supports;
  [[nodiscard]] bool Supported(std::uint8_t code) const {
    auto it = Supports.find(code);
    return it != Supports.end() && it->second;
  }
};

struct State {
  // The controller's wall clock as UTC; zero without the combined query.
  std::chrono::system_clock::time_point Clock{};
  int DelayDays = 0;
  bool RainSensor = false;
  bool IrrigationOn = false;
  int Seasonal = 0;
  int Remaining = 0;  // seconds left of the running zone
  int ActiveZone = 0;
  bool operator==(const State&) const = default;
};

struct NakError {
  std::uint8_t Cmd = 0, Code = 0;
  [[nodiscard]] std::string Text() const;
};
[[nodiscard]] platform::Error nakError(std::uint8_t cmd, std::uint8_t code);

// Accepts a reply of at least least bytes whose code is wanted.
[[nodiscard]] platform::Result<void> reply(std::span<const std::uint8_t> r, std::uint8_t wanted, std::size_t least);
// Accepts the acknowledgement of the command code sent.
[[nodiscard]] platform::Result<void> ack(std::span<const std::uint8_t> r, std::uint8_t sent);

[[nodiscard]] platform::Result<Model> decodeModel(std::span<const std::uint8_t> r);
[[nodiscard]] platform::Result<std::string> decodeSerial(std::span<const std::uint8_t> r);
[[nodiscard]] platform::Result<std::string> decodeFirmware(std::span<const std::uint8_t> r);
[[nodiscard]] platform::Result<std::vector<int>> decodeZones(std::span<const std::uint8_t> r);
[[nodiscard]] platform::Result<bool> decodeSupport(std::span<const std::uint8_t> r, std::uint8_t asked);
// Out-of-range clock bytes never fail: the fields are the controller's, and a
// date that does not exist is carried as zero.
[[nodiscard]] platform::Result<State> decodeState(std::span<const std::uint8_t> r);
[[nodiscard]] platform::Result<int> decodeActive(std::span<const std::uint8_t> r);
struct Queued {
  int zone = 0, seconds = 0;
};
[[nodiscard]] platform::Result<Queued> decodeQueue0(std::span<const std::uint8_t> r);

// "AB CD": upper-case hex pairs separated by spaces.
[[nodiscard]] std::string spacedHex(std::span<const std::uint8_t> b);

// The wall-clock fields as a time in UTC; none for a date or time that does
// not exist (month 13, hour 25, February 30).
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> wallClock(int year, int month, int day, int hour,
                                                                            int minute, int second);

}  // namespace brivanta::drivers::rainbird
