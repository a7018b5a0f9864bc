// Subscriptions: priming, intervals, change reports, keep-alives and the
// ways a subscription ends, on the server's manual clock.
#include <atomic>
#include <thread>

#include "platform/task.h"
#include "tandrel/server/fixture_test.h"

namespace tandrel::server {
namespace {

using std::chrono::seconds;


class SubscribeTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    onoff = Add(1, Describe(kOnOff, {RW(0), RW(1)}));
    sw = Add(1, Describe(kSwitch, {RO(1)}, {}, {dm::Ev{1}, dm::Ev{3}}));
  }
  // Waits until the subscription task waits for a deadline d from now.
  void Parked(seconds d) { ASSERT_TRUE(WaitFor([&] { return clock->DueIn(d); })) << d.count(); }
  Client::Primed Subscribe(const Paths& p, std::uint16_t min, std::uint16_t max, bool keep = false) {
    auto r = client->Subscribe(p, min, max, keep);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : Client::Primed{};
  }
  // True when nothing reaches the client within a short real-time wait:
  // how a subscription task that was not woken looks from outside.
  bool NoReportComes() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (client->Queued() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return client->Queued() == 0;
  }
  static std::vector<std::uint64_t> EventNumbers(const Report& r) {
    std::vector<std::uint64_t> out;
    for (const auto& e : r.Events) out.push_back(e.Data ? e.Data->EventNumber : 0);
    return out;
  }
  static std::vector<std::uint32_t> IDs(const std::vector<server::Saved>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& s : list) out.push_back(s.ID);
    return out;
  }

  std::shared_ptr<FakeCluster> onoff, sw;
};

TEST_F(SubscribeTest, PrimingAndKeepAlive) {
  onoff->SetUint(0, 1);
  Start();
  Connect();
  auto p = Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 0);
  EXPECT_EQ(p.maxInterval, 1);
  ASSERT_NE(p.id, 0u);
  ASSERT_EQ(p.reports.size(), 1u);
  EXPECT_EQ(p.reports[0].SubscriptionID, p.id);
  EXPECT_FALSE(p.reports[0].Suppress);
  ASSERT_EQ(p.reports[0].Attrs.size(), 1u);
  EXPECT_EQ(p.reports[0].Attrs[0].Data->Data, testing::UintValue(1));
  EXPECT_EQ(srv->Subscriptions(), 1u);
  ASSERT_TRUE(WaitFor([&] { return LoggedPart(fmt::format(": subscription {:#x} established, intervals 0s to 1s", p.id)); }));

  // Nothing changed: an empty report a second later keeps it alive.
  Parked(seconds(1));
  clock->Advance(seconds(1));
  auto r = client->NextReport();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->SubscriptionID, p.id);
  EXPECT_TRUE(r->Attrs.empty());
  EXPECT_TRUE(r->Events.empty());
  Parked(seconds(1));

  // A long ceiling is kept as it is.
  auto q = Subscribe({.attrs = {Attr(1, kOnOff, 1)}}, 0, 3600, true);
  EXPECT_EQ(q.maxInterval, 3600);
  EXPECT_EQ(srv->Subscriptions(), 2u);
}

// A subscription whose priming task can't be started holds none of the
// session's slots: the request goes unanswered, and is logged.
TEST_F(SubscribeTest, NoTaskToPrimeHoldsNoSlot) {
  Start();
  Connect();
  platform::testing::FailTaskStarts(1, "server");
  auto ex = client->Start(im::Opcode::kSubscribeRequest, testing::SubscribeRequest({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60));
  ASSERT_TRUE(ex) << ex.error().Text();
  ASSERT_TRUE(WaitFor([&] { return LoggedPart(": no task could be started to prime it"); }));
  platform::testing::FailTaskStarts(0);
  EXPECT_EQ(srv->Subscriptions(), 0u);
  ex->Close();
}

TEST_F(SubscribeTest, ChunkedPrimingAndReports) {
  Start({.MaxPayload = 21 + 60});
  Connect();
  auto p = Subscribe({.attrs = {Attr(1, std::nullopt, std::nullopt)}}, 5, 60);
  ASSERT_GT(p.reports.size(), 2u);
  std::size_t attrs = 0;
  for (std::size_t i = 0; i < p.reports.size(); ++i) {
    EXPECT_EQ(p.reports[i].SubscriptionID, p.id) << i;
    EXPECT_EQ(p.reports[i].More, i + 1 < p.reports.size()) << i;
    EXPECT_FALSE(p.reports[i].Suppress) << i;
    attrs += p.reports[i].Attrs.size();
  }
  EXPECT_GT(attrs, 10u);
  // A change report of several chunks is answered chunk by chunk.
  Parked(seconds(60));
  node.Touch({1});
  Parked(seconds(5));
  clock->Advance(seconds(5));
  std::vector<Report> got;
  do {
    auto r = client->NextReport();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->SubscriptionID, p.id);
    got.push_back(*r);
  } while (got.back().More);
  EXPECT_GT(got.size(), 1u);
  Parked(seconds(60));
}

TEST_F(SubscribeTest, BadRequests) {
  Start();
  Connect();
  for (const auto& payload : {testing::SubscribeRequest({.attrs = {Attr(1, kOnOff, 0)}}, 10, 5),
                              testing::SubscribeRequest({}, 0, 5)}) {
    auto m = client->Request(im::Opcode::kSubscribeRequest, payload);
    ASSERT_TRUE(m);
    EXPECT_EQ(testing::DecodeStatus(m->Payload), im::Status::kInvalidAction);
  }
  EXPECT_TRUE(LoggedPart(": bad subscribe request: <nil>"));
  EXPECT_EQ(srv->Subscriptions(), 0u);
}

TEST_F(SubscribeTest, ChangesWithinTheMinimumIntervalGoOutOnce) {
  Start();
  Connect();
  auto p = Subscribe({.attrs = {Attr(1, kOnOff, std::nullopt)}}, 5, 60);
  Parked(seconds(60));
  onoff->SetUint(0, 1);
  onoff->SetUint(0, 2);
  onoff->SetUint(0, 3);
  Parked(seconds(5));
  EXPECT_EQ(client->Queued(), 0u);
  clock->Advance(seconds(5));
  auto r = client->NextReport();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SubscriptionID, p.id);
  ASSERT_EQ(r->Attrs.size(), 1u);
  EXPECT_EQ(r->Attrs[0].Data->Path.Attribute, 0u);
  EXPECT_EQ(r->Attrs[0].Data->Data, testing::UintValue(3));
  EXPECT_EQ(r->Attrs[0].Data->DataVersion, node.Version(1, kOnOff));
  // Back to the maximum interval, counted from this report.
  Parked(seconds(60));
  EXPECT_EQ(client->Queued(), 0u);
  // A change outside the subscription's paths wakes nothing.
  sw->SetUint(1, 9);
  Parked(seconds(60));
}

TEST_F(SubscribeTest, DataVersionFiltersApplyToThePrimingOnly) {
  Start();
  Connect();
  im::DataVersionFilter f;
  f.Path.Endpoint = 1;
  f.Path.Cluster = kOnOff;
  f.DataVersion = node.Version(1, kOnOff);
  auto p = Subscribe({.attrs = {Attr(1, kOnOff, 0)}, .versions = {f}}, 0, 60);
  ASSERT_EQ(p.reports.size(), 1u);
  EXPECT_TRUE(p.reports[0].Attrs.empty());
  Parked(seconds(60));
  onoff->SetUint(0, 4);
  auto r = client->NextReport();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Attrs.size(), 1u);
  Parked(seconds(60));
}

TEST_F(SubscribeTest, EventsWaitForTheMaximumUnlessUrgent) {
  Start();
  Connect();
  (void)Subscribe({.events = {testing::Event(1, kSwitch, 1)}}, 2, 10);
  Parked(seconds(10));
  const auto n = sw->Emit(1, 1, 0, 1);
  Parked(seconds(10));  // not woken
  clock->Advance(seconds(9));
  EXPECT_EQ(client->Queued(), 0u);
  clock->Advance(seconds(1));
  auto r = client->NextReport();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Events.size(), 1u);
  EXPECT_EQ(r->Events[0].Data->EventNumber, n);

  // An urgent path brings the event at the minimum interval; an event sent
  // once is not sent again.
  (void)Subscribe({.events = {testing::Event(1, kSwitch, std::nullopt, true)}}, 2, 10);
  Parked(seconds(10));
  const auto m = sw->Emit(3, 1, 0, std::nullopt);
  Parked(seconds(2));
  clock->Advance(seconds(2));
  r = client->NextReport();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Events.size(), 1u);
  EXPECT_EQ(r->Events[0].Data->EventNumber, m);
  Parked(seconds(10));
}

TEST_F(SubscribeTest, AnUrgentEventTheSubscriberCannotSeeWakesNothing) {
  std::atomic<bool> hidden{false};
  node.SetHidden([&hidden](const dm::Subject&, const dm::Endpoint& ep) { return hidden && ep.ID == 1; });
  Start();
  Connect();
  (void)Subscribe({.events = {testing::Event(1, kSwitch, std::nullopt, true)}}, 0, 60);
  Parked(seconds(60));

  // A press on an endpoint hidden from the subscriber: no report goes out,
  // where an empty one would tell it nothing.
  hidden = true;
  const auto n = sw->Emit(1, 1, 0, 1);
  EXPECT_TRUE(NoReportComes());

  // Once the endpoint shows, the next press brings the earlier one with it.
  hidden = false;
  const auto m = sw->Emit(3, 1, 0, 1);
  auto r = client->NextReport();
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Events.size(), 2u);
  EXPECT_EQ(r->Events[0].Data->EventNumber, n);
  EXPECT_EQ(r->Events[1].Data->EventNumber, m);
  Parked(seconds(60));
}

TEST_F(SubscribeTest, AChangeTheSubscriberCannotSeeWakesNothing) {
  std::atomic<bool> hidden{false};
  node.SetHidden([&hidden](const dm::Subject&, const dm::Endpoint& ep) { return hidden && ep.ID == 1; });
  Start();
  Connect();
  struct Case {
    const char* name;
    im::AttributePath path;
    bool hide;                  // endpoint 1 hidden from the subscriber
    dm::Privilege onOffAccess;  // what the subscriber holds on the OnOff cluster
  };
  const Case cases[] = {
      {"hidden endpoint, wildcard path", Attr(std::nullopt, kOnOff, 0), true, dm::Privilege::kAdminister},
      {"hidden endpoint, concrete path", Attr(1, kOnOff, 0), true, dm::Privilege::kAdminister},
      {"no privilege to read", Attr(1, kOnOff, 0), false, dm::Privilege::kNone},
  };
  std::uint64_t v = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hidden = c.hide;
    {
      std::lock_guard lk(access.mu);
      access.perCluster[kOnOff] = c.onOffAccess;
    }
    (void)Subscribe({.attrs = {c.path}}, 0, 60);
    Parked(seconds(60));
    onoff->SetUint(0, ++v);
    onoff->SetUint(0, ++v);
    EXPECT_TRUE(NoReportComes());
    // The keep-alive still goes out at the maximum interval.
    clock->Advance(seconds(60));
    auto r = client->NextReport();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(r->Attrs.empty());
    Parked(seconds(60));
  }
  // Once the endpoint shows and may be read, a change wakes it again.
  hidden = false;
  {
    std::lock_guard lk(access.mu);
    access.perCluster.clear();
  }
  onoff->SetUint(0, ++v);
  auto r = client->NextReport();
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Attrs.size(), 1u);
  EXPECT_EQ(r->Attrs[0].Data->Data, testing::UintValue(v));
  Parked(seconds(60));
}

TEST_F(SubscribeTest, EventsOnAHiddenEndpointGoOutOnceItShows) {
  auto sw2 = Add(2, Describe(kSwitch, {RO(1)}, {}, {dm::Ev{1}}));
  std::atomic<bool> hidden{true};
  node.SetHidden([&hidden](const dm::Subject&, const dm::Endpoint& ep) { return hidden && ep.ID == 1; });
  Start();
  Connect();
  // Events only: nothing but the held events brings this subscription a
  // report before its maximum interval.
  (void)Subscribe({.events = {testing::Event(std::nullopt, kSwitch, std::nullopt)}}, 0, 10);
  Parked(seconds(10));
  const auto n = sw->Emit(1, 1, 0, 1);   // hidden
  const auto m = sw2->Emit(1, 1, 0, 2);  // shown
  // A report while endpoint 1 is hidden carries only what shows, and does
  // not pass the hidden press by.
  clock->Advance(seconds(10));
  auto r = client->NextReport();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(EventNumbers(*r), std::vector<std::uint64_t>{m});
  Parked(seconds(10));

  // Showing the endpoint reports all its attributes changed; that brings the
  // held press at once, without the event sent already.
  hidden = false;
  node.Touch({1});
  r = client->NextReport();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(EventNumbers(*r), std::vector<std::uint64_t>{n});
  Parked(seconds(10));
  clock->Advance(seconds(10));
  r = client->NextReport();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Events.empty());
  Parked(seconds(10));
}

// An urgent press while the endpoint is hidden, with no report in between:
// the endpoint showing brings it at once, not at the maximum interval.
TEST_F(SubscribeTest, AnUrgentEventHiddenUntilItShowsComesAtOnce) {
  std::atomic<bool> hidden{true};
  node.SetHidden([&hidden](const dm::Subject&, const dm::Endpoint& ep) { return hidden && ep.ID == 1; });
  Start();
  Connect();
  (void)Subscribe({.events = {testing::Event(std::nullopt, kSwitch, std::nullopt, true)}}, 0, 60);
  Parked(seconds(60));
  const auto n = sw->Emit(1, 1, 0, 1);
  EXPECT_TRUE(NoReportComes());

  hidden = false;
  node.Touch({1});
  auto r = client->NextReport();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(EventNumbers(*r), std::vector<std::uint64_t>{n});
  Parked(seconds(60));
  // Once out, a later change on the endpoint wakes nothing.
  node.Touch({1});
  EXPECT_TRUE(NoReportComes());
}

TEST_F(SubscribeTest, TooManySubscriptions) {
  Start();
  Connect(0x1);
  for (int i = 0; i < 16; ++i) (void)Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60, true);
  EXPECT_EQ(srv->Subscriptions(), 16u);
  auto m = client->Request(im::Opcode::kSubscribeRequest,
                           testing::SubscribeRequest({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60, true));
  ASSERT_TRUE(m);
  EXPECT_EQ(testing::DecodeStatus(m->Payload), im::Status::kResourceExhausted);
  // Without KeepSubscriptions the peer's own subscriptions make room.
  auto p = Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60);
  EXPECT_NE(p.id, 0u);
  ASSERT_TRUE(WaitFor([&] { return srv->Subscriptions() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return srv->Saved().size() == 1; }));
  EXPECT_EQ(srv->Saved().front().ID, p.id);
}

TEST_F(SubscribeTest, AReportWithoutAnswerEndsTheSubscription) {
  Start();
  Connect();
  auto p = Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60);
  ASSERT_TRUE(WaitFor([&] { return IDs(srv->Saved()) == std::vector<std::uint32_t>{p.id}; }));
  client->AutoAnswer = false;
  Parked(seconds(60));
  onoff->SetUint(0, 7);
  auto in = client->NextIncoming();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->m.Opcode, 0x05);
  Parked(seconds(30));  // the wait for the subscriber's status
  clock->Advance(seconds(30));
  ASSERT_TRUE(WaitFor([&] { return LoggedPart(fmt::format("subscription {:#x} ended: context deadline exceeded", p.id)); }));
  ASSERT_TRUE(WaitFor([&] { return srv->Subscriptions() == 0; }));
  ASSERT_TRUE(WaitFor([&] { return !Saves().empty() && Saves().back().empty(); }));
  in->ex.Close();
}

TEST_F(SubscribeTest, AFailureStatusEndsTheSubscription) {
  Start();
  Connect();
  auto p = Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60);
  client->AutoAnswer = false;
  Parked(seconds(60));
  onoff->SetUint(0, 7);
  auto in = client->NextIncoming();
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->ex.Send(1, 0x01, testing::StatusResponse(im::Status::kInvalidSubscription)));
  ASSERT_TRUE(WaitFor([&] { return LoggedPart(fmt::format("subscription {:#x} ended: server: peer answered with a failure status", p.id)); }));
  ASSERT_TRUE(WaitFor([&] { return srv->Subscriptions() == 0; }));
  in->ex.Close();
}

TEST_F(SubscribeTest, ANewSubscriptionOfThePeerEndsTheOldOnes) {
  Start();
  Connect(0x1);
  auto a = Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60);
  auto other = std::make_unique<Client>(*ctl, OpenCASE(0x2));
  auto b = other->Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60);
  ASSERT_TRUE(b);
  // Client 1 again, on a new session: same fabric and node.
  client = std::make_unique<Client>(*ctl, OpenCASE(0x1));
  auto c = Subscribe({.attrs = {Attr(1, kOnOff, 1)}}, 0, 60);
  // Live once its SubscribeResponse is out.
  ASSERT_TRUE(WaitFor([&] { return srv->Subscriptions() == 2 && srv->Saved().size() == 2; }));
  auto ids = IDs(srv->Saved());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), a.id), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), b->id), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), c.id), 1);
  // Ended by its peer, not failed.
  EXPECT_FALSE(LoggedPart(fmt::format("subscription {:#x} ended", a.id)));
}

TEST_F(SubscribeTest, DroppingAFabric) {
  Start({.Saved = {{.ID = 0x77, .FabricIndex = 2, .NodeID = 5, .MaxInterval = 9}}});
  Connect();
  auto p = Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60);
  // The list with the new subscription has been handed out, not just made.
  ASSERT_TRUE(WaitFor([&] { return !Saves().empty() && Saves().back().size() == 2; }));
  const auto before = Saves().size();
  srv->DropFabric(0);
  EXPECT_EQ(srv->Subscriptions(), 1u);
  EXPECT_EQ(Saves().size(), before);
  // A fabric with only a pending record still rewrites the list.
  srv->DropFabric(2);
  ASSERT_EQ(Saves().size(), before + 1);
  EXPECT_EQ(IDs(Saves().back()), std::vector<std::uint32_t>{p.id});
  srv->DropFabric(1);
  EXPECT_EQ(srv->Subscriptions(), 0u);
  EXPECT_TRUE(Saves().back().empty());
  EXPECT_FALSE(LoggedPart("ended"));
}

TEST_F(SubscribeTest, CloseEndsSubscriptionsButKeepsThemSaved) {
  Start();
  Connect();
  auto p = Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60);
  ASSERT_TRUE(WaitFor([&] { return !Saves().empty() && IDs(Saves().back()) == std::vector<std::uint32_t>{p.id}; }));
  srv->Close();
  EXPECT_EQ(IDs(Saves().back()), std::vector<std::uint32_t>{p.id});
}

TEST_F(SubscribeTest, PASESubscriptionsAreNotSaved) {
  Start();
  ConnectPASE();
  (void)Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60);
  ASSERT_TRUE(WaitFor([&] { return LoggedPart("established"); }));
  EXPECT_EQ(srv->Subscriptions(), 1u);
  EXPECT_TRUE(srv->Saved().empty());
}

}  // namespace
}  // namespace tandrel::server
