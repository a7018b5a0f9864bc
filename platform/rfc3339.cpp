/*
 * Turns clock times into RFC 3339 or strftime-like text and reads RFC 3339 back. Formatting splits
 * an instant with floor into a day and the time since its midnight, so times before 1970 keep a
 * non-negative time of day. The local form shifts the instant by the zone's offset and reuses the
 * UTC formatter. Parsing reads fixed positions up to the seconds, then moves a cursor over the
 * fraction and the offset.
 */
#include "platform/rfc3339.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/strings.h"

namespace platform {

namespace {

using namespace std::chrono;

// Reads exactly n decimal digits at s[pos]; -1 when they are not digits.
int Digits(std::string_view s, std::size_t pos, std::size_t n) {
  // The length check comes before any read, so a caller that did not get -1 may index s up to pos
  // + n - 1.
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::string FormatRFC3339(system_clock::time_point t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  // Rounds down, not toward zero: half a second before the epoch gives day -1 and a rest of
  // 23:59:59.5, where truncation would leave a negative rest.
  auto day = floor<days>(ns);
  const year_month_day ymd{sys_days{day}};
  auto rest = ns - day;
  const hh_mm_ss<nanoseconds> hms{rest};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (auto frac = hms.subseconds().count(); frac != 0) {
    // Padding to nine digits keeps the leading zeros: 50 ms is 050000000 and ends up as ".05".
    // frac is not zero here, so the trimming stops at a digit.
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += '.' + digits;
  }
  out += 'Z';
  return out;
}

std::string FormatUTC(system_clock::time_point t, std::string_view layout) {
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  const unsigned month = static_cast<unsigned>(ymd.month());
  std::string out;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '%' || i + 1 == layout.size()) {
      out += layout[i];
      continue;
    }
    switch (layout[++i]) {
      case 'Y': out += fmt::format("{:04}", static_cast<int>(ymd.year())); break;
      case 'm': out += fmt::format("{:02}", month); break;
      case 'd': out += fmt::format("{:02}", static_cast<unsigned>(ymd.day())); break;
      case 'H': out += fmt::format("{:02}", hms.hours().count()); break;
      case 'M': out += fmt::format("{:02}", hms.minutes().count()); break;
      case 'S': out += fmt::format("{:02}", hms.seconds().count()); break;
      case 'a': out += kWeekdays[weekday{day}.c_encoding()]; break;
      case 'b': out += kMonths[month - 1]; break;
      case '%': out += '%'; break;
      // i already stands on the letter after the '%', so this copies both characters.
      default: out += layout.substr(i - 1, 2);
    }
  }
  return out;
}

std::string FormatRFC3339Local(system_clock::time_point t) {
  const std::time_t tt = system_clock::to_time_t(floor<seconds>(t));
  std::tm lt{};
  ::localtime_r(&tt, &lt);
  const long off = lt.tm_gmtoff;
  // Shifts the instant so that the UTC formatter prints local wall-clock time: 10:00 UTC with an
  // offset of 7200 s comes out as 12:00, and just the suffix needs replacing.
  std::string out = FormatRFC3339(t + seconds(off));
  if (off == 0) return out;
  out.pop_back();  // the "Z"
  return out + fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
}

Result<system_clock::time_point> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(fmt::format("parsing time {} as RFC 3339", Quote(s))); };
  const int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
  const int h = Digits(s, 11, 2), mi = Digits(s, 14, 2), sec = Digits(s, 17, 2);
  // Must come before the separator checks: a seconds field that was read proves s has at least 19
  // characters, so s[16] and the earlier positions exist.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return bad();
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') return bad();
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  std::size_t pos = 19;
  std::int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read but dropped; a shorter fraction is scaled up below, so ".5"
      // becomes 500000000 ns.
      if (n < 9) frac = frac * 10 + (s[pos] - '0');
      ++n, ++pos;
    }
    if (n == 0) return bad();
    for (; n < 9; ++n) frac *= 10;
  }
  if (pos >= s.size()) return bad();
  seconds offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int oh = Digits(s, pos + 1, 2), om = Digits(s, pos + 4, 2);
    if (oh < 0 || om < 0 || s[pos + 3] != ':' || oh > 23 || om > 59) return bad();
    offset = hours{oh} + minutes{om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  // Local time minus its offset gives UTC: 21:42 at +02:00 is 19:42. t counts whole seconds, so
  // the range check below runs before the conversion to nanoseconds could overflow.
  const auto t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - offset;
  // The clock counts nanoseconds in 64 bits: about the years 1678 to 2261.
  if (t.time_since_epoch() < -hours{24 * 106000} || t.time_since_epoch() > hours{24 * 106000}) {
    return Fail(fmt::format("parsing time {}: year out of range", Quote(s)));
  }
  return system_clock::time_point{duration_cast<system_clock::duration>(t.time_since_epoch() + nanoseconds{frac})};
}

}  // namespace platform
