/*
 * Checks that each listed status code gives its text through String and, prefixed, through the
 * error built by Err, and that the code can be read back from that error once wrapped. A sweep
 * over the byte values then pins how many have a name of their own.
 */
#include "tandrel/im/status.h"

#include <gtest/gtest.h>

namespace tandrel::im {
namespace {

TEST(ImStatus, NamesAndErrors) {
  struct Case {
    Status s;
    const char* name;
  };
  const Case cases[] = {
      {Status::kSuccess, "SUCCESS"},
      {Status::kFailure, "FAILURE"},
      {Status::kInvalidSubscription, "INVALID_SUBSCRIPTION"},
      {Status::kUnsupportedEndpoint, "UNSUPPORTED_ENDPOINT"},
      {Status::kConstraintError, "CONSTRAINT_ERROR"},
      {Status::kUnreportableAttribute, "UNREPORTABLE_ATTRIBUTE"},
      {Status::kAccessRestricted, "ACCESS_RESTRICTED"},
      {Status::kNeedsTimedInteraction, "NEEDS_TIMED_INTERACTION"},
      {Status::kDynamicConstraintError, "DYNAMIC_CONSTRAINT_ERROR"},
      {Status::kInvalidTransportType, "INVALID_TRANSPORT_TYPE"},
      {static_cast<Status>(0x02), "status 0x02"},
      {static_cast<Status>(0xff), "status 0xff"},
      {static_cast<Status>(0x8a), "status 0x8a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(String(c.s), c.name);
    platform::Error e = Err(c.s);
    EXPECT_EQ(e.Text(), std::string("im: ") + c.name);
    ASSERT_NE(platform::As<Status>(e), nullptr);
    EXPECT_EQ(*platform::As<Status>(platform::Wrap(e, "cluster")), c.s);
  }
}

TEST(ImStatus, ThirtyTwoNamedCodes) {
  int named = 0;
  // The counter is an int because an eight-bit one would wrap from 255 to 0 and never end the
  // loop.
  for (int v = 0; v < 256; ++v) {
    if (!String(static_cast<Status>(v)).starts_with("status ")) ++named;
  }
  EXPECT_EQ(named, 32);
}

}  // namespace
}  // namespace tandrel::im
