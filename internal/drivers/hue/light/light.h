#pragma once
// Light is what the fade engine drives: one Hue lamp, a lamp under another
// name, or a group of lamps. Varying is a Light whose members can each take
// their own target.
//
// Thread-safety: implementations say; the Hue client may be used from any task.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "internal/drivers/hue/light/color.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::hue::light {

using Nanos = std::chrono::nanoseconds;

// What a lamp is set to: a brightness of 0 or less leaves it; no XY leaves
// the colour.
struct Target {
  double Brightness = 0;
  std::optional<light::XY> XY{};
};

struct LightState {
  bool On = false;
  double Brightness = 0;  // percent
};

class Light {
 public:
  virtual ~Light() = default;
  [[nodiscard]] virtual std::string Name() const = 0;
  [[nodiscard]] virtual platform::Result<void> Off(const platform::Context& ctx,
                                                   std::chrono::nanoseconds transition) const = 0;
  [[nodiscard]] virtual platform::Result<void> On(const platform::Context& ctx, const Target& t,
                                                  std::chrono::nanoseconds transition) const = 0;
  [[nodiscard]] virtual platform::Result<void> Set(const platform::Context& ctx, const Target& t,
                                                   std::chrono::nanoseconds transition) const = 0;
  [[nodiscard]] virtual platform::Result<LightState> State(const platform::Context& ctx) const = 0;
};

// A member's offset (0..1) to its target.
using TargetFunc = std::function<Target(double offset)>;

class Varying : public Light {
 public:
  [[nodiscard]] virtual platform::Result<void> OnEach(const platform::Context& ctx, const TargetFunc& f,
                                                      std::chrono::nanoseconds transition) const = 0;
  [[nodiscard]] virtual platform::Result<void> SetEach(const platform::Context& ctx, const TargetFunc& f,
                                                       std::chrono::nanoseconds transition) const = 0;
};

// A Light that can switch a whole room off with one command (a group).
class OffConfirmer {
 public:
  virtual ~OffConfirmer() = default;
  // Whether a room-wide off was sent, and its error.
  [[nodiscard]] virtual platform::Result<bool> ConfirmOff(const platform::Context& ctx) const = 0;
};

}  // namespace brivanta::drivers::hue::light
