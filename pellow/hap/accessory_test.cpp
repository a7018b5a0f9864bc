#include "pellow/hap/accessory.h"

#include <gtest/gtest.h>

#include "pellow/hap/chars.h"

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

TEST(Accessory, NumberFillsFreeIIDsInOrder) {
  Accessory a(1);
  a.Services.push_back(NewInfo({}));  // IID 1 and six characteristics at 0
  auto s = std::make_shared<Service>();
  s->Type = "49";
  s->Chars = {On(), Name("x"), ConfiguredName("y")};
  a.Services.push_back(s);
  a.Number();
  std::vector<std::uint64_t> info;
  for (const auto& c : a.Services[0]->Chars) info.push_back(c->IID);
  EXPECT_EQ(info, (std::vector<std::uint64_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(s->IID, 8u);
  EXPECT_EQ(s->Chars[0]->IID, 9u);
  EXPECT_EQ(s->Chars[2]->IID, 11u);
}

TEST(Accessory, NumberKeepsSetIIDsAndStartsAboveTheLargest) {
  Accessory a(1);
  a.Services.push_back(NewInfo({}));
  a.Services[0]->Chars[3]->IID = 20;
  a.Number();
  EXPECT_EQ(a.Services[0]->Chars[3]->IID, 20u);
  EXPECT_EQ(a.Services[0]->Chars[0]->IID, 21u);
  EXPECT_EQ(a.Services[0]->Chars[5]->IID, 25u);
}

TEST(Accessory, LookupsGiveTheFirstMatchOrNone) {
  Accessory a(1);
  auto s1 = std::make_shared<Service>();
  s1->Type = "49";
  s1->Chars = {Name("first"), Name("second")};
  auto s2 = std::make_shared<Service>();
  s2->Type = "49";
  a.Services = {s1, s2};
  EXPECT_EQ(a.Service("49"), s1);
  EXPECT_EQ(a.Service("4A"), nullptr);
  EXPECT_EQ(s1->Char("23"), s1->Chars[0]);
  EXPECT_EQ(s1->Char("25"), nullptr);
}

}  // namespace
}  // namespace pellow::hap
