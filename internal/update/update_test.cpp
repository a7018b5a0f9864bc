#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "internal/update/checker.h"
#include "internal/update/client.h"
#include "internal/update/fake_downloads.h"
#include "internal/update/version.h"
#include "platform/http/test_server.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::update {
namespace {

using namespace std::chrono;
using platform::Context;
using platform::http::testing::ServerRequest;
using platform::http::testing::ServerResponse;
using platform::http::testing::TestServer;
using testing::FakeDownloads;

TEST(Version, ParseAndNewer) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  } const cases[] = {
      {"1.0.10", Version{1, 0, 10}},
      {" 1.2.3\n", Version{1, 2, 3}},
      {"0.0.0", Version{0, 0, 0}},
      {"1.01.0", std::nullopt},
      {"1.0", std::nullopt},
      {"v1.0.0", std::nullopt},
      {"1.0.0-beta", std::nullopt},
      {"-1.0.0", std::nullopt},
      {"+1.0.0", std::nullopt},
      {"1..0", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3 4", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text), c.want);
  }
  EXPECT_TRUE(Newer("1.0.9", "1.0.10"));
  EXPECT_TRUE(Newer("1.9.9", "2.0.0"));
  EXPECT_FALSE(Newer("1.0.10", "1.0.9"));
  EXPECT_FALSE(Newer("1.0.0", "1.0.0"));
  for (const char* bad : {"1.01.0", "1.0", "v1.0.0", "1.0.0-beta", "-1.0.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Newer("0.0.1", bad));
    EXPECT_FALSE(Newer(bad, "9.9.9"));
  }
}

TEST(Latest, ReadsTheVersionFile) {
  FakeDownloads dl;
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;  // the version, or the error's text
    bool ok;
  } const cases[] = {
      {"first field", 200, " 1.2.3\nand more words", "1.2.3", true},
      {"exactly 256 bytes", 200, "1.2.3" + std::string(251, ' '), "1.2.3", true},
      {"257 bytes", 200, "1.2.3" + std::string(252, ' '), "VERSION.txt is bigger than 256 bytes", false},
      {"empty", 200, "", "VERSION.txt is empty", false},
      {"blank", 200, " \n\t ", "VERSION.txt is empty", false},
      {"not a version", 200, "release-candidate-number-seven 1.2.3",
       R"(VERSION.txt doesn't start with a version: "release-candidate-nu")", false},
      {"missing", 404, "not here", "VERSION.txt: 404 Not Found", false},
      {"server trouble", 500, "", "VERSION.txt: 500 Internal Server Error", false},
  };
  // The program makes its checks in a child process: the same answers.
  const Client clients[] = {dl.client(), dl.clientInChild({BRIVANTA_HTTP_CHILD_BIN})};
  for (const Client& client : clients) {
    SCOPED_TRACE(&client == clients ? "in process" : "in a child");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      dl.Serve(c.status, c.body);
      auto got = client.Latest(Context::Background());
      ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().Text());
      EXPECT_EQ(got ? *got : got.error().Text(), c.want);
    }
  }
  const ServerRequest req = dl.server().Requests().front();
  EXPECT_EQ(req.target, "/dl/VERSION.txt");
  EXPECT_EQ(req.Header("User-Agent"), "Brivanta-Helper");
}

TEST(Latest, HTTPSOnly) {
  auto plain = TestServer::Start([](const ServerRequest&) { return ServerResponse{200, {}, "9.9.9"}; });
  FakeDownloads dl;
  Client toPlain = dl.client();
  toPlain.Base = plain->URL();
  platform::http::ClientOptions lax;
  lax.proxy = platform::http::Proxy::kNone;
  Client laxClient{std::make_shared<const platform::http::Client>(lax), dl.client().Base};
  for (const Client& c : {toPlain, laxClient}) {
    auto got = c.Latest(Context::Background());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "update: the download base must be an https address");
  }
  EXPECT_TRUE(plain->Requests().empty());
  EXPECT_TRUE(dl.server().Requests().empty());
  EXPECT_TRUE(DownloadBase().starts_with("https://"));
  EXPECT_FALSE(BaseHost().empty());
}

struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  platform::LogFunc func() {
    return [this](std::string_view m) {
      std::lock_guard lk(mu);
      lines.emplace_back(m);
    };
  }
};

TEST(Checker, ReportsNewerVersionsOnceAndKeepsTheLastOnFailure) {
  FakeDownloads dl;
  Log log;
  platform::testing::FakeClock clock(sys_days{2026y / October / 17} + 19h);
  CheckerOptions o;
  o.client = dl.client();
  o.Current = "1.0.9";
  o.clock = &clock;
  o.Logf = log.func();
  Checker c(o);
  EXPECT_EQ(c.State().Latest, "") << "nothing before the first check";

  struct Step {
    const char* name;
    int status;
    const char* body;
    const char* latest;  // what the card shows after the check
    bool newer;
    bool failed;
    const char* logged;  // nullptr: nothing
  } const steps[] = {
      {"equal", 200, "1.0.9", "1.0.9", false, false, nullptr},
      {"older", 200, "1.0.8", "1.0.8", false, false, nullptr},
      {"newer", 200, "1.0.10", "1.0.10", true, false, "update check: version 1.0.10 is out (this is 1.0.9)"},
      {"same newer again", 200, "1.0.10", "1.0.10", true, false, nullptr},
      {"failure keeps the last", 503, "", "1.0.10", true, true,
       "update check: VERSION.txt: 503 Service Unavailable"},
      {"a newer one still", 200, "1.1.0", "1.1.0", true, false, "update check: version 1.1.0 is out (this is 1.0.9)"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    dl.Serve(s.status, s.body);
    clock.Advance(hours(1));
    log.lines.clear();
    const CheckState st = c.Check(Context::Background());
    EXPECT_EQ(st.Current, "1.0.9");
    EXPECT_EQ(st.Latest, s.latest);
    EXPECT_EQ(st.Newer, s.newer);
    EXPECT_EQ(st.Checked, clock.Wall());
    EXPECT_EQ(st.Err.has_value(), s.failed);
    EXPECT_EQ(log.lines, s.logged ? std::vector<std::string>{s.logged} : std::vector<std::string>{});
  }
}

TEST(Checker, RunWaitsTheFirstDelayThenEveryPeriodWhileOn) {
  FakeDownloads dl;
  dl.Serve(200, "2.0.0");
  for (const nanoseconds every : {nanoseconds(0), nanoseconds(hours(6))}) {
    SCOPED_TRACE(every.count());
    platform::testing::FakeClock clock;
    std::atomic<bool> on = true;
    std::atomic<int> asked = 0;
    CheckerOptions o;
    o.client = dl.client();
    o.Current = "1.0.0";
    o.Every = every;
    o.On = [&] {
      ++asked;
      return on.load();
    };
    o.clock = &clock;
    const std::size_t before = dl.server().Requests().size();
    Checker c(o);
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    platform::TaskGroup tasks;
    struct cancelOnExit {
      platform::CancelFunc f;
      ~cancelOnExit() { f(); }
    } stop{cancel};
    ASSERT_TRUE(tasks.Go("run", [&c, ctx = ctx] { c.Run(ctx, seconds(60)); }));
    const nanoseconds period = every.count() > 0 ? every : nanoseconds(hours(24));
    // Four periods: on, on, off, on; then the context ends in the fifth.
    const nanoseconds waits[] = {seconds(60), period, period, period, period};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(clock.WaitForTimers(1)) << "Run waits on the clock";
      EXPECT_TRUE(clock.DueIn(waits[i]));
      EXPECT_EQ(asked, static_cast<int>(i));
      if (i + 1 == std::size(waits)) break;
      on = i != 2;
      clock.Advance(waits[i]);
    }
    cancel();
    tasks.Wait();
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(dl.server().Requests().size() - before, 3u) << "no check while the setting is off";
  }
}

TEST(Checker, RunEndsWithItsContext) {
  CheckerOptions o;
  o.Current = "1.0.0";
  Checker c(o);
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  cancel();
  c.Run(ctx, hours(1));  // returns at once
  EXPECT_EQ(c.State().Checked, system_clock::time_point{});
}

}  // namespace
}  // namespace brivanta::update
