/*
 * Sends sealed group datagrams over a UDP socket to a node and checks what its handler, traces,
 * statistics and log then show. Seal turns a GroupSend into a datagram, and Send waits for the
 * node to handle it before the next one goes out, so counters are judged in the order the test
 * gives them. Deliveries arrive on another task and collect in got_ under mu_, which is why tests
 * wait for a count before they look at a message. Counts run from the start of a test, not from
 * the last send.
 */
#include <gtest/gtest.h>

#include "tandrel/message/cipher.h"
#include "tandrel/message/keys.h"
#include "tandrel/transport/errors.h"
#include "tandrel/transport/testing/harness.h"

namespace tandrel::transport {
namespace {

using testing::Harness;
using testing::Side;
using testing::WaitFor;

const std::vector<std::uint8_t> kKey(16, 0x42);

// The defaults describe a message that the fixture's entry for fabric 2 accepts, so a test names
// only what it changes. Designated initializers must follow the order of these fields.
struct GroupSend {
  std::uint64_t source = 0xAA;
  std::uint16_t group = 0x0202;
  std::uint32_t counter = 10;
  bool needs_ack = false;
  bool privacy = false;
  std::vector<std::uint8_t> key = kKey;
};

// The key must be one that GroupSessionID accepts, because the result is dereferenced even after a
// failed check; ASSERT cannot be used in a function that returns a value.
std::vector<std::uint8_t> Seal(const GroupSend& g) {
  auto sid = message::GroupSessionID(g.key);
  auto c = message::NewCipher(g.key);
  EXPECT_TRUE(sid && c);
  message::Header h;
  h.SessionID = *sid;
  h.SessionType = message::SessionType::kGroup;
  h.Privacy = g.privacy;
  h.MessageCounter = g.counter;
  h.HasSource = true;
  h.Source = g.source;
  h.HasDestGroup = true;
  h.DestGroup = g.group;
  message::ProtocolHeader ph;
  ph.Initiator = true;
  ph.NeedsAck = g.needs_ack;
  ph.Opcode = 0x08;
  ph.ExchangeID = 77;
  ph.ProtocolID = 0x0001;
  const std::uint8_t payload[] = {0xDE, 0xAD};
  std::vector<std::uint8_t> out;
  // The source goes to the cipher as well as into the header, and both come from g so that they
  // agree.
  EXPECT_TRUE(c->Seal(out, h, g.source, ph, payload));
  return out;
}

class GroupReceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = &h_.Add();
    a_->handler = [this](const Message& m) {
      std::lock_guard lk(mu_);
      got_.push_back(m);
    };
    auto raw = platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0});
    ASSERT_TRUE(raw);
    raw_ = std::move(*raw);
    // One key on two fabrics, for different groups.
    ASSERT_TRUE(a_->node->SetGroupKeys({{1, kKey, {0x0101}}, {2, kKey, {0x0202}}, {3, kKey, {}}}));
    sid_ = *message::GroupSessionID(kKey);
  }

  // Sends one datagram and waits until a has handled it.
  void Send(const std::vector<std::uint8_t>& dg) {
    ASSERT_TRUE(raw_->WriteTo(platform::Context::Background(), dg, a_->node->LocalAddr()));
    ++sent_;
    // Compares running totals, so datagrams for this node must go through Send; one sent past it
    // would leave the two numbers unequal.
    ASSERT_TRUE(WaitFor([&] { return a_->node->Stats().Received == sent_; }));
    a_->Sync();
  }
  // Reads the count at once after a sync, which suits checks that nothing more arrived.
  // WaitDelivered is for a delivery still on its way.
  std::size_t Delivered() {
    a_->Sync();
    std::lock_guard lk(mu_);
    return got_.size();
  }
  bool WaitDelivered(std::size_t n) {
    return WaitFor([&] {
      std::lock_guard lk(mu_);
      return got_.size() == n;
    });
  }
  std::string Drop(std::string_view reason) { return "transport: drop: " + std::string(reason); }

  Harness h_;
  Side* a_ = nullptr;
  std::unique_ptr<platform::net::UDPConn> raw_;
  std::uint16_t sid_ = 0;
  std::int64_t sent_ = 0;
  std::mutex mu_;
  std::vector<Message> got_;  // guarded by mu_
};

TEST_F(GroupReceptionTest, DeliversWithTheFabricOfTheKeyThatServesTheGroup) {
  Send(Seal({.privacy = true}));
  ASSERT_TRUE(WaitDelivered(1));
  // Copied under the lock, so the checks below need not hold mu_ while the handler may want it.
  const Message m = [&] {
    std::lock_guard lk(mu_);
    return got_[0];
  }();
  EXPECT_TRUE(m.Session->Group);
  EXPECT_EQ(m.Session->GroupID, 0x0202);
  EXPECT_EQ(m.Session->FabricIndex(), 2) << "the second key serves group 0x0202";
  EXPECT_EQ(m.Session->PeerNodeID, 0xAAu);
  EXPECT_EQ(m.Payload, (std::vector<std::uint8_t>{0xDE, 0xAD}));
  // The group is printed in decimal: 0x0202 is 2 * 256 + 2 = 514.
  EXPECT_EQ(m.Session->String(),
            fmt::format("group 514 message from node 00000000000000AA (fabric 2) via {}", raw_->LocalAddr()));
  // A group message belongs to no exchange, so replying, taking the exchange and sending a request
  // through its session all give the same error.
  auto reply = m.Reply(1, {});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(platform::Is(reply.error(), ErrGroupNoExchange));
  auto ex = m.Exchange();
  ASSERT_FALSE(ex);
  EXPECT_TRUE(platform::Is(ex.error(), ErrGroupNoExchange));
  auto req = m.Session->Request(platform::Context::Background(), 1, 1, {});
  ASSERT_FALSE(req);
  EXPECT_TRUE(platform::Is(req.error(), ErrGroupNoExchange));
  // The fabric came from the key that opened the message, so binding another one must change
  // nothing.
  m.Session->BindFabric(9);
  EXPECT_EQ(m.Session->FabricIndex(), 2);

  auto traces = a_->Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_TRUE(traces[0].Group);
  EXPECT_FALSE(traces[0].Sent);
  EXPECT_EQ(traces[0].SessionID, sid_);
  EXPECT_EQ(traces[0].Counter, 10u);
  EXPECT_EQ(traces[0].ExchangeID, 77);
  EXPECT_EQ(a_->conn->WrittenCount(), 0u) << "nothing is ever sent in answer";
}

TEST_F(GroupReceptionTest, RefusalsAndDuplicates) {
  // One changed bit is expected to give another session ID, so the lookup itself finds no key. The
  // tampered message keeps its session ID and fails only when opened.
  auto other_key = kKey;
  other_key[0] ^= 1;
  auto tampered = Seal({.counter = 20});
  tampered.back() ^= 1;
  // A row has one of three outcomes: delivered (no log, no dups), silently counted as a duplicate
  // (dups 1), or dropped with the given log.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> dg;
    std::string log;  // empty: delivered
    std::int64_t dups = 0;
  };
  const std::string no_group = fmt::format("group session {:#04x}: no key opens it for its group", sid_);
  // The order matters, since the rows share one node and its counters. Counter 3 is 19 steps after
  // 0xFFFFFFF0 (16 to reach 0, then 3), so it counts as newer. Counter 31 is the first that fabric
  // 1 sees from this sender, whose earlier messages went to fabric 2.
  const Case cases[] = {
      {"first message of a sender, any counter", Seal({.counter = 0xFFFFFFF0}), ""},
      {"replay", Seal({.counter = 0xFFFFFFF0}), "", 1},
      {"next counter across the wrap", Seal({.counter = 3}), ""},
      {"group no key serves", Seal({.group = 0x0303, .counter = 30}), no_group},
      {"served by another fabric's entry", Seal({.group = 0x0101, .counter = 31}), ""},
      {"bad tag", tampered, no_group},
      {"asks for an acknowledgement", Seal({.counter = 40, .needs_ack = true}),
       Drop("group message asks for an acknowledgement")},
      {"unknown key", Seal({.counter = 41, .key = other_key}),
       fmt::format("group session {:#04x}: no key", *message::GroupSessionID(other_key))},
  };
  std::size_t delivered = 0;
  std::int64_t dups = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send(c.dg);
    dups += c.dups;
    EXPECT_EQ(a_->node->Stats().Duplicates, dups);
    if (c.log.empty() && c.dups == 0) {
      ++delivered;
      EXPECT_TRUE(WaitDelivered(delivered));
    } else if (!c.log.empty()) {
      // A row may give the whole log line or only the reason, which gets its prefix here.
      EXPECT_TRUE(a_->Logged(c.log.starts_with("transport") ? c.log : Drop(c.log))) << c.log;
    }
    EXPECT_EQ(Delivered(), delivered);
  }
  EXPECT_EQ(a_->conn->WrittenCount(), 0u);
}

TEST_F(GroupReceptionTest, SixteenSendersPerFabricUntilItsKeysGo) {
  // Fills fabric 2, the one serving the default group, to its limit.
  for (std::uint64_t n = 1; n <= 16; ++n) Send(Seal({.source = n, .counter = 100}));
  ASSERT_TRUE(WaitDelivered(16));
  Send(Seal({.source = 17, .counter = 100}));
  EXPECT_TRUE(a_->Logged(Drop("group message: too many senders on fabric 2")));
  Send(Seal({.source = 5, .counter = 101}));
  EXPECT_TRUE(WaitDelivered(17)) << "the known senders keep working";
  // Senders are kept by fabric and node ID together, so 17 is refused on fabric 2 yet new on
  // fabric 1.
  Send(Seal({.source = 17, .group = 0x0101, .counter = 100}));
  EXPECT_TRUE(WaitDelivered(18)) << "another fabric has room";

  // The fabric loses its key: its senders are forgotten and, once it is
  // back, trusted afresh from any counter.
  ASSERT_TRUE(a_->node->SetGroupKeys({{1, kKey, {0x0101}}}));
  ASSERT_TRUE(a_->node->SetGroupKeys({{1, kKey, {0x0101}}, {2, kKey, {0x0202}}}));
  // Counter 50 lies behind the 101 this sender last used. It is accepted only because its old
  // counter went with the fabric's key.
  Send(Seal({.source = 5, .counter = 50}));
  EXPECT_TRUE(WaitDelivered(19));
  Send(Seal({.source = 17, .group = 0x0101, .counter = 100}));
  EXPECT_EQ(a_->node->Stats().Duplicates, 1) << "fabric 1 kept its senders";
}

TEST_F(GroupReceptionTest, KeysDerivedFromAFabricsEpochKey) {
  // What the node installs for a key set: the operational group key of the
  // epoch key on the fabric's compressed fabric ID. A sender on the same
  // fabric derives the same key; one on another fabric does not.
  const std::vector<std::uint8_t> epoch(16, 0x17);
  auto ours = message::GroupOperationalKey(epoch, 0x87E1B004E235A130);
  // The compressed fabric IDs differ only in their last digit, which must be enough to give a
  // different key.
  auto theirs = message::GroupOperationalKey(epoch, 0x87E1B004E235A131);
  ASSERT_TRUE(ours && theirs);
  const std::vector<std::uint8_t> key(ours->begin(), ours->end());
  // Replaces the whole table, so the fixture's own keys no longer count here.
  ASSERT_TRUE(a_->node->SetGroupKeys({{4, key, {0x0404}}}));
  Send(Seal({.group = 0x0404, .privacy = true, .key = key}));
  ASSERT_TRUE(WaitDelivered(1));
  {
    std::lock_guard lk(mu_);
    EXPECT_EQ(got_[0].Session->FabricIndex(), 4);
  }
  // Counter 11 would be the next valid one after the default 10, so only the key can be the reason
  // for the drop.
  Send(Seal({.group = 0x0404, .counter = 11, .key = std::vector<std::uint8_t>(theirs->begin(), theirs->end())}));
  EXPECT_EQ(Delivered(), 1u);
  EXPECT_EQ(a_->node->Stats().Dropped, 1);
}

TEST_F(GroupReceptionTest, BadKeyLeavesTheInstalledKeys) {
  // The entry needs a group, or it would be skipped before its 15-byte key is looked at.
  auto r = a_->node->SetGroupKeys({{1, std::vector<std::uint8_t>(15, 1), {1}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "message: keys must be 16 bytes");
  Send(Seal({}));
  EXPECT_TRUE(WaitDelivered(1));
}

}  // namespace
}  // namespace tandrel::transport
