#pragma once
// What a light driver gives the shared lightbulb: a Backend that applies
// changes, reports what the light can do and what state it is in, and the
// records those operations pass. IDs is the bridge's stable numbering.
//
// Thread-safety: the bulb calls a Backend from its own task only, one call at
// a time; an implementation shared by several bulbs guards itself.
// Errors: whatever the driver reports; the bulb logs and retries Apply once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::lights {

// What a light can do.
struct Caps {
  bool Dim = false;      // has brightness
  bool CT = false;       // has colour temperature
  int MinMired = 0;      // colour-temperature range in mired; 0 = not reported
  int MaxMired = 0;
  bool Color = false;    // has hue and saturation

  friend bool operator==(const Caps&, const Caps&) = default;
};

// A light's present state.
struct State {
  bool On = false;
  double Brightness = 0;  // percent, 0 to 100
  int Mired = 0;          // 0 or less: not in colour-temperature mode
  bool HasColor = false;  // Hue and Sat are valid
  double Hue = 0;         // degrees, 0 to 360
  double Sat = 0;         // percent, 0 to 100
};

// A change to apply; an absent field keeps the light's setting.
struct Change {
  std::optional<bool> On;
  std::optional<double> Brightness;
  std::optional<int> Mired;
  std::optional<double> Hue;
  std::optional<double> Sat;

  friend bool operator==(const Change&, const Change&) = default;
};

// No field present.
[[nodiscard]] bool empty(const Change& c);
// `newer` laid over `older`: On and Brightness each replaced when the newer
// has it; Mired, Hue and Sat replaced as one group when the newer has any.
[[nodiscard]] Change under(const Change& older, const Change& newer);

class Backend {
 public:
  virtual ~Backend() = default;
  // Applies the present fields. The context carries a 15 s deadline.
  [[nodiscard]] virtual platform::Result<void> Apply(const platform::Context& ctx, const Change& c) = 0;
  // What the light can do; the bulb's owner asks, not the bulb.
  [[nodiscard]] virtual platform::Result<lights::Caps> Caps(const platform::Context& ctx) = 0;
  // The present state. The context carries a 15 s deadline.
  [[nodiscard]] virtual platform::Result<lights::State> State(const platform::Context& ctx) = 0;
};

// Stable accessory and instance-ID numbering kept by the bridge.
class IDs {
 public:
  virtual ~IDs() = default;
  [[nodiscard]] virtual std::uint64_t AID(std::string_view key) = 0;
  // The block of 16 instance IDs for one service of a key.
  [[nodiscard]] virtual std::uint64_t Block(std::string_view key, std::string_view service) = 0;
};

}  // namespace brivanta::lights
