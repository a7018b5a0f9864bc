#include "internal/helper/state.h"

#include <date/tz.h>

#include <algorithm>
#include <ctime>

namespace brivanta::helper {
namespace {

constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The day of t as MMDD in loc's zone; the system's zone when loc has none.
std::int64_t dayOf(Time t, const platform::Location& loc) {
  if (loc.zone == nullptr) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return (tm.tm_mon + 1) * 100 + tm.tm_mday;
  }
  const auto local = loc.zone->to_local(t);
  const date::year_month_day ymd(std::chrono::floor<date::days>(local));
  return static_cast<unsigned>(ymd.month()) * 100 + static_cast<unsigned>(ymd.day());
}

using seconds = std::chrono::seconds;
using sysSeconds = std::chrono::time_point<std::chrono::system_clock, seconds>;

// The offset from UTC that the system's zone has at s.
seconds systemOffset(sysSeconds s) {
  const std::time_t secs = s.time_since_epoch().count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return seconds(tm.tm_gmtoff);
}

}  // namespace

Time NextDayChange(Time t, const platform::Location& loc) {
  const sysSeconds s = std::chrono::floor<seconds>(t);
  seconds offset{};
  sysSeconds until = sysSeconds::max();  // while the offset holds
  if (loc.zone != nullptr) {
    const date::sys_info info = loc.zone->get_info(s);
    offset = info.offset;
    until = info.end;
  } else {
    offset = systemOffset(s);
  }
  const auto local = s + offset;
  const sysSeconds midnight = std::chrono::floor<date::days>(local) + date::days(1) - offset;
  sysSeconds next = std::min(midnight, until);
  if (loc.zone == nullptr && systemOffset(next) != offset) {
    // The system's zone tells no changes of offset: find the first second
    // with the new one. Days hold at most one change in practice; a second
    // one in the same day is found when the first is reached.
    sysSeconds lo = s, hi = next;  // offset at lo is the old one, at hi not
    while (hi - lo > seconds(1)) {
      const sysSeconds mid = lo + (hi - lo) / 2;
      (systemOffset(mid) == offset ? lo : hi) = mid;
    }
    next = hi;
  }
  return std::chrono::time_point_cast<Time::duration>(next);
}

bool IsDay(std::int64_t v) {
  const std::int64_t month = v / 100, day = v % 100;
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= kMonthDays[month - 1];
}

bool Dates::ContainsDay(std::int64_t today) const {
  if (!IsDay(From) || !IsDay(Until)) return false;
  if (Until < From) return today >= From || today <= Until;
  return From <= today && today <= Until;
}

bool Dates::Contains(Time t, const platform::Location& loc) const { return ContainsDay(dayOf(t, loc)); }

std::int64_t Number::Value() const {
  std::int64_t level = Level;
  if (level < 1) level = 1;
  if (level > 254) level = 254;
  const double x = static_cast<double>(Max - Min) * static_cast<double>(level - 1) / 253.0;
  const double rounded = x >= 0 ? static_cast<double>(static_cast<std::int64_t>(x + 0.5))
                                : -static_cast<double>(static_cast<std::int64_t>(-x + 0.5));
  return Min + static_cast<std::int64_t>(rounded);
}

}  // namespace brivanta::helper
