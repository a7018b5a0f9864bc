#pragma once
// Fade is the light-fade engine: one lamp or a group of lamps taken from a
// start level to an end level over a set time, with an optional colour
// journey (a temperature ramp, an xy ramp, a temperature ramp that turns into
// an xy colour at the end, or a palette spread over a group's lamps), and
// per-lamp colour jitter and wander. The mathematics (At, ColorAt,
// offsetTarget, leadColorAt) are pure functions of the elapsed time e since
// the ramp's start (negative during a lead-in) and a lamp's offset (0..1,
// from its group; 0 for a single lamp). Run drives a fade through time.
//
// Thread-safety: the mathematics are read-only; Run works on its own copy
// and runs entirely on its caller's task. WanderNow is called from Run's task.
// Errors (Run): the context's error, ErrSwitchedOff, "fade: duration must be
// positive", "fade: turning the lamp on: %w", "fade: settling at the final
// level: %w", "fade: switching off at the end: %w", "fade: switching off at
// the end of the hold: %w".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "internal/drivers/hue/light/color.h"
#include "internal/drivers/hue/light/light.h"
#include "internal/drivers/hue/light/slog.h"
#include "platform/clock.h"

namespace brivanta::drivers::hue::light {

// The lamp was found switched off by hand during the ramp.
extern const platform::Error ErrSwitchedOff;  // "light: switched off outside our control"

struct Fade {
  std::shared_ptr<const light::Light> Light;  // required
  double From = 0;                            // brightness at the ramp's start, percent
  double To = 0;                              // at its end
  Nanos Duration{0};                          // the ramp; must be positive
  Nanos Step{0};                              // between two settings; ≤ 0: 60 s
  double Min = 0;                             // lowest brightness while on; ≤ 0: 1
  double FromKelvin = 0;                      // temperature ramp; ≤ 0: none
  double ToKelvin = 0;
  std::optional<XY> StartXY;  // an xy ramp, with EndXY
  std::optional<XY> EndXY;    // its end; or the colour a temperature ramp turns into; a palette's end
  double ColorTail = 0;       // share of colour progress spent reaching EndXY; outside (0,1): 0.25
  Nanos LeadIn{0};            // colour lead-in before the ramp
  double LeadKelvin = 0;      // the lead-in's starting temperature
  std::vector<XY> Palette;    // the lamps' start colours, spread by offset
  double KeepSpread = 0;      // share of distance from the palette's middle kept at the end
  double Jitter = 0;          // how far ahead in colour a lamp runs per unit of offset (share of Duration)
  double Wander = 0;          // colour drift amplitude, 0..0.1
  Nanos WanderPeriod{0};      // between two wander nodes; ≤ 0: 20 min
  std::int64_t WanderSeed = 0;
  std::function<double()> WanderNow;  // when set, the amplitude at every use
  double Reanchor = 0;                // brightness difference that counts as a hand-moved dimmer; ≤ 0: off
  double Curve = 0;                   // brightness progress exponent; ≤ 0 or 1: linear
  double ColorCurve = 0;              // colour progress exponent
  double Overlap = 0;                 // transition as a multiple of Step; ≤ 0: 1.5; then at least 1
  bool OffAtEnd = false;
  Nanos Hold{0};  // at the end level after the ramp
  bool StopIfOff = false;
  Slog Log;  // empty: the process's default

  platform::Clock* clock = nullptr;  // the engine's clock; null: the system's
  Nanos openBackoff{0};  // between attempts to switch on or off; ≤ 0: 5 s
  Nanos openElapsed{0};  // set by the engine
  struct Anchor {
    double from = 0;  // the brightness read, percent
    Nanos at{0};      // when it was read
  };
  std::optional<Anchor> anchor;  // set by the engine

  // Drives the fade from elapsed (negative while a lead-in is due) to its
  // end; resumed: the fade was running before a restart.
  [[nodiscard]] platform::Result<void> Run(const platform::Context& ctx, Nanos elapsed, bool resumed) const;

  // The mathematics.
  [[nodiscard]] double shaped(Nanos e, double c) const;
  [[nodiscard]] double At(Nanos e) const;
  [[nodiscard]] std::optional<XY> ColorAt(Nanos e) const;
  [[nodiscard]] std::optional<XY> endColor() const;
  [[nodiscard]] XY lampEnd(XY start, XY end) const;
  [[nodiscard]] double wanderAmount() const;
  [[nodiscard]] std::optional<XY> wander(std::optional<XY> c, Nanos e, double offset) const;
  [[nodiscard]] Target pathTarget(Nanos e, double offset) const;
  [[nodiscard]] Target offsetTarget(Nanos e, double offset) const;
  [[nodiscard]] std::optional<XY> leadColorAt(Nanos e, double offset) const;
  // The colours differ between lamps.
  [[nodiscard]] bool perLamp() const;
};

}  // namespace brivanta::drivers::hue::light
