#include "platform/duration.h"

#include <gtest/gtest.h>

#include "platform/strings.h"

namespace platform {
namespace {

using namespace std::chrono;

TEST(ParseDuration, Table) {
  // Cases and texts as Go's time.ParseDuration gives them.
  struct Case {
    const char* text;
    std::int64_t ns;
    const char* err;  // nullptr: success
  } const cases[] = {
      {"0", 0, nullptr},
      {"25s", 25'000'000'000, nullptr},
      {"1h30m", 5'400'000'000'000, nullptr},
      {"1.5h", 5'400'000'000'000, nullptr},
      {"250ms", 250'000'000, nullptr},
      {"1.5\xC2\xB5s", 1500, nullptr},
      {"2\xCE\xBCs", 2000, nullptr},
      {"3us", 3000, nullptr},
      {"-1m", -60'000'000'000, nullptr},
      {"+10ns", 10, nullptr},
      {".5s", 500'000'000, nullptr},
      {"1h0m0.5s", 3'600'500'000'000, nullptr},
      {"2562047h47m16.854775807s", INT64_MAX, nullptr},
      {"", 0, R"(time: invalid duration "")"},
      {"1", 0, R"(time: missing unit in duration "1")"},
      {"10", 0, R"(time: missing unit in duration "10")"},
      {"1d", 0, R"(time: unknown unit "d" in duration "1d")"},
      {"s", 0, R"(time: invalid duration "s")"},
      {".s", 0, R"(time: invalid duration ".s")"},
      {"-", 0, R"(time: invalid duration "-")"},
      {"3000000h", 0, R"(time: invalid duration "3000000h")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDuration(c.text);
    ASSERT_EQ(got.has_value(), c.err == nullptr) << (got ? "" : got.error().Text());
    if (got) {
      EXPECT_EQ(got->count(), c.ns);
    } else {
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
  for (nanoseconds d : {nanoseconds(0), nanoseconds(seconds(25)), nanoseconds(minutes(90)), nanoseconds(250ms),
                        nanoseconds(1500), nanoseconds(hours(4) + 500ms)}) {
    SCOPED_TRACE(FormatDuration(d));
    EXPECT_EQ(*ParseDuration(FormatDuration(d)), d) << "what FormatDuration writes reads back";
  }
}

}  // namespace
}  // namespace platform
