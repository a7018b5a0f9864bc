#pragma once
// The wire side of adaptive lighting: the value of the supported-transition
// characteristic ("144"), the body of a write to the transition-control
// characteristic ("143") with its read and update requests, the value-
// transition configuration an update carries, its parsed form Schedule, and
// the answers built from a Schedule. Everything is TLV8 (pellow/tlv8).
//
// Integers are little-endian in the shortest of 1, 2, 4 or 8 bytes; floats are
// 4-byte single precision; durations travel as whole milliseconds. Writing a
// parsed configuration again gives its canonical form: shortest integers,
// every curve point with four items, the active flag 01, both intervals.
//
// Thread-safety: pure functions; a Schedule is never changed after parsing
// and may be shared read-only between tasks.
// Errors: ErrMalformed ("adaptive: malformed transition control") for every
// structural fault, and for a body with neither request; TLV8 decoding errors
// ("tlv8: truncated item") unchanged.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pellow/tlv8/tlv8.h"
#include "platform/error.h"

namespace pellow::adaptive {

extern const platform::Error ErrMalformed;  // "adaptive: malformed transition control"

using Duration = std::chrono::nanoseconds;

// One point of the curve.
struct Entry {
  double Mired = 0;   // colour temperature before the brightness adjustment
  double Factor = 0;  // mired added per unit of the clamped brightness
  // Time to reach this point from the previous point's end of hold (for the
  // first point: from the schedule's receipt).
  Duration Transition{0};
  // Time this point's value is held before the move to the next begins.
  Duration Hold{0};

  friend bool operator==(const Entry&, const Entry&) = default;
};

class Schedule {
 public:
  std::uint64_t IID = 0;                 // the driven characteristic (colour temperature)
  std::vector<std::uint8_t> ID;          // parameter item 1, sent back unchanged
  std::vector<std::uint8_t> Start;       // parameter item 2, exactly 8 bytes, sent back unchanged
  std::optional<std::vector<std::uint8_t>> ID3;  // parameter item 3 when received non-empty
  std::vector<Entry> Curve;              // at least 2 points, in order received
  std::uint64_t AdjustIID = 0;           // the adjusting characteristic (brightness); 0 for none
  std::uint32_t MinBrightness = 0;
  std::uint32_t MaxBrightness = 0;
  Duration UpdateInterval = std::chrono::seconds(60);
  Duration NotifyInterval = std::chrono::seconds(600);

  // The persisted form: item 2 holding item 1 holding the configuration, the
  // shape of a write body with an update request.
  [[nodiscard]] std::vector<std::uint8_t> Update() const;
  // The answer to a read request: item 1 holding the configuration.
  [[nodiscard]] std::vector<std::uint8_t> ReadAnswer() const;
  // The value of a read of the control characteristic: item 1 holding the
  // IID, the parameters and the elapsed time in ms (negative counts as 0).
  [[nodiscard]] std::vector<std::uint8_t> Status(Duration elapsed) const;
  // The answer to an update: item 2 holding the status at elapsed 0.
  [[nodiscard]] std::vector<std::uint8_t> UpdateAnswer() const;

  // The colour temperature at `elapsed` since receipt for this brightness;
  // nothing before the first point is reached or past the end of the last
  // move. Defined in curve.cpp.
  [[nodiscard]] std::optional<double> At(Duration elapsed, double brightness) const;

 private:
  [[nodiscard]] std::vector<std::uint8_t> params() const;
  [[nodiscard]] std::vector<std::uint8_t> config() const;
};

struct ControlRequest {
  bool HasRead = false;
  std::uint64_t ReadIID = 0;
  bool HasUpdate = false;
  std::uint64_t UpdateIID = 0;
  // Null when the update switches adaptive lighting off.
  std::shared_ptr<const adaptive::Schedule> Schedule;
};

// The supported-transition value for these two characteristics.
[[nodiscard]] std::vector<std::uint8_t> Supported(std::uint64_t brightnessIID, std::uint64_t colorTemperatureIID);

// Parses a transition-control write body, already Base64-decoded.
[[nodiscard]] platform::Result<ControlRequest> ParseControl(std::span<const std::uint8_t> body);

// The switch-off answer: item 2 with an empty value.
[[nodiscard]] std::vector<std::uint8_t> SwitchOffAnswer();

namespace internal {

// One parsed value-transition configuration: its IID and its schedule, null
// for the switch-off form.
struct ParsedConfig {
  std::shared_ptr<const Schedule> schedule;
  std::uint64_t iid = 0;
};
[[nodiscard]] platform::Result<ParsedConfig> parseConfig(std::span<const std::uint8_t> configuration);

// The first item of type t as an integer of 1, 2, 4 or 8 bytes; any other
// length or no such item counts as absent.
[[nodiscard]] std::optional<std::uint64_t> uintOf(const tlv8::Items& items, std::uint8_t t);
// The first item of type t as a 4-byte float; other lengths, NaN and the
// infinities count as absent.
[[nodiscard]] std::optional<double> floatOf(const tlv8::Items& items, std::uint8_t t);

}  // namespace internal

}  // namespace pellow::adaptive
