#include "internal/climate/info.h"

#include <gtest/gtest.h>

namespace brivanta::climate {
namespace {

TEST(ClimateFirmware, ThreeNumbers) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"1.2", "1.2.0"},   {"1.12", "1.12.0"}, {"2.1.3-beta", "2.1.3"}, {"3.2.1.9", "3.2.1"},
      {"", "1.0.0"},      {"v1.2", "1.0.0"},  {"7", "1.0.0"},          {"1.", "1.0.0"},
      {"1.14.48", "1.14.48"}, {"99999999999999999999.1", "1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(firmware(c.in), c.want);
  }
}

}  // namespace
}  // namespace brivanta::climate
