/*
 * Runs nodes against each other on loopback sockets and checks what their callers see: results,
 * errors, counters, log lines and traces. In most tests a Harness supplies two sides, where b
 * opens the session and sends while a answers from its handler. The nodes work on tasks of their
 * own, so a test waits with WaitFor, Sync or Settle before it reads a result, and takes a side's
 * mu to read what its callbacks recorded. Protocol time stands still until a test advances the
 * harness clock, so retransmissions come when the test asks for them.
 */
#include "tandrel/transport/node.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/task.h"
#include "tandrel/transport/errors.h"
#include "tandrel/transport/testing/harness.h"

namespace tandrel::transport {
namespace {

using testing::B;
using testing::Harness;
using testing::S;
using testing::Side;
using testing::WaitFor;
using namespace std::chrono_literals;

TEST(Node, NewFailsWhenTheRandomSourceFails) {
  auto udp = platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0});
  ASSERT_TRUE(udp);
  Config cfg;
  // New draws the first unsecured message counter from this source, so the failure surfaces there
  // and not in a later handshake. The source's own text is kept behind the transport prefix.
  cfg.Rand = [](std::span<std::uint8_t>) -> platform::Result<void> { return platform::Fail("no entropy"); };
  auto n = Node::New(std::move(*udp), cfg);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "transport: random source: no entropy");
}

TEST(Node, OversizedDatagramIsCutAndDropped) {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [](const Message& m) { (void)m.Reply(2, m.Payload); };
  auto raw = platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0});
  ASSERT_TRUE(raw);
  const std::vector<std::uint8_t> big(3000, 0x01);
  ASSERT_TRUE((*raw)->WriteTo(platform::Context::Background(), big, a.node->LocalAddr()));
  // UDP keeps datagram boundaries, so the part cut off is not read later as a second datagram. One
  // send of 3000 bytes therefore gives exactly one drop.
  ASSERT_TRUE(WaitFor([&] { return a.node->Stats().Dropped == 1; }));
  // The reader and the node go on.
  auto s = h.MustOpen(b, a);
  auto r = s->Request(platform::Context::Background(), 1, 1, B("still here"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(S(r->Payload), "still here");
}

TEST(Node, ReadErrorClosesTheNode) {
  // A socket whose reads fail at once, as a closed or broken one does.
  class brokenConn final : public platform::net::PacketConn {
   public:
    platform::Result<platform::net::Datagram> ReadFrom(const platform::Context&, std::span<std::uint8_t>,
                                                       platform::net::Deadline) override {
      // Only the read fails, while writing and closing succeed, so the error that Serve gives
      // below can have come from nowhere else.
      return platform::Fail("broken: read failed");
    }
    platform::Result<void> WriteTo(const platform::Context&, std::span<const std::uint8_t>,
                                   const platform::net::Addr&, platform::net::Deadline) override {
      return {};
    }
    platform::Result<void> Close() override { return {}; }
    platform::net::Addr LocalAddr() const override { return {}; }
  };
  platform::testing::FakeClock clock;
  auto n = NodeTestAccess::New(std::make_unique<brokenConn>(), {}, clock);
  ASSERT_TRUE(n);
  // Serve can run on the test's own task because the failed read ends it without a Close from
  // elsewhere.
  auto served = (*n)->Serve();
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().Text(), "broken: read failed");
  // SetPASE needs no peer and no verifier, yet it waits for the event loop, which makes it a cheap
  // probe for a closed node.
  auto set = (*n)->SetPASE(std::nullopt, {}, 0);
  ASSERT_FALSE(set);
  EXPECT_TRUE(platform::Is(set.error(), ErrNodeClosed));
}

// Without its reader or its delivery task the node would serve nothing and
// Serve never return: Serve fails at once and the node is closed.
TEST(Node, ServeWithNoTaskFails) {
  // Serve starts both tasks, so each is refused in its own round, with a fresh node and socket
  // because the failure closes the node.
  for (const char* task : {"transport deliver", "transport read"}) {
    SCOPED_TRACE(task);
    auto udp = platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0});
    ASSERT_TRUE(udp);
    platform::testing::FakeClock clock;
    auto n = NodeTestAccess::New(std::move(*udp), {}, clock);
    ASSERT_TRUE(n);
    platform::testing::FailTaskStarts(1, task);
    auto served = (*n)->Serve();
    // The setting is cleared before the first assertion on the result: a failed ASSERT leaves the
    // test at once and would otherwise carry the failure into later tests.
    platform::testing::FailTaskStarts(0);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().Text(), "transport: no task could be started to read or deliver messages");
    auto set = (*n)->SetPASE(std::nullopt, {}, 0);
    ASSERT_FALSE(set);
    EXPECT_TRUE(platform::Is(set.error(), ErrNodeClosed));
  }
}

TEST(Node, WriteErrorLeavesTheMessageOutstanding) {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [](const Message& m) { (void)m.Reply(2, m.Payload); };
  auto s = h.MustOpen(b, a);
  b.conn->SetFilter([](Bytes) { return testing::LossyConn::Fate::kFail; });
  // Taken once writes already fail, so the handshake's datagrams are in the baseline and the
  // refused request must leave the number unchanged.
  const auto sent = b.node->Stats().Sent;
  std::optional<platform::Result<Message>> got;
  std::atomic<bool> done{false};
  std::jthread t([&] {
    // Request blocks until the response comes, so it has its own thread while the test moves the
    // clock. The result is stored before done is set, and the test reads it only after the join.
    got = s->Request(platform::Context::Background(), 1, 1, B("again"));
    done = true;
  });
  const std::string logged = fmt::format("transport: write to {}: lossy: write refused", a.node->LocalAddr());
  ASSERT_TRUE(WaitFor([&] { return b.Logged(logged); }));
  EXPECT_EQ(b.node->Stats().Sent, sent) << "a failed write is not counted as sent";
  b.conn->SetFilter(nullptr);
  // Time moves in steps of 100 ms, at most 10 s in all, and the nodes settle before each step. The
  // loop stops soon after the first retransmission is answered; one large jump could set off
  // further ones and break the count of 1 below.
  for (int i = 0; i < 100 && !done; ++i) {
    ASSERT_TRUE(h.Settle());
    h.clock->Advance(100ms);
  }
  t.join();
  ASSERT_TRUE(*got) << got->error().Text();
  EXPECT_EQ(S((*got)->Payload), "again");
  EXPECT_EQ(b.node->Stats().Retransmissions, 1);
}

TEST(Node, CloseTwiceAndServeAfterClose) {
  Harness h;
  // This side is left unserved so that the test can close the node first and then call Serve
  // itself.
  Side& a = h.Add(Harness::Serve::kNo);
  EXPECT_TRUE(a.node->Close());
  EXPECT_TRUE(a.node->Close()) << "the second Close gives nothing";
  EXPECT_TRUE(a.node->Serve()) << "Serve after Close leaves at once with nothing";
  EXPECT_TRUE(a.node->Sessions().empty());
  auto open = h.Open(a, a);
  ASSERT_FALSE(open);
  EXPECT_TRUE(platform::Is(open.error(), ErrNodeClosed));
  auto pase = a.node->PASE(platform::Context::Background(), a.node->LocalAddr(), 20202021);
  ASSERT_FALSE(pase);
  EXPECT_TRUE(platform::Is(pase.error(), ErrNodeClosed));
  // The empty fabric could not complete a handshake, but a closed node has to report ErrNodeClosed
  // whatever it is given.
  auto cases = a.node->CASE(platform::Context::Background(), a.node->LocalAddr(), sigma::Fabric{}, 1);
  ASSERT_FALSE(cases);
  EXPECT_TRUE(platform::Is(cases.error(), ErrNodeClosed));
  auto set = a.node->SetPASE(std::nullopt, {}, 0);
  ASSERT_FALSE(set);
  EXPECT_TRUE(platform::Is(set.error(), ErrNodeClosed));
}

TEST(Node, SessionsBothWaysWithRequestAndReply) {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [](const Message& m) {
    auto r = m.Reply(0x02, B("pong:" + S(m.Payload)));
    EXPECT_TRUE(r) << r.error().Text();
  };

  // The value 0x20 opens a PASE session and 0x30 a CASE session, as the checks of the CASE flag
  // below confirm.
  auto pase = h.Open(b, a, 0x20);
  ASSERT_TRUE(pase) << pase.error().Text();
  auto cases = h.Open(b, a, 0x30);
  ASSERT_TRUE(cases) << cases.error().Text();

  // OnSession runs on a's delivery task, so b's Open may return before a has recorded the session.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(a.mu);
    return a.responded.size() == 2;
  }));
  {
    std::lock_guard lk(b.mu);
    EXPECT_TRUE(b.responded.empty()) << "sessions this node opened go to their caller only";
  }
  EXPECT_EQ(a.node->Sessions().size(), 2u);

  const Session& p = **pase;
  EXPECT_FALSE(p.CASE);
  EXPECT_EQ(p.String(), fmt::format("PASE session {} (peer {}) with {}", p.LocalSessionID, p.PeerSessionID,
                                    a.node->LocalAddr()));
  EXPECT_EQ(p.FabricIndex(), 0);
  p.BindFabric(3);
  EXPECT_EQ(p.FabricIndex(), 3) << "a PASE session takes the fabric bound to it";
  EXPECT_EQ(p.AttestationChallenge()[0], 0x33);

  const Session& c = **cases;
  EXPECT_TRUE(c.CASE);
  // String pads the node ID to 16 hexadecimal digits, so 0xB0B appears as 0000000000000B0B.
  EXPECT_EQ(c.PeerNodeID, 0xB0Bu);
  EXPECT_EQ(c.String(), fmt::format("CASE session {} (peer {}, node 0000000000000B0B) with {}", c.LocalSessionID,
                                    c.PeerSessionID, a.node->LocalAddr()));
  c.BindFabric(7);
  EXPECT_EQ(c.FabricIndex(), 1) << "a CASE session keeps its fabric's index";

  for (const SessionPtr& s : {*pase, *cases}) {
    auto resp = s->Request(platform::Context::Background(), 0x0001, 0x01, B("ping"));
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(S(resp->Payload), "pong:ping");
    EXPECT_EQ(resp->Opcode, 0x02);
    EXPECT_EQ(resp->ProtocolID, 0x0001);
    auto again = resp->Reply(0x03, {});
    ASSERT_FALSE(again);
    EXPECT_TRUE(platform::Is(again.error(), ErrExchangeClosed)) << "a response cannot be answered";
  }
  // The log is a's, and a's local session ID is the one b knows as its peer's, hence PeerSessionID
  // here.
  EXPECT_TRUE(a.Logged(fmt::format("transport: PASE session {} established with {}", p.PeerSessionID,
                                   b.node->LocalAddr())));
  EXPECT_TRUE(a.Logged(fmt::format("transport: CASE session {} established with {}", c.PeerSessionID,
                                   b.node->LocalAddr())));

  // Handshake messages are never traced; each request gives, on each side,
  // the request, the response with its piggybacked acknowledgement, and
  // the standalone acknowledgement of the response.
  ASSERT_TRUE(WaitFor([&] { return a.Traces().size() == 6; }));
  // The sixth trace on a is b's last standalone acknowledgement, so everything has been sent by
  // now. Sync lets b's event loop finish its own records before they are copied.
  b.Sync();
  auto tb = b.Traces();
  ASSERT_EQ(tb.size(), 6u);
  for (int i = 0; i < 2; ++i) {
    // Each request takes three records in a row: the PASE one has indexes 0 to 2, the CASE one 3
    // to 5.
    const TraceEvent& req = tb[3 * i];
    const TraceEvent& resp = tb[3 * i + 1];
    const TraceEvent& ack = tb[3 * i + 2];
    EXPECT_TRUE(req.Sent);
    EXPECT_TRUE(req.NeedsAck);
    EXPECT_TRUE(req.Initiator);
    EXPECT_EQ(S(req.Payload), "ping");
    EXPECT_FALSE(req.Ack.has_value());
    EXPECT_FALSE(resp.Sent);
    ASSERT_TRUE(resp.Ack.has_value());
    EXPECT_EQ(*resp.Ack, req.Counter) << "the response carries the acknowledgement";
    EXPECT_EQ(resp.SessionID, req.SessionID) << "the local session ID either way";
    EXPECT_TRUE(ack.Sent);
    EXPECT_EQ(ack.Opcode, 0x10);
    EXPECT_FALSE(ack.NeedsAck);
    EXPECT_EQ(*ack.Ack, resp.Counter);
  }
  EXPECT_EQ(a.node->Stats().Dropped, 0);
  EXPECT_EQ(b.node->Stats().Retransmissions, 0);
}

TEST(Node, ReplyOnceAndNoExchangeAfterReply) {
  std::mutex mu;
  std::vector<platform::Error> errs;
  Harness h;  // last: its tasks use what the handler captures
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [&](const Message& m) {
    ASSERT_TRUE(m.Reply(0x02, {}));
    auto second = m.Reply(0x02, {});
    auto ex = m.Exchange();
    std::lock_guard lk(mu);
    // An unexpected success is recorded as a plain error, so the list still reaches two entries
    // and the test fails on the comparison below instead of on the wait.
    errs.push_back(second ? platform::Error("none") : second.error());
    errs.push_back(ex ? platform::Error("none") : ex.error());
  };
  auto s = h.MustOpen(b, a);
  ASSERT_TRUE(s->Request(platform::Context::Background(), 1, 1, {}));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(mu);
    return errs.size() == 2;
  }));
  std::lock_guard lk(mu);
  for (const auto& e : errs) EXPECT_TRUE(platform::Is(e, ErrExchangeClosed)) << e.Text();
}

TEST(Node, DeliveryQueueIsBoundedAndRefusesUnacknowledged) {
  std::promise<void> release;
  // The handler runs once per message, and a plain future can be waited on by one owner only; the
  // shared one lets a single set_value release them all.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> handled{0};
  Harness h;  // last: its tasks use what the handler captures
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [&](const Message&) {
    released.wait();  // the handler is stuck, so deliveries pile up
    ++handled;
  };
  auto s = h.MustOpen(b, a);
  auto refused = [&] {
    std::lock_guard lk(a.mu);
    return std::count_if(a.logs.begin(), a.logs.end(),
                         [](const std::string& l) { return l.ends_with(": delivery queue full"); });
  };
  constexpr int kSent = 300;
  std::vector<Exchange> exs;
  a.Sync();
  // Sync comes first so that the handshake's datagrams are already counted in this baseline.
  const auto before = a.node->Stats().Received;
  for (int i = 0; i < kSent; ++i) {
    auto ex = s->NewExchange();
    ASSERT_TRUE(ex);
    ASSERT_TRUE(ex->Send(1, 1, B("x")));
    exs.push_back(*ex);
    // In steps, so the socket's buffer never overflows.
    if (i % 50 == 49) {
      // The wait allows for one datagram still on its way: at i = 49 fifty have been sent and 49
      // must have arrived.
      ASSERT_TRUE(WaitFor([&] { return a.node->Stats().Received >= before + i; }));
    }
  }
  // A few messages are in the handler's batch and 256 wait: the rest are
  // refused before their counters are kept (b's clock stands still, so
  // nothing comes twice yet).
  ASSERT_TRUE(WaitFor([&] { return refused() > 0; }));
  release.set_value();
  ASSERT_TRUE(WaitFor([&] { return handled.load() + refused() == kSent; }));
  // At least one message is held by the handler and 256 are queued, so at most 300 - 1 - 256 = 43
  // can be refused.
  EXPECT_LE(refused(), kSent - 1 - 256);
  EXPECT_EQ(a.node->Stats().Duplicates, 0);
  // Nothing was acknowledged for the refused ones: they come again by
  // retransmission. A burst of retransmissions (the peer also resends what it
  // has no acknowledgement for yet) can fill the queue again, so a message may
  // be refused more than once before it is taken.
  for (int step = 0; step < 10 && handled.load() < kSent; ++step) {
    // Each step ends when all messages are handled or when a new refusal shows that the queue
    // filled again, so the baseline is taken before the clock moves.
    const auto refusedBefore = refused();
    h.clock->Advance(1s);
    (void)WaitFor([&] { return handled.load() == kSent || refused() > refusedBefore; });
  }
  EXPECT_EQ(handled.load(), kSent) << refused() << " refusals";
}

TEST(Node, DeliveriesQueuedAtCloseStillRun) {
  // What is already queued when the node closes is delivered: a resumption
  // record reported just before a stop must still reach its saver.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> handled{0};
  Harness h;  // last: its tasks use what the handler captures
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [&](const Message&) {
    // fetch_add gives the old value, so only the first delivery enters here. A second set_value on
    // the same promise would throw.
    if (handled.fetch_add(1) == 0) {
      entered.set_value();
      released.wait();  // the first delivery holds the task, so the rest queue
    }
  };
  auto s = h.MustOpen(b, a);
  auto send = [&] {
    auto ex = s->NewExchange();
    ASSERT_TRUE(ex);
    ASSERT_TRUE(ex->Send(1, 1, B("x")));
  };
  send();
  // The first message must already occupy the handler, so that the three sent next have to wait
  // behind it.
  entered.get_future().wait();
  for (int i = 0; i < 3; ++i) send();
  ASSERT_TRUE(h.Settle()) << "the three are read and queued";
  // Close returns although the handler is still blocked: it does not wait for the delivery task.
  // Releasing the handler before this line would let the queue empty before the node closed.
  ASSERT_TRUE(a.node->Close());
  release.set_value();
  a.serving.join();  // Serve returns once the delivery task has ended
  EXPECT_EQ(handled.load(), 4) << "the blocked delivery and the three queued behind it";
}

TEST(Node, CloseEndsEveryWaiter) {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  testing::FirstExchange taken(a);
  auto s = h.MustOpen(b, a);
  auto ex = s->NewExchange();
  ASSERT_TRUE(ex);
  ASSERT_TRUE(ex->Send(1, 1, B("hello")));
  auto conv = taken.Wait();
  ASSERT_TRUE(conv);
  // a answers nothing more: b's Request and a's Receive both wait.
  a.Mute();
  // b's third caller waits for a handshake that a never answers.
  std::optional<platform::Result<Message>> req, recv;
  std::optional<platform::Result<SessionPtr>> opening;
  // Taken before the threads start, so the two writes awaited below are the request and the
  // opening of the handshake. Receive writes nothing.
  const std::size_t b_wrote = b.conn->WrittenCount();
  std::jthread t1([&] { req = s->Request(platform::Context::Background(), 1, 1, {}); });
  std::jthread t2([&] { recv = conv->Receive(platform::Context::Background()); });
  std::jthread t3([&] { opening = h.Open(b, a); });
  ASSERT_TRUE(WaitFor([&] { return b.conn->WrittenCount() >= b_wrote + 2; })) << "the request and the opening";
  // A waiting Receive leaves no sign the test could look for, so a short real pause gives it time
  // to block.
  std::this_thread::sleep_for(20ms);
  // Each Close ends its own node's waiters: b's ends the Request and the opening, a's ends the
  // Receive.
  ASSERT_TRUE(b.node->Close());
  ASSERT_TRUE(a.node->Close());
  t1.join();
  t2.join();
  t3.join();
  ASSERT_FALSE(*req);
  EXPECT_EQ(req->error().Text(), "transport: node closed");
  ASSERT_FALSE(*recv);
  EXPECT_EQ(recv->error().Text(), "transport: node closed");
  ASSERT_FALSE(*opening);
  EXPECT_EQ(opening->error().Text(), "transport: node closed");
  auto late = s->NewExchange();
  ASSERT_FALSE(late);
  EXPECT_TRUE(platform::Is(late.error(), ErrNodeClosed));
}

TEST(Node, RequestEndsWithItsContext) {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  auto s = h.MustOpen(b, a);
  a.Mute();
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  // The context is cancelled before the call, so Request ends as soon as it would wait, with no
  // race against a timer.
  cancel();
  auto r = s->Request(ctx, 1, 1, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrCanceled));
  // The abandoned exchange stops retransmitting.
  b.Sync();
  // Ten seconds would set off a retransmission timer left armed, and the Sync after it lets the
  // event loop handle what fired before the count is read.
  h.clock->Advance(10s);
  b.Sync();
  EXPECT_EQ(b.node->Stats().Retransmissions, 0);
}

TEST(Node, SessionCloseFailsItsExchanges) {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  auto s = h.MustOpen(b, a);
  auto ex = s->NewExchange();
  ASSERT_TRUE(ex);
  s->Close();
  // Sync makes sure the event loop has dealt with the close before the log is searched.
  b.Sync();
  EXPECT_TRUE(b.Logged(fmt::format("transport: session {} closed", s->LocalSessionID)));
  auto r = ex->Receive(platform::Context::Background());
  ASSERT_FALSE(r);
  // An exchange whose session is gone reports ErrNodeClosed even though the node itself still
  // runs.
  EXPECT_TRUE(platform::Is(r.error(), ErrNodeClosed));
  auto send = ex->Send(1, 1, {});
  ASSERT_FALSE(send);
  EXPECT_TRUE(platform::Is(send.error(), ErrNodeClosed));
  EXPECT_TRUE(b.node->Sessions().empty());
}

TEST(Node, PeerAddressFollowsTheLatestMessage) {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [](const Message& m) { (void)m.Reply(2, B("to you")); };
  auto s = h.MustOpen(b, a);
  // b's next request is kept from a and sent instead from another socket.
  b.Mute();
  auto other = platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0});
  ASSERT_TRUE(other);
  // This count is also the index of the next datagram b writes, which is how the request is picked
  // out below. A muted side still records what it writes.
  const std::size_t before = b.conn->WrittenCount();
  std::jthread req([&] { (void)s->Request(platform::Context::Background(), 1, 1, {}); });
  ASSERT_TRUE(WaitFor([&] { return b.conn->WrittenCount() > before; }));
  auto dg = b.conn->Written()[before];
  // The bytes are exactly those b sealed, and a has not seen their counter, so a accepts them as
  // the session's next message and takes the sender's address from the datagram.
  ASSERT_TRUE((*other)->WriteTo(platform::Context::Background(), dg, a.node->LocalAddr()));
  std::uint8_t buf[256];
  // This socket is outside the harness, so its deadline is in real time.
  auto got = (*other)->ReadFrom(platform::Context::Background(), buf, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(got) << "the reply goes to the new address";
  EXPECT_EQ(got->from, a.node->LocalAddr());
  // The reply went to the other socket, so b's Request is still waiting. Closing b ends it, and
  // the thread can then be joined when it leaves scope.
  ASSERT_TRUE(b.node->Close());
}

}  // namespace
}  // namespace tandrel::transport
