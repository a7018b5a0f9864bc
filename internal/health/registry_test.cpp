#include "internal/health/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/task.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::health {
namespace {

using namespace std::chrono_literals;
using pellow::hap::Accessory;
using platform::Context;
using Duration = std::chrono::steady_clock::duration;

// TestClock is the platform's fake clock with what these tests need beside
// it: a record of the sleeps asked of it, and a freeze that holds every sleep
// that has ended, so that a test can make time pass and end a context "at
// once", as both might happen before a sleeping task wakes.
class TestClock final : public platform::Clock {
 public:
  static constexpr WallTime kStart{std::chrono::seconds(1'700'000'000)};

  Time Now() override { return fake_.Now(); }
  WallTime Wall() override { return fake_.Wall(); }
  Timer AfterFunc(Duration d, std::function<void()> fn) override { return fake_.AfterFunc(d, std::move(fn)); }
  platform::Result<void> Sleep(const Context& ctx, Duration d) override {
    auto [wake, cancel] = platform::WithCancel(ctx);
    // Armed before the sleep is counted, so that time a test moves once it
    // has seen the sleep always reaches it.
    Timer t = fake_.AfterFunc(d, cancel);
    {
      std::lock_guard lk(mu_);
      asked_.push_back(d);
      cv_.notify_all();
    }
    wake.Wait();
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return !frozen_; });
    }
    if (auto err = ctx.Err()) return platform::Fail(*err);
    return {};
  }

  void Advance(Duration d) { fake_.Advance(d); }
  void Freeze() {
    std::lock_guard lk(mu_);
    frozen_ = true;
  }
  void Thaw() {
    std::lock_guard lk(mu_);
    frozen_ = false;
    cv_.notify_all();
  }

  // Blocks until n sleeps have been asked for in all; false after a generous
  // bound. Counting, rather than looking at the pending timers, cannot
  // mistake a sleep that was just passed for the next one.
  bool AwaitWaits(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 20s, [&] { return asked_.size() >= n; });
  }

  std::vector<Duration> Asked() const {
    std::lock_guard lk(mu_);
    return asked_;
  }

 private:
  platform::testing::FakeClock fake_{kStart};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  bool frozen_ = false;
  std::vector<Duration> asked_;
};

class Lines {
 public:
  platform::LogFunc Func() {
    return [this](std::string_view m) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(m);
    };
  }
  std::vector<std::string> Get() const {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A gate a loop waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls cond until it holds; false after a generous bound.
template <typename F>
bool Eventually(F cond) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs a function when the scope ends, also when an assertion returns early.
struct Finally {
  std::function<void()> fn;
  ~Finally() { fn(); }
};

class HealthTest : public ::testing::Test {
 protected:
  ~HealthTest() override { endAll(); }

  // Ends the bridge and lets every gated loop go, so that a registry can wait
  // for its tasks.
  void endAll() {
    cancelBridge();
    gate.Open();
  }

  Registry::Options Opts() {
    return {.Logf = log.Func(), .clock = &clock};
  }

  // A loop whose first run is deaf to its context (held at the gate until
  // the test ends); the runs after it stop when told.
  void goDeafFirstRun(Driver& d) {
    d.Go(bridge, [this](Context ctx) {
      if (++runs == 1) {
        gate.Pass();
        return;
      }
      ctx.Wait();
    });
  }

  bool Reachable() const { return fan.Reachable() && lamp.Reachable(); }
  bool Unreachable() const { return !fan.Reachable() && !lamp.Reachable(); }

  TestClock clock;
  Lines log;
  Accessory fan{2};
  Accessory lamp{3};
  std::atomic<int> runs{0};
  Gate gate;
  std::pair<Context, platform::CancelFunc> made = platform::WithCancel(Context::Background());
  const Context bridge = made.first;
  const platform::CancelFunc cancelBridge = made.second;
  // Declared last: destroyed first, waiting for the units' tasks.
  Registry reg{Opts()};
};

TEST_F(HealthTest, AddAndList) {
  EXPECT_TRUE(List(nullptr).empty());
  reg.Add("dyson", "Fan", {&fan, &lamp});
  clock.Advance(1s);
  Driver& hub = reg.Add("hue", "Hub");
  hub.Go(bridge, [](Context ctx) { ctx.Wait(); });

  const auto list = List(&reg);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "Fan");
  EXPECT_EQ(list[0].Kind, "dyson");
  EXPECT_EQ(list[0].State, State::kStarting);
  EXPECT_EQ(Text(list[0].State), "starting");
  EXPECT_EQ(list[0].Devices, 2);
  EXPECT_EQ(list[0].Since, TestClock::kStart);
  EXPECT_FALSE(list[0].Restart);
  EXPECT_EQ(list[1].Name, "Hub");
  EXPECT_EQ(list[1].Devices, 0);
  EXPECT_EQ(list[1].Since, TestClock::kStart + 1s);
  EXPECT_TRUE(list[1].Restart);
  EXPECT_TRUE(Reachable());
}

// A kind the registry is told reports no polls says so on every unit of it;
// the others poll.
TEST(Unpolled, KindsTheRegistryIsGiven) {
  Registry reg({.Logf = {}, .clock = nullptr, .Unpolled = {"fades", "timers"}});
  reg.Add("fades", "Evening");
  reg.Add("dyson", "Fan");
  reg.Add("timers", "Doors");
  const auto list = reg.List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[0].Polls);
  EXPECT_TRUE(list[1].Polls);
  EXPECT_FALSE(list[2].Polls);
  Registry plain;
  EXPECT_TRUE(plain.Add("fades", "Evening").Status().Polls);
}

TEST(StateText, Words) {
  struct Case {
    State s;
    const char* want;
  };
  const Case cases[] = {{State::kStarting, "starting"},  {State::kOK, "ok"},
                        {State::kFailing, "failing"},    {State::kNoResponse, "no response"},
                        {State::kCrashed, "crashed"},    {State::kStopped, "stopped"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.s), c.want);
    EXPECT_EQ(fmt::format("{}", c.s), c.want);
  }
}

TEST_F(HealthTest, PollsMarkAndClearTheAccessories) {
  Driver& d = reg.Add("dyson", "Fan", {&fan, &lamp});
  const platform::Error boom("dial tcp: i/o timeout");
  struct Step {
    const char* name;
    bool fail;
    State state;
    std::int64_t fails;
    bool reachable;
    std::vector<std::string> newLines;
  };
  const Step steps[] = {
      {"first failure", true, State::kFailing, 1, true, {}},
      {"second failure", true, State::kFailing, 2, true, {}},
      {"third failure marks and logs once", true, State::kNoResponse, 3, false,
       {"Fan: 3 polls failed; No Response in Home until it answers"}},
      {"fourth failure is quiet", true, State::kNoResponse, 4, false, {}},
      {"success clears the marks", false, State::kOK, 0, true, {"Fan: answering again"}},
      {"success while nothing is marked is quiet", false, State::kOK, 0, true, {}},
      {"a new failure starts counting again", true, State::kFailing, 1, true, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    clock.Advance(1min);
    const auto before = log.Get().size();
    d.Report(s.fail ? std::optional(boom) : std::nullopt);
    const Status st = d.Status();
    EXPECT_EQ(st.State, s.state);
    EXPECT_EQ(st.Fails, s.fails);
    EXPECT_EQ(s.reachable ? Reachable() : Unreachable(), true);
    if (s.fail) {
      EXPECT_EQ(st.Err, "dial tcp: i/o timeout");
      EXPECT_EQ(st.LastFail, clock.Wall());
    } else {
      EXPECT_EQ(st.Err, "");
      EXPECT_EQ(st.LastOK, clock.Wall());
    }
    const auto lines = log.Get();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), s.newLines);
  }
}

TEST_F(HealthTest, ReadyKeepsTheFailureCount) {
  Driver& d = reg.Add("doorwatch", "Doors", {&fan});
  d.Report(platform::Error("a"));
  d.Report(platform::Error("b"));
  d.Ready();
  Status st = d.Status();
  EXPECT_EQ(st.State, State::kOK);
  EXPECT_EQ(st.Fails, 2);
  EXPECT_EQ(st.Err, "b");
  EXPECT_EQ(st.LastOK, Status::Time{});
  d.Report(platform::Error("c"));
  st = d.Status();
  EXPECT_EQ(st.State, State::kNoResponse);
  EXPECT_FALSE(fan.Reachable());
  EXPECT_EQ(log.Get(), std::vector<std::string>{"Doors: 3 polls failed; No Response in Home until it answers"});
}

TEST_F(HealthTest, ErrorTextIsStoredOnOneLine) {
  Driver& d = reg.Add("dyson", "Fan");
  d.Report(platform::Error("http 500:\n  <html>\n\t<body>oops</body>\n</html>\n"));
  EXPECT_EQ(d.Status().Err, "http 500: <html> <body>oops</body> </html>");
  d.Report(platform::Error(std::string(400, 'x')));
  EXPECT_EQ(d.Status().Err, std::string(300, 'x') + "\u2026");
}

TEST_F(HealthTest, CrashPausesGrowAndStateShowsCrashedUntilReport) {
  Driver& d = reg.Add("dyson", "Fan", {&fan, &lamp});
  d.Go(bridge, [&](Context ctx) {
    if (++runs <= 5) throw std::runtime_error("nil map\nwrite");
    gate.Pass();
    d.Report(std::nullopt);
    ctx.Wait();
  });

  const Duration pauses[] = {10s, 30s, 60s, 300s, 300s};
  for (std::size_t i = 0; i < std::size(pauses); ++i) {
    SCOPED_TRACE(i + 1);
    ASSERT_TRUE(clock.AwaitWaits(i + 1));
    EXPECT_EQ(clock.Asked()[i], pauses[i]);
    const Status st = d.Status();
    EXPECT_EQ(st.State, State::kCrashed);
    EXPECT_EQ(st.Panics, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(st.Restarts, static_cast<std::int64_t>(i));
    EXPECT_EQ(st.PanicText, "nil map write");
    EXPECT_TRUE(Unreachable());
    clock.Advance(pauses[i]);
  }
  // The sixth run has started but not reported: still "crashed".
  ASSERT_TRUE(Eventually([&] { return runs == 6; }));
  Status st = d.Status();
  EXPECT_EQ(st.State, State::kCrashed);
  EXPECT_EQ(st.Restarts, 5);
  EXPECT_EQ(st.Since, clock.Wall());

  gate.Open();
  std::vector<std::string> want(5, "Fan: driver crashed: nil map\nwrite; starting it again after a pause");
  want.push_back("Fan: answering again");
  // The report shows in the state first; the accessories and the line follow
  // once it has let go of the driver's lock, so wait for the line.
  ASSERT_TRUE(Eventually([&] { return log.Get().size() >= want.size(); })) << log.Get().size();
  EXPECT_EQ(d.Status().State, State::kOK);
  EXPECT_TRUE(Reachable());
  EXPECT_EQ(d.Status().Panics, 5);
  EXPECT_EQ(log.Get(), want);
  EXPECT_EQ(clock.Asked().size(), 5u);
}

TEST_F(HealthTest, RestartDuringPauseStartsAtOnce) {
  Driver& d = reg.Add("dyson", "Fan", {&fan});
  d.Go(bridge, [&](Context ctx) {
    if (++runs == 1) throw std::runtime_error("boom");
    ctx.Wait();
  });
  ASSERT_TRUE(clock.AwaitWaits(1));
  EXPECT_EQ(clock.Asked()[0], 10s);
  // No clock time passes: the restart cuts the pause short.
  ASSERT_TRUE(reg.Restart("Fan").has_value());
  EXPECT_TRUE(Eventually([&] { return runs == 2; }));
  const Status st = d.Status();
  EXPECT_EQ(st.Restarts, 1);
  EXPECT_EQ(st.State, State::kCrashed);
  EXPECT_EQ(log.Get().back(), "Fan: restarted from the web page");
  // The pause is over: letting its time pass starts nothing more.
  clock.Advance(10s);
  EXPECT_EQ(d.Status().Restarts, 1);
  EXPECT_EQ(runs, 2);
}

TEST_F(HealthTest, RestartOfARunningLoop) {
  Driver& d = reg.Add("dyson", "Fan");
  d.Go(bridge, [&](Context ctx) {
    ++runs;
    d.Report(std::nullopt);
    ctx.Wait();
  });
  ASSERT_TRUE(Eventually([&] { return d.Status().State == State::kOK; }));
  clock.Advance(5s);
  ASSERT_TRUE(d.Restart().has_value());
  const Status st = d.Status();
  EXPECT_EQ(st.Restarts, 1);
  EXPECT_EQ(st.Since, clock.Wall());
  EXPECT_EQ(log.Get(), std::vector<std::string>{"Fan: restarted from the web page"});
  EXPECT_TRUE(Eventually([&] { return runs == 2; }));
}

TEST_F(HealthTest, LoopThatReturnsIsNotStartedAgain) {
  struct Case {
    const char* name;
    bool reports;
    std::optional<platform::Error> report;
    State want;
  };
  const Case cases[] = {
      {"returns at once", false, std::nullopt, State::kStopped},
      {"returns after a good poll", true, std::nullopt, State::kOK},
      {"returns after a failed poll", true, platform::Error("x"), State::kFailing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> n{0};
    const auto [ctx, cancel] = platform::WithCancel(Context::Background());
    {
      Registry r(Opts());
      Driver& d = r.Add("dyson", "Fan");
      d.Go(ctx, [&, cancel = cancel](Context) {
        if (++n > 1) cancel();  // a wrong second run ends the case instead of looping
        if (c.reports) d.Report(c.report);
      });
      ASSERT_TRUE(Eventually([&] { return d.Status().State == c.want; }));
      // Leaving the scope waits for every task the registry started.
    }
    EXPECT_EQ(n, 1);
    cancel();
  }
}

TEST_F(HealthTest, RestartWithNothingToRestart) {
  reg.Add("hue", "Fades").Ready();
  Driver& ended = reg.Add("dyson", "Ended");
  const auto [ctx, cancel] = platform::WithCancel(Context::Background());
  ended.Go(ctx, [](Context c) { c.Wait(); });
  cancel();
  for (const char* name : {"nobody", "Fades", "Ended", "fades", ""}) {
    SCOPED_TRACE(name);
    auto r = reg.Restart(name);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(platform::Is(r.error(), errNoSuchDriver));
    EXPECT_EQ(r.error().Text(), "health: no such driver to restart");
  }
}

TEST_F(HealthTest, RestartByNameSkipsUnitsWithoutALoop) {
  Driver& fades = reg.Add("hue", "Hub");
  fades.Ready();
  Driver& hub = reg.Add("hue", "Hub");
  Driver& other = reg.Add("hue", "Hub 2");
  for (Driver* d : {&hub, &other}) d->Go(bridge, [](Context c) { c.Wait(); });
  ASSERT_TRUE(reg.Restart("Hub").has_value());
  EXPECT_EQ(hub.Status().Restarts, 1);
  EXPECT_EQ(other.Status().Restarts, 0);
  EXPECT_EQ(fades.Status().Restarts, 0);
  EXPECT_EQ(fades.Status().State, State::kOK);
}

TEST_F(HealthTest, LoopIgnoringCancellation) {
  Driver& d = reg.Add("dyson", "Fan");
  goDeafFirstRun(d);
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  auto restarting = std::async(std::launch::async, [&] { return d.Restart(); });
  ASSERT_TRUE(clock.AwaitWaits(1));
  EXPECT_EQ(clock.Asked()[0], 15s);
  clock.Advance(15s);
  auto r = restarting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "Fan: still stopping after 15 s");
  EXPECT_EQ(runs, 1);

  gate.Open();
  ASSERT_TRUE(Eventually([&] { return runs == 2; }));
  EXPECT_EQ(d.Status().Restarts, 1);
  EXPECT_TRUE(log.Get().empty());
  // Started once: a restart now finds the second run and makes a third.
  ASSERT_TRUE(d.Restart().has_value());
  EXPECT_EQ(d.Status().Restarts, 2);
  EXPECT_TRUE(Eventually([&] { return runs == 3; }));
}

TEST_F(HealthTest, SeveralStuckUnitsJoinTheirErrors) {
  for (int i = 0; i < 2; ++i) {
    reg.Add("dyson", "Fan").Go(bridge, [&](Context) {
      ++runs;
      gate.Pass();
    });
  }
  ASSERT_TRUE(Eventually([&] { return runs == 2; }));
  auto restarting = std::async(std::launch::async, [&] { return reg.Restart("Fan"); });
  for (std::size_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(clock.AwaitWaits(i));
    clock.Advance(15s);
  }
  auto r = restarting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "Fan: still stopping after 15 s\nFan: still stopping after 15 s");
}

TEST_F(HealthTest, BridgeEndDuringPauseStartsNothing) {
  {
    Registry r(Opts());
    Finally end{[&] { endAll(); }};
    Driver& d = r.Add("dyson", "Fan", {&fan});
    d.Go(bridge, [&](Context) {
      ++runs;
      throw std::runtime_error("boom");
    });
    ASSERT_TRUE(clock.AwaitWaits(1));
    cancelBridge();
    auto restarted = d.Restart();
    ASSERT_FALSE(restarted.has_value());
    EXPECT_TRUE(platform::Is(restarted.error(), errNoSuchDriver));
    clock.Advance(1h);
    EXPECT_EQ(d.Status().Restarts, 0);
    // Leaving the scope waits for every task; none may start a run.
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(clock.Asked().size(), 1u);
}

TEST_F(HealthTest, BridgeEndWhileRestartWaitsStartsNothing) {
  {
    Registry r(Opts());
    Finally end{[&] { endAll(); }};
    Driver& d = r.Add("dyson", "Fan");
    d.Go(bridge, [&](Context) {
      ++runs;
      gate.Pass();
    });
    ASSERT_TRUE(Eventually([&] { return runs == 1; }));
    auto restarting = std::async(std::launch::async, [&] { return d.Restart(); });
    ASSERT_TRUE(clock.AwaitWaits(1));
    clock.Advance(15s);
    EXPECT_FALSE(restarting.get().has_value());
    cancelBridge();
    gate.Open();  // the loop gives in after the bridge ended
    // Leaving the scope waits for the waiting task; it must not start a run.
  }
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(log.Get().empty());
}

TEST_F(HealthTest, BridgeEndAsThePauseEndsStartsNothing) {
  {
    Registry r(Opts());
    Finally end{[&] { clock.Thaw(); }};
    Driver& d = r.Add("dyson", "Fan");
    d.Go(bridge, [&](Context) {
      ++runs;
      throw std::runtime_error("boom");
    });
    ASSERT_TRUE(clock.AwaitWaits(1));
    clock.Freeze();
    clock.Advance(10s);
    cancelBridge();
    clock.Thaw();  // the pausing task finds its time up and the bridge ended
  }
  EXPECT_EQ(runs, 1);
}

TEST_F(HealthTest, CrashOnTheWayOutTakesNoPause) {
  // A loop that throws when told to stop: the restart or the end of the bridge
  // takes over, so there is no crash pause and no "No Response".
  struct Case {
    const char* name;
    bool restart;  // else the bridge ends
  };
  const Case cases[] = {{"restart", true}, {"bridge end", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> n{0};
    const auto [ctx, cancel] = platform::WithCancel(Context::Background());
    TestClock fake;
    {
      Registry::Options o = Opts();
      o.clock = &fake;
      Registry r(o);
      Finally end{[&, cancel = cancel] { cancel(); }};
      Driver& d = r.Add("dyson", "Fan", {&fan});
      d.Go(ctx, [&](Context run) {
        ++n;
        run.Wait();
        throw std::runtime_error("closed");
      });
      ASSERT_TRUE(Eventually([&] { return n == 1; }));
      if (c.restart) {
        ASSERT_TRUE(d.Restart().has_value());
      } else {
        cancel();
      }
    }
    EXPECT_EQ(n, c.restart ? 2 : 1);
    const std::vector<Duration> want = c.restart ? std::vector<Duration>{15s} : std::vector<Duration>{};
    EXPECT_EQ(fake.Asked(), want);
    EXPECT_TRUE(fan.Reachable());
  }
}

TEST_F(HealthTest, TwoRestartsOfAStuckLoopStartItOnce) {
  {
    Registry r(Opts());
    Finally open{[&] { gate.Open(); }};
    Driver& d = r.Add("dyson", "Fan");
    // Later runs return at once, so the registry's tasks all end by themselves.
    d.Go(bridge, [&](Context) {
      if (++runs == 1) gate.Pass();
    });
    ASSERT_TRUE(Eventually([&] { return runs == 1; }));
    auto first = std::async(std::launch::async, [&] { return d.Restart(); });
    ASSERT_TRUE(clock.AwaitWaits(1));
    clock.Advance(15s);
    ASSERT_FALSE(first.get().has_value());
    // The first restart's waiting task and this one both see the old run end.
    auto second = std::async(std::launch::async, [&] { return d.Restart(); });
    ASSERT_TRUE(clock.AwaitWaits(2));
    gate.Open();
    EXPECT_TRUE(second.get().has_value());
    // Leaving the scope waits for every task, the bridge still running.
  }
  EXPECT_EQ(runs, 2);
}

// A run whose task can't be started shows as crashed with its accessories
// not responding, however the run was due, and a restart by hand starts it.
TEST_F(HealthTest, ARunWithNoTaskShowsCrashedUntilRestartedByHand) {
  enum class Due { kFirst, kAfterACrash, kByHand };
  struct Case {
    const char* name;
    Due due;
    std::int64_t panics;
  };
  const Case cases[] = {
      {"the first run", Due::kFirst, 1},
      {"the run after a crash", Due::kAfterACrash, 2},
      {"a restart by hand", Due::kByHand, 1},
  };
  const std::string notStarted = "Fan: driver not started: no task could be started for its run; restart it from "
                                 "the web page";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClock clk;
    Lines lines;
    Accessory acc{2};
    std::atomic<int> n{0};
    const auto [ctx, cancel] = platform::WithCancel(Context::Background());
    Registry r({.Logf = lines.Func(), .clock = &clk});
    Finally ending{[cancel = cancel] { cancel(); }};  // before the registry waits for its tasks
    Driver& d = r.Add("dyson", "Fan", {&acc});
    auto loop = [&, crashes = c.due == Due::kAfterACrash ? 1 : 0](Context run) {
      if (++n <= crashes) throw std::runtime_error("boom");
      d.Report(std::nullopt);
      run.Wait();
    };
    switch (c.due) {
      case Due::kFirst:
        platform::testing::FailTaskStarts(1, "health dyson");
        d.Go(ctx, loop);
        break;
      case Due::kAfterACrash:
        d.Go(ctx, loop);
        ASSERT_TRUE(clk.AwaitWaits(1));
        platform::testing::FailTaskStarts(1, "health dyson");
        clk.Advance(10s);
        ASSERT_TRUE(Eventually([&] { return !lines.Get().empty() && lines.Get().back() == notStarted; }));
        break;
      case Due::kByHand: {
        d.Go(ctx, loop);
        ASSERT_TRUE(Eventually([&] { return d.Status().State == State::kOK; }));
        platform::testing::FailTaskStarts(1, "health dyson");
        auto again = d.Restart();
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().Text(), "Fan: no task could be started for its run");
        break;
      }
    }
    platform::testing::FailTaskStarts(0);
    Status st = d.Status();
    EXPECT_EQ(st.State, State::kCrashed);
    EXPECT_EQ(st.PanicText, "no task could be started for its run");
    EXPECT_EQ(st.Panics, c.panics);
    EXPECT_FALSE(acc.Reachable());
    ASSERT_FALSE(lines.Get().empty());
    EXPECT_EQ(lines.Get().back(), notStarted);

    const int before = n;
    ASSERT_TRUE(d.Restart().has_value());
    EXPECT_TRUE(Eventually([&] { return d.Status().State == State::kOK && acc.Reachable(); }));
    EXPECT_EQ(n, before + 1);
  }
}

// A restart whose old run won't stop says so when no task can wait to start
// the next one; a later restart, once the old run stopped, starts it.
TEST_F(HealthTest, AStuckRestartWithNoTaskToFollowItSaysSo) {
  Driver& d = reg.Add("dyson", "Fan");
  goDeafFirstRun(d);
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  platform::testing::FailTaskStarts(1, "health restart");
  auto restarting = std::async(std::launch::async, [&] { return d.Restart(); });
  ASSERT_TRUE(clock.AwaitWaits(1));
  clock.Advance(15s);
  auto r = restarting.get();
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "Fan: still stopping after 15 s, and no task could be started to run it again once it stops");
  gate.Open();
  ASSERT_TRUE(d.Restart().has_value());
  EXPECT_TRUE(Eventually([&] { return runs == 2; }));
}

}  // namespace
}  // namespace brivanta::health
