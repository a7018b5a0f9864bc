#pragma once
// Value sources: the short texts through which the companion app tells a
// comparison or a made-up sensor where its values come from.
//
//   number:3        the value of number 3
//   number:3/10     the value of number 3 divided by 10 (also 1, 100, 1000)
//   weather:temperature   the outside temperature in °C
//   home:Kitchen/Temperature   an accessory's control in the home (the
//                   helper reads nothing from the home: never a value)
//
// Up to four alternatives separated by "|" make one source, of which the most
// recently updated known one counts; a sources list joins up to six sources
// with ",".
//
// Thread-safety: the functions keep no state.
// Errors: the parse errors name the offending part, such as
// `no number "50"` or `source "x" has no kind`.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::helper {

// One alternative of a value source.
struct source {
  std::string kind;  // "home", "number" or "weather"
  std::int64_t n = 0;  // number: its index, 1 to 49
  double div = 1;      // number: 1, 10, 100 or 1000
  std::string acc;     // home: the accessory part
  std::string ct;      // home: the control part
};

using sourceAlts = std::vector<source>;

// The empty text gives an empty list.
[[nodiscard]] platform::Result<sourceAlts> parseSource(std::string_view text);
[[nodiscard]] platform::Result<std::vector<sourceAlts>> parseSources(std::string_view text);

}  // namespace brivanta::helper
