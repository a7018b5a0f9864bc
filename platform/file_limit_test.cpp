#include "platform/file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace platform {
namespace {

// Lowers the soft limit for the test and puts the old one back after.
class LoweredFileLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to lower";
    rlimit low = saved_;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  void TearDown() override { (void)::setrlimit(RLIMIT_NOFILE, &saved_); }

  rlimit saved_{};
};

TEST_F(LoweredFileLimit, RaisedToTheHardLimit) {
  ASSERT_EQ(FileLimit(), 256u);
  auto got = RaiseFileLimit();
  ASSERT_TRUE(got) << got.error().Text();
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved_.rlim_max);
  EXPECT_EQ(*got, FileLimit());
  EXPECT_GT(*got, 256u);
  auto again = RaiseFileLimit();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *got) << "a second call changes nothing";
}

}  // namespace
}  // namespace platform
