/*
 * Drives a Device against a plug in memory, calling the characteristics' OnWrite directly, and
 * checks labels, numbering, refused writes, poll errors and the pace of Run. memoryPlug takes the
 * Switcher's place and records what reaches it under its own mutex, since the last test polls from
 * another task. built joins a plug, a numbering and a device for each test. Only the last test
 * runs the loop, on a fake clock; the others call Poll by hand.
 */
#include "internal/drivers/meross/hap.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "pellow/hap/service.h"
#include "pellow/hap/status.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::meross {
namespace {

// A plug in memory: the state it reports (or the error), and the switching
// it was asked for.
class memoryPlug final : public Switcher {
 public:
  // One recorded switching. The defaulted equality lets a test compare the whole list from Sets
  // with the expected one, order included.
  struct setCall {
    std::int64_t channel;
    bool on, legacy;
    friend bool operator==(const setCall&, const setCall&) = default;
  };

  platform::Result<void> Set(const platform::Context&, std::int64_t channel, bool on, bool legacy) const override {
    std::lock_guard lk(mu_);
    // Recorded before the failure is decided, so a switching that fails still counts as sent. That
    // tells it apart from a write the device refused by itself, which leaves no entry.
    sets_.push_back({channel, on, legacy});
    if (setFails_) return platform::Fail("meross: Appliance.Control.ToggleX: HTTP 500");
    return {};
  }
  platform::Result<meross::State> State(const platform::Context&) const override {
    std::lock_guard lk(mu_);
    ++polls_;
    // Wakes WaitPolls when the plug is asked, not when the device is done: Poll may still be
    // working on the answer when the waiter goes on.
    cv_.notify_all();
    return answer_;
  }

  void Answer(platform::Result<meross::State> a) {
    std::lock_guard lk(mu_);
    answer_ = std::move(a);
  }
  void SetFails(bool f) {
    std::lock_guard lk(mu_);
    setFails_ = f;
  }
  std::vector<setCall> Sets() const {
    std::lock_guard lk(mu_);
    return sets_;
  }
  int Polls() const {
    std::lock_guard lk(mu_);
    return polls_;
  }
  // Waits (bounded) until n polls were made.
  bool WaitPolls(int n) const {
    std::unique_lock lk(mu_);
    // The 10 s are real time, whatever the fake clock says; false means the polls never came.
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return polls_ >= n; });
  }

 private:
  // Mutable because Set and State are const in Switcher but have to lock, count and record here.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<setCall> sets_;
  mutable int polls_ = 0;
  bool setFails_ = false;
  // The ID is the one built gives its device, so without a call to Answer a poll succeeds and
  // shows channel 0 off.
  platform::Result<meross::State> answer_ = meross::State{.UUID = "u-1", .On = {{0, false}}};
};

// This and the next two helpers rely on the order in which NewDevice fills Chars: name, on, in
// use. A value of another type makes std::get throw.
std::string nameOf(const pellow::hap::Service& s) { return std::get<std::string>(s.Chars[0]->Value()); }
bool onOf(const pellow::hap::Service& s) { return std::get<bool>(s.Chars[1]->Value()); }
bool inUseOf(const pellow::hap::Service& s) { return std::get<bool>(s.Chars[2]->Value()); }
// Expects a failed result, as it goes straight to the error.
std::int64_t statusOf(const platform::Result<void>& r) { return pellow::hap::toStatus(r.error()).Code; }

struct built {
  std::shared_ptr<memoryPlug> plug = std::make_shared<memoryPlug>();
  driver::testing::testIDs ids;
  std::shared_ptr<Device> dev;
  explicit built(std::vector<std::string> channels, platform::Clock* clock = nullptr) {
    auto d = NewDevice("u-1", "Desk", "mss425f", channels, plug, ids, clock);
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(d) << d.error().Text();
    dev = *d;
  }
  // Service 0 holds the accessory information, so outlet j sits at j + 1; at() throws when there
  // is no such outlet.
  pellow::hap::Service& outlet(std::size_t j) { return *dev->Accessory->Services.at(j + 1); }
};

TEST(MerossAccessory, Services) {
  struct Case {
    const char* name;
    std::vector<std::string> channels;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"a single plug", {}, {"Desk"}},
      {"a strip with empty names", {"", "Lamp", "", "Fan"}, {"Desk", "Lamp", "Desk 2", "Fan"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    built b(tc.channels);
    const auto& svcs = b.dev->Accessory->Services;
    // Fatal, because the loop below indexes the services by the number of labels.
    ASSERT_EQ(svcs.size(), tc.labels.size() + 1);
    EXPECT_EQ(b.dev->Accessory->AID, b.ids.aidOf("meross:u-1"));
    EXPECT_EQ(svcs[0]->IID, 1u);
    for (std::size_t j = 0; j < tc.labels.size(); ++j) {
      const auto& s = *svcs[j + 1];
      EXPECT_EQ(s.Type, "47");
      EXPECT_EQ(s.Primary, j == 0);
      EXPECT_EQ(nameOf(s), tc.labels[j]);
      ASSERT_EQ(s.Chars.size(), 3u);
      EXPECT_EQ(s.Chars[0]->Type, "23");
      EXPECT_EQ(s.Chars[1]->Type, "25");
      EXPECT_EQ(s.Chars[2]->Type, "26");
      // Block "outlet/j" is the (j+1)-th block the test numbering hands out.
      EXPECT_EQ(s.IID, (j + 1) * 16);
      // For j = 1 the service has 32 and its third characteristic 35.
      EXPECT_EQ(s.Chars[2]->IID, (j + 1) * 16 + 3);
    }
  }
}

// One device goes through unpolled, confirmed, failed switching, wrong plug and confirmed again.
// Each step starts from the state the one before it left, so their order matters.
TEST(MerossAccessory, WritesFollowThePolls) {
  built b({"A", "B", "C"});
  // Before any poll: refused, nothing sent.
  EXPECT_EQ(statusOf(b.outlet(1).Chars[1]->OnWrite(true)), pellow::hap::kUnableToCommunicate);
  EXPECT_TRUE(b.plug->Sets().empty());

  // The uuid in other letters is the same plug; channel 7 has no outlet.
  b.plug->Answer(State{.UUID = "U-1", .On = {{0, true}, {1, false}, {2, true}, {7, true}}});
  // Fatal, because the writes below are refused unless this poll has confirmed the plug.
  ASSERT_TRUE(b.dev->Poll(platform::Context::Background()));
  EXPECT_TRUE(onOf(b.outlet(0)));
  EXPECT_TRUE(inUseOf(b.outlet(0)));
  EXPECT_FALSE(onOf(b.outlet(1)));
  EXPECT_TRUE(onOf(b.outlet(2)));

  ASSERT_TRUE(b.outlet(1).Chars[1]->OnWrite(true));
  ASSERT_TRUE(b.outlet(2).Chars[1]->OnWrite(std::int64_t{1}));  // not a boolean: off
  EXPECT_EQ(b.plug->Sets(), (std::vector<memoryPlug::setCall>{{1, true, false}, {2, false, false}}));
  // OutletInUse follows an accepted write at once, with no poll in between.
  EXPECT_TRUE(inUseOf(b.outlet(1)));
  EXPECT_FALSE(inUseOf(b.outlet(2)));

  b.plug->SetFails(true);
  EXPECT_EQ(statusOf(b.outlet(0).Chars[1]->OnWrite(false)), pellow::hap::kUnableToCommunicate);
  // The switching failed, so OutletInUse keeps the value of the last poll. A failed write does not
  // withdraw the confirmation either; only polls change that.
  EXPECT_TRUE(inUseOf(b.outlet(0)));
  b.plug->SetFails(false);

  // Another plug at the address: refused until a good poll again.
  b.plug->Answer(State{.UUID = "u-2", .On = {{0, true}}});
  auto r = b.dev->Poll(platform::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "meross: a different plug answers at this address");
  // No Report is set here, so the poll itself moves the accessory's reachability.
  EXPECT_FALSE(b.dev->Accessory->Reachable());
  // The plug would accept switchings again by now, so an unchanged count shows that the device
  // refused the write before asking it.
  const auto sent = b.plug->Sets().size();
  EXPECT_EQ(statusOf(b.outlet(0).Chars[1]->OnWrite(true)), pellow::hap::kUnableToCommunicate);
  EXPECT_EQ(b.plug->Sets().size(), sent);
  b.plug->Answer(State{.UUID = "u-1", .On = {{0, true}}});
  ASSERT_TRUE(b.dev->Poll(platform::Context::Background()));
  EXPECT_TRUE(b.dev->Accessory->Reachable());
}

// The plug is confirmed here, so the refusal of channel 1 comes from the legacy flag alone. The
// single recorded call shows that the refused write was not sent and that the flag was handed on
// to Set.
TEST(MerossAccessory, LegacyPlugTakesChannelZeroOnly) {
  built b({"A", "B"});
  b.plug->Answer(State{.UUID = "u-1", .Legacy = true, .On = {{0, true}}});
  ASSERT_TRUE(b.dev->Poll(platform::Context::Background()));
  EXPECT_EQ(statusOf(b.outlet(1).Chars[1]->OnWrite(true)), pellow::hap::kUnableToCommunicate);
  ASSERT_TRUE(b.outlet(0).Chars[1]->OnWrite(false));
  EXPECT_EQ(b.plug->Sets(), (std::vector<memoryPlug::setCall>{{0, false, true}}));
}

TEST(MerossAccessory, PollErrors) {
  struct Case {
    const char* name;
    platform::Result<State> answer;
    const char* err;
  };
  const Case cases[] = {
      {"the plug's own error keeps one prefix", platform::Fail("meross: the plug reports no switch"),
       "meross: the plug reports no switch"},
      {"a transport error gets one", platform::Fail(R"(Post "http://192.0.2.10/config": refused)"),
       R"(meross: Post "http://192.0.2.10/config": refused)"},
      {"no channel at all", State{.UUID = "u-1"}, "meross: the plug reports no outlets"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    built b({});
    std::vector<std::string> reported;
    // Collects each report, so comparing the list with one entry also proves that a poll reports
    // exactly once.
    b.dev->Report = [&](const std::optional<platform::Error>& e) { reported.push_back(e ? e->Text() : "ok"); };
    b.plug->Answer(tc.answer);
    auto r = b.dev->Poll(platform::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), tc.err);
    EXPECT_EQ(reported, std::vector<std::string>{tc.err});
    // With a Report the health registry owns reachability.
    EXPECT_TRUE(b.dev->Accessory->Reachable());
  }
}

TEST(MerossAccessory, RunPollsOnTicksAndAfterWrites) {
  platform::testing::FakeClock clock;
  built b({}, &clock);
  // Two writes before the loop: the second finds the signal queued.
  b.plug->Answer(State{.UUID = "u-1", .On = {{0, false}}});
  // The first of the three polls counted below; without it both writes would be refused and no
  // signal queued.
  ASSERT_TRUE(b.dev->Poll(platform::Context::Background()));
  ASSERT_TRUE(b.outlet(0).Chars[1]->OnWrite(true));
  // Two writes lead to one further poll, not two: the total is 3 and not 4.
  ASSERT_TRUE(b.outlet(0).Chars[1]->OnWrite(false));

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  {
    platform::TaskGroup tasks;
    (void)tasks.Go("meross run", [&, c = ctx] { b.dev->Run(c); });
    // One poll at once and one for the queued signal: 1 + 2.
    ASSERT_TRUE(b.plug->WaitPolls(3));
    // A timer has to be waiting before the clock is advanced, or the 30 s step would find nothing
    // to fire.
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_EQ(b.plug->Polls(), 3);
    EXPECT_TRUE(clock.DueIn(kPollEvery));
    // Failures keep the 30 s pace.
    b.plug->Answer(platform::Fail("meross: gone"));
    clock.Advance(kPollEvery);
    ASSERT_TRUE(b.plug->WaitPolls(4));
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_TRUE(clock.DueIn(kPollEvery));
    // Run goes on until its context ends, so this has to come before the group leaves its scope.
    cancel();
  }
  // Still 4: ending the context causes no last poll.
  EXPECT_EQ(b.plug->Polls(), 4);
}

}  // namespace
}  // namespace brivanta::drivers::meross
