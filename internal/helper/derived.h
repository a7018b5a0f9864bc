#pragma once
// The run state of the helper's derived accessories (weather, comparisons,
// made-up sensors): what the helper keeps in memory only, under its lock.
//
// Thread-safety: plain values; the helper guards them with its lock.
#include <deque>

#include "internal/helper/state.h"

namespace brivanta::helper {

// The last usable forecast; at is the zero time while none is held.
struct forecast {
  Time at{};
  double celsius = 0;
  bool rainSoon = false;
  bool frost = false;
};

// One sample of a rate sensor.
struct sample {
  Time at;
  double v = 0;
};

// The running state of one made-up sensor, started afresh whenever its
// settings are set.
struct sensorRun {
  std::deque<sample> samples;  // rate functions: oldest first
  Time onDay{};                // hours on today: midnight of the day counted
  double onSecs = 0;
  Time lastAt{};
  bool lastOn = false;
  Time since{};  // for a time: since when the condition holds; zero while not
  double value = 0;
  bool known = false;
  bool yes = false;
};

}  // namespace brivanta::helper
