#include <chrono>
#include <cstdlib>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <date/date.h>
#include <gtest/gtest.h>

#include "internal/helper/helper.h"
#include "internal/helper/testdata/bench.h"
#include "platform/chan.h"

namespace brivanta::helper {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// What the notice tasks received, waited for without sleeping (and for at
// most 10 s, so a lost notice fails the test instead of hanging it).
struct Notices {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;

  void Add(std::string s) {
    std::lock_guard lock(mu);
    got.push_back(std::move(s));
    cv.notify_all();
  }
  std::vector<std::string> Wait(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
    auto out = got;
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(HelperAlerts, CommandsFireOncePerOn) {
  Bench b({.Alerts = 1});
  b.Add();
  ASSERT_TRUE(b.alerts().SetMessage(1, "door \"open\""));
  b.Clear();
  EXPECT_EQ(b.Invoke(202, kOnOff, 0x01), "SUCCESS");  // off → on: fires through the change
  EXPECT_EQ(b.Invoke(202, kOnOff, 0x01), "SUCCESS");  // on → on: fires through the command
  EXPECT_EQ(b.Invoke(202, kOnOff, 0x00), "SUCCESS");  // off: nothing
  EXPECT_THAT(b.lines, ElementsAre(R"(alert 1: "door \"open\"")", R"(alert 1: "door \"open\"")"));
  EXPECT_EQ(b.saves.size(), 2u);
  EXPECT_EQ(b.h->State().Alerts[1].Fired, b.Now());
  // The helper's own switch change never fires it.
  b.Clear();
  b.alerts().FireAlert(1, b.Now());
  EXPECT_EQ(b.lines.size(), 1u);
  b.alerts().FireAlert(2, b.Now());  // unknown: ignored
  EXPECT_EQ(b.lines.size(), 1u);
}

// A hold lasts AlertHold from the fire, ended by the first tick not before
// its end; a new fire during a hold moves the end.
TEST(HelperAlerts, HoldsAndEnds) {
  Bench b({.Alerts = 1});
  b.Add();
  b.SetNow(At("2026-06-01T12:00:00.5Z"));
  b.alerts().FireAlert(1, b.Now());
  EXPECT_TRUE(b.On(202));
  EXPECT_EQ(b.Read(203, kBooleanState, 0x0000), "08");  // open
  EXPECT_THAT(b.h->Snapshot().Showing, ElementsAre(1));
  b.Clear();
  b.SetNow(At("2026-06-01T12:00:08Z"));
  b.alerts().FireAlert(1, b.Now());
  b.SetNow(At("2026-06-01T12:00:11Z"));
  b.h->Tick(b.Now());
  EXPECT_TRUE(b.On(202));
  b.SetNow(At("2026-06-01T12:00:17Z"));
  b.h->Tick(b.Now());
  EXPECT_TRUE(b.On(202));
  b.SetNow(At("2026-06-01T12:00:18Z"));
  b.h->Tick(b.Now());
  EXPECT_FALSE(b.On(202));
  EXPECT_EQ(b.Read(203, kBooleanState, 0x0000), "09");  // closed again
  EXPECT_THAT(b.h->Snapshot().Showing, IsEmpty());
  // Holds are not saved: only the two fires were.
  EXPECT_EQ(b.saves.size(), 1u);
}

// The notice tasks log from their own threads, so this test collects log
// lines and notices in one locked list and waits for all of them.
TEST(HelperAlerts, NoticesGoOutOnTheirOwnTasks) {
  Notices n;
  Bench b({.Alerts = 2}, [&](Config& c) {
    c.Logf = [&](std::string_view line) { n.Add("log " + std::string(line)); };
    c.Notify = [&](const platform::Context&, const std::string& text) -> platform::Result<void> {
      n.Add("ntfy " + text);
      return platform::Fail("ntfy: 500");
    };
    c.Push = [&](const platform::Context&, const std::string& text, Time) -> platform::Result<bool> {
      n.Add("push " + text);
      return text == "later";
    };
  });
  b.Add();
  ASSERT_TRUE(b.alerts().SetMessage(2, "later"));
  b.alerts().FireAlert(1, b.Now());
  b.alerts().FireAlert(2, b.Now());
  EXPECT_THAT(n.Wait(9), ElementsAre(R"(log alert 1: "")", "log alert 1: notify: ntfy: 500", R"(log alert 2: "later")",
                                     "log alert 2: its schedule sends the notification", "log alert 2: notify: ntfy: 500",
                                     "ntfy A Brivanta rule ran.", "ntfy later", "push A Brivanta rule ran.", "push later"));
}

// A notice still waiting on its service when the helper ends is cut short:
// shutdown does not wait out the request's own time limit.
TEST(HelperAlerts, NoticeInFlightEndsWithTheHelper) {
  platform::Chan<bool> started(1);
  std::optional<platform::Error> ended;
  {
    Bench b({.Alerts = 1}, [&](Config& c) {
      c.Notify = [&](const platform::Context& ctx, const std::string&) -> platform::Result<void> {
        (void)started.TrySend(true);
        ctx.Wait();
        ended = ctx.Err();
        return platform::Fail(*ctx.Err());
      };
    });
    b.Add();
    b.alerts().FireAlert(1, b.Now());
    ASSERT_TRUE(started.Recv(platform::Context::Background()));
  }
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(platform::Is(*ended, platform::ErrCanceled));
}

TEST(HelperAlerts, MessageRefusals) {
  Bench b({.Alerts = 1});
  b.Add();
  auto r = b.alerts().SetMessage(1, std::string(257, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "message is over 256 bytes");
  r = b.alerts().SetMessage(2, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no alert 2");
  EXPECT_THAT(b.saves, IsEmpty());
  EXPECT_TRUE(b.alerts().SetMessage(1, std::string(256, 'x')));
}

TEST(HelperDates, Contains) {
  struct Case {
    std::int64_t from, until, day;
    bool want;
  };
  const Case cases[] = {
      {1201, 106, 1231, true}, {1201, 106, 106, true},  {1201, 106, 107, false}, {1201, 106, 1130, false},
      {301, 301, 301, true},   {301, 301, 302, false},  {229, 229, 229, true},   {0, 106, 101, false},
      {1201, 0, 1201, false},  {230, 301, 301, false},  {401, 430, 415, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} to {} on {}", c.from, c.until, c.day));
    EXPECT_EQ((Dates{c.from, c.until}.ContainsDay(c.day)), c.want);
  }
}

// The sensor follows the day in the configured zone, not in UTC nor at a
// fixed offset: 8 March 2026 is 23 hours long in Los Angeles.
TEST(HelperDates, FollowsTheZoneAcrossDaylightSaving) {
  auto la = platform::LoadLocation("America/Los_Angeles");
  ASSERT_TRUE(la) << la.error().Text();
  Bench b({.Dates = 1}, [&](Config& c) { c.Location = *la; });
  b.SetNow(At("2026-03-08T07:59:59Z"));  // 23:59:59 PST, 7 March
  b.Add();
  ASSERT_TRUE(b.dates().SetDates(1, 308, 308, b.Now()));
  EXPECT_EQ(b.Read(301, kBooleanState, 0x0000), "08");
  b.reports.clear();
  struct Step {
    const char* at;
    const char* state;
  };
  const Step steps[] = {
      {"2026-03-08T08:00:00Z", "09"},  // 00:00 PST, 8 March
      {"2026-03-08T10:30:00Z", "09"},  // 03:30 PDT
      {"2026-03-09T06:59:59Z", "09"},  // 23:59:59 PDT, 8 March
      {"2026-03-09T07:00:00Z", "08"},  // 00:00 PDT, 9 March (a fixed -8 h would still say 8 March)
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    b.SetNow(At(s.at));
    b.h->Tick(b.Now());
    EXPECT_EQ(b.Read(301, kBooleanState, 0x0000), s.state);
  }
  // Reported when it changed, not at every tick.
  EXPECT_THAT(b.Events(), ElementsAre("301/0x45 ev 0x0", "301/0x45 ev 0x0"));
  EXPECT_THAT(b.h->Snapshot().InRange, ElementsAre(std::pair<const std::int64_t, bool>{1, false}));
}

// A tick evaluates the ranges only when the day can have changed, yet every
// answer is the one a pass at every tick would give: over three days of
// ticks a minute apart across the start of summer time, both for a named zone
// and for the system's zone (which tells no offset changes), a pass happens at
// the start, at each midnight and at the change of offset, and nowhere else.
TEST(HelperDates, TicksEvaluateOnlyWhenTheDayCanChange) {
  struct Case {
    const char* name;
    const char* location;  // "Local" reads the system's zone, TZ below
  };
  const Case cases[] = {{"named zone", "America/Los_Angeles"}, {"system zone", "Local"}};
  const char* oldTZ = std::getenv("TZ");
  const std::string savedTZ = oldTZ != nullptr ? oldTZ : "";
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::tzset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loc = platform::LoadLocation(c.location);
    ASSERT_TRUE(loc) << loc.error().Text();
    Bench b({.Dates = 2}, [&](Config& cfg) { cfg.Location = *loc; });
    b.SetNow(At("2026-03-07T12:00:00Z"));
    b.Add();
    const Dates ranges[] = {{308, 308}, {309, 1231}};
    ASSERT_TRUE(b.dates().SetDates(1, ranges[0].From, ranges[0].Until, b.Now()));
    ASSERT_TRUE(b.dates().SetDates(2, ranges[1].From, ranges[1].Until, b.Now()));
    const std::uint64_t before = b.dates().Passes();
    // Midnights at 08:00Z on 8 March (PST) and 07:00Z on 9 and 10 March
    // (PDT), summer time from 10:00Z on 8 March: on the minute grid, so a
    // pass that came late would show as a wrong answer.
    for (Time t = b.Now(); t <= At("2026-03-10T12:00:00Z"); t += 1min) {
      b.SetNow(t);
      b.h->Tick(t);
      for (std::uint16_t n = 1; n <= 2; ++n) {
        ASSERT_EQ(b.Read(300 + n, kBooleanState, 0x0000), ranges[n - 1].Contains(t, *loc) ? "09" : "08")
            << "range " << n << " at " << date::format("%FT%TZ", t);
      }
    }
    EXPECT_EQ(b.dates().Passes() - before, 5u);
    // An edited range or a clock set back is evaluated at the next tick.
    ASSERT_TRUE(b.dates().SetDates(2, 310, 310, b.Now()));
    b.h->Tick(b.Now());
    EXPECT_EQ(b.dates().Passes() - before, 6u);
    b.SetNow(At("2026-03-09T12:00:00Z"));
    b.h->Tick(b.Now());
    EXPECT_EQ(b.dates().Passes() - before, 7u);
    EXPECT_EQ(b.Read(301, kBooleanState, 0x0000), "08");
  }
  if (oldTZ != nullptr) {
    ::setenv("TZ", savedTZ.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(HelperDates, SettersAndAdd) {
  State st;
  st.Dates[1] = Dates{101, 1231};
  Bench b({.Dates = 2}, [&](Config& c) { c.State = st; });
  // Add reports each range once, even an unchanged one.
  b.h->Add([&](const dm::Endpoint& ep, std::vector<std::shared_ptr<dm::Cluster>> cs) {
    return b.reg.AddEndpoint(ep, std::move(cs));
  }, b.Now()).value();
  EXPECT_EQ(b.Read(301, kBooleanState, 0x0000), "09");
  EXPECT_EQ(b.Read(302, kBooleanState, 0x0000), "08");

  struct Case {
    const char* name;
    std::function<platform::Result<void>(DateKind&)> call;
    const char* want;
  };
  const Time now = b.Now();
  const Case cases[] = {
      {"230", [&](DateKind& d) { return d.SetDates(2, 230, 301, now); }, "230 to 301 aren't days as MMDD"},
      {"0 end", [&](DateKind& d) { return d.SetDates(2, 0, 301, now); }, "0 to 301 aren't days as MMDD"},
      {"range 3", [&](DateKind& d) { return d.SetDates(3, 101, 102, now); }, "no date range 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call(b.dates());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  b.Clear();
  ASSERT_TRUE(b.dates().SetDates(2, 229, 229, now));
  EXPECT_EQ(b.saves.size(), 1u);
  EXPECT_EQ(b.dates().Dates(2), (std::pair<std::int64_t, std::int64_t>{229, 229}));
  EXPECT_THAT(b.reports, ElementsAre("302/0xfff1fc00/0x2", "302/0xfff1fc00/0x3"));
}

}  // namespace
}  // namespace brivanta::helper
