/*
 * Tests the saved list against a real accounts.json in a temporary folder. One table drives
 * ChangeEntry to a success and to failures at the read, find, change and check steps, comparing
 * the file's bytes after each failure. The other tests add entries in a row, the last of them
 * refused, and feed virtualDelay its limits and malformed texts.
 */
#include "internal/virtual/saved.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/testing/temp_dir.h"

namespace brivanta::virtualdev {
namespace {

std::string savedTestRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The delay of 30 is there so that the rename case can show that a field it does not touch
// survives the save.
constexpr const char* kSavedTestFile =
    R"({"virtual": [{"id": "a1", "name": "Lamp", "kind": "switch", "auto_off_seconds": 30}]})";

// Every step of a change, and that a failed one leaves the file as it was.
TEST(VirtualSaved, ChangeStepsAndWhatTheyLeave) {
  using Change = std::function<platform::Result<void>(VirtualAccount&)>;
  const Change rename = [](VirtualAccount& e) -> platform::Result<void> {
    e.Name = "Desk";
    return {};
  };
  struct Case {
    const char* name;
    const char* file;  // the accounts file before
    const char* id;    // the entry changed
    Change change;
    // No value means the change must succeed.
    std::optional<SaveStep> fails;
    // Left empty, the error's text is not compared, only its step.
    std::string err;
  };
  const Case cases[] = {
      {"renamed", kSavedTestFile, "a1", rename, std::nullopt, ""},
      {"unreadable file", "{not json", "a1", rename, SaveStep::kRead, ""},
      {"no such entry", kSavedTestFile, "zz", rename, SaveStep::kFind, ""},
      {"change refused", kSavedTestFile, "a1",
       [](VirtualAccount& e) -> platform::Result<void> {
         // Edits before refusing, so a save made despite the refusal would show up in the file.
         e.Name = "changed before refusing";
         return platform::Fail("no thanks");
       },
       SaveStep::kChange, "no thanks"},
      {"breaks a device rule", kSavedTestFile, "a1",
       [](VirtualAccount& e) -> platform::Result<void> {
         // 86401, one second past the longest delay, so the callback succeeds and the check after
         // it has to refuse.
         e.AutoOffSeconds = kMaxAutoOffSeconds + 1;
         return {};
       },
       SaveStep::kCheck, "virtual: AutoOff must be between zero and 24 hours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir dir("virtual-saved");
    const std::string path = dir.path() + "/accounts.json";
    std::ofstream(path, std::ios::binary) << c.file;
    const std::string id = c.id;
    auto got = ChangeEntry(
        dir.path(), [&](const VirtualAccount& e) { return e.ID == id; }, c.change);
    if (!c.fails) {
      ASSERT_TRUE(got) << got.error().err.Text();
      EXPECT_EQ(got->Name, "Desk");
      auto a = accounts::Load(dir.path());
      ASSERT_TRUE(a);
      ASSERT_EQ(savedList(*a).size(), 1u);
      EXPECT_EQ(savedList(*a)[0].Name, "Desk");
      EXPECT_EQ(savedList(*a)[0].AutoOffSeconds, 30);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().step, *c.fails);
    if (!c.err.empty()) {
      EXPECT_EQ(got.error().err.Text(), c.err);
    }
    // Compares raw bytes, so even a rewrite with equal content in another layout would fail here.
    EXPECT_EQ(savedTestRead(path), c.file);
  }
}

TEST(VirtualSaved, AddAppendsAfterTheCheck) {
  platform::testing::TempDir dir("virtual-saved");
  // The folder has no accounts.json yet, so this also covers adding to a list that does not exist.
  ASSERT_TRUE(AddEntry(dir.path(), {.ID = "a1", .Name = "Lamp", .Kind = "switch", .AutoOffSeconds = 0}));
  ASSERT_TRUE(AddEntry(dir.path(), {.ID = "b2", .Name = "Fan", .Kind = "outlet", .AutoOffSeconds = 60}));
  auto bad = AddEntry(dir.path(), {.ID = "c3", .Name = "Heater", .Kind = "lamp", .AutoOffSeconds = 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().step, SaveStep::kCheck);
  EXPECT_EQ(bad.error().err.Text(), "virtual: Kind must be switch or outlet");
  auto a = accounts::Load(dir.path());
  ASSERT_TRUE(a);
  // The refused third entry must be missing, and the first two must keep the order in which they
  // were added.
  ASSERT_EQ(savedList(*a).size(), 2u);
  EXPECT_EQ(savedList(*a)[0].ID, "a1");
  EXPECT_EQ(savedList(*a)[1].ID, "b2");
  EXPECT_EQ(savedList(*a)[1].AutoOffSeconds, 60);
}

TEST(VirtualSaved, DelayTable) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // Both ends of the range are accepted, 0 and 86400, and their neighbours -1 and 86401 are not.
  // The texts with a space on either side show that nothing is trimmed.
  const Case cases[] = {{"0", 0},           {"86400", 86400},      {"86401", std::nullopt}, {"-1", std::nullopt},
                        {"", std::nullopt}, {"1.5", std::nullopt}, {" 3", std::nullopt},    {"3 ", std::nullopt},
                        {"x", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(virtualDelay(c.text), c.want);
  }
}

}  // namespace
}  // namespace brivanta::virtualdev
