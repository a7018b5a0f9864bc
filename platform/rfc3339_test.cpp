/*
 * Checks the RFC 3339 formatter and parser and the UTC layouts against tables of fixed instants
 * and expected text. The parser's table compares instants, not text, so different spellings of one
 * time must meet at the same value. The local-time test changes TZ for the whole process and has
 * to put it back before it ends.
 */
#include "platform/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/testing/local_zone.h"

namespace platform {
namespace {

TEST(RFC3339, RoundTripAndRejects) {
  using namespace std::chrono;
  const auto t = sys_days{2026y / October / 17} + 19h + 42min;
  EXPECT_EQ(FormatRFC3339(t), "2026-10-17T19:42:00Z");
  EXPECT_EQ(FormatRFC3339(t + 500ms), "2026-10-17T19:42:00.5Z");
  // 21:42 at +02:00 and 18:12 at -01:30 are both 19:42 UTC, so they share t. The rejected inputs
  // cover a space for the T, no offset, 30 February, an empty fraction, trailing text, empty input
  // and a year the clock cannot hold.
  struct Case {
    const char* in;
    bool ok;
    system_clock::time_point want;
  } const cases[] = {
      {"2026-10-17T19:42:00Z", true, t},
      {"2026-10-17T21:42:00+02:00", true, t},
      {"2026-10-17T19:42:00.500000000Z", true, t + 500ms},
      {"2026-10-17T18:12:00-01:30", true, t},
      {"2026-10-17 19:42:00Z", false, {}},
      {"2026-10-17T19:42:00", false, {}},
      {"2026-02-30T19:42:00Z", false, {}},
      {"2026-10-17T19:42:00.Z", false, {}},
      {"2026-10-17T19:42:00Zjunk", false, {}},
      {"", false, {}},
      {"0001-01-01T00:00:00Z", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseRFC3339(c.in);
    // Asserts, since *got below may be read only when parsing succeeded.
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_EQ(ParseRFC3339("x").error().Text(), R"(parsing time "x" as RFC 3339)");
}

TEST(RFC3339, LocalTimeCarriesItsOffset) {
  using namespace std::chrono;
  const char* before = std::getenv("TZ");
  // Copied, because setenv may invalidate the string getenv returned; before is used later only to
  // tell an unset TZ from a set one.
  const std::string saved = before != nullptr ? before : "";
  struct Case {
    const char* tz;
    const char* want;
  };
  // Summer time in Berlin and New York; a zone with a half-hour offset.
  const Case cases[] = {
      {"UTC", "2026-07-01T10:00:00.25Z"},
      {"Europe/Berlin", "2026-07-01T12:00:00.25+02:00"},
      {"America/New_York", "2026-07-01T06:00:00.25-04:00"},
      {"Asia/Kolkata", "2026-07-01T15:30:00.25+05:30"},
  };
  const auto t = sys_days{2026y / July / 1} + 10h + 250ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // Expects rather than asserts: a failed assertion would leave the test at once and skip
    // restoring TZ below.
    EXPECT_EQ(FormatRFC3339Local(t), c.want);
  }
  if (before != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Written in UTC whatever the local zone: Berlin is an hour or two east, so a
// layout done in local time would be off by that, and by a day near midnight.
TEST(FormatUTC, LayoutsInUTCWhateverTheLocalZone) {
  using namespace std::chrono;
  const testing::LocalZone berlin("Europe/Berlin");
  // Late evening in UTC is already the next day in Berlin: 23:59:59 on 31 December is 00:59:59 on
  // 1 January there, so a local layout would print 20260101.
  struct Case {
    const char* name;
    system_clock::time_point t;
    const char* layout;
    const char* want;
  };
  // The wants come from `date -u -d @<seconds> +<layout>`.
  const Case cases[] = {
      {"signed stamp, fraction cut", sys_days{2024y / January / 2} + 3h + 4min + 5s + 999ms, "%Y%m%dT%H%M%SZ",
       "20240102T030405Z"},
      {"the day before local midnight", sys_days{2025y / December / 31} + 23h + 59min + 59s, "%Y%m%d",
       "20251231"},
      {"HTTP date", sys_days{1994y / November / 15} + 8h + 12min + 31s, "%a, %d %b %Y %H:%M:%S GMT",
       "Tue, 15 Nov 1994 08:12:31 GMT"},
      {"leap day, a Tuesday", sys_days{2000y / February / 29}, "%a %b %d", "Tue Feb 29"},
      {"summer time in the local zone", sys_days{2026y / July / 1} + 23h + 30min, "%Y-%m-%dT%H:%M:%SZ",
       "2026-07-01T23:30:00Z"},
      {"the epoch, a Thursday; %% and unknown conversions copied", system_clock::time_point{}, "%a %% %q %",
       "Thu % %q %"},
      {"before the epoch", sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "%Y%m%dT%H%M%S",
       "19691231T235959"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatUTC(c.t, c.layout), c.want);
  }
}

}  // namespace
}  // namespace platform
