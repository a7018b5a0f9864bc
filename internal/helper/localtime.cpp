/*
 * Moves an instant into the zone's local time, does the date arithmetic there and converts back,
 * so a day of 23 or 25 hours still gives the right clock time.
 */
#include "internal/helper/localtime.h"

#include <date/tz.h>

#include <stdexcept>

namespace brivanta::helper {
namespace {

const date::time_zone* zoneOf(const platform::Location& loc) {
  if (loc.zone != nullptr) return loc.zone;
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("Etc/UTC");
  }
}

}  // namespace

Time atClock(Time t, int days, int hh, int mm, const platform::Location& loc) {
  const date::time_zone* z = zoneOf(loc);
  const auto day = std::chrono::floor<date::days>(z->to_local(t));
  const auto local = day + date::days(days) + std::chrono::hours(hh) + std::chrono::minutes(mm);
  // When the clocks go back and a local time comes twice, the first of the two instants is taken.
  return std::chrono::time_point_cast<Time::duration>(z->to_sys(local, date::choose::earliest));
}

int weekdayOf(Time t, const platform::Location& loc) {
  const auto day = std::chrono::floor<date::days>(zoneOf(loc)->to_local(t));
  return static_cast<int>(date::weekday(day).c_encoding());
}

}  // namespace brivanta::helper
