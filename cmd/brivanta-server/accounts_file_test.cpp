// accounts.json with the program's built-in makers' lists, as the catalogue
// adds them at start: their records round-trip byte for byte, their keys
// match in any case, and a load refuses a list that is not theirs.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/brivanta-server/catalogue.h"
#include "internal/accounts/accounts.h"
#include "internal/drivers/ring/account.h"
#include "internal/drivers/simplisafe/account.h"
#include "internal/virtual/account.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

namespace fs = std::filesystem;

const fs::path kAccountsTestdata = fs::path(__FILE__).parent_path() / "testdata";

class AccountsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { registerDrivers(); }
  void write(const std::string& text) {
    fs::create_directories(dir_);
    ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/accounts.json", text));
  }
  std::string file() { return platform::ReadFile(dir_ + "/accounts.json").value_or("<missing>"); }
  platform::testing::TempDir tmp_{"accounts"};
  std::string base_ = tmp_.path(), dir_ = base_ + "/state/bridge";
};

TEST_F(AccountsFileTest, GoldenRoundTrip) {
  write(*platform::ReadFile(kAccountsTestdata / "accounts-mixed.json"));
  auto a = accounts::Load(dir_);
  ASSERT_TRUE(a) << a.error().Text();
  ASSERT_TRUE(accounts::Save(dir_, *a));
  const std::string golden = *platform::ReadFile(kAccountsTestdata / "accounts-mixed.golden");
  EXPECT_EQ(file(), golden);

  // A second round changes nothing.
  auto again = accounts::Load(dir_);
  ASSERT_TRUE(again);
  ASSERT_TRUE(accounts::Save(dir_, *again));
  EXPECT_EQ(file(), golden);

  const auto ring = drivers::ring::savedList(*a);
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].Email, "a@example.com");
  EXPECT_EQ(ring[0].Items.size(), 1u);
  EXPECT_EQ(virtualdev::savedList(*a)[1].ID, "v2");
  const auto simplisafe = drivers::simplisafe::savedList(*a);
  EXPECT_EQ(simplisafe[0].UserID, 12345678901);
  EXPECT_EQ(drivers::simplisafe::SimpliSafeAccount::sensorCount(simplisafe[0].Systems[0]), 4u);
}

TEST_F(AccountsFileTest, LoadErrors) {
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
    auto a = accounts::Load(dir_);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().Text().rfind("accounts.json: ", 0), 0u) << a.error().Text();
  }
  write("{\"Vesync\": {}}");
  EXPECT_EQ(accounts::Load(dir_).error().Text(), "accounts.json: json: cannot decode a non-list into a built-in list");
  write("null");
  EXPECT_TRUE(accounts::Load(dir_));
}

TEST_F(AccountsFileTest, BuiltinKeysInAnyCase) {
  EXPECT_EQ(accounts::Keys(), (std::vector<std::string>{"virtual", "rainbird", "vesync", "ring", "flo", "reolink",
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
    EXPECT_EQ(accounts::BuiltinKey(c.key), c.want);
  }
  // A built-in key put in Extra by hand in another case is never written.
  accounts::Accounts a;
  a.Extra["RING"] = "[1]";
  a.Extra["x"] = "";
  EXPECT_EQ(*accounts::Marshal(a, 2), "{}");

  // A list read under another spelling is its maker's.
  write(R"({"RING": [{"EMAIL": "a@example.com", "extra": 1}]})");
  auto loaded = accounts::Load(dir_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  ASSERT_EQ(drivers::ring::savedList(*loaded).size(), 1u);
  EXPECT_EQ(drivers::ring::savedList(*loaded)[0].Email, "a@example.com");
  EXPECT_EQ(*accounts::Marshal(*loaded, 0), R"({"ring":[{"email":"a@example.com","hardware_id":"","refresh_token":""}]})");
}

}  // namespace
}  // namespace brivanta
