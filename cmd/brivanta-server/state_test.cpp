#include "cmd/brivanta-server/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "cmd/brivanta-server/serve_node.h"
#include "internal/ui/settings.h"
#include "platform/file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

namespace fs = std::filesystem;

class StateTest : public ::testing::Test {
 protected:
  platform::testing::TempDir tmp_{"state"};
  std::string dir_ = tmp_.path(), path_ = dir_ + "/state.json";
};

TEST_F(StateTest, FirstStartWritesTheEmptyForm) {
  auto s = loadState(path_);
  ASSERT_TRUE(s);
  s->RebootCount = 1;
  ASSERT_TRUE(saveState(path_, *s));
  EXPECT_EQ(*platform::ReadFile(path_),
            "{\n  \"Fabrics\": null,\n  \"ACL\": null,\n  \"Regulatory\": 0,\n  \"Country\": \"\",\n"
            "  \"RebootCount\": 1\n}");
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StateTest, RoundTripKeepsRecordsAndIgnoresUnknownKeys) {
  const std::string text =
      "{\n  \"Fabrics\": [\n    {\n      \"Z\": 1,\n      \"A\": \"a\\u003cb\"\n    }\n  ],\n  \"ACL\": null,\n"
      "  \"Regulatory\": 2,\n  \"Country\": \"XX\",\n  \"NextIndex\": 3,\n  \"RebootCount\": 65535,\n"
      "  \"Resumptions\": [\n    {\n      \"ID\": \"AAE=\"\n    }\n  ],\n  \"Helper\": {\n    \"timers\": {}\n  }\n}";
  ASSERT_TRUE(platform::WriteFileAtomic(path_, text));
  auto s = loadState(path_);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->fabricCount(), 1u);
  EXPECT_EQ(encodeState(*s), text);
  // Keys in another letter case and unknown keys load.
  ASSERT_TRUE(platform::WriteFileAtomic(path_, R"({"rebootcount": 4, "Future": [1]})"));
  auto t = loadState(path_);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->RebootCount, 4);
}

TEST_F(StateTest, DamagedFileNamesThePath) {
  for (const char* text : {"{\"Fabrics\": ", R"({"RebootCount": "x"})", R"({"RebootCount": 70000})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(platform::WriteFileAtomic(path_, text));
    auto s = loadState(path_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text().rfind(path_ + ": ", 0), 0u) << s.error().Text();
  }
}

// A mistyped field is named as the file's record names it, the first in the
// record's layout whatever the order of the text.
TEST_F(StateTest, MistypedFieldsAreNamed) {
  struct Case {
    const char* text;
    const char* err;
  };
  const Case cases[] = {
      {"[1]", "json: cannot unmarshal array into Go value of type stateFile"},
      {R"({"Fabrics": {}})", "json: cannot unmarshal object into Go struct field stateFile.Fabrics of type list"},
      {R"({"acl": 1})", "json: cannot unmarshal number into Go struct field stateFile.ACL of type list"},
      {R"({"Regulatory": -1})", "json: cannot unmarshal number into Go struct field stateFile.Regulatory of type uint8"},
      {R"({"Regulatory": 256})",
       "json: cannot unmarshal number 256 into Go struct field stateFile.Regulatory of type uint8"},
      {R"({"NextIndex": 1.5})", "json: cannot unmarshal number into Go struct field stateFile.NextIndex of type uint8"},
      {R"({"RebootCount": 70000})",
       "json: cannot unmarshal number 70000 into Go struct field stateFile.RebootCount of type uint16"},
      {R"({"Country": true})", "json: cannot unmarshal bool into Go struct field stateFile.Country of type string"},
      {R"({"Subscriptions": "x"})",
       "json: cannot unmarshal string into Go struct field stateFile.Subscriptions of type list"},
      {R"({"Helper": []})", "json: cannot unmarshal array into Go struct field stateFile.Helper of type helper.State"},
      {R"({"Helper": 1, "Fabrics": 1})",
       "json: cannot unmarshal number into Go struct field stateFile.Fabrics of type list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(platform::WriteFileAtomic(path_, c.text));
    auto s = loadState(path_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), path_ + ": " + c.err);
  }
  ASSERT_TRUE(platform::WriteFileAtomic(path_, R"({"regulatory": 2, "Country": null, "Helper": {"b": 1, "a": 2},
                                                 "RebootCount": 65535, "ACL": [{"z": 1, "y": 2}]})"));
  auto s = loadState(path_);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Regulatory, 2);
  EXPECT_EQ(s->RebootCount, 65535);
  ASSERT_TRUE(s->Helper.has_value());
  EXPECT_EQ(s->Helper->dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(s->ACL.dump(), R"([{"z":1,"y":2}])");
}

// The node's kept records come back as they were saved; a damaged one names
// the file, and no list is none.
TEST_F(StateTest, KeptNodeRecordsComeBack) {
  stateFile f;
  auto none = savedResumptions(f);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  tandrel::sigma::Resumption rec;
  rec.ID.fill(7);
  rec.Secret.fill(9);
  rec.PeerNodeID = 0x1122;
  setResumptions(f, {rec, rec});
  auto back = savedResumptions(f);
  ASSERT_TRUE(back) << back.error().Text();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1], rec);

  f.Resumptions.push_back(nullptr);
  auto bad = savedResumptions(f);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("state.json: ", 0), 0u) << bad.error().Text();
}

// At start the temporaries of saves cut short go, in the program folder and
// the bridge folder; the real files, and files that only look alike, stay.
TEST_F(StateTest, StartRemovesUnfinishedSaves) {
  fs::create_directories(dir_ + "/bridge/bridges/lights");
  fs::create_directories(dir_ + "/bridge/accessories/door");
  fs::create_directory_symlink(dir_, dir_ + "/bridge/bridges/elsewhere");
  struct Case {
    const char* file;
    bool removed;
  };
  const Case cases[] = {
      {".state-Ab12cD", true},
      {".config-000000", true},
      {".push-zZ9zZ9", true},
      {".pair-q1w2e3", true},
      {".web-tls.pem-r4t5y6", true},
      {".update-request-u7i8o9", true},
      {".ui.json-g5h6j7", true},
      {".graphs.json.gz-b8n9m0", true},
      {"bridge/.accounts-p0a9s8", true},
      {"bridge/.hue.json-a1s2d3", true},
      {"bridge/.hue-dials.json-k3j4h5", true},
      {"bridge/.hue-cert.json-m5n6b7", true},
      {"bridge/.lights-v8c9x0", true},
      {"bridge/.virtual-state.json-z1x2c3", true},
      {"bridge/.bridge.json-q4w5e6", true},
      {"bridge/.matter.json-r7t8y9", true},
      {"bridge/bridge.json.tmp-l7k8j9", true},
      {"bridge/bridges/lights/.bridge.json-u1i2o3", true},
      {"bridge/bridges/lights/bridge.json.tmp-w2e3r4", true},
      {"bridge/accessories/door/.bridge.json-p4a5s6", true},
      {"state.json", false},
      {"config.json", false},
      {"push.json", false},
      {"ui.json", false},
      {"graphs.json.gz", false},
      {"bridge/accounts.json", false},
      {"bridge/hue.json", false},
      {"bridge/hue-dials.json", false},
      {"bridge/hue-cert.json", false},
      {"bridge/bridges/lights/bridge.json", false},
      {"bridge/bridges/lights/.hue.json-d7f8g9", false},  // not written there
      {".bridge.json-h1j2k3", false},                     // reached through a link only
      {".state-Ab12c", false},
      {"bridge/.state-Ab12cD", false},  // not written there
      {".unknown-Ab12cD", false},
  };
  for (const Case& c : cases) ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/" + c.file, "secret"));
  std::vector<std::string> log;
  removeStaleTemps(dir_, [&](std::string_view l) { log.emplace_back(l); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(fs::exists(dir_ + "/" + c.file), !c.removed);
  }
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"removed 1 unfinished saves from " + dir_ + "/bridge/accessories/door",
                                           "removed 2 unfinished saves from " + dir_ + "/bridge/bridges/lights",
                                           "removed 8 unfinished saves from " + dir_,
                                           "removed 9 unfinished saves from " + dir_ + "/bridge"}));
  log.clear();
  removeStaleTemps(dir_, [&](std::string_view l) { log.emplace_back(l); });
  EXPECT_TRUE(log.empty()) << "nothing left to say";
}

TEST_F(StateTest, StartRemovesUnfinishedMatterIDsSaves) {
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
  removeStaleTemps(dir_, [](std::string_view) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(fs::exists(dir_ + "/" + c.file), !c.removed);
  }
}

TEST(StateSaver, RetriesAFailedWriteAndLogsOnce) {
  std::vector<std::string> log;
  int fails = 2;
  std::vector<std::uint16_t> written;
  platform::testing::FakeClock clock;
  stateSaver saver(
      stateFile{},
      [&](const stateFile& s) -> platform::Result<void> {
        if (fails > 0) {
          --fails;
          return platform::Fail("disk full");
        }
        written.push_back(s.RebootCount);
        return {};
      },
      [&](std::string_view l) { log.emplace_back(l); }, std::chrono::hours(1), &clock);
  // Each failed write is told to its caller, which must not confirm the
  // change; the change is kept for the retry.
  for (std::uint16_t n : {1, 2}) {
    auto r = saver.save(n == 1 ? "1 fabrics" : "", [n](stateFile& s) { s.RebootCount = n; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "disk full");
  }
  EXPECT_EQ(log, (std::vector<std::string>{"state: disk full (retrying every 1h0m0s)"}));
  EXPECT_EQ(clock.Pending(), 1u) << "one retry timer for both failures";
  clock.Advance(std::chrono::hours(1) - std::chrono::seconds(1));
  EXPECT_TRUE(written.empty());
  clock.Advance(std::chrono::seconds(1));  // the retry writes the latest state
  EXPECT_EQ(written, (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(clock.Pending(), 0u);
  EXPECT_EQ(log.back(), "state saved after a failed write");
  EXPECT_TRUE(saver.save("2 subscriptions", [](stateFile& s) { s.RebootCount = 3; }));
  EXPECT_EQ(log.back(), "state saved: 2 subscriptions");
  EXPECT_EQ(saver.current().RebootCount, 3);
}

TEST_F(StateTest, KeepPairedCountsPinsOnlyAPairedHome) {
  options o;
  o.dir = dir_;
  o.counts.Timers = o.counts.Alerts = o.counts.Dates = 2;
  std::vector<std::string> log;
  auto logf = [&](std::string_view l) { log.emplace_back(l); };
  keepPairedCounts(o, logf);
  EXPECT_EQ(o.counts.Timers, 2) << "unpaired: nothing changes";
  EXPECT_FALSE(fs::exists(dir_ + "/config.json"));

  stateFile paired;
  paired.Fabrics = nlohmann::ordered_json::array({nlohmann::ordered_json::object()});
  ASSERT_TRUE(saveState(path_, paired));
  o.set["timers"] = true;
  keepPairedCounts(o, logf);
  EXPECT_EQ(o.counts.Timers, 2) << "given on the command line";
  EXPECT_EQ(o.counts.Alerts, 8);
  EXPECT_EQ(o.counts.Dates, 4);
  auto s = ui::LoadSettings(dir_ + "/config.json");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Timers.has_value());
  EXPECT_EQ(s->Alerts, 8);
  EXPECT_EQ(s->Dates, 4);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace brivanta
