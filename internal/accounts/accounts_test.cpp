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

namespace brivanta::accounts {
namespace {

namespace fs = std::filesystem;
using platform::Result;

const fs::path kTestdata = fs::path(__FILE__).parent_path() / "testdata";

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

TEST_F(AccountsTest, GoldenRoundTrip) {
  write(*platform::ReadFile(kTestdata / "mixed.json"));
  auto a = Load(dir_);
  ASSERT_TRUE(a) << a.error().Text();
  ASSERT_TRUE(Save(dir_, *a));
  const std::string golden = *platform::ReadFile(kTestdata / "mixed.golden");
  EXPECT_EQ(file(), golden);

  // A second round changes nothing.
  auto again = Load(dir_);
  ASSERT_TRUE(again);
  ASSERT_TRUE(Save(dir_, *again));
  EXPECT_EQ(file(), golden);

  ASSERT_EQ(a->Ring.size(), 1u);
  EXPECT_EQ(a->Ring[0].Email, "a@example.com");
  EXPECT_EQ(a->Ring[0].Items.size(), 1u);
  EXPECT_EQ(a->Virtual[1].ID, "v2");
  EXPECT_EQ(a->SimpliSafe[0].UserID, 12345678901);
  EXPECT_EQ(SimpliSafeAccount::sensorCount(a->SimpliSafe[0].Systems[0]), 4u);
}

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

TEST_F(AccountsTest, LoadErrors) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"not JSON", "{\"ring\": ["},
      {"a list at the top", "[]"},
      {"a built-in list that is an object", "{\"vesync\": {}}"},
      {"a field of the wrong kind", "{\"ring\": [{\"email\": 5}]}"},
      {"a number with a fraction for a whole number", "{\"virtual\": [{\"auto_off_seconds\": 1.5}]}"},
      {"a list element that is no record", "{\"flo\": [3]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    auto a = Load(dir_);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().Text().rfind("accounts.json: ", 0), 0u) << a.error().Text();
  }
  write("null");
  EXPECT_TRUE(Load(dir_));
}

TEST_F(AccountsTest, BuiltinKeysInAnyCase) {
  EXPECT_EQ(Keys(), (std::vector<std::string>{"virtual", "rainbird", "vesync", "ring", "flo", "reolink",
                                                      "simplisafe"}));
  struct Case {
    const char* key;
    bool want;
  };
  const Case cases[] = {
      {"ring", true},   {"RING", true},      {"Ring", true},  {"rin", false}, {"rings", false},
      {"yeelight", false}, {"ve\xC5\xBFync", true},  // long s folds to s
      {"SimpliSafe", true}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(BuiltinKey(c.key), c.want);
  }
  // A built-in key put in Extra by hand is never written there.
  Accounts a;
  a.Extra["RING"] = "[1]";
  a.Extra["x"] = "";
  EXPECT_EQ(*Marshal(a, 2), "{}");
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

TEST_F(AccountsTest, UpdateAccountChangesOneController) {
  write(R"({"rainbird": [{"serial": "A", "address": "1"}, {"serial": "B", "address": "2"}]})");
  ASSERT_TRUE(UpdateRainBird(dir_, "B", [](RainBirdAccount& c) { c.Name = "Garden"; }));
  auto a = Load(dir_);
  EXPECT_EQ(a->RainBird[1].Name, "Garden");
  EXPECT_EQ(a->RainBird[0].Name, "");
  auto r = UpdateRainBird(dir_, "b", [](RainBirdAccount&) { FAIL() << "changed a controller of another serial"; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no Rain Bird b in accounts.json");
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
