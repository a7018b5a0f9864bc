#pragma once
// Times as JSON files and peers write them: RFC 3339 with as many fraction
// digits as needed ("2026-10-17T19:42:00Z", "2026-10-17T19:42:00.5+02:00"),
// and the other fixed layouts of a time in UTC that peers ask for (a signed
// request's stamp, an HTTP date).
//
// Every time written as UTC goes through FormatRFC3339 or FormatUTC: fmt's
// own "{:%H}" of a system_clock time point, like localtime, gives the
// process's zone, which a "Z" or "GMT" after it would then mislabel.
//
// Thread-safety: the functions keep no state.
// Errors: ParseRFC3339 gives "parsing time %q as RFC 3339" for any text that
// is not a full date, time and offset, and "parsing time %q: year out of
// range" outside the clock's range (about 1678 to 2261).
#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The time in UTC, with "Z" and the fraction of a second cut of its trailing
// zeros (none for a whole second).
[[nodiscard]] std::string FormatRFC3339(std::chrono::system_clock::time_point t);

// The time in UTC, cut to the whole second, laid out as strftime would in the
// C locale: %Y, %m, %d, %H, %M, %S, %a (Mon), %b (Jan) and %% are replaced,
// anything else is copied ("%Y%m%dT%H%M%SZ" gives "20240102T030405Z",
// "%a, %d %b %Y %H:%M:%S GMT" an HTTP date).
// Requires: layout uses no other conversion.
[[nodiscard]] std::string FormatUTC(std::chrono::system_clock::time_point t, std::string_view layout);

// The same as FormatRFC3339 in the system's local time, with its offset
// ("+02:00"; "Z" where the offset is zero).
[[nodiscard]] std::string FormatRFC3339Local(std::chrono::system_clock::time_point t);

[[nodiscard]] Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

}  // namespace platform
