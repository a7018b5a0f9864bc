/*
 * Tests the settings against real files in a temporary folder, and the checks and merges on plain
 * values. The file tests write JSON text, call the load or save functions and compare the decoded
 * Settings, the exact error text or the exact bytes of the file, so key order and indentation are
 * pinned too. The table-driven tests start each case from testing::FreshValues, change one thing
 * or two and compare the result. They rely on those values passing Check and having no ntfy topic.
 */
#include "internal/ui/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "internal/ui/testdata/pages.h"
#include "platform/file.h"

namespace brivanta::ui {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new object for each test, so every test has its own folder and none sees a
// file left by another.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the chosen name in place of the X characters.
    char tmpl[] = "/tmp/brivanta-settings-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/config.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A failed ASSERT here returns from this helper only; the test that called it runs on, though it
  // is marked as failed.
  void Write(const std::string& s) { ASSERT_TRUE(platform::WriteFileAtomic(path_, s)); }
  std::string dir_, path_;
};

// SetUp makes the folder but no file, so this takes the path where the read fails with
// ErrNotExist.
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
  // The key in a message is the table's spelling, not the file's: "Bridge" is reported as
  // Settings.bridge. 9223372036854775808 is one more than an int64 can hold, and 1.5 is refused
  // rather than rounded.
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
      // For broken syntax only the prefix is pinned, so the parser's own wording may change. rfind
      // with position 0 can match at the start alone, which makes it a prefix test.
      EXPECT_EQ(s.error().Text().rfind("config.json: ", 0), 0u) << s.error().Text();
    }
  }
}

// Comparing the whole Settings shows that the null left bridge absent: a stored false would differ
// from the nullopt in want.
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

// Each value in v differs from the one in the file, so every result shows which side won.
TEST_F(SettingsTest, ApplyRespectsLocksAndDefaultsTheFurtherCounts) {
  Write(R"({"name": "Tarnvik Helper", "timers": 7, "alerts": 5, "modes": 3, "ntfy": "  https://n/t  ", "check_updates": false})");
  auto s = LoadSettings(path_);
  ASSERT_TRUE(s);
  Values v;
  v.Name = "cmd";
  v.Counts.Timers = 2;
  v.Counts.Alerts = 2;
  v.Counts.Numbers = 4;  // from the command line, not locked here: the file's absence makes it 0
  // True here and false in the file: a present false has to win, which a test of the value instead
  // of its presence would miss.
  v.CheckUpdates = true;
  Values got = s->Apply({{"alerts", true}}, v);
  EXPECT_EQ(got.Name, "Brivanta Helper");
  EXPECT_EQ(got.Counts.Timers, 7);
  EXPECT_EQ(got.Counts.Alerts, 2) << "locked";
  EXPECT_EQ(got.Counts.Modes, 3);
  EXPECT_EQ(got.Counts.Numbers, 0);
  EXPECT_EQ(got.Ntfy, "https://n/t");
  EXPECT_FALSE(got.CheckUpdates);
  // The same settings and v as above; only the lock differs, and it keeps the 4 that became 0
  // before.
  EXPECT_EQ(s->Apply({{"numbers", true}}, v).Counts.Numbers, 4);
}

TEST_F(SettingsTest, SaveCountOnlyRaisesAndKeepsOtherKeys) {
  Write(R"({"bridge": true, "timers": 8})");
  // Succeeds without a change, because 5 is below the stored 8.
  ASSERT_TRUE(SaveCount(dir_, "timers", 5));
  EXPECT_EQ(LoadSettings(path_)->Timers, 8);
  ASSERT_TRUE(SaveCount(dir_, "alerts", 5));
  auto s = LoadSettings(path_);
  EXPECT_EQ(s->Alerts, 5);
  EXPECT_EQ(s->Bridge, true);
  // The new key lands between the two old ones: the order comes from the kKeys table, not from the
  // file or the time of adding.
  EXPECT_EQ(*platform::ReadFile(path_), "{\n  \"timers\": 8,\n  \"alerts\": 5,\n  \"bridge\": true\n}\n");
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bad = SaveCount(dir_, "lights", 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "no count \"lights\"");
}

// Bounds are tested at the last good value and the first bad one, such as names of 32 and 33
// bytes. The whole map is compared, so an extra complaint about another option fails the case as
// well.
TEST(ValuesCheck, EachBoundUnderItsOptionName) {
  using Problems = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(Values&);
    Problems want;
  };
  const Case cases[] = {
      {"good", [](Values&) {}, {}},
      {"empty name", [](Values& v) { v.Name = ""; }, {{"name", "The name is 1 to 32 bytes."}}},
      {"33-byte name", [](Values& v) { v.Name = std::string(33, 'a'); }, {{"name", "The name is 1 to 32 bytes."}}},
      {"32-byte name", [](Values& v) { v.Name = std::string(32, 'a'); }, {}},
      {"known zone", [](Values& v) { v.TimeZone = "Europe/Oslo"; }, {}},
      {"unknown zone", [](Values& v) { v.TimeZone = "Mars/Olympus"; },
       {{"tz", "Not a time zone this computer knows, such as America/Los_Angeles."}}},
      {"Local", [](Values& v) { v.TimeZone = "Local"; },
       {{"tz", "Not a time zone this computer knows, such as America/Los_Angeles."}}},
      {"timers 50, dates -1", [](Values& v) { v.Counts.Timers = 50; v.Counts.Dates = -1; },
       {{"timers", "0 to 49."}, {"dates", "0 to 49."}}},
      {"alerts 49", [](Values& v) { v.Counts.Alerts = 49; }, {}},
      {"modes 10, started 2", [](Values& v) { v.Counts.Modes = 10; v.Counts.Started = 2; },
       {{"modes", "0 to 9."}, {"started", "0 to 1."}}},
      {"ntfy topic", [](Values& v) { v.Ntfy = "https://ntfy.example/alerts"; }, {}},
      {"ntfy no topic", [](Values& v) { v.Ntfy = "https://ntfy.example//"; },
       {{"ntfy", "A topic URL such as https://ntfy.sh/my-home-alerts."}}},
      {"ntfy ftp", [](Values& v) { v.Ntfy = "ftp://ntfy.example/t"; },
       {{"ntfy", "A topic URL such as https://ntfy.sh/my-home-alerts."}}},
      {"ntfy no host", [](Values& v) { v.Ntfy = "https:///t"; },
       {{"ntfy", "A topic URL such as https://ntfy.sh/my-home-alerts."}}},
      {"ntfy bad escape", [](Values& v) { v.Ntfy = "https://n.example/%zz"; },
       {{"ntfy", "A topic URL such as https://ntfy.sh/my-home-alerts."}}},
      {"token without topic", [](Values& v) { v.NtfyToken = "tk"; },
       {{"ntfy-token-file", "A token needs a topic URL."}}},
      {"token with a line break, no topic", [](Values& v) { v.NtfyToken = "a\nb"; },
       {{"ntfy-token-file", "Not a token."}}},
      {"token of 513 bytes", [](Values& v) { v.Ntfy = "http://n.example/t"; v.NtfyToken = std::string(513, 't'); },
       {{"ntfy-token-file", "Not a token."}}},
      {"bridge port 65536", [](Values& v) { v.BridgePort = 65536; },
       {{"bridge-port", "0 to 65535; 0 picks a free port at each start, which Home doesn't like."}}},
      {"bridge port 0", [](Values& v) { v.BridgePort = 0; }, {}},
      {"camera picture 61", [](Values& v) { v.CameraPicture = 61; }, {{"camera-picture", "0 to 60 minutes."}}},
      {"history 0", [](Values& v) { v.HistoryHours = 0; }, {}},
      {"history 169", [](Values& v) { v.HistoryHours = 169; }, {{"history-hours", "1 to 168 hours (a week)."}}},
      {"history -1", [](Values& v) { v.HistoryHours = -1; }, {{"history-hours", "1 to 168 hours (a week)."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Values v = testing::FreshValues();
    c.change(v);
    EXPECT_EQ(v.Check(), c.want);
  }
}

// The helper's name reaches the log at start and peers as the node's name:
// control characters are refused, any other text of 1 to 32 bytes is kept.
TEST(CheckName, RefusesControlCharactersAndKeepsTheRest) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    // A std::string rather than a const char*, so that the names with a NUL keep it and what
    // follows; the s suffix on those literals carries their full length.
    std::string name;
    NameProblem want;
  };
  // The C1 character U+0085 is the two bytes C2 85 in UTF-8. Both are above 0x7f, so it passes as
  // text, as the accents and the emoji do.
  const Case cases[] = {
      {"plain", "Brivanta Helper", NameProblem::kNone},
      {"accents", "Caf\u00e9 \u00d8stby", NameProblem::kNone},
      {"emoji", "Garden \U0001F331", NameProblem::kNone},
      {"C1 range is text here", "A\u0085B", NameProblem::kNone},
      {"NUL inside", "Porch\0Door"s, NameProblem::kControl},
      {"NUL alone", "\0"s, NameProblem::kControl},
      {"CR LF forging a log line", "P\r\n2026/01/01 00:00:00 ui: in", NameProblem::kControl},
      {"LF at the end", "Porch\n", NameProblem::kControl},
      {"TAB", "Porch\tDoor", NameProblem::kControl},
      {"ESC", "\x1b[31mRed", NameProblem::kControl},
      {"unit separator", "A\x1f", NameProblem::kControl},
      {"DEL", "Porch\x7f", NameProblem::kControl},
      {"empty", "", NameProblem::kLength},
      {"33 bytes", std::string(33, 'a'), NameProblem::kLength},
      {"32 bytes", std::string(32, 'a'), NameProblem::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckName(c.name), c.want);
    Values v = testing::FreshValues();
    v.Name = c.name;
    const auto bad = v.Check();
    if (c.want == NameProblem::kControl) {
      EXPECT_EQ(bad, (std::map<std::string, std::string>{
                         {"name", "The name can't hold control characters such as a line break or a tab."}}));
    } else {
      // Only the presence of a message is tested here: none for a good name, one for a bad length.
      EXPECT_EQ(bad.count("name"), c.want == NameProblem::kNone ? 0u : 1u);
    }
  }
}

// Ties each row of MoreKinds to the string comparisons in Check, with and Apply. A Flag misspelled
// in one of them, or joined to the wrong field, fails for that row.
TEST(ValuesCheck, EveryFurtherCountHasItsOwnFieldAndBound) {
  for (const MoreKind& k : MoreKinds) {
    SCOPED_TRACE(std::string(k.Flag));
    Values v = testing::FreshValues();
    k.count(v) = k.Max;
    EXPECT_TRUE(v.Check().empty());
    // For "started" this sets 2, which has to be reported as "0 to 1."
    k.count(v) = k.Max + 1;
    EXPECT_EQ(v.Check(), (std::map<std::string, std::string>{{std::string(k.Flag), fmt::format("0 to {}.", k.Max)}}));
    // with and Apply reach the same field through the option name.
    Settings s = Settings{}.with({std::string(k.Flag)}, v);
    // The value one above the bound comes through unchanged, since neither with nor Apply checks
    // it. The result of Apply is a temporary, so this calls the const overload of count.
    EXPECT_EQ(k.count(s.Apply({}, testing::FreshValues())), k.Max + 1);
  }
}

TEST(ValuesHistory, DefaultAndWeekAtMost) {
  const std::pair<std::int64_t, int> cases[] = {{0, 48}, {-5, 48}, {1, 1}, {168, 168}, {1000, 168}};
  for (const auto& [hours, want] : cases) {
    Values v;
    v.HistoryHours = hours;
    EXPECT_EQ(v.History(), std::chrono::hours(want)) << hours;
  }
}

// The topic set before the call has to survive, as it is not among the names; "colour" must leave
// no trace.
TEST(SettingsWith, SetsKeysPresentEvenWhenEmptyAndSkipsUnknownNames) {
  Values v;  // all zero, false and empty
  Settings s;
  s.Ntfy = "https://n.example/t";
  Settings got = s.with({"name", "bridge", "ntfy-token-file", "history-hours", "colour"}, v);
  Settings want = s;
  want.Name = "";
  want.Bridge = false;
  want.NtfyToken = "";
  want.HistoryHours = 0;
  EXPECT_EQ(got, want);
}

// Bridge is false in v but locked, so the file's true stays. Timers goes down from 9 to 2, which
// SaveKeys allows and SaveCount would not.
TEST_F(SettingsTest, SaveKeysKeepsOtherKeysAndLockedOnes) {
  Write(R"({"ntfy": "https://n.example/t", "bridge": true, "timers": 9})");
  Values v = testing::FreshValues();
  v.Name = "Porch";
  v.Bridge = false;
  ASSERT_TRUE(SaveKeys(dir_, {{"bridge", true}}, {"name", "bridge", "timers"}, v));
  EXPECT_EQ(*platform::ReadFile(path_),
            "{\n  \"name\": \"Porch\",\n  \"timers\": 2,\n  \"ntfy\": \"https://n.example/t\",\n  \"bridge\": true\n}\n");
  // A locked key that the file lacks stays absent.
  fs::remove(path_);
  ASSERT_TRUE(SaveKeys(dir_, {{"bridge", true}}, {"bridge", "discover"}, v));
  // False is written because the key was asked for by name; a present value is never left out for
  // being false.
  EXPECT_EQ(*platform::ReadFile(path_), "{\n  \"discover\": false\n}\n");
}

TEST_F(SettingsTest, SaveKeysNeverReplacesAFileThatDoesNotDecode) {
  // One text is cut off and the other is valid JSON with an unknown key, so both the parser and
  // the member rules are seen to block the save.
  for (const char* text : {"{\"timers\": 3,", R"({"timers": 3, "colour": 1})"}) {
    SCOPED_TRACE(text);
    Write(text);
    auto r = SaveKeys(dir_, {}, {"name"}, testing::FreshValues());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("config.json: ")) << r.error().Text();
    EXPECT_TRUE(r.error().Text().ends_with("; fix or remove the file first")) << r.error().Text();
    // Compares the bytes, so even a rewrite with the same content in another layout would fail.
    EXPECT_EQ(*platform::ReadFile(path_), text);
  }
}

TEST(GroupDir, RefusesNamesThatLeaveTheContainer) {
  for (const char* g : {"", ".", "..", "a/b", "a\\b"}) {
    SCOPED_TRACE(g);
    auto r = groupDir(g);
    ASSERT_FALSE(r);
    // Stops at the opening quote, so the test doesn't depend on how a name such as a\b is escaped
    // in the message.
    EXPECT_EQ(r.error().Text().rfind("bad -group \"", 0), 0u);
  }
  auto ok = groupDir("group.x");
  ASSERT_TRUE(ok);
  // Only the end is compared, as the start is the home folder of whoever runs the test.
  EXPECT_TRUE(ok->ends_with("/Library/Group Containers/group.x/helper"));
}

}  // namespace
}  // namespace brivanta::ui
