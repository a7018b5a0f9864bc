#include "internal/accounts/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "platform/file.h"
#include "platform/json.h"

namespace brivanta::accounts {
namespace {

namespace fs = std::filesystem;
using platform::Result;

// A driver's record as a driver module would define it.
struct testDevice {
  std::string ID, Name;
  static Result<testDevice> fromJSON(const OrderedJson& j) {
    testDevice d;
    if (!j.is_object() && !j.is_null()) return platform::Fail(platform::Error("json: not an object"));
    if (auto* v = platform::json::Find(j, "id"); v && v->is_string()) d.ID = v->get<std::string>();
    if (auto* v = platform::json::Find(j, "name"); v && v->is_string()) d.Name = v->get<std::string>();
    return d;
  }
  OrderedJson toJSON() const {
    OrderedJson o = OrderedJson::object();
    o["id"] = ID;
    if (!Name.empty()) o["name"] = Name;
    return o;
  }
};

class AccountsTest : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    fs::create_directories(dir_);
    ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/accounts.json", text));
  }
  std::string file() { return platform::ReadFile(dir_ + "/accounts.json").value_or("<missing>"); }
  platform::testing::TempDir tmp_{"accounts"};
  std::string base_ = tmp_.path(), dir_ = base_ + "/state/bridge";
};

TEST_F(AccountsTest, MissingFileIsEmptyAndSavesAsEmptyObject) {
  auto a = Load(dir_);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->Extra.empty());
  ASSERT_TRUE(Save(dir_, *a));
  EXPECT_EQ(file(), "{}\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "/accounts.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((base_ + "/state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DriverLists, ReadStoreAndDrop) {
  Accounts a;
  ASSERT_TRUE(Unmarshal(R"({"lifx": [{"id": "a"}, {"id": "b", "name": "B"}, {"ID": "c", "x": 1}],
                                    "nulled": null, "broken": {"id": "a"}})",
                                a));
  auto got = DriverList<testDevice>(a, "lifx");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[2].ID, "c");
  EXPECT_TRUE(DriverList<testDevice>(a, "nothing")->empty());
  EXPECT_TRUE(DriverList<testDevice>(a, "Lifx")->empty());  // driver lists are found by exact name
  EXPECT_TRUE(DriverList<testDevice>(a, "nulled")->empty());
  EXPECT_TRUE(DriverList<RawJSON>(a, "nulled")->empty());
  auto broken = DriverList<testDevice>(a, "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text().rfind("accounts.json: broken: ", 0), 0u) << broken.error().Text();
  EXPECT_FALSE(DriverList<RawJSON>(a, "broken"));

  struct Drop {
    const char* name;
    long index;
    const char* want;  // the value left under "lifx"; empty when the key is gone
  };
  const Drop drops[] = {
      {"negative", -1, R"([{"id": "a"}, {"id": "b", "name": "B"}, {"ID": "c", "x": 1}])"},
      {"past the end", 3, R"([{"id": "a"}, {"id": "b", "name": "B"}, {"ID": "c", "x": 1}])"},
      {"middle, others kept as written", 1, R"([{"id":"a"},{"ID":"c","x":1}])"},
  };
  for (const Drop& d : drops) {
    SCOPED_TRACE(d.name);
    Accounts c = a;
    DropDriverEntry(c, "lifx", d.index);
    EXPECT_EQ(c.Extra["lifx"], d.want);
  }
  Accounts one;
  one.Extra["wiz"] = R"([{"id": "w"}])";
  DropDriverEntry(one, "wiz", 0);
  EXPECT_EQ(one.Extra.count("wiz"), 0u);
  Accounts bad = a;
  DropDriverEntry(bad, "broken", 0);
  EXPECT_EQ(bad.Extra["broken"], a.Extra["broken"]);

  // Storing a list writes it compactly; an empty list removes the key.
  ASSERT_TRUE(SetDriverList<testDevice>(a, "lifx", {{"z", "<Z>"}}));
  EXPECT_EQ(a.Extra["lifx"], R"([{"id":"z","name":"\u003cZ\u003e"}])");
  ASSERT_TRUE(SetDriverList<testDevice>(a, "lifx", {}));
  EXPECT_EQ(a.Extra.count("lifx"), 0u);
  ASSERT_TRUE(SetDriverList<testDevice>(a, "absent", {}));
}

TEST_F(AccountsTest, UpdateDriverList) {
  write(R"({"kasa": [{"id": "k1", "extra": [1.0]}], "broken": {"x": 1}, "other": [true]})");
  auto add = [](std::vector<RawJSON> l) -> Result<std::vector<RawJSON>> {
    l.push_back({R"({"id": "k2"})"});
    return l;
  };
  ASSERT_TRUE(UpdateDriverList<RawJSON>(dir_, "kasa", add));
  EXPECT_EQ(file(),
            "{\n  \"broken\": {\n    \"x\": 1\n  },\n  \"kasa\": [\n    {\n      \"id\": \"k1\",\n      \"extra\": [\n"
            "        1.0\n      ]\n    },\n    {\n      \"id\": \"k2\"\n    }\n  ],\n  \"other\": [\n    true\n  ]\n}\n");
  const std::string before = file();

  auto fails = [](std::vector<testDevice>) -> Result<std::vector<testDevice>> {
    return platform::Fail(platform::Error("no such device"));
  };
  auto r = UpdateDriverList<testDevice>(dir_, "kasa", fails);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no such device");
  EXPECT_FALSE(UpdateDriverList<testDevice>(dir_, "broken", [](std::vector<testDevice> l) { return Result<std::vector<testDevice>>(l); }));
  EXPECT_EQ(file(), before);

  auto clear = [](std::vector<testDevice>) -> Result<std::vector<testDevice>> { return std::vector<testDevice>{}; };
  ASSERT_TRUE(UpdateDriverList<testDevice>(dir_, "kasa", clear));
  EXPECT_EQ(file(), "{\n  \"broken\": {\n    \"x\": 1\n  },\n  \"other\": [\n    true\n  ]\n}\n");
}

// A change taken in a folder that doesn't exist makes it only when it saves:
// a refused one (say, under a mistyped -dir) leaves no folder behind, and the
// next change there makes it as the first save does.
TEST_F(AccountsTest, AChangeThatSavesNothingMakesNoFolder) {
  auto refuse = [](std::vector<testDevice>) -> Result<std::vector<testDevice>> {
    return platform::Fail(platform::Error("no such device"));
  };
  ASSERT_FALSE(UpdateDriverList<testDevice>(dir_, "kasa", refuse));
  EXPECT_FALSE(fs::exists(base_ + "/state"));
  { auto held = Lock::Take(dir_); }
  EXPECT_FALSE(fs::exists(base_ + "/state"));

  // A folder that was there stays, with its lock file.
  fs::create_directories(dir_);
  ASSERT_FALSE(UpdateDriverList<testDevice>(dir_, "kasa", refuse));
  EXPECT_TRUE(fs::exists(dir_ + "/accounts.lock"));
  fs::remove_all(base_ + "/state");

  auto add = [](std::vector<testDevice> l) -> Result<std::vector<testDevice>> {
    l.push_back({.ID = "k1", .Name = {}});
    return l;
  };
  ASSERT_TRUE(UpdateDriverList<testDevice>(dir_, "kasa", add));
  EXPECT_EQ(file(), "{\n  \"kasa\": [\n    {\n      \"id\": \"k1\"\n    }\n  ]\n}\n");
  struct stat st{};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AccountsTest, FailedSaveLeavesNoTemporaryFile) {
  // A directory in the file's place makes the final rename fail.
  fs::create_directories(dir_ + "/accounts.json/x");
  Accounts a;
  a.Extra["wled"] = "[1]";
  EXPECT_FALSE(Save(dir_, a));
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().rfind(".accounts-", 0), std::string::npos) << e.path();
  }
}

TEST_F(AccountsTest, KeptMembersNestNoDeeperThanTheReaderTakes) {
  // Each level costs two blanks on each of its lines when saved, so 32 KB
  // of brackets would be saved as half a gigabyte.
  const auto nested = [](int depth) {
    return R"({"future":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  write(nested(platform::json::kMaxDepth));
  auto a = Load(dir_);
  ASSERT_TRUE(a) << a.error().Text();
  ASSERT_TRUE(Save(dir_, *a));
  EXPECT_LT(file().size(), std::size_t{4 * platform::json::kMaxDepth * platform::json::kMaxDepth});
  EXPECT_TRUE(Load(dir_));

  write(nested(32 << 10));
  a = Load(dir_);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), "accounts.json: json: offset 73: nested too deep");

  // A value kept from elsewhere is refused at the save, which writes nothing.
  write("{}");
  Accounts deep;
  deep.Extra["future"] = std::string(32 << 10, '[') + std::string(32 << 10, ']');
  EXPECT_FALSE(Save(dir_, deep));
  EXPECT_EQ(file(), "{}");
}

// The built-in lists of a program whose makers keep "widget" and "gadget"
// records, added in that order.
class BuiltinLists : public AccountsTest {
 protected:
  void SetUp() override {
    AddBuiltinList("widget", RecordOf<testDevice>());
    AddBuiltinList("gadget", RecordOf<testDevice>());
  }
};

TEST_F(BuiltinLists, ReadInAnyCaseCheckedAndWrittenFirst) {
  EXPECT_EQ(Keys(), (std::vector<std::string>{"widget", "gadget"}));
  EXPECT_TRUE(BuiltinKey("WIDGET"));
  EXPECT_FALSE(BuiltinKey("widgets"));
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // the record saved compactly, or the load's error
  };
  const Case cases[] = {
      {"records rewritten, other keys kept as written after them",
       R"({"b": [1], "Widget": [{"ID": "w1", "x": 1}, {"id": "w2", "name": "W"}], "gadget": null, "a": {"k": 2}})",
       R"({"widget":[{"id":"w1"},{"id":"w2","name":"W"}],"a":{"k":2},"b":[1]})"},
      {"a later spelling wins", R"({"gadget": [{"id": "1"}], "GADGET": [{"id": "2"}], "widget": [{"id": "3"}]})",
       R"({"widget":[{"id":"3"}],"gadget":[{"id":"2"}]})"},
      {"an empty list is left out", R"({"widget": [], "gadget": []})", "{}"},
      {"not a list", R"({"WIDGET": 5})", "accounts.json: json: cannot decode a non-list into a built-in list"},
      {"an element its record refuses", R"({"gadget": [{"id": "1"}, 3]})", "accounts.json: json: not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    auto a = Load(dir_);
    if (!a) {
      EXPECT_EQ(a.error().Text(), c.want);
      continue;
    }
    auto text = Marshal(*a, 0);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(*text, c.want);
  }

  // A maker reads and changes its list by its name.
  write(R"({"other": [true], "Gadget": [{"id": "g1"}]})");
  auto a = Load(dir_);
  ASSERT_TRUE(a);
  EXPECT_EQ(ListOf<testDevice>(*a, "gadget").size(), 1u);
  auto add = [](std::vector<testDevice> l) -> Result<std::vector<testDevice>> {
    l.push_back({"w1", ""});
    return l;
  };
  ASSERT_TRUE(UpdateDriverList<testDevice>(dir_, "widget", add));
  EXPECT_EQ(file(),
            "{\n  \"widget\": [\n    {\n      \"id\": \"w1\"\n    }\n  ],\n  \"gadget\": [\n    {\n      \"id\": "
            "\"g1\"\n    }\n  ],\n  \"other\": [\n    true\n  ]\n}\n");
  // Dropping an entry by position keeps the others as their records write them.
  DropDriverEntry(*a, "gadget", 0);
  EXPECT_EQ(*Marshal(*a, 0), R"({"other":[true]})");
}

// Each writer appends its own entries one change at a time; a change lost
// between a load and a save would show as a missing entry.
void appendEntries(const std::string& dir, const std::string& who, int n) {
  for (int i = 0; i < n; ++i) {
    auto r = UpdateDriverList<testDevice>(dir, "shared", [&](std::vector<testDevice> l) -> Result<std::vector<testDevice>> {
      l.push_back({who + "-" + std::to_string(i), ""});
      return l;
    });
    ASSERT_TRUE(r) << r.error().Text();
  }
}

std::set<std::string> savedIDs(const std::string& dir) {
  std::set<std::string> ids;
  auto a = Load(dir);
  if (!a) return ids;
  auto list = DriverList<testDevice>(*a, "shared");
  if (!list) return ids;
  for (const auto& d : *list) ids.insert(d.ID);
  return ids;
}

TEST_F(AccountsTest, ParallelThreadsLoseNothing) {
  constexpr int kThreads = 6, kEach = 20;
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t) ts.emplace_back([&, t] { appendEntries(dir_, "t" + std::to_string(t), kEach); });
  }
  EXPECT_EQ(savedIDs(dir_).size(), std::size_t(kThreads * kEach));
}

TEST_F(AccountsTest, ParallelProcessesLoseNothing) {
  constexpr int kProcs = 4, kEach = 20;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child only runs the writer and leaves without running the
      // parent's exit handlers.
      appendEntries(dir_, "p" + std::to_string(p), kEach);
      ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    kids.push_back(pid);
  }
  appendEntries(dir_, "parent", kEach);
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(savedIDs(dir_).size(), std::size_t((kProcs + 1) * kEach));
}

}  // namespace
}  // namespace brivanta::accounts
