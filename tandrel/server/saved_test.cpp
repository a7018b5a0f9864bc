// Saved subscriptions: their JSON form, the list handed out, and resumption.
#include "platform/task.h"
#include "tandrel/server/fixture_test.h"

#include <nlohmann/json.hpp>
#include "tandrel/server/saved_json.h"

namespace tandrel::server {
namespace {

using std::chrono::seconds;


// The node ID lies above the signed 64-bit range, so the round trip shows that it is written and
// read as an unsigned whole number: 0xFFFFFFFFFFFFFFF0 is 18446744073709551600.
TEST(SavedJSONTest, RoundTripAndOmissions) {
  Saved s{.ID = 0x1234, .FabricIndex = 1, .NodeID = 0xFFFFFFFFFFFFFFF0, .MinInterval = 1, .MaxInterval = 60};
  s.Attributes = {Attr(1, kOnOff, std::nullopt)};
  auto j = platform::json::Marshal(ToJSON(s));
  EXPECT_EQ(j,
            "{\"ID\":4660,\"FabricIndex\":1,\"NodeID\":18446744073709551600,\"MinInterval\":1,\"MaxInterval\":60,"
            "\"Attributes\":[{\"EnableTagCompression\":null,\"Node\":null,\"Endpoint\":1,\"Cluster\":6,"
            "\"Attribute\":null,\"ListIndex\":null,\"ListAppend\":false}]}");
  auto back = SavedFromJSON(*platform::json::Parse(j));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, s);

  // A record without Attributes is an events-only subscription.
  auto events = SavedFromJSON(*platform::json::Parse(
      R"({"id":7,"FabricIndex":1,"NodeID":2,"MaxInterval":0,"FabricFiltered":true,
          "Events":[{"Node":null,"Endpoint":1,"Cluster":59,"Event":null,"IsUrgent":true}],"Other":1})"));
  // The record above spells its key "id" and carries an unknown "Other": the first must still fill
  // ID, the second must not cause an error.
  ASSERT_TRUE(events) << events.error().Text();
  EXPECT_EQ(events->ID, 7u);
  EXPECT_TRUE(events->FabricFiltered);
  EXPECT_TRUE(events->Attributes.empty());
  ASSERT_EQ(events->Events.size(), 1u);
  EXPECT_EQ(events->Events[0].IsUrgent, true);

  // In turn: a negative number, one past the 8-bit range, an object where a list belongs, a path
  // with a bad endpoint, and a top-level value that isn't an object.
  for (const char* bad : {R"({"ID":-1})", R"({"FabricIndex":256})", R"({"Attributes":{}})",
                          R"({"Events":[{"Endpoint":"x"}]})", R"([])"}) {
    EXPECT_FALSE(SavedFromJSON(*platform::json::Parse(bad))) << bad;
  }
}

// Gives each test a cluster on endpoint 1 whose attribute 0 holds 1. Tests call Start themselves,
// because the saved records must be in the configuration when the server is built.
class SavedTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    onoff = Add(1, Describe(kOnOff, {RW(0)}));
    onoff->SetUint(0, 1);
  }
  // The default node 0xA0A is the peer that Connect() without an argument stands for, so such a
  // record can be resumed on that session; another node makes it a different subscriber's.
  static Saved Rec(std::uint32_t id, std::uint64_t node = 0xA0A, std::uint16_t max = 60) {
    Saved s{.ID = id, .FabricIndex = 1, .NodeID = node, .MinInterval = 0, .MaxInterval = max};
    s.Attributes = {Attr(1, kOnOff, 0)};
    return s;
  }
  std::shared_ptr<FakeCluster> onoff;
};

// Three records go in and two stay pending, since records are stored by ID and the later one with
// ID 5 replaces the earlier. The list is sorted by ID, so 5 comes before 9 although 9 was given
// first.
TEST_F(SavedTest, PendingRecordsAndTheLaterOfTwo) {
  auto first = Rec(5, 0xA0A, 10);
  auto second = Rec(5, 0xA0A, 20);
  Start({.Saved = {Rec(9), first, second}});
  auto pending = srv->Pending();
  ASSERT_EQ(pending.size(), 2u);
  auto list = srv->Saved();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], second);
  EXPECT_EQ(list[1].ID, 9u);
  // What the server hands out is a copy.
  list[0].MaxInterval = 1;
  EXPECT_EQ(srv->Saved()[0].MaxInterval, 20);
  srv->Drop(9);
  ASSERT_EQ(Saves().size(), 1u);
  EXPECT_EQ(Saves().back(), std::vector<Saved>{second});
  srv->Drop(9);  // not pending any more: nothing written
  EXPECT_EQ(Saves().size(), 1u);
}

// Follows one record through the whole resumption: the first report carries the attribute although
// nothing has changed, the record moves from pending to live, and later changes are reported under
// the same ID.
TEST_F(SavedTest, ResumeSendsAFullReportUnderTheOldID) {
  Start({.Saved = {Rec(0x42, 0xA0A, 0)}});
  Connect();
  ASSERT_TRUE(srv->Resume(ServerSession(1), Rec(0x42, 0xA0A, 0)));
  auto r = client->NextReport();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->SubscriptionID, 0x42u);
  ASSERT_EQ(r->Attrs.size(), 1u);
  EXPECT_EQ(r->Attrs[0].Data->Data, testing::UintValue(1));
  EXPECT_TRUE(LoggedPart("subscription 0x42 resumed, intervals 0s to 1s"));
  EXPECT_TRUE(srv->Pending().empty());
  ASSERT_EQ(srv->Saved().size(), 1u);
  // Resume raised the interval, and the list shows the value in use rather than the 0 of the
  // record.
  EXPECT_EQ(srv->Saved()[0].MaxInterval, 1);  // a ceiling of 0 is 1 s
  EXPECT_EQ(Saves().back().size(), 1u);
  // Then it is an ordinary subscription.
  ASSERT_TRUE(WaitFor([&] { return clock->DueIn(seconds(1)); }));
  // The wait above lets the subscription's task reach its timed wait first, so that this change is
  // reported by the task and not by the first report.
  onoff->SetUint(0, 2);
  r = client->NextReport();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SubscriptionID, 0x42u);
  ASSERT_TRUE(WaitFor([&] { return clock->DueIn(seconds(1)); }));

  // The ID is live now but no longer pending, and the pending check comes before the check for
  // room, so the error is ErrNotPending.
  auto again = srv->Resume(ServerSession(1), Rec(0x42, 0xA0A, 0));
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::Is(again.error(), ErrNotPending));
}

// The record's NodeID 2570 is 0xA0A, the connected peer, and its ID 66 is 0x42.
TEST_F(SavedTest, ARecordWithoutAttributesResumesEventsOnly) {
  auto sw = Add(2, Describe(0x003B, {RO(1)}, {}, {dm::Ev{1}}));
  // Emitted before the server starts, yet expected in the first report: a record keeps no position
  // in the event log, so the resumed subscription also reports earlier events.
  const auto n = sw->Emit(1, 1, 0, 1);
  auto rec = SavedFromJSON(*platform::json::Parse(
      R"({"ID":66,"FabricIndex":1,"NodeID":2570,"MaxInterval":60,
          "Events":[{"Node":null,"Endpoint":2,"Cluster":59,"Event":null,"IsUrgent":null}]})"));
  ASSERT_TRUE(rec);
  Start({.Saved = {*rec}});
  Connect();
  ASSERT_TRUE(srv->Resume(ServerSession(1), *rec));
  auto r = client->NextReport();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SubscriptionID, 66u);
  EXPECT_TRUE(r->Attrs.empty());
  ASSERT_EQ(r->Events.size(), 1u);
  EXPECT_EQ(r->Events[0].Data->EventNumber, n);
  ASSERT_TRUE(WaitFor([&] { return clock->DueIn(seconds(60)); }));
}

// Tries a PASE session and then a CASE session to another node. Both are refused before any state
// is touched, so the record stays pending for the right subscriber and nothing is saved.
TEST_F(SavedTest, ResumeOnTheWrongSession) {
  Start({.Saved = {Rec(0x42)}});
  ConnectPASE();
  auto pase = ServerSession(1);
  auto r = srv->Resume(pase, Rec(0x42));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), fmt::format("server: session {} isn't to subscriber 0xa0a on fabric 1", pase->String()));
  Connect(0xB);  // another subscriber
  EXPECT_FALSE(srv->Resume(ServerSession(2), Rec(0x42)));
  EXPECT_EQ(srv->Pending().size(), 1u);
  EXPECT_TRUE(Saves().empty());
}

// The first Subscribe passes true as its last argument and leaves both records pending. The second
// doesn't, and removes the record of its own node 0xA0A, while 0x43 belongs to node 0xB and stays.
TEST_F(SavedTest, ANewSubscriptionForgetsThePeersPendingRecords) {
  Start({.Saved = {Rec(0x42), Rec(0x43, 0xB)}});
  Connect();
  auto keep = client->Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60, true);
  ASSERT_TRUE(keep);
  EXPECT_EQ(srv->Pending().size(), 2u);
  auto p = client->Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60);
  ASSERT_TRUE(p);
  ASSERT_EQ(srv->Pending().size(), 1u);
  EXPECT_EQ(srv->Pending()[0].ID, 0x43u);
  // The list is polled because a subscription enters it only once it is live, which may be after
  // Subscribe has returned to the client.
  ASSERT_TRUE(WaitFor([&] { return srv->Saved().size() == 2; }));
}

// A pending record takes no slot, so the client's subscription can fill the limit of 1 while 0x42
// waits. Resuming 0x42 then fails, and the record is dropped instead of being kept for another
// try.
TEST_F(SavedTest, NoRoomWhenTheLimitIsReached) {
  Start({.MaxSubscriptions = 1, .Saved = {Rec(0x42, 0xB)}});
  Connect();
  auto p = client->Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 0, 60);
  ASSERT_TRUE(p);
  ASSERT_EQ(srv->Pending().size(), 1u);
  auto other = std::make_unique<Client>(*ctl, OpenCASE(0xB));
  auto r = srv->Resume(ServerSession(2), Rec(0x42, 0xB));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "server: no room to resume subscription 0x42");
  EXPECT_TRUE(srv->Pending().empty());
  ASSERT_TRUE(WaitFor([&] { return !Saves().empty() && Saves().back().size() == 1; }));
  // The saved list holds just the subscription that took the slot.
  EXPECT_EQ(Saves().back()[0].ID, p->id);
}

TEST_F(SavedTest, AFailedFirstReportForgetsTheRecord) {
  Start({.Saved = {Rec(0x42)}});
  Connect();
  client->AutoAnswer = false;
  // Resume blocks until the peer answers its report, so the answer has to come from another
  // thread.
  std::thread answer([&] {
    auto in = client->NextIncoming();
    if (!in) return;
    (void)in->ex.Send(1, 0x01, testing::StatusResponse(im::Status::kFailure));
    in->ex.Close();
  });
  auto r = srv->Resume(ServerSession(1), Rec(0x42));
  // Joined before the first assertion: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the program.
  answer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "server: resuming subscription 0x42: server: peer answered with a failure status");
  EXPECT_TRUE(srv->Pending().empty());
  EXPECT_EQ(srv->Subscriptions(), 0u);
  ASSERT_FALSE(Saves().empty());
  EXPECT_TRUE(Saves().back().empty());
}

// A resumed subscription whose task can't be started would hold its slot
// and report nothing: the resumption fails and the record goes.
TEST_F(SavedTest, NoTaskForTheResumedSubscription) {
  Start({.Saved = {Rec(0x42)}});
  Connect();
  // "server" is the name under which Server::go starts its tasks. The first report needs no task,
  // so the resumption gets as far as starting the subscription's own.
  platform::testing::FailTaskStarts(1, "server");
  auto r = srv->Resume(ServerSession(1), Rec(0x42));
  // Reset before the assertions, so that a failing one can't leave task starts broken for later
  // tests.
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "server: resuming subscription 0x42: no task could be started for it");
  EXPECT_EQ(srv->Subscriptions(), 0u);
  ASSERT_FALSE(Saves().empty());
  // A list with the subscription was saved before the task was tried; the last one must be empty
  // again.
  EXPECT_TRUE(Saves().back().empty());
}

// Close must not write an emptied list: the last one saved while the subscription was live is what
// the next server is started with.
TEST_F(SavedTest, LiveSubscriptionsSurviveARestart) {
  std::vector<Saved> kept;
  Start();
  Connect();
  auto p = client->Subscribe({.attrs = {Attr(1, kOnOff, 0)}}, 2, 30);
  ASSERT_TRUE(p);
  // Without this wait Close could come before the subscription is live and saved, and the list
  // would stay empty.
  ASSERT_TRUE(WaitFor([&] { return !Saves().empty() && Saves().back().size() == 1; }));
  srv->Close();
  kept = Saves().back();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].ID, p->id);
  EXPECT_EQ(kept[0].MinInterval, 2);
  EXPECT_EQ(kept[0].MaxInterval, 30);
  EXPECT_EQ(kept[0].NodeID, 0xA0Au);

  // The next run resumes it with its old ID and intervals.
  srv.reset();
  Start({.Saved = kept});
  ASSERT_TRUE(srv->Resume(ServerSession(1), kept[0]));
  auto r = client->NextReport();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SubscriptionID, p->id);
  EXPECT_TRUE(LoggedPart(fmt::format("subscription {:#x} resumed, intervals 2s to 30s", p->id)));
}

}  // namespace
}  // namespace tandrel::server
