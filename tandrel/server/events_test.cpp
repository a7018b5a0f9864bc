// Events in reads: filters, fabric scoping, statuses of concrete paths.
#include "tandrel/server/fixture_test.h"

namespace tandrel::server {
namespace {


// Checks what a read returns for events: which ones the filter and path let through, which stay
// with their fabric, and which status answers a path that names something missing or forbidden.
// SetUp puts the same cluster on endpoints 1 and 2, but only endpoint 1 describes event 0x03. Each
// test emits its events or adds its clusters first, then starts the server, connects and reads.
// Data flattens the reports into one list in arrival order for the comparisons.
class EventsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    sw = Add(1, Describe(kSwitch, {RO(0x0001)}, {}, {dm::Ev{0x01}, dm::Ev{0x03}}));
    other = Add(2, Describe(kSwitch, {RO(0x0001)}, {}, {dm::Ev{0x01}}));
  }
  // Entries that hold a status are skipped, so the size of the result counts delivered events
  // only.
  std::vector<im::EventData> Data(const std::vector<Report>& r) {
    std::vector<im::EventData> out;
    for (const auto& rep : r) {
      for (const auto& e : rep.Events) {
        if (e.Data) out.push_back(*e.Data);
      }
    }
    return out;
  }
  std::shared_ptr<FakeCluster> sw, other;
};

TEST_F(EventsTest, FilterAndOrder) {
  const auto e1 = sw->Emit(0x01, 1, 0, 1);
  const auto e2 = sw->Emit(0x03, 1, 0, 1);
  (void)other->Emit(0x01, 1, 0, 1);
  const auto e3 = sw->Emit(0x01, 2, 0, std::nullopt);
  // The filter below can leave e1 out only if a later Emit gets a higher number.
  ASSERT_LT(e1, e2);
  Start();
  Connect();
  // Of the four events, e1 lies below the minimum and endpoint 2's is off the path, which leaves
  // e2 and e3.
  auto r = client->Read({.events = {testing::Event(1, kSwitch, std::nullopt)}, .filters = {{std::nullopt, e2}}});
  ASSERT_TRUE(r) << r.error().Text();
  const auto got = Data(*r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].EventNumber, e2);
  EXPECT_EQ(got[0].Path.Endpoint, 1);
  EXPECT_EQ(got[0].Path.Cluster, kSwitch);
  EXPECT_EQ(got[0].Path.Event, 0x03u);
  EXPECT_EQ(got[0].Priority, 1);
  EXPECT_TRUE(got[0].EpochTimestamp);
  EXPECT_FALSE(got[0].SystemTimestamp);
  EXPECT_FALSE(got[0].DeltaEpoch);
  EXPECT_EQ(got[0].Data, (testing::Bytes{0x15, 0x24, 0x00, 0x01, 0x18}));
  EXPECT_EQ(got[1].EventNumber, e3);
  EXPECT_EQ(got[1].Priority, 2);
  // An event without fields carries an empty structure.
  EXPECT_EQ(got[1].Data, (testing::Bytes{0x15, 0x18}));
}

TEST_F(EventsTest, FabricEventsGoOnlyToTheirFabric) {
  const auto mine = sw->Emit(0x01, 1, 1, 1);
  (void)sw->Emit(0x01, 1, 2, 2);
  Start();
  Connect();  // fabric 1
  // Even with fabric filtering off and every part of the path a wildcard, the fabric 2 event must
  // stay hidden.
  auto r = client->Read({.events = {testing::Event(std::nullopt, std::nullopt, std::nullopt)}, .fabricFiltered = false});
  ASSERT_TRUE(r);
  const auto got = Data(*r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].EventNumber, mine);
}

TEST_F(EventsTest, ConcretePathStatuses) {
  access.perCluster[0x0101] = dm::Privilege::kNone;
  Add(3, Describe(0x0101, {}, {}, {dm::Ev{0x00}}));
  Start();
  Connect();
  struct Case {
    im::EventPath path;
    im::Status want;
  };
  // The first path is asked for as urgent, and its status must come back without that flag.
  const Case cases[] = {
      {testing::Event(9, kSwitch, 1, true), im::Status::kUnsupportedEndpoint},
      {testing::Event(1, 0x0006, 1), im::Status::kUnsupportedCluster},
      {testing::Event(3, 0x0101, 0), im::Status::kUnsupportedAccess},
      {testing::Event(1, kSwitch, 9), im::Status::kUnsupportedEvent},
  };
  for (const auto& c : cases) {
    auto r = client->Read({.events = {c.path}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->front().Events.size(), 1u);
    const auto& st = r->front().Events.front().Status;
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Status.Status, c.want);
    EXPECT_EQ(st->Path.Endpoint, c.path.Endpoint);
    EXPECT_FALSE(st->Path.IsUrgent);
  }
}

}  // namespace
}  // namespace tandrel::server
