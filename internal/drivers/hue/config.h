#pragma once
// hue.json in the bridge folder: which Hue bridge the program talks to, which
// of its lamps and zones it knows under which names, which timed light fades
// exist, and whether the bridge's dials appear in Home. Parse decodes it
// (refusing unknown keys at any depth; a key matches its field exactly or
// else without regard to letter case), fills the defaults and validates it.
//
// Thread-safety: a Config is not changed after Parse returns it; share it
// read-only.
// Errors: every failure of Parse reads "hue.json: <cause>": a decoding error,
// an unknown key, a bad duration text ("duration must be a string like
// \"25s\": ..."), or the first failed rule of Validate.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/drivers/hue/light/hue.h"
#include "platform/error.h"
#include "platform/tz.h"

namespace brivanta::drivers::hue {

// A time span kept in JSON as a duration text ("25s", "1h30m").
using Duration = std::chrono::nanoseconds;

// A CIE 1931 chromaticity.
struct XYPoint {
  double X = 0;  // "x"
  double Y = 0;  // "y"
  // x > 0, y > 0 and x + y ≤ 1.
  [[nodiscard]] bool Valid() const { return X > 0 && Y > 0 && X + Y <= 1; }
};

struct Bridge {
  std::string BridgeIP;  // "bridge_ip"
  std::string BridgeID;  // "bridge_id", kept in upper case
  std::string AppKey;    // "app_key"; a secret, never logged
  Duration Timeout{0};   // "timeout"; 10 s when zero or absent
};

// A name for one Hue lamp or for the lamps of one zone or room.
struct Light {
  std::string Name;     // "name"
  std::string Label;    // "label"
  std::string LightID;  // "light_id": one bulb
  std::string ZoneID;   // "zone_id": a zone's or room's lamps
  Duration Pace{0};     // "pace"; 250 ms when zero or absent
  bool Expose = false;  // "expose": also a lightbulb in Home
};

// One configured fade.
struct Fade {
  std::string Name;                // "name"
  std::string Light;               // "light": a Light's Name
  std::string At;                  // "at": "18:30"; empty: no fixed time
  Duration CatchUp{0};             // "catch_up"
  double StartBrightness = 0;      // "start_brightness"
  double EndBrightness = 0;        // "end_brightness"
  double MinBrightness = 0;        // "min_brightness"
  double StartKelvin = 0;          // "start_kelvin"
  double EndKelvin = 0;            // "end_kelvin"
  std::optional<XYPoint> StartXY;  // "start_xy"
  std::optional<XYPoint> EndXY;    // "end_xy"
  double ColorTail = 0;            // "color_tail"
  Duration LeadIn{0};              // "lead_in"
  double LeadKelvin = 0;           // "lead_kelvin"
  std::vector<XYPoint> Palette;    // "palette"
  double WarmArc = 0;              // "warm_arc"
  double AmberArc = 0;             // "amber_arc"
  double KeepSpread = 0;           // "keep_spread"
  std::int64_t Seed = 0;           // "seed"
  double Jitter = 0;               // "jitter"
  double Wander = 0;               // "wander"
  Duration WanderPeriod{0};        // "wander_period"
  double Reanchor = 0;             // "reanchor"
  int ReanchorSample = 0;          // "reanchor_sample"
  double Curve = 0;                // "curve"
  double ColorCurve = 0;           // "color_curve"
  double Overlap = 0;              // "overlap"
  Duration Fade{0};                // "fade": the ramp's length
  Duration Step{0};                // "step"
  bool OffAtEnd = false;           // "off_at_end"
  Duration Hold{0};                // "hold"
  std::optional<bool> StopIfOff;   // "stop_if_off"; absent means yes

  // LeadIn + Fade + Hold.
  [[nodiscard]] Duration Window() const { return LeadIn + this->Fade + Hold; }
  // CatchUp when positive, else 1 hour.
  [[nodiscard]] Duration CatchUpIn() const;
  // The fade has a colour of its own.
  [[nodiscard]] bool Coloured() const;
  // A palette of two or more points, or a warm or amber arc.
  [[nodiscard]] bool PaletteLike() const;
  [[nodiscard]] bool ShouldStopIfOff() const { return StopIfOff.value_or(true); }
  // The start (today's, else yesterday's at At in zone) that a catch-up may
  // still run, when there is one.
  [[nodiscard]] std::optional<std::chrono::system_clock::time_point> Due(std::chrono::system_clock::time_point now,
                                                                         const platform::Location& zone) const;
};

struct Config {
  Bridge Hue;                 // "hue"
  std::vector<Light> Lights;  // "lights"
  std::vector<Fade> Fades;    // "fades"
  std::optional<bool> Dials;  // "dials"; absent means yes

  // The first broken rule, in the words the web pages show.
  [[nodiscard]] platform::Result<void> Validate() const;
  [[nodiscard]] bool ShowDials() const { return Dials.value_or(true); }
  // A bridge client for the configured bridge. transport: none for the
  // client's own, pinned through pinFile (see light::PinFileIn).
  [[nodiscard]] light::Hue BridgeClient(light::Slog log, std::shared_ptr<const light::BridgeTransport> transport,
                                        std::string pinFile = "") const;
};

// The configuration in the file at path; none (and no error) when it is missing.
[[nodiscard]] platform::Result<std::optional<Config>> Load(const std::string& path);
[[nodiscard]] platform::Result<Config> Parse(std::string_view text);

// A time of day "H:MM" or "HH:MM" (hour 0 to 23).
[[nodiscard]] std::optional<std::pair<int, int>> ParseClock(std::string_view at);

}  // namespace brivanta::drivers::hue
