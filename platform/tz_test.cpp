#include "platform/tz.h"

#include <gtest/gtest.h>

#include "platform/strings.h"

namespace platform {
namespace {

TEST(LoadLocation, NamesOfTheDatabaseOnly) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"Local", true},
      {"UTC", true},
      {"Europe/Berlin", true},
      {"America/Argentina/Buenos_Aires", true},
      {"Etc/GMT+5", true},
      {"Nowhere/Atlantis", false},
      {"../../../etc/passwd", false},
      {"Europe/../Europe/Berlin", false},
      {"/usr/share/zoneinfo/Europe/Berlin", false},
      {"Europe//Berlin", false},
      {"Europe/Berlin/", false},
      {"Europe/.Berlin", false},
      {"Europe/Berlin\n", false},
      {std::string("Europe/Berlin\0x", 15), false},
      {std::string(80, 'A'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.name));
    auto loc = LoadLocation(c.name);
    EXPECT_EQ(loc.has_value(), c.ok);
    if (!loc) {
      EXPECT_TRUE(loc.error().Text().starts_with("unknown time zone "));
    }
  }
}

TEST(LoadLocation, UnknownNameIsQuotedOnlyWhenOddlySpelled) {
  EXPECT_EQ(LoadLocation("Nowhere/Atlantis").error().Text(), "unknown time zone Nowhere/Atlantis");
  EXPECT_EQ(LoadLocation("a\nb").error().Text(), "unknown time zone \"a\\nb\"");
}

}  // namespace
}  // namespace platform
