// Writes (single, several, lists, chunked) and timed interactions.
#include <stdexcept>

#include "tandrel/server/fixture_test.h"

namespace tandrel::server {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kC = 0x0050;

// The value is already encoded. Tests that need a list index, an append or a data version set it
// on the returned copy.
im::AttributeData W(std::uint16_t ep, std::uint32_t cluster, std::uint32_t attr, testing::Bytes value) {
  im::AttributeData d;
  d.Path = Attr(ep, cluster, attr);
  d.Data = std::move(value);
  return d;
}

class WriteTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // One attribute for each rule writeOne checks: 0 is plain, 1 is read-only, 2 needs a timed
    // interaction, 3 is a list and 4 is fabric-scoped. The tests refer to them by these numbers.
    c = Add(1, Describe(kC, {RW(0), RO(1), dm::Attr{2, dm::Privilege::kView, dm::Privilege::kOperate, true},
                             dm::Attr{3, dm::Privilege::kView, dm::Privilege::kOperate, false, false, true},
                             dm::Attr{4, dm::Privilege::kView, dm::Privilege::kOperate, false, true}},
                        {dm::Cmd{0}, dm::Cmd{1, dm::Privilege::kOperate, true}}));
  }

  // Returns an empty list when the exchange fails or the response can't be decoded, so callers
  // check the size before they index into it.
  std::vector<im::AttributeStatus> Write(const std::vector<im::AttributeData>& writes) {
    auto m = client->Request(im::Opcode::kWriteRequest, testing::WriteRequest(writes));
    EXPECT_TRUE(m) << m.error().Text();
    if (!m) return {};
    EXPECT_EQ(m->Opcode, 0x07);
    auto r = testing::DecodeWriteResponse(m->Payload);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<im::AttributeStatus>{};
  }
  im::Status One(im::AttributeData d) {
    auto r = Write({d});
    EXPECT_EQ(r.size(), 1u);
    // The size check above has already failed the test when r is empty; the value only avoids
    // reading a missing element.
    return r.empty() ? im::Status::kSuccess : r.front().Status.Status;
  }
  // Starts a chunked write of d and takes the response to its first chunk.
  platform::Result<transport::Exchange> StartChunked(im::AttributeData d) {
    // The two flags are timed and more chunks. With the second one set, the server keeps the
    // exchange open after its response.
    auto ex = client->Start(im::Opcode::kWriteRequest, testing::WriteRequest({std::move(d)}, false, true));
    if (!ex) return ex;
    if (auto m = Client::Next(*ex); !m) return platform::Fail(m.error());
    return ex;
  }
  static im::Status StatusIn(const platform::Result<transport::Message>& m) {
    EXPECT_TRUE(m);
    // Success is a filler here, as the expectation above has already failed the test.
    if (!m) return im::Status::kSuccess;
    EXPECT_EQ(m->Opcode, 0x01);
    auto st = testing::DecodeStatus(m->Payload);
    EXPECT_TRUE(st);
    return st ? *st : im::Status::kSuccess;
  }

  std::shared_ptr<FakeCluster> c;
};

TEST_F(WriteTest, StatusesOfOneWrite) {
  c->SetUint(0, 5);
  Start();
  // A session without a fabric gets past the privilege checks, which lets the fabric-scoped case
  // reach its own check.
  ConnectPASE();  // every privilege, but no fabric
  auto stale = W(1, kC, 0, testing::UintValue(9));
  // Any version other than the current one is refused; one less is the nearest that differs.
  stale.DataVersion = node.Version(1, kC) - 1;
  auto indexed = W(1, kC, 3, testing::UintValue(9));
  // Attribute 3 is a list, so the refusal can only come from the index and not from the kind of
  // attribute.
  indexed.Path.ListIndex = 0;
  auto appendToUint = W(1, kC, 0, testing::UintValue(9));
  appendToUint.Path.ListAppend = true;
  auto wildcard = W(1, kC, 0, testing::UintValue(9));
  wildcard.Path.Endpoint.reset();
  struct Case {
    const char* name;
    im::AttributeData d;
    im::Status want;
  };
  const Case cases[] = {
      {"read-only", W(1, kC, 1, testing::UintValue(1)), im::Status::kUnsupportedWrite},
      {"global", W(1, kC, 0xFFFD, testing::UintValue(1)), im::Status::kUnsupportedWrite},
      {"timed without timed request", W(1, kC, 2, testing::UintValue(1)), im::Status::kNeedsTimedInteraction},
      {"fabric-scoped without fabric", W(1, kC, 4, testing::UintValue(1)), im::Status::kUnsupportedAccess},
      {"stale data version", stale, im::Status::kDataVersionMismatch},
      {"list index", indexed, im::Status::kInvalidAction},
      {"append to a non-list", appendToUint, im::Status::kInvalidAction},
      {"wildcard", wildcard, im::Status::kInvalidAction},
      {"missing endpoint", W(7, kC, 0, testing::UintValue(1)), im::Status::kUnsupportedEndpoint},
      {"missing attribute", W(1, kC, 0x99, testing::UintValue(1)), im::Status::kUnsupportedAttribute},
      {"cluster refuses the type", W(1, kC, 0, {0x09}), im::Status::kInvalidDataType},
  };
  for (const auto& cs : cases) EXPECT_EQ(One(cs.d), cs.want) << cs.name;
  // Several refused cases aimed 9 at attribute 0, so finding 5 shows that none of them reached the
  // cluster.
  EXPECT_EQ(c->Uint(0), 5u);
  auto fresh = W(1, kC, 0, testing::UintValue(6));
  // Read just before the write, so the version matches and the same check now lets the value
  // through.
  fresh.DataVersion = node.Version(1, kC);
  EXPECT_EQ(One(fresh), im::Status::kSuccess);
  EXPECT_EQ(c->Uint(0), 6u);
}

TEST_F(WriteTest, EveryWriteOfARequestIsAttempted) {
  c->write = [&](const dm::Ctx& ctx, std::uint32_t a, const dm::WriteValue& v) -> platform::Result<void> {
    EXPECT_FALSE(ctx.Timed);
    EXPECT_FALSE(ctx.FabricFiltered);
    // Fails only the middle one of the three writes below, which shows that the third is still
    // tried after a failure.
    if (a == 3) return platform::Fail(dm::ClusterStatus{im::Status::kConstraintError, 2}.Err());
    return v.Data.Type == tlv::TypeUint ? platform::Result<void>{} : platform::Fail(im::Err(im::Status::kInvalidDataType));
  };
  Start();
  Connect();
  auto list = W(1, kC, 3, testing::UintValue(1));
  list.Path.ListIndex = std::nullopt;
  auto r = Write({W(1, kC, 0, testing::UintValue(1)), list, W(1, kC, 0, testing::UintValue(2))});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Status.Status, im::Status::kSuccess);
  EXPECT_EQ(r[1].Status.Status, im::Status::kConstraintError);
  // The cluster's own code must survive the trip from its error through writeOne to the peer.
  EXPECT_EQ(r[1].Status.ClusterStatus, 2);
  EXPECT_EQ(r[1].Path.Attribute, 3u);
  EXPECT_EQ(r[2].Status.Status, im::Status::kSuccess);
  // The counter is raised before the replacement handler runs, so the failed write counts too.
  EXPECT_EQ(c->writeCalls.load(), 3);
  EXPECT_TRUE(Logged("server: write 1/0x50/0x3: dm: CONSTRAINT_ERROR (cluster status 0x2)"));
}

TEST_F(WriteTest, ListsAreWrittenWholeOrAppended) {
  Start();
  Connect();
  EXPECT_EQ(One(W(1, kC, 3, {0x16, 0x04, 0x01, 0x04, 0x02, 0x18})), im::Status::kSuccess);
  auto append = W(1, kC, 3, testing::UintValue(7));
  append.Path.ListAppend = true;
  auto r = Write({append});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Status.Status, im::Status::kSuccess);
  // The status names the path without the append.
  EXPECT_FALSE(r[0].Path.ListAppend);
  // The whole-list write left 1 and 2, and the append put 7 behind them without replacing them.
  EXPECT_EQ(c->List(3), (std::vector<std::uint64_t>{1, 2, 7}));
}

TEST_F(WriteTest, TimedFlagMismatch) {
  Start();
  Connect();
  // The request claims to be timed but no timed request came before it, so it is refused before
  // any write is applied.
  auto m = client->Request(im::Opcode::kWriteRequest, testing::WriteRequest({W(1, kC, 0, testing::UintValue(1))}, true));
  EXPECT_EQ(StatusIn(m), im::Status::kTimedRequestMismatch);
  m = client->Request(im::Opcode::kWriteRequest, {0x15, 0x18});
  EXPECT_EQ(StatusIn(m), im::Status::kInvalidAction);
  EXPECT_EQ(c->writeCalls.load(), 0);
}

// The first chunk sets the list to 1 and the second appends 2 on the same exchange. The append
// shows that what the first chunk wrote is in place when the second is applied.
TEST_F(WriteTest, ChunkedWrite) {
  Start();
  Connect();
  auto ex = client->Start(im::Opcode::kWriteRequest,
                          testing::WriteRequest({W(1, kC, 3, {0x16, 0x04, 0x01, 0x18})}, false, true));
  ASSERT_TRUE(ex);
  auto m = Client::Next(*ex);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Opcode, 0x07);
  auto append = W(1, kC, 3, testing::UintValue(2));
  append.Path.ListAppend = true;
  ASSERT_TRUE(ex->Send(1, 0x06, testing::WriteRequest({append}, false, false)));
  m = Client::Next(*ex);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Opcode, 0x07);
  auto r = testing::DecodeWriteResponse(m->Payload);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().Status.Status, im::Status::kSuccess);
  ex->Close();
  // No waiting is needed, because the server applies a chunk before it answers it.
  EXPECT_EQ(c->List(3), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(WriteTest, ChunkedWriteEndsOnAnotherMessage) {
  Start();
  Connect();
  auto ex = StartChunked(W(1, kC, 0, testing::UintValue(4)));
  ASSERT_TRUE(ex) << ex.error().Text();
  ASSERT_TRUE(ex->Send(1, 0x02, testing::ReadRequest({.attrs = {Attr(1, kC, 0)}})));
  EXPECT_EQ(StatusIn(Client::Next(*ex)), im::Status::kInvalidAction);
  ex->Close();
  // The first chunk's value stays: ending a chunked write early doesn't undo what was already
  // applied.
  EXPECT_EQ(c->Uint(0), 4u);
}

TEST_F(WriteTest, ChunkedWriteAbandonedAfterTheResponseTimeout) {
  Start();
  Connect();
  auto ex = StartChunked(W(1, kC, 0, testing::UintValue(4)));
  ASSERT_TRUE(ex) << ex.error().Text();
  // The server's receive must have armed its timer before time moves. Advancing earlier would set
  // its deadline from the later time, and the wait would not expire.
  ASSERT_TRUE(WaitFor([&] { return clock->Pending() == 1; }));
  clock->Advance(std::chrono::seconds(30));
  ASSERT_TRUE(WaitFor([&] { return LoggedPart(": chunked write: context deadline exceeded"); }));
  ex->Close();
}

class TimedTest : public WriteTest {
 protected:
  // Opens a timed interaction of timeout ms and waits for its SUCCESS.
  transport::Exchange Open(std::uint16_t timeout) {
    auto ex = client->Start(im::Opcode::kTimedRequest, testing::TimedRequest(timeout));
    // Thrown, so the test fails instead of reading an exchange that isn't there.
    if (!ex) throw std::runtime_error("timed request not started: " + ex.error().Text());
    EXPECT_EQ(StatusIn(Client::Next(*ex)), im::Status::kSuccess);
    return *ex;
  }
};

// The window is 500 ms. An action after 400 ms is carried out, and one after 700 ms is refused
// with a timeout. The refusal is heard at all because the server's timer runs for the window plus
// the response timeout, so the wait still exists at 700 ms.
TEST_F(TimedTest, InvokeInsideAndAfterTheWindow) {
  std::atomic<int> timedCalls{0};
  c->invoke = [&](const dm::Ctx& ctx, std::uint32_t, const tlv::Node&) -> platform::Result<dm::Response> {
    if (ctx.Timed) ++timedCalls;
    return dm::Response{};
  };
  Start();
  Connect();
  const testing::Command cmd{{1, kC, 1}, std::nullopt, std::nullopt};

  auto ex = Open(500);
  clock->Advance(milliseconds(400));
  ASSERT_TRUE(ex.Send(1, 0x08, testing::InvokeRequest({cmd}, true)));
  auto m = Client::Next(ex);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Opcode, 0x09);
  auto r = testing::DecodeInvokeResponse(m->Payload);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  ASSERT_TRUE(r->front().Status);
  EXPECT_EQ(r->front().Status->Status.Status, im::Status::kSuccess);
  EXPECT_EQ(timedCalls.load(), 1);
  ex.Close();

  ex = Open(500);
  clock->Advance(milliseconds(700));
  ASSERT_TRUE(ex.Send(1, 0x08, testing::InvokeRequest({cmd}, true)));
  EXPECT_EQ(StatusIn(Client::Next(ex)), im::Status::kTimeout);
  // Still one call, so the late invoke never reached the cluster.
  EXPECT_EQ(timedCalls.load(), 1);
  ex.Close();
}

TEST_F(TimedTest, WaitsHoldATimerEachAndAreBoundedPerSession) {
  std::atomic<int> timedCalls{0};
  c->invoke = [&](const dm::Ctx& ctx, std::uint32_t, const tlv::Node&) -> platform::Result<dm::Response> {
    if (ctx.Timed) ++timedCalls;
    return dm::Response{};
  };
  Start();
  Connect();
  const testing::Command cmd{{1, kC, 1}, std::nullopt, std::nullopt};
  // Tries to open one more timed interaction and tells whether it was refused as busy. When the
  // server accepts instead, the wait stays with the server, so this is called only where a refusal
  // is expected.
  auto busy = [](const Client& on) {
    auto ex = on.Start(im::Opcode::kTimedRequest, testing::TimedRequest(1000));
    if (!ex) return false;
    const bool refused = StatusIn(Client::Next(*ex)) == im::Status::kBusy;
    ex->Close();
    return refused;
  };

  // Each waiting request holds one timer on the server's clock; a fifth on
  // the same session is refused.
  std::vector<transport::Exchange> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(Open(1000));
  EXPECT_EQ(clock->Pending(), 4u);
  EXPECT_TRUE(busy(*client));
  // The refused request is turned away before its timer is armed, so the count stays at four.
  EXPECT_EQ(clock->Pending(), 4u);
  // Another session has slots of its own.
  Client other(*ctl, OpenCASE(0xB0B));
  auto ex = other.Start(im::Opcode::kTimedRequest, testing::TimedRequest(1000));
  ASSERT_TRUE(ex);
  EXPECT_EQ(StatusIn(Client::Next(*ex)), im::Status::kSuccess);
  // Closing the client's end doesn't finish the server's wait, which lasts until time is advanced
  // below.
  ex->Close();

  // The action ends a wait, stops its timer and frees its slot.
  ASSERT_TRUE(waiting[0].Send(1, 0x08, testing::InvokeRequest({cmd}, true)));
  auto m = Client::Next(waiting[0]);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Opcode, 0x09);
  EXPECT_EQ(timedCalls.load(), 1);
  // Open expects success, so this passes only if the finished action gave its slot back. All four
  // slots are then taken again, and the next request is refused.
  waiting.push_back(Open(1000));
  EXPECT_TRUE(busy(*client));

  // Waits nobody acts on end with their timers and free their slots too.
  clock->Advance(std::chrono::seconds(31));
  EXPECT_TRUE(WaitFor([&] { return clock->Pending() == 0; }));
  for (auto& w : waiting) w.Close();
  waiting.clear();
  // Four more fit only if the expired waits released all their slots; the busy check after them
  // shows that the limit is still four.
  for (int i = 0; i < 4; ++i) waiting.push_back(Open(1000));
  EXPECT_TRUE(busy(*client));
  for (auto& w : waiting) w.Close();
}

TEST_F(TimedTest, WhatMayFollowATimedRequest) {
  Start();
  Connect();
  auto ex = Open(1000);
  // A read may not follow a timed request, and the attempt uses up the wait.
  ASSERT_TRUE(ex.Send(1, 0x02, testing::ReadRequest({.attrs = {Attr(1, kC, 0)}})));
  EXPECT_EQ(StatusIn(Client::Next(ex)), im::Status::kInvalidAction);
  ex.Close();

  // An invoke that does not say it is timed.
  ex = Open(1000);
  // The server handles this as timed while the request says it is not, so the flags disagree in
  // the opposite direction from TimedFlagMismatch.
  ASSERT_TRUE(ex.Send(1, 0x08, testing::InvokeRequest({{{1, kC, 0}, std::nullopt, std::nullopt}}, false)));
  EXPECT_EQ(StatusIn(Client::Next(ex)), im::Status::kTimedRequestMismatch);
  ex.Close();

  // A timed write reaches the timed attribute.
  ex = Open(1000);
  // Attribute 2 is the one that refuses an untimed write in StatusesOfOneWrite.
  ASSERT_TRUE(ex.Send(1, 0x06, testing::WriteRequest({W(1, kC, 2, testing::UintValue(3))}, true)));
  auto m = Client::Next(ex);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Opcode, 0x07);
  auto r = testing::DecodeWriteResponse(m->Payload);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->front().Status.Status, im::Status::kSuccess);
  EXPECT_EQ(c->Uint(2), 3u);
  ex.Close();

  // The payload is rejected before a slot is claimed or a wait is created, so the answer goes out
  // as a plain reply.
  auto bad = client->Request(im::Opcode::kTimedRequest, {0x15, 0x18});
  EXPECT_EQ(StatusIn(bad), im::Status::kInvalidAction);
}

TEST_F(WriteTest, DeferredActionsRunAfterTheResponse) {
  std::atomic<int> ran{0};
  c->write = [&](const dm::Ctx& ctx, std::uint32_t, const dm::WriteValue&) -> platform::Result<void> {
    ctx.Defer([&] { ++ran; });
    // The action has only been queued at this point; running it inside the write would make the
    // count 1 here.
    EXPECT_EQ(ran.load(), 0);
    return {};
  };
  Start();
  Connect();
  EXPECT_EQ(One(W(1, kC, 0, testing::UintValue(1))), im::Status::kSuccess);
  // The client can see the response before the server gets to the deferred action, so the count
  // has to be waited for.
  EXPECT_TRUE(WaitFor([&] { return ran.load() == 1; }));
}

}  // namespace
}  // namespace tandrel::server
