#pragma once
// The readings of HomeKit characteristic values and the conversions between
// HomeKit and Matter units that the mapping and the synchronisation share.
//
// Thread-safety: pure functions; a characteristic is read through its own
// lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pellow/hap/characteristic.h"
#include "tandrel/cluster/door_lock.h"

namespace brivanta::matterbridge {

// An integer value as it is, a float cut toward zero (saturated), anything
// else (text, bool, none, a missing characteristic) 0.
[[nodiscard]] std::int64_t whole(const pellow::hap::Value& v);
[[nodiscard]] std::int64_t whole(const pellow::hap::Characteristic* c);
// An integer or a float as a double; anything else 0.
[[nodiscard]] double number(const pellow::hap::Value& v);
// Whether the value holds exactly that integer.
[[nodiscard]] bool isWhole(const pellow::hap::Value& v, std::int64_t n);
// Whether the value is the bool true.
[[nodiscard]] bool isTrue(const pellow::hap::Value& v);
// The text of a text value, else empty.
[[nodiscard]] std::string text(const pellow::hap::Characteristic* c);

// Lock Current State to the Door Lock state: 0 unlocked, 1 locked, 2 not
// fully locked; any other value none.
[[nodiscard]] std::optional<tandrel::cluster::LockState> lockState(const pellow::hap::Characteristic* c);

// HomeKit percent (clamped to 0..100) to a Matter level 1..254.
[[nodiscard]] std::uint8_t levelOf(std::int64_t percent);
// A Matter level to HomeKit percent.
[[nodiscard]] std::int64_t percentOf(std::uint8_t level);
// Brightness as the bridge compares it: whole, clamped to 0..100; a float
// counts as 0.
[[nodiscard]] std::int64_t brightness(const pellow::hap::Characteristic* c);
// Degrees Celsius to hundredths, rounded half away from zero and clamped to
// -27315..32767.
[[nodiscard]] std::int16_t hundredths(double celsius);
// The set point limits of a thermostat's Target Temperature in degrees: its
// own bounds when Max is above Min, else 10..38.
[[nodiscard]] std::pair<double, double> setpointRange(const pellow::hap::Characteristic& setp);
// At most 32 bytes of s, never splitting a UTF-8 character.
[[nodiscard]] std::string cut32(std::string_view s);

}  // namespace brivanta::matterbridge
