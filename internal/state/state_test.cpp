#include "internal/state/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::state {
namespace {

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

TEST(StateSaver, ChangesCountTheSavesNotTheirRetries) {
  platform::testing::FakeClock clock;
  bool fail = true;
  stateSaver saver(
      stateFile{}, [&](const stateFile&) -> platform::Result<void> {
        if (fail) return platform::Fail("disk full");
        return {};
      },
      [](std::string_view) {}, std::chrono::hours(1), &clock);
  EXPECT_EQ(saver.changes(), 0u);
  // A change whose write failed is kept, so it counts.
  EXPECT_FALSE(saver.save("", [](stateFile& s) { s.RebootCount = 1; }));
  EXPECT_EQ(saver.changes(), 1u);
  fail = false;
  clock.Advance(std::chrono::hours(1));
  EXPECT_EQ(saver.changes(), 1u) << "a retry changes nothing";
  EXPECT_TRUE(saver.save("", [](stateFile& s) { s.RebootCount = 2; }));
  EXPECT_EQ(saver.changes(), 2u);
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

}  // namespace
}  // namespace brivanta::state
