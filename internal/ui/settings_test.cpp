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
  struct Case {
    const char* text;
    const char* error;  // empty: the parser's message after the file name
  };
  const Case cases[] = {
      {R"({"timers": 3, "colour": 1})", R"(config.json: json: unknown field "colour")"},
      {R"({"timers": "3"})", "config.json: json: cannot unmarshal string into Go struct field Settings.timers of type int64"},
      {R"({"Bridge": 1})", "config.json: json: cannot unmarshal number into Go struct field Settings.bridge of type bool"},
      {R"({"bridge_port": 9223372036854775808})",
       "config.json: json: cannot unmarshal number into Go struct field Settings.bridge_port of type int64"},
      {R"({"history_hours": 1.5})",
       "config.json: json: cannot unmarshal number into Go struct field Settings.history_hours of type int64"},
      {R"({"ntfy": true})", "config.json: json: cannot unmarshal bool into Go struct field Settings.ntfy of type string"},
      {"[1]", "config.json: json: cannot unmarshal array into Settings"},
      {"{", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Write(c.text);
    auto s = LoadSettings(path_);
    ASSERT_FALSE(s);
    if (*c.error != '\0') {
      EXPECT_EQ(s.error().Text(), c.error);
    } else {
      EXPECT_EQ(s.error().Text().rfind("config.json: ", 0), 0u) << s.error().Text();
    }
  }
}

TEST_F(SettingsTest, KeysFoldAndNullKeepsAMember) {
  Write(R"({"TZ": "Europe/Oslo", "Bridge_Port": 51826, "bridge": null, "ntfy_token": "t"})");
  auto s = LoadSettings(path_);
  ASSERT_TRUE(s) << s.error().Text();
  Settings want;
  want.TimeZone = "Europe/Oslo";
  want.BridgePort = 51826;
  want.NtfyToken = "t";
  EXPECT_EQ(*s, want);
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
