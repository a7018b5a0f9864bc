#pragma once
// Status is what the health registry knows of one supervised unit (an account,
// device or hub a driver serves), as the web page shows it; State is its word.
//
// Thread-safety: a Status is a plain value; copies are taken under the unit's
// lock and may then be used anywhere.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "platform/fmt_text.h"

namespace brivanta::health {

enum class State {
  kStarting,    // added, or a run started
  kOK,          // the last poll succeeded, or the unit said it is ready
  kFailing,     // one or two failed polls in a row
  kNoResponse,  // three or more failed polls in a row
  kCrashed,     // the unit's task crashed
  kStopped,     // the run loop returned before the unit ever reported
};

// The word the web page shows: "starting", "ok", "failing", "no response",
// "crashed" or "stopped".
[[nodiscard]] std::string_view Text(State s);

struct Status {
  using Time = std::chrono::system_clock::time_point;

  std::string Name;  // the unit's label
  std::string Kind;  // the driver's name
  health::State State = health::State::kStarting;
  std::int64_t Devices = 0;  // accessories given to Add
  Time Since{};              // when added, or when the current run started
  Time LastOK{};             // last successful poll; zero until one
  Time LastFail{};           // last failed poll; zero until one
  std::string Err;           // last poll error on one line; empty after a success
  std::int64_t Fails = 0;    // failed polls in a row
  std::int64_t Panics = 0;   // crashes over the unit's life; never reset
  std::int64_t Restarts = 0; // runs started again, after a crash or by hand
  bool Restart = false;      // has a run loop, so the web page may restart it
  bool Polls = true;         // false: its driver reports no polls, so there is no last success to show
  std::string PanicText;     // the last crash on one line
};

}  // namespace brivanta::health

template <>
struct fmt::formatter<brivanta::health::State> : platform::TextFormatter {
  auto format(brivanta::health::State s, fmt::format_context& ctx) const { return Text(brivanta::health::Text(s), ctx); }
};
