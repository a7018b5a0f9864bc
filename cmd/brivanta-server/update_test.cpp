#include "cmd/brivanta-server/update.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cmd/brivanta-server/version.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

TEST(UpdateWiring, ChecksWantedFollowsTheSavedSetting) {
  platform::testing::TempDir tmp{"update"};
  const std::string dir_ = tmp.path();
  options o;
  o.dir = dir_;
  o.checkUpdates = true;
  EXPECT_TRUE(checksWanted(o)) << "no config.json: the option";
  std::ofstream(dir_ + "/config.json") << R"({"check_updates": false})";
  EXPECT_FALSE(checksWanted(o)) << "the saved setting, for an option not given";
  o.set["check-updates"] = true;
  EXPECT_TRUE(checksWanted(o)) << "an option given on the command line wins";
  o.set.clear();
  std::ofstream(dir_ + "/config.json") << "{damaged";
  EXPECT_TRUE(checksWanted(o)) << "an unreadable file: the option";

  o.group = "group.brivanta";
  EXPECT_EQ(newUpdater(o, nullptr), nullptr) << "with -group the app updates its helper";
  o.group.clear();
  auto u = newUpdater(o, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->state().Current, version);
}

}  // namespace
}  // namespace brivanta
