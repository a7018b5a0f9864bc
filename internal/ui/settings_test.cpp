#include "internal/ui/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/file.h"

namespace brivanta::ui {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brivanta-settings-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/config.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& s) { ASSERT_TRUE(platform::WriteFileAtomic(path_, s)); }
  std::string dir_, path_;
};

TEST_F(SettingsTest, MissingFileIsEmpty) {
  auto s = LoadSettings(path_);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Settings{});
}

TEST_F(SettingsTest, UnknownOrMistypedKeyFailsNamingTheFile) {
  for (const char* text : {R"({"timers": 3, "colour": 1})", R"({"timers": "3"})", "{"}) {
    SCOPED_TRACE(text);
    Write(text);
    auto s = LoadSettings(path_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text().rfind("config.json: ", 0), 0u) << s.error().Text();
  }
}

TEST_F(SettingsTest, ApplyRespectsLocksAndDefaultsTheFurtherCounts) {
  Write(R"({"name": "Tarnvik Helper", "timers": 7, "alerts": 5, "modes": 3, "ntfy": "  https://n/t  ", "check_updates": false})");
  auto s = LoadSettings(path_);
  ASSERT_TRUE(s);
  Values v;
  v.Name = "cmd";
  v.Counts.Timers = 2;
  v.Counts.Alerts = 2;
  v.Counts.Numbers = 4;  // from the command line, not locked here: the file's absence makes it 0
  v.CheckUpdates = true;
  Values got = s->Apply({{"alerts", true}}, v);
  EXPECT_EQ(got.Name, "Brivanta Helper");
  EXPECT_EQ(got.Counts.Timers, 7);
  EXPECT_EQ(got.Counts.Alerts, 2) << "locked";
  EXPECT_EQ(got.Counts.Modes, 3);
  EXPECT_EQ(got.Counts.Numbers, 0);
  EXPECT_EQ(got.Ntfy, "https://n/t");
  EXPECT_FALSE(got.CheckUpdates);
  EXPECT_EQ(s->Apply({{"numbers", true}}, v).Counts.Numbers, 4);
}

TEST_F(SettingsTest, SaveCountOnlyRaisesAndKeepsOtherKeys) {
  Write(R"({"bridge": true, "timers": 8})");
  ASSERT_TRUE(SaveCount(dir_, "timers", 5));
  EXPECT_EQ(LoadSettings(path_)->Timers, 8);
  ASSERT_TRUE(SaveCount(dir_, "alerts", 5));
  auto s = LoadSettings(path_);
  EXPECT_EQ(s->Alerts, 5);
  EXPECT_EQ(s->Bridge, true);
  EXPECT_EQ(*platform::ReadFile(path_), "{\n  \"timers\": 8,\n  \"alerts\": 5,\n  \"bridge\": true\n}\n");
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bad = SaveCount(dir_, "lights", 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "no count \"lights\"");
}

TEST(GroupDir, RefusesNamesThatLeaveTheContainer) {
  for (const char* g : {"", ".", "..", "a/b", "a\\b"}) {
    SCOPED_TRACE(g);
    auto r = groupDir(g);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text().rfind("bad -group \"", 0), 0u);
  }
  auto ok = groupDir("group.x");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ends_with("/Library/Group Containers/group.x/helper"));
}

}  // namespace
}  // namespace brivanta::ui
