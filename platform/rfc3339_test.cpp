#include "platform/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

TEST(RFC3339, RoundTripAndRejects) {
  using namespace std::chrono;
  const auto t = sys_days{2026y / October / 17} + 19h + 42min;
  EXPECT_EQ(FormatRFC3339(t), "2026-10-17T19:42:00Z");
  EXPECT_EQ(FormatRFC3339(t + 500ms), "2026-10-17T19:42:00.5Z");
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
    EXPECT_EQ(FormatRFC3339Local(t), c.want);
  }
  if (before != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace platform
