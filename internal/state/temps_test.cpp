#include "internal/state/temps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::state {
namespace {

namespace fs = std::filesystem;

class StaleTempsTest : public ::testing::Test {
 protected:
  platform::testing::TempDir tmp_{"stale-temps"};
  std::string dir_ = tmp_.path();
};

TEST_F(StaleTempsTest, StartRemovesUnfinishedMatterIDsSaves) {
  // matter-ids.json is written whole beside matter.json; only its
  // temporaries go, never the file itself or a look-alike in the top folder.
  const struct {
    const char* file;
    bool removed;
  } cases[] = {
      {"bridge/.matter-ids.json-a1b2c3", true},
      {"bridge/matter-ids.json", false},
      {".matter-ids.json-a1b2c3", false},  // not written there
  };
  fs::create_directories(dir_ + "/bridge");
  for (const auto& c : cases) ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/" + c.file, "{}"));
  removeStaleTemps(dir_, [](std::string_view) {}, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(fs::exists(dir_ + "/" + c.file), !c.removed);
  }
}

// The saves that hold a key seed or a setup code (hap.json in every bridge
// and camera folder, setup.json), and matter-ids.json's fixed temporary of
// earlier versions, are cleaned up at start like every other.
TEST_F(StaleTempsTest, StartRemovesUnfinishedKeyAndSetupSaves) {
  fs::create_directories(dir_ + "/bridge/bridges/lights");
  fs::create_directories(dir_ + "/bridge/accessories/door");
  struct Case {
    const char* file;
    bool removed;
  };
  const Case cases[] = {
      {".setup.json.x1y2z3", true},
      {"bridge/hap.json.tmp-a9s8d7", true},
      {"bridge/bridges/lights/hap.json.tmp-f6g5h4", true},
      {"bridge/accessories/door/hap.json.tmp-j3k2l1", true},
      {"bridge/matter-ids.json.tmp", true},
      {"setup.json", false},
      {"bridge/hap.json", false},
      {"bridge/accessories/door/hap.json", false},
      {"hap.json.tmp-a9s8d7", false},                 // not written there
      {"matter-ids.json.tmp", false},                 // nor there
      {"bridge/bridges/lights/matter-ids.json.tmp", false},
      {"bridge/hap.json.tmp-a9s8", false},            // not a temporary's name
  };
  for (const Case& c : cases) ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/" + c.file, "secret"));
  std::vector<std::string> log;
  removeStaleTemps(dir_, [&](std::string_view l) { log.emplace_back(l); }, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(fs::exists(dir_ + "/" + c.file), !c.removed);
  }
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"removed 1 unfinished saves from " + dir_,
                                           "removed 1 unfinished saves from " + dir_ + "/bridge/accessories/door",
                                           "removed 1 unfinished saves from " + dir_ + "/bridge/bridges/lights",
                                           "removed 2 unfinished saves from " + dir_ + "/bridge"}));
}

// The makers' prefixes count in the bridge folder only, where their files
// are written.
TEST_F(StaleTempsTest, MakersPrefixesCountInTheBridgeFolder) {
  fs::create_directories(dir_ + "/bridge/bridges/lights");
  const struct {
    const char* file;
    bool removed;
  } cases[] = {
      {"bridge/.acme.json-a1b2c3", true},
      {"bridge/acme.json", false},
      {".acme.json-a1b2c3", false},
      {"bridge/bridges/lights/.acme.json-a1b2c3", false},
      {"bridge/.other.json-a1b2c3", false},
  };
  for (const auto& c : cases) ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/" + c.file, "{}"));
  removeStaleTemps(dir_, [](std::string_view) {}, {".acme.json-"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(fs::exists(dir_ + "/" + c.file), !c.removed);
  }
}

}  // namespace
}  // namespace brivanta::state
