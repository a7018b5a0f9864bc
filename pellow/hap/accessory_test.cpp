#include "pellow/hap/accessory.h"

#include <gtest/gtest.h>

namespace pellow::hap {
namespace {

TEST(Accessory, ReachableUntilMarkedAndBack) {
  Accessory a(7);
  EXPECT_EQ(a.AID, 7u);
  EXPECT_TRUE(a.Reachable());
  a.SetReachable(false);
  EXPECT_FALSE(a.Reachable());
  a.SetReachable(false);
  EXPECT_FALSE(a.Reachable());
  a.SetReachable(true);
  EXPECT_TRUE(a.Reachable());
}

}  // namespace
}  // namespace pellow::hap
