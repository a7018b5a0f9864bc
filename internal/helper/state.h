#pragma once
// State is what the helper remembers across restarts: each accessory's
// settings and each timer's running wait, kept by the program core under the
// key "Helper" of state.json. Records are numbered from 1 within their kind.
// A missing record reads as the kind's default (see the helper's getters);
// a record decoded from a file holds zero values for the keys it lacks.
//
// Snapshot is what the web pages and the settings API show: the state with
// the hooks' tokens and the home's location blanked, plus the running timers,
// the alerts being shown and the date ranges' last answers.
//
// Thread-safety: plain values.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/helper/counts.h"
#include "platform/tz.h"

namespace brivanta::helper {

using Time = std::chrono::system_clock::time_point;

// One timer: its settings and its running or last wait.
struct Timer {
  std::int64_t Seconds = 0;  // 1 to 604800; 0 until the app sets it
  std::int64_t Random = 0;   // the most added at random to each wait
  bool Repeat = false;
  std::string Label;
  std::optional<Time> Deadline;  // present exactly while the timer runs
  std::optional<Time> Started;
  std::optional<Time> Ended;
  bool Stopped = false;  // the last wait was stopped before its deadline

  bool operator==(const Timer&) const = default;
};

struct Alert {
  std::string Message;
  std::optional<Time> Fired;

  bool operator==(const Alert&) const = default;
};

// A range of days of the year, both ends included, each as month × 100 + day
// (1201 is 1 December); 0 is unset. A range whose end comes before its start
// runs over the new year.
struct Dates {
  std::int64_t From = 0;
  std::int64_t Until = 0;

  // Whether the day of t in the zone loc lies in the range; an unset or
  // invalid end is never in range.
  [[nodiscard]] bool Contains(Time t, const platform::Location& loc) const;
  // The same for a day given as MMDD.
  [[nodiscard]] bool ContainsDay(std::int64_t mmdd) const;

  bool operator==(const Dates&) const = default;
};

// Whether v is a day as MMDD: month 1 to 12 and a day of that month (29
// February always counts).
[[nodiscard]] bool IsDay(std::int64_t v);

// The first instant after t at which the day of the year in loc (as Dates
// sees it) can be another than t's: the next midnight, or an earlier change of
// the zone's offset. Between t and that instant every range keeps its answer.
[[nodiscard]] Time NextDayChange(Time t, const platform::Location& loc);

// A number shown in Home as a dimmable light whose level 1 to 254 maps
// linearly onto Min to Max.
struct Number {
  std::int64_t Level = 0;
  bool On = false;
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  std::string Unit;

  // Min plus (Max − Min) × (level − 1) / 253 rounded half away from zero;
  // the level counts as 1 to 254.
  [[nodiscard]] std::int64_t Value() const;

  bool operator==(const Number&) const = default;
};

// A house mode: which of its eight states is on (0: none) and their names.
struct Mode {
  std::int64_t Current = 0;
  std::vector<std::string> Names;

  bool operator==(const Mode&) const = default;
};

struct Counter {
  std::int64_t Target = 0;  // 1 to 1000
  std::int64_t Window = 0;  // seconds; 0: presses count until a reset

  bool operator==(const Counter&) const = default;
};

// A web hook: the secret in its address and when it was last called.
struct Hook {
  std::string Token;  // 32 lower-case hex digits
  std::optional<Time> Called;

  bool operator==(const Hook&) const = default;
};

// The weather accessory's settings: the home's location in degrees × 10 000,
// whether it was ever given, how many hours ahead "rain soon" looks (0 reads
// as 3) and the frost threshold in hundredths of a degree Celsius.
struct Weather {
  std::int64_t Latitude = 0;
  std::int64_t Longitude = 0;
  bool Set = false;
  std::int64_t RainHours = 0;
  std::int64_t Frost = 0;

  bool operator==(const Weather&) const = default;
};

// A comparison: whether value source A lies above (Op 1) or below (Op 2)
// source B plus Offset, with Margin against flapping; hundredths. Op 0: off.
struct Compare {
  std::string A;
  std::string B;  // empty: the constant 0
  std::int64_t Op = 0;
  std::int64_t Offset = 0;
  std::int64_t Margin = 0;

  bool operator==(const Compare&) const = default;
};

// A made-up sensor: up to six value sources turned into one value and a
// yes/no by Function (0 off, 1 average, 2 lowest, 3 highest, 4 rise per
// hour, 5 fall per hour, 6 hours on today, 7 average below for Minutes,
// 8 average above for Minutes). Threshold in hundredths.
struct Sensor {
  std::string Sources;
  std::int64_t Function = 0;
  std::int64_t Threshold = 0;
  std::int64_t Minutes = 0;

  bool operator==(const Sensor&) const = default;
};

struct State {
  std::map<std::int64_t, helper::Timer> Timers;
  std::map<std::int64_t, helper::Alert> Alerts;
  std::map<std::int64_t, helper::Dates> Dates;
  std::map<std::int64_t, helper::Number> Numbers;
  std::map<std::int64_t, helper::Mode> Modes;
  std::map<std::int64_t, helper::Counter> Counters;
  std::map<std::int64_t, helper::Hook> Hooks;
  std::optional<helper::Weather> Weather;  // none until the app sets it
  std::map<std::int64_t, helper::Compare> Compares;
  std::map<std::int64_t, helper::Sensor> Sensors;

  bool operator==(const State&) const = default;
};

// One running timer as the dashboard shows it.
struct Running {
  std::int64_t Timer = 0;
  std::string Label;
  std::int64_t Seconds = 0;  // the length of this run
  std::int64_t Left = 0;     // whole seconds to the deadline, rounded up
  Time Deadline{};

  // The larger of Seconds and Left.
  [[nodiscard]] std::int64_t Total() const { return Seconds > Left ? Seconds : Left; }
  // Total minus Left, never below 0.
  [[nodiscard]] std::int64_t Done() const { return Total() - Left > 0 ? Total() - Left : 0; }
};

struct Snapshot {
  helper::State State;  // hooks' tokens empty, the weather's location zeroed
  helper::Counts Counts;
  std::vector<helper::Running> Running;  // soonest deadline first
  std::vector<std::int64_t> Showing;     // ascending
  std::map<std::int64_t, bool> InRange;
};

}  // namespace brivanta::helper
