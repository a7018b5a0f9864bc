#include "platform/push/receiver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/push/testing/fake_push.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace platform::push {
namespace {

using namespace std::chrono_literals;
using testing::FakePush;

// A receiver running against the fake on a fake clock, its events collected.
class Running {
 public:
  Running(FakePush& fake, platform::testing::FakeClock& clock, std::optional<Credentials> creds = {},
          Clock::Duration maxBackoff = 300s)
      : r_(fake.Config(), {.http = fake.Transport(),
                           .dial = fake.Dialer(),
                           .creds = std::move(creds),
                           .max_backoff = maxBackoff,
                           .clock = &clock}) {
    auto c = WithCancel(Context::Background());
    ctx_ = c.first;
    cancel_ = c.second;
    (void)tasks_.Go("receiver", [this] { r_.Run(ctx_); });
    (void)tasks_.Go("events", [this] {
      while (auto ev = r_.Events().Recv(Context::Background())) {
        std::lock_guard lk(mu_);
        events_.push_back(std::move(*ev));
        cv_.notify_all();
      }
      std::lock_guard lk(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~Running() { Stop(); }

  void Stop() {
    cancel_();
    tasks_.Wait();
  }

  // Waits for the next event of type T, skipping the others; nothing after
  // 10 s of real time.
  template <typename T>
  std::optional<T> Next() {
    std::unique_lock lk(mu_);
    for (;;) {
      while (!events_.empty()) {
        Event e = std::move(events_.front());
        events_.pop_front();
        skipped_.push_back(e.index());
        if (auto* t = std::get_if<T>(&e)) return *t;
      }
      if (ended_ || !cv_.wait_for(lk, 10s, [&] { return !events_.empty() || ended_; })) return std::nullopt;
    }
  }
  bool Ended() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return ended_; });
  }

 private:
  Receiver r_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  std::vector<std::size_t> skipped_;
  bool ended_ = false;
  TaskGroup tasks_;
};

TEST(Receiver, RegistersConnectsAndDeliversDecrypted) {
  auto fake = FakePush::Start();
  ASSERT_TRUE(fake);
  platform::testing::FakeClock clock;
  Running run(*fake, clock);

  auto creds = run.Next<NewCredentials>();
  ASSERT_TRUE(creds);
  EXPECT_FALSE(creds->creds.Token.empty());
  EXPECT_EQ(creds->creds.PrivateKey.size(), 32u);
  ASSERT_TRUE(run.Next<Connected>());
  ASSERT_EQ(fake->Registrations().size(), 1u);
  EXPECT_EQ(fake->Registrations()[0].token, creds->creds.Token);

  ASSERT_TRUE(fake->Send(creds->creds.Token, R"({"hello":1})", "0:1"));
  auto m = run.Next<Message>();
  ASSERT_TRUE(m);
  EXPECT_EQ(std::string(m->data.begin(), m->data.end()), R"({"hello":1})");
  EXPECT_EQ(m->persistentID, "0:1");
  ASSERT_TRUE(fake->WaitAcked(1));
  EXPECT_EQ(fake->Acked(), (std::vector<std::string>{"0:1"}));

  // The same persistent ID again is acknowledged but not handed on twice.
  ASSERT_TRUE(fake->Send(creds->creds.Token, "again", "0:1"));
  ASSERT_TRUE(fake->Send(creds->creds.Token, "next", "0:2"));
  auto n = run.Next<Message>();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->persistentID, "0:2");

  run.Stop();
  EXPECT_TRUE(run.Ended());
}

TEST(Receiver, HeartbeatsBothWays) {
  auto fake = FakePush::Start();
  platform::testing::FakeClock clock;
  Running run(*fake, clock);
  ASSERT_TRUE(run.Next<Connected>());
  fake->Ping();
  EXPECT_TRUE(fake->WaitHeartbeatAcks(1)) << "a ping from the service is answered";
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(10min);
  EXPECT_TRUE(fake->WaitPings(1)) << "an idle connection is pinged";
}

TEST(Receiver, AnUnansweredPingEndsTheConnection) {
  auto fake = FakePush::Start();
  fake->IgnorePings(true);
  platform::testing::FakeClock clock;
  Running run(*fake, clock);
  ASSERT_TRUE(run.Next<Connected>());
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(10min);
  ASSERT_TRUE(fake->WaitPings(1));
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(29s);
  EXPECT_EQ(fake->Logins().size(), 1u);
  clock.Advance(1s);
  auto gone = run.Next<Disconnected>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->cause.Text(), "push: connection: no answer from the service");
  fake->IgnorePings(false);
  ASSERT_TRUE(run.Next<RetryNotice>());
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(5s);
  ASSERT_TRUE(run.Next<Connected>());
}

TEST(Receiver, ReconnectsAfterADropAndTellsReceivedIDs) {
  auto fake = FakePush::Start();
  platform::testing::FakeClock clock;
  Running run(*fake, clock);
  auto creds = run.Next<NewCredentials>();
  ASSERT_TRUE(creds && run.Next<Connected>());
  ASSERT_TRUE(fake->Send(creds->creds.Token, "one", "0:7"));
  ASSERT_TRUE(run.Next<Message>());

  fake->Drop();
  ASSERT_TRUE(run.Next<Disconnected>());
  auto retry = run.Next<RetryNotice>();
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->wait, 5s);
  ASSERT_TRUE(fake->WaitConnections(0));
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(5s);
  ASSERT_TRUE(run.Next<Connected>());
  const auto logins = fake->Logins();
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].androidID, creds->creds.AndroidID);
  EXPECT_EQ(logins[1].persistentIDs, (std::vector<std::string>{"0:7"}));
  EXPECT_EQ(fake->Registrations().size(), 1u) << "the same credentials serve again";
}

TEST(Receiver, SavedCredentialsAndTheirRefusal) {
  auto fake = FakePush::Start();
  platform::testing::FakeClock clock;
  Credentials saved;
  {
    Running first(*fake, clock);
    auto c = first.Next<NewCredentials>();
    ASSERT_TRUE(c && first.Next<Connected>());
    saved = c->creds;
  }
  {
    Running again(*fake, clock, saved);
    ASSERT_TRUE(again.Next<Connected>());
    EXPECT_EQ(fake->Registrations().size(), 1u) << "saved credentials need no new registration";
  }
  fake->ForgetDevices();
  Running refused(*fake, clock, saved);
  ASSERT_TRUE(refused.Next<CredentialsRefused>());
  auto fresh = refused.Next<NewCredentials>();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->creds.AndroidID, saved.AndroidID);
  ASSERT_TRUE(refused.Next<Connected>());
}

TEST(Receiver, BacksOffDoublingToTheMost) {
  auto fake = FakePush::Start();
  fake->ScriptRegister3Status(503);
  platform::testing::FakeClock clock;
  Running run(*fake, clock, {}, 20s);
  std::vector<Clock::Duration> waits;
  for (int i = 0; i < 4; ++i) {
    auto r = run.Next<RetryNotice>();
    ASSERT_TRUE(r);
    waits.push_back(r->wait);
    EXPECT_NE(r->cause.Text().find("push: register3: HTTP 503"), std::string::npos) << r->cause.Text();
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(r->wait);
  }
  EXPECT_EQ(waits, (std::vector<Clock::Duration>{5s, 10s, 20s, 20s}));
}

}  // namespace
}  // namespace platform::push
