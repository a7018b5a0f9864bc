#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <optional>

#include "tandrel/transport/errors.h"
#include "tandrel/transport/testing/harness.h"

namespace tandrel::transport {
namespace {

using testing::B;
using testing::Harness;
using testing::LossyConn;
using testing::S;
using testing::Side;
using testing::WaitFor;
using namespace std::chrono_literals;

std::size_t StandaloneAcksSent(const Side& s) {
  std::size_t n = 0;
  for (const auto& t : s.Traces()) n += (t.Sent && t.Opcode == 0x10) ? 1 : 0;
  return n;
}

TEST(Reliable, RetransmitsOnScheduleThenGivesUp) {
  // Jitter 0: the low ends of the timeout table. The peer spoke during the
  // handshake, so the active interval applies for 4 seconds after it.
  struct Case {
    const char* name;
    std::chrono::milliseconds quiet;  // time since the handshake before sending
    std::vector<int> waits;           // ms before each retransmission, then before giving up
  };
  const Case cases[] = {
      {"active peer", 0ms, {330, 330, 528, 844, 1351}},
      {"idle peer", 5000ms, {550, 550, 880, 1408, 2252}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Side& a = h.Add();
    Side& b = h.Add();
    auto s = h.MustOpen(b, a);
    a.Mute();
    h.clock->Advance(c.quiet);
    auto ex = s->NewExchange();
    ASSERT_TRUE(ex);
    const std::size_t first = b.conn->WrittenCount();
    ASSERT_TRUE(ex->Send(1, 1, B("lost")));
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      SCOPED_TRACE(i);
      h.clock->Advance(std::chrono::milliseconds(c.waits[i] - 1));
      b.Sync();
      EXPECT_EQ(b.conn->WrittenCount(), first + 1 + i) << "not yet";
      h.clock->Advance(1ms);
      b.Sync();
      EXPECT_EQ(b.conn->WrittenCount(), first + 1 + std::min<std::size_t>(i + 1, 4)) << "now";
    }
    auto r = ex->Receive(platform::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), ErrNoAck));
    EXPECT_EQ(b.node->Stats().Retransmissions, 4);
    const auto traces = b.Traces();
    ASSERT_FALSE(traces.empty());
    std::size_t retrans = 0;
    for (const auto& t : traces) retrans += t.Retransmitted ? 1 : 0;
    EXPECT_EQ(retrans, 4u);
    EXPECT_TRUE(b.Logged(fmt::format("transport: no ack from {} for message {}", a.node->LocalAddr(),
                                     traces.front().Counter)));
    const auto written = b.conn->Written();
    for (std::size_t i = first + 1; i < written.size(); ++i) {
      EXPECT_EQ(written[i], written[first]) << "a retransmission writes the same bytes";
    }
    ASSERT_TRUE(WaitFor([&] { return a.node->Stats().Duplicates == 4; }));
    auto late = ex->Send(1, 1, {});
    ASSERT_FALSE(late);
    EXPECT_TRUE(platform::Is(late.error(), ErrExchangeClosed));
  }
}

TEST(Reliable, DuplicateIsAcknowledgedAgainAndNotDelivered) {
  std::atomic<int> delivered{0};
  Harness h;  // last: its tasks use what the handler captures
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [&](const Message&) { ++delivered; };
  auto s = h.MustOpen(b, a);
  b.conn->SetFilter([](Bytes) { return LossyConn::Fate::kDuplicate; });
  auto ex = s->NewExchange();
  ASSERT_TRUE(ex);
  ASSERT_TRUE(ex->Send(1, 1, B("twice")));
  ASSERT_TRUE(WaitFor([&] { return a.node->Stats().Duplicates == 1 && delivered == 1; }));
  // One acknowledgement for the duplicate at once, one when the handler
  // returned without replying.
  ASSERT_TRUE(WaitFor([&] {
    a.Sync();
    return StandaloneAcksSent(a) == 2;
  }));
  ASSERT_TRUE(WaitFor([&] {
    b.Sync();
    for (const auto& t : b.Traces()) {
      if (!t.Sent && t.Ack) return true;
    }
    return false;
  }));
  h.clock->Advance(5s);
  b.Sync();
  EXPECT_EQ(b.node->Stats().Retransmissions, 0);
  EXPECT_EQ(delivered, 1);
}

TEST(Reliable, SlowHandlerGetsAStandaloneAckAfter200ms) {
  // Declared before the harness: its tasks run the handler, which uses them,
  // until the harness is gone.
  std::latch entered(1), release(1);
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [&](const Message&) {
    entered.count_down();
    release.wait();
  };
  auto s = h.MustOpen(b, a);
  auto ex = s->NewExchange();
  ASSERT_TRUE(ex);
  ASSERT_TRUE(ex->Send(1, 1, B("slow")));
  entered.wait();
  h.clock->Advance(199ms);
  a.Sync();
  EXPECT_EQ(StandaloneAcksSent(a), 0u);
  h.clock->Advance(1ms);
  a.Sync();
  EXPECT_EQ(StandaloneAcksSent(a), 1u);
  release.count_down();
  ASSERT_TRUE(WaitFor([&] {
    a.Sync();
    b.Sync();
    return b.Traces().size() >= 2;  // b sent the message and received the acknowledgement
  }));
  h.clock->Advance(5s);
  a.Sync();
  b.Sync();
  EXPECT_EQ(StandaloneAcksSent(a), 1u) << "nothing left to acknowledge when the handler returned";
  EXPECT_EQ(b.node->Stats().Retransmissions, 0);
}

TEST(Reliable, LostReplyIsRetransmitted) {
  // Used by the handler and the connection filter until the harness is gone.
  std::atomic<bool> replied{false};
  std::atomic<int> writes{0};
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [&](const Message& m) {
    (void)m.Reply(2, B("answer"));
    replied = true;
  };
  auto s = h.MustOpen(b, a);
  a.conn->SetFilter([&](Bytes) { return writes++ == 0 ? LossyConn::Fate::kDrop : LossyConn::Fate::kPass; });
  std::optional<platform::Result<Message>> got;
  std::atomic<bool> done{false};
  std::jthread t([&] {
    got = s->Request(platform::Context::Background(), 1, 1, B("question"));
    done = true;
  });
  // The reply is a's first datagram: wait for it before time moves.
  ASSERT_TRUE(WaitFor([&] { return replied.load(); }));
  for (int i = 0; i < 100 && !done; ++i) {
    ASSERT_TRUE(h.Settle());
    h.clock->Advance(100ms);
  }
  t.join();
  ASSERT_TRUE(*got) << got->error().Text();
  EXPECT_EQ(S((*got)->Payload), "answer");
  EXPECT_GE(a.node->Stats().Retransmissions, 1) << "the lost reply went out again";
}

TEST(Reliable, ReorderedMessagesAreBothDelivered) {
  std::mutex mu;
  std::vector<std::string> seen;
  Harness h;  // last: its tasks use what the handler captures
  Side& a = h.Add();
  Side& b = h.Add();
  a.handler = [&](const Message& m) {
    std::lock_guard lk(mu);
    seen.push_back(S(m.Payload));
  };
  auto s = h.MustOpen(b, a);
  auto one = s->NewExchange();
  auto two = s->NewExchange();
  ASSERT_TRUE(one && two);
  b.conn->SetFilter([](Bytes) { return LossyConn::Fate::kHold; });
  ASSERT_TRUE(one->Send(1, 1, B("first")));
  b.conn->SetFilter(nullptr);
  ASSERT_TRUE(two->Send(1, 1, B("second")));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(mu);
    return seen.size() == 1;
  }));
  b.conn->Release();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(mu);
    return seen.size() == 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(a.node->Stats().Duplicates, 0);
}

TEST(Reliable, OneOutstandingMessagePerExchange) {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  auto s = h.MustOpen(b, a);
  a.Mute();
  auto ex = s->NewExchange();
  ASSERT_TRUE(ex);
  ASSERT_TRUE(ex->Send(1, 1, {}));
  auto second = ex->Send(1, 2, {});
  ASSERT_FALSE(second);
  EXPECT_TRUE(platform::Is(second.error(), ErrOutstanding));
  ex->Close();
}

TEST(Reliable, FullInboxRefusesWithoutAcknowledging) {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  testing::FirstExchange taken(a);
  auto s = h.MustOpen(b, a);
  auto ex = s->NewExchange();
  ASSERT_TRUE(ex);
  // Each message waits for a's acknowledgement (200 ms later) before the next.
  auto send = [&](int i) {
    const std::string body = std::to_string(i);
    for (int tries = 0; tries < 50; ++tries) {
      if (ex->Send(1, 1, B(body))) return true;
      if (!h.Settle()) return false;
      h.clock->Advance(200ms);
    }
    return false;
  };
  ASSERT_TRUE(send(0));
  auto conv = taken.Wait();
  ASSERT_TRUE(conv);
  for (int i = 1; i <= 9; ++i) ASSERT_TRUE(send(i)) << i;
  // 0 went to the handler, 1 to 8 fill the inbox, 9 is refused unacknowledged.
  const std::uint16_t id = b.Traces().back().ExchangeID;
  ASSERT_TRUE(WaitFor([&] { return a.Logged(fmt::format("transport: drop: exchange {}: inbox full", id)); }))
      << [&] { std::lock_guard lk(a.mu); std::string all; for (auto& l : a.logs) all += l + "\n"; return all; }();
  auto first = conv->Receive(platform::Context::Background());
  ASSERT_TRUE(first);
  EXPECT_EQ(S(first->Payload), "1");
  // b sends 9 again and this time it fits.
  ASSERT_TRUE(h.Settle());
  h.clock->Advance(400ms);
  for (int i = 2; i <= 9; ++i) {
    auto m = conv->Receive(platform::Context::Background());
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(S(m->Payload), std::to_string(i));
  }
  EXPECT_GE(b.node->Stats().Retransmissions, 1);
}

bool AllGone(const std::vector<std::weak_ptr<exchange>>& exs) {
  for (const auto& e : exs) {
    if (!e.expired()) return false;
  }
  return true;
}

bool ReceivedOpcode(const Side& s, std::uint8_t opcode) {
  for (const auto& t : s.Traces()) {
    if (!t.Sent && t.Opcode == opcode) return true;
  }
  return false;
}

// A takes over every exchange that B opens and keeps the conversation.
struct Conversing {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  std::mutex mu;
  std::optional<Exchange> conv;  // guarded by mu

  Conversing() {
    a.handler = [this](const Message& m) {
      auto ex = m.Exchange();
      ASSERT_TRUE(ex);
      std::lock_guard lk(mu);
      conv = *ex;
    };
  }
  std::optional<Exchange> Taken() {
    std::optional<Exchange> out;
    WaitFor([&] {
      std::lock_guard lk(mu);
      out = conv;
      return out.has_value();
    });
    return out;
  }
  void Drop() {
    std::lock_guard lk(mu);
    conv.reset();
  }
};

TEST(Reliable, AnswerAfterConversationClosedIsAcknowledgedAndFreed) {
  std::atomic<int> writes{0};  // the connection filter's, until the harness is gone
  Conversing c;
  auto s = c.h.MustOpen(c.b, c.a);
  auto ex = s->NewExchange();
  ASSERT_TRUE(ex);
  ASSERT_TRUE(ex->Send(1, 1, B("read")));
  auto conv = c.Taken();
  ASSERT_TRUE(conv);
  ASSERT_TRUE(c.h.Settle());
  c.h.clock->Advance(200ms);  // A acknowledges "read" on its own
  ASSERT_TRUE(c.h.Settle());
  const auto live = NodeTestAccess::Exchanges(*c.a.node);
  ASSERT_FALSE(live.empty());
  // A sends a chunk, which is lost once, and stops reading; B's answer
  // comes in while the chunk is still unacknowledged.
  c.a.conn->SetFilter([&](Bytes) { return writes++ == 0 ? LossyConn::Fate::kDrop : LossyConn::Fate::kPass; });
  ASSERT_TRUE(conv->Send(1, 2, B("chunk")));
  conv->Close();
  ASSERT_TRUE(ex->Send(1, 3, B("status")));
  ASSERT_TRUE(WaitFor([&] { return ReceivedOpcode(c.a, 3); }));
  // The chunk goes out again, and B acknowledges it.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(c.h.Settle());
    c.h.clock->Advance(200ms);
  }
  ASSERT_TRUE(c.h.Settle());
  auto chunk = ex->Receive(platform::Context::Background());
  ASSERT_TRUE(chunk);
  EXPECT_EQ(S(chunk->Payload), "chunk");
  c.h.clock->Advance(5s);
  c.b.Sync();
  EXPECT_EQ(c.b.node->Stats().Retransmissions, 0) << "the answer was acknowledged at once";
  EXPECT_EQ(c.a.node->Stats().Retransmissions, 1);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  auto after = conv->Receive(ctx);
  EXPECT_FALSE(after) << "a closed conversation takes no more messages";
  conv.reset();
  c.Drop();
  EXPECT_TRUE(WaitFor([&] { return AllGone(live); }));
}

TEST(Reliable, ClosingTheNodeFreesConversationsWithUnreadMessages) {
  std::vector<std::weak_ptr<exchange>> live;
  {
    Conversing c;
    auto s = c.h.MustOpen(c.b, c.a);
    auto ex = s->NewExchange();
    ASSERT_TRUE(ex);
    ASSERT_TRUE(ex->Send(1, 1, B("first")));
    ASSERT_TRUE(c.Taken());
    ASSERT_TRUE(c.h.Settle());
    c.h.clock->Advance(200ms);  // A's acknowledgement lets B send again
    ASSERT_TRUE(c.h.Settle());
    ASSERT_TRUE(ex->Send(1, 2, B("never read")));
    ASSERT_TRUE(WaitFor([&] { return ReceivedOpcode(c.a, 2); }));
    live = NodeTestAccess::Exchanges(*c.a.node);
    ASSERT_FALSE(live.empty());
    c.Drop();
  }
  EXPECT_TRUE(AllGone(live));
}

}  // namespace
}  // namespace tandrel::transport
