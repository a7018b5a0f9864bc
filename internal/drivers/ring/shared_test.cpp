#include "internal/drivers/ring/shared.h"

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/ring/testing/fake_cloud.h"
#include "platform/file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::ring {
namespace {

using platform::json::OrderedJson;
using testing::FakeCloud;

const platform::Context kBg = platform::Context::Background();

PushCredentials somePush() {
  return {.AppID = "app",
          .AndroidID = 1,
          .Endpoint = "https://push/x",
          .SecurityToken = 2,
          .Token = "tok",
          .PrivateKey = std::vector<std::uint8_t>(32, 1),
          .PublicKey = std::vector<std::uint8_t>(65, 2),
          .AuthSecret = std::vector<std::uint8_t>(16, 3)};
}

std::vector<RingAccount> saved(const std::string& dir) {
  auto a = accounts::Load(dir);
  EXPECT_TRUE(a);
  return a ? accounts::ListOf<RingAccount>(*a, "ring") : std::vector<RingAccount>{};
}

std::string savedToken(const std::string& dir) {
  auto list = saved(dir);
  return list.empty() ? std::string() : list[0].RefreshToken;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(RingSavedAccount, PutAndUpdateEdits) {
  platform::testing::TempDir dir("ring-edits", "/dev/shm");
  const std::vector<OrderedJson> items = {OrderedJson::parse(R"({"kind":"camera","id":"1","name":"Porch"})")};
  ASSERT_TRUE(putRing(dir.path(), "a@example.com", "hw-a", "rt-a", items, somePush()));
  ASSERT_TRUE(putRing(dir.path(), "b@example.com", "hw-b", "rt-b", {}, std::nullopt));

  // A bare account is written without its optional keys, and the file is
  // the owner's alone.
  auto text = platform::ReadFile(dir.path() + "/accounts.json");
  ASSERT_TRUE(text);
  auto doc = platform::json::ParseOrdered(*text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(platform::json::Marshal((*doc)["ring"][1]),
            R"({"email":"b@example.com","hardware_id":"hw-b","refresh_token":"rt-b"})");
  EXPECT_TRUE((*doc)["ring"][0]["fcm"]["authSecret"].is_string());
  EXPECT_EQ(modeOf(dir.path() + "/accounts.json"), 0600u);

  ASSERT_TRUE(putRingLogin(dir.path(), "A@Example.com", "hw-2", "rt-2", {}, std::nullopt));
  auto list = saved(dir.path());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Email, "A@Example.com");
  EXPECT_EQ(list[0].HardwareID, "hw-2");
  EXPECT_EQ(list[0].RefreshToken, "rt-2");
  EXPECT_EQ(list[0].Items.size(), 1u) << "a sign-in keeps the choices";
  EXPECT_EQ(list[0].Push(), somePush());

  ASSERT_TRUE(putRing(dir.path(), "a@EXAMPLE.com", "hw-3", "rt-3", {}, std::nullopt));
  list = saved(dir.path());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Email, "a@EXAMPLE.com");
  EXPECT_TRUE(list[0].Items.empty()) << "an import replaces all five";
  EXPECT_FALSE(list[0].Push());

  ASSERT_TRUE(updateRing(dir.path(), "B@example.COM", [](RingAccount& r) { r.RefreshToken = "rt-b2"; }));
  EXPECT_EQ(saved(dir.path())[1].RefreshToken, "rt-b2");

  const auto before = platform::ReadFile(dir.path() + "/accounts.json");
  bool called = false;
  auto none = updateRing(dir.path(), "c@example.com", [&](RingAccount&) { called = true; });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no Ring account c@example.com in accounts.json");
  EXPECT_FALSE(called);
  EXPECT_EQ(*platform::ReadFile(dir.path() + "/accounts.json"), *before);
}

// One bridge folder with one saved account and a fake cloud that spends
// every refresh token it rotates.
// A save that fails while fails is above 0, and counts its calls.
struct FlakySave {
  std::mutex mu;
  std::condition_variable cv;
  int fails = 0;
  int calls = 0;

  platform::Result<void> operator()(const std::string& dir, const accounts::Accounts& a) {
    std::unique_lock lk(mu);
    ++calls;
    cv.notify_all();
    if (fails > 0) {
      --fails;
      return platform::Fail("disk full");
    }
    return accounts::Save(dir, a);
  }
  bool WaitCalls(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(30), [&] { return calls >= n; });
  }
};

struct Folder {
  platform::testing::TempDir dir{"ring-shared", "/dev/shm"};
  std::unique_ptr<FakeCloud> cloud = FakeCloud::Start();
  std::string hw = NewHardwareID();

  Folder() {
    cloud->RequireSession(false);
    EXPECT_TRUE(putRing(dir.path(), "user@example.com", hw, cloud->IssueRefresh(), {}, std::nullopt));
  }
  ringClientTable::Options options() const { return {.cloud = cloud->Cloud()}; }
  // The same, saving through flaky, on clock when given.
  ringClientTable::Options savingThrough(FlakySave& flaky, platform::Clock* clock = nullptr) const {
    auto o = options();
    o.clock = clock;
    o.save = [&flaky](const std::string& d, const accounts::Accounts& a) { return flaky(d, a); };
    return o;
  }
  // A request that makes the client refresh first.
  [[nodiscard]] platform::Result<void> refreshThrough(Client& c) {
    cloud->ExpireAccessTokens();
    return c.Do(kBg, "GET", c.Cloud.ClientsAPI() + "profile");
  }
};

TEST(RingSharedClient, OneClientPerAccountAndFolder) {
  Folder f;
  ringClientTable table(f.options());
  auto a = table.Get(f.dir.path(), "  User@Example.COM ");
  auto b = table.Get(f.dir.path() + "/.", "user@example.com");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ((*a)->HardwareID, f.hw);

  const std::string link = f.dir.path() + "/link";
  std::filesystem::create_symlink(f.dir.path(), link);
  auto c = table.Get(link, "user@example.com");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->get(), a->get()) << "a link to the folder is the folder";

  auto none = table.Get(f.dir.path(), "other@example.com");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "ring: account no longer saved");

  ASSERT_TRUE(platform::WriteFileAtomic(f.dir.path() + "/accounts.json", "{not json", {}));
  auto broken = table.Get(f.dir.path(), "user@example.com");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "ring: couldn't read saved accounts");

  // The process's own table answers the same way.
  auto p1 = sharedRingClient(f.dir.path() + "/missing-folder", "user@example.com");
  EXPECT_FALSE(p1);
}

TEST(RingSharedClient, RotatedTokensLandInTheFile) {
  Folder f;
  ringClientTable table(f.options());
  auto c = table.Get(f.dir.path(), "user@example.com");
  ASSERT_TRUE(c);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.refreshThrough(**c));
    EXPECT_EQ(savedToken(f.dir.path()), f.cloud->LatestRefresh());
    EXPECT_EQ((*c)->RefreshToken(), f.cloud->LatestRefresh());
  }
  EXPECT_EQ(f.cloud->Grants("refresh_token"), 3);
  EXPECT_EQ(modeOf(f.dir.path() + "/accounts.json"), 0600u);
  auto again = table.Get(f.dir.path(), "user@example.com");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), c->get()) << "its own saves keep the entry current";
}

TEST(RingSharedClient, TwoHoldersOfOneFolderKeepEachOthersTokens) {
  // A command and the running server: two tables on one folder.
  Folder f;
  ringClientTable server(f.options());
  ringClientTable command(f.options());
  auto s = server.Get(f.dir.path(), "user@example.com");
  auto c = command.Get(f.dir.path(), "user@example.com");
  ASSERT_TRUE(s && c);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    for (Client* holder : {c->get(), s->get()}) {
      ASSERT_TRUE(f.refreshThrough(*holder)) << "refreshed from the token the other holder saved";
      EXPECT_EQ(savedToken(f.dir.path()), f.cloud->LatestRefresh());
    }
  }
  EXPECT_EQ(f.cloud->Grants("refresh_token"), 6);
  // The server's tasks keep the client they hold.
  auto later = server.Get(f.dir.path(), "user@example.com");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->get(), s->get());
}

TEST(RingSharedClient, ANewSignInUnderAnotherHardwareIDIsNotOverwritten) {
  Folder f;
  f.cloud->KeepOldRefresh(true);
  ringClientTable table(f.options());
  auto old = table.Get(f.dir.path(), "user@example.com");
  ASSERT_TRUE(old);
  const std::string fresh = f.cloud->IssueRefresh();
  ASSERT_TRUE(putRingLogin(f.dir.path(), "user@example.com", "hw-new", fresh, {}, std::nullopt));

  auto next = table.Get(f.dir.path(), "user@example.com");
  ASSERT_TRUE(next);
  EXPECT_NE(next->get(), old->get());
  EXPECT_EQ((*next)->HardwareID, "hw-new");
  ASSERT_TRUE(f.refreshThrough(**old));
  EXPECT_EQ(savedToken(f.dir.path()), fresh) << "the old client's rotation leaves the file alone";
  ASSERT_TRUE(f.refreshThrough(**next));
  EXPECT_EQ(savedToken(f.dir.path()), f.cloud->LatestRefresh());
}

const std::string kSaveFailedLine = "ring: couldn't save the new refresh token; sign in again if the helper restarts";
const std::string kSavedLine = "ring: the new refresh token is saved after all";

TEST(RingSharedClient, AFailedSaveIsTriedAgainUntilItLands) {
  Folder f;
  platform::testing::FakeClock clock;
  FlakySave flaky;
  flaky.fails = 2;
  ringClientTable table(f.savingThrough(flaky, &clock));
  platform::testing::LogLines log;
  auto c = table.Get(f.dir.path(), "user@example.com", log.Func());
  ASSERT_TRUE(c);
  const std::string before = savedToken(f.dir.path());

  ASSERT_TRUE(f.refreshThrough(**c)) << "the client works on with the token in memory";
  const std::string rotated = f.cloud->LatestRefresh();
  EXPECT_EQ(savedToken(f.dir.path()), before);
  EXPECT_EQ(log.All(), kSaveFailedLine + "\n") << "told at the first failure";

  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(clock.NextIn(), std::chrono::seconds(1));
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(flaky.WaitCalls(2));
  ASSERT_TRUE(clock.WaitForTimers(1)) << "the second try failed too: a longer wait";
  EXPECT_EQ(clock.NextIn(), std::chrono::seconds(2));
  clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(flaky.WaitCalls(3));
  // The third try holds the accounts lock until its save has landed.
  (void)accounts::Lock::Take(f.dir.path());
  EXPECT_EQ(savedToken(f.dir.path()), rotated);
  EXPECT_EQ(modeOf(f.dir.path() + "/accounts.json"), 0600u);
  ASSERT_TRUE(log.WaitFor("ring: ", 2));
  EXPECT_EQ(log.All(), kSaveFailedLine + "\n" + kSavedLine + "\n");

  // The next rotation is saved at once.
  ASSERT_TRUE(f.refreshThrough(**c));
  EXPECT_EQ(savedToken(f.dir.path()), f.cloud->LatestRefresh());
}

TEST(RingSharedClient, ALaterRotationThatLandsSaysSo) {
  Folder f;
  platform::testing::FakeClock clock;
  FlakySave flaky;
  flaky.fails = 1;
  ringClientTable table(f.savingThrough(flaky, &clock));
  platform::testing::LogLines log;
  auto c = table.Get(f.dir.path(), "user@example.com", log.Func());
  ASSERT_TRUE(c);
  ASSERT_TRUE(f.refreshThrough(**c));
  EXPECT_EQ(log.All(), kSaveFailedLine + "\n");
  // The next rotation lands before the pending try: that is the news.
  ASSERT_TRUE(f.refreshThrough(**c));
  EXPECT_EQ(savedToken(f.dir.path()), f.cloud->LatestRefresh());
  EXPECT_EQ(log.All(), kSaveFailedLine + "\n" + kSavedLine + "\n");
  // A further failure is told again.
  {
    std::lock_guard lk(flaky.mu);
    flaky.fails = 1;
  }
  ASSERT_TRUE(f.refreshThrough(**c));
  ASSERT_TRUE(log.WaitFor("ring: ", 3));
  EXPECT_EQ(log.All(), kSaveFailedLine + "\n" + kSavedLine + "\n" + kSaveFailedLine + "\n");
}

TEST(RingSharedClient, WhenEveryTryFailsTheNextRotationIsStillSaved) {
  Folder f;
  FlakySave flaky;
  flaky.fails = 1;
  auto opts = f.savingThrough(flaky);
  opts.retries = 0;
  ringClientTable table(opts);
  platform::testing::LogLines log;
  auto c = table.Get(f.dir.path(), "user@example.com", log.Func());
  ASSERT_TRUE(c);
  ASSERT_TRUE(f.refreshThrough(**c));
  EXPECT_EQ(log.All(), kSaveFailedLine + "\n");
  ASSERT_TRUE(f.refreshThrough(**c));
  EXPECT_EQ(savedToken(f.dir.path()), f.cloud->LatestRefresh());
  auto text = platform::ReadFile(f.dir.path() + "/accounts.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(log.All().find("rt-"), std::string::npos) << "no token in the log";
}

}  // namespace
}  // namespace brivanta::drivers::ring
