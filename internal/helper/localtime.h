#pragma once
// Wall-clock arithmetic in the home's zone: the midnight that begins a day,
// a time of day on a day, a day's weekday. A Location without a zone is the
// computer's own zone (UTC when even that cannot be read).
//
// Thread-safety: the functions keep no state.
#include "internal/helper/state.h"
#include "platform/tz.h"

namespace brivanta::helper {

// hh:mm:00 on the calendar date of t in loc, moved by days whole days. A
// time of day that the zone skips (a change to summer time) gives the
// instant of the change.
[[nodiscard]] Time atClock(Time t, int days, int hh, int mm, const platform::Location& loc);
// The midnight that begins t's day in loc.
[[nodiscard]] inline Time startOfDay(Time t, const platform::Location& loc) { return atClock(t, 0, 0, 0, loc); }
// The weekday of t in loc, 0 for Sunday.
[[nodiscard]] int weekdayOf(Time t, const platform::Location& loc);

}  // namespace brivanta::helper
