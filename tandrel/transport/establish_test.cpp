/*
 * Drives session set-up from outside and judges it by log lines, counters, table sizes and the
 * sessions that result. Many cases build a datagram with Frame and Encode and inject it through
 * NodeTestAccess::Receive; others use a real UDP socket or let two harness nodes talk. Time moves
 * only when a test advances the harness clock, so limits of seconds are met exactly and without
 * waiting. Since handlers and logs can run on other threads, the tests take a side's mutex, or
 * call Sync or WaitFor, before they look at shared state.
 */
#include <gtest/gtest.h>

#include "tandrel/message/header.h"
#include "tandrel/spake2p/verifier.h"
#include "tandrel/transport/errors.h"
#include "tandrel/transport/testing/harness.h"

namespace tandrel::transport {
namespace {

using testing::Harness;
using testing::Side;
using testing::WaitFor;
using namespace std::chrono_literals;

const platform::net::Addr kFrom{platform::net::IP::V4(127, 0, 0, 1), 9};

// A datagram in parts. Tests set only the fields their case is about and leave the others at their
// defaults.
struct Frame {
  message::Header h;
  message::ProtocolHeader ph;
  std::vector<std::uint8_t> payload;
};

// Writes the parts in the order receiveUnsecured reads them: message header, protocol header,
// payload. A header that cannot be encoded fails the running test.
std::vector<std::uint8_t> Encode(const Frame& f) {
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(f.h.AppendTo(out));
  EXPECT_TRUE(f.ph.AppendTo(out));
  out.insert(out.end(), f.payload.begin(), f.payload.end());
  return out;
}

// An opening message of the stand-in handshake from ephemeral node `eph`;
// an empty payload leaves the handshake in progress.
std::vector<std::uint8_t> Opening(std::uint64_t eph, std::uint16_t exchange = 1, std::uint32_t counter = 100,
                                  std::uint8_t opcode = 0x20) {
  Frame f;
  f.h.MessageCounter = counter;
  // A source ID and no destination ID marks the sender as the initiator, so the node files the
  // peer under eph.
  f.h.HasSource = true;
  f.h.Source = eph;
  f.ph.Initiator = true;
  // Asks for an acknowledgement, which is what makes a replayed opening produce another datagram
  // in HandshakeLimits.
  f.ph.NeedsAck = true;
  f.ph.Opcode = opcode;
  f.ph.ExchangeID = exchange;
  return Encode(f);
}

TEST(Establish, HostileDatagramsAreDroppedWithTheirReason) {
  Harness h;
  Side& a = h.Add(Harness::Serve::kNo);
  // Both flags set, and in the next frame neither: the two ways to break the rule of exactly one
  // node ID.
  Frame both;
  both.h.HasSource = both.h.HasDestNode = true;
  Frame neither;
  Frame cut;
  cut.h.HasSource = true;
  // A valid opening except for its protocol ID, so that the protocol check alone can refuse it.
  Frame other_protocol;
  other_protocol.h.HasSource = true;
  other_protocol.ph.Initiator = true;
  other_protocol.ph.Opcode = 0x20;
  other_protocol.ph.ProtocolID = 1;
  // The opening opcode without the initiator flag, again one fault at a time.
  Frame not_initiator;
  not_initiator.h.HasSource = true;
  not_initiator.ph.Opcode = 0x20;
  Frame unknown_initiator;
  unknown_initiator.h.HasDestNode = true;
  // Well formed as an answer, but this node has started no handshake, so no entry matches.
  unknown_initiator.h.DestNode = 0x1235;
  Frame unknown_session;
  unknown_session.h.SessionID = 7;
  Frame group_control;
  group_control.h.SessionID = 0x1234;
  group_control.h.SessionType = message::SessionType::kGroup;
  group_control.h.Control = true;
  group_control.h.HasSource = true;
  group_control.h.Source = 5;
  Frame group_no_key;
  group_no_key.h.SessionID = 5;
  group_no_key.h.SessionType = message::SessionType::kGroup;
  group_no_key.h.HasSource = true;
  group_no_key.h.Source = 5;

  std::vector<std::uint8_t> cut_bytes;
  // The message header is whole and is followed by a single byte, so decoding gets past the first
  // header and fails in the second.
  ASSERT_TRUE(cut.h.AppendTo(cut_bytes));
  cut_bytes.push_back(0x05);  // exchange flags, then nothing

  struct Case {
    const char* name;
    std::vector<std::uint8_t> dg;
    // The reason alone; the check below puts the common "transport: drop: " prefix in front.
    const char* log;
  };
  const Case cases[] = {
      {"empty", {}, "message: truncated"},
      {"seven bytes", {0, 0, 0, 0, 0, 0, 0}, "message: truncated"},
      {"both node IDs", Encode(both), "unsecured message needs exactly one node ID"},
      {"neither node ID", Encode(neither), "unsecured message needs exactly one node ID"},
      {"cut exchange header", cut_bytes, "message: truncated"},
      {"not the secure channel", Encode(other_protocol), "unsecured message outside PASE and CASE"},
      {"opening without the initiator flag", Encode(not_initiator), "unsecured message outside PASE and CASE"},
      {"answer for nobody", Encode(unknown_initiator), "unsecured message for an unknown initiator"},
      {"unknown session", Encode(unknown_session), "unknown session 7"},
      {"group control space", Encode(group_control),
       "group message in the control counter space (MCSP is not supported)"},
      {"group without a key", Encode(group_no_key), "group session 0x05: no key"},
  };
  std::int64_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeTestAccess::Receive(*a.node, c.dg, kFrom);
    ++n;
    // Both counters are compared after each case, so a datagram counted twice or not at all shows
    // up under the name of its own case.
    EXPECT_EQ(a.node->Stats().Received, n);
    EXPECT_EQ(a.node->Stats().Dropped, n);
    EXPECT_TRUE(a.Logged(std::string("transport: drop: ") + c.log));
  }
  // A refused datagram must not leave a peer behind, or junk could fill the table of 16.
  EXPECT_EQ(NodeTestAccess::Unsecured(*a.node), 0u);
  EXPECT_EQ(a.conn->WrittenCount(), 0u) << "nothing answers a dropped datagram";
}

TEST(Establish, OpeningsNeedTheirCredentials) {
  Harness h;
  // Real handshakes make canRespond look at the configuration, and this one has neither a verifier
  // nor fabrics.
  Side& a = h.Add(Harness::Serve::kNo, {}, Harness::Handshakes::kReal);
  NodeTestAccess::Receive(*a.node, Opening(1, 1, 100, 0x20), kFrom);
  NodeTestAccess::Receive(*a.node, Opening(2, 1, 100, 0x30), kFrom);
  EXPECT_EQ(a.node->Stats().Dropped, 2) << "no verifier, no fabrics";
  EXPECT_TRUE(a.Logged("transport: drop: unsecured message outside PASE and CASE"));
  EXPECT_EQ(NodeTestAccess::Unsecured(*a.node), 0u);

  // With fabrics a Sigma1 starts the CASE responder; this empty one fails it,
  // the failure report goes out and the reserved session ID is released.
  Config cfg;
  // An empty list is still a callback that is set, so canRespond accepts the opening and the
  // failure comes later, from the handshake itself.
  cfg.Fabrics = [] { return std::vector<sigma::Fabric>{}; };
  Side& b = h.Add(Harness::Serve::kNo, cfg, Harness::Handshakes::kReal);
  NodeTestAccess::Receive(*b.node, Opening(3, 1, 100, 0x30), kFrom);
  // A handshake that fails is logged as failed but not counted as a drop, unlike the two openings
  // above.
  EXPECT_EQ(b.node->Stats().Dropped, 0);
  EXPECT_EQ(b.conn->WrittenCount(), 1u);
  EXPECT_EQ(NodeTestAccess::UsedIDs(*b.node), 0u);
  // The log is written under the same mutex, and back() needs it to stand still.
  std::lock_guard lk(b.mu);
  ASSERT_FALSE(b.logs.empty());
  EXPECT_TRUE(b.logs.back().starts_with("transport: CASE failed: ")) << b.logs.back();
}

TEST(Establish, HandshakeLimits) {
  Harness h;
  Side& a = h.Add(Harness::Serve::kNo);
  // Sixteen different ephemeral IDs fill the table, and each attempt reserves one session ID.
  for (std::uint64_t eph = 1; eph <= 16; ++eph) NodeTestAccess::Receive(*a.node, Opening(eph), kFrom);
  EXPECT_EQ(NodeTestAccess::Unsecured(*a.node), 16u);
  EXPECT_EQ(NodeTestAccess::UsedIDs(*a.node), 16u);
  EXPECT_EQ(a.node->Stats().Dropped, 0);

  // The clock has not moved, so every attempt has been idle for 0 s and none may be evicted.
  NodeTestAccess::Receive(*a.node, Opening(17), kFrom);
  EXPECT_TRUE(a.Logged("transport: drop: too many PASE and CASE attempts in progress"));
  EXPECT_EQ(NodeTestAccess::Unsecured(*a.node), 16u);

  // A second opening from a peer whose handshake runs fails only its own
  // exchange; the exchange's reserved ID is not taken.
  NodeTestAccess::Receive(*a.node, Opening(3, 2, 101), kFrom);
  EXPECT_TRUE(a.Logged("transport: drop: a second PASE or CASE attempt on one unsecured session"));
  EXPECT_EQ(NodeTestAccess::UsedIDs(*a.node), 16u);
  // A replay of an opening is a duplicate, acknowledged again.
  const auto written = a.conn->WrittenCount();
  // Same counter, 100, and same exchange as the first opening of attempt 3.
  NodeTestAccess::Receive(*a.node, Opening(3), kFrom);
  EXPECT_EQ(a.node->Stats().Duplicates, 1);
  EXPECT_EQ(a.conn->WrittenCount(), written + 1);
}

TEST(Establish, FullTableEndsTheIdlestHandshake) {
  Harness h;
  Side& a = h.Add(Harness::Serve::kNo);
  // A later message of attempt `eph` on exchange 1, acknowledging the
  // last answer a sent it.
  auto step = [&](std::uint64_t eph, std::uint32_t counter, std::uint8_t opcode, std::vector<std::uint8_t> payload) {
    Frame f;
    f.h.MessageCounter = counter;
    f.h.HasSource = true;
    f.h.Source = eph;
    f.ph.Initiator = true;
    f.ph.NeedsAck = true;
    f.ph.Opcode = opcode;
    f.ph.ExchangeID = 1;
    // Walks through everything written and lets later matches overwrite earlier ones, so the last
    // answer's counter remains.
    for (const auto& dg : a.conn->Written()) {
      auto answer = message::DecodeHeader(dg);
      if (answer && answer->first.HasDestNode && answer->first.DestNode == eph) {
        f.ph.HasAck = true;
        f.ph.AckCounter = answer->first.MessageCounter;
      }
    }
    f.payload = std::move(payload);
    return Encode(f);
  };
  for (std::uint64_t eph = 1; eph <= 16; ++eph) NodeTestAccess::Receive(*a.node, Opening(eph), kFrom);
  // Too soon: every attempt is fresh, so the newcomer is refused.
  h.clock->Advance(4s);
  NodeTestAccess::Receive(*a.node, Opening(17), kFrom);
  EXPECT_TRUE(a.Logged("transport: drop: too many PASE and CASE attempts in progress"));
  // Attempt 1 takes a step; 2 is now the idlest.
  NodeTestAccess::Receive(*a.node, step(1, 101, 0x20, {}), kFrom);
  h.clock->Advance(1s);

  // At 5 s attempts 2 to 16 have been idle for 5 s and attempt 1 for 1 s. Newcomer 17 takes the
  // place of 2, and 18 that of 3, as a tie goes to the entry met first.
  for (std::uint64_t eph : {17, 18}) NodeTestAccess::Receive(*a.node, Opening(eph), kFrom);
  EXPECT_EQ(NodeTestAccess::Unsecured(*a.node), 16u);
  EXPECT_EQ(NodeTestAccess::UsedIDs(*a.node), 16u);  // the ended attempts gave their IDs back
  EXPECT_TRUE(a.Logged(fmt::format("transport: handshake table full, ending the idle handshake from {}", kFrom)));

  // 2 and 3 are gone: their next message is no opening and is dropped; 1
  // and newcomer 18 complete.
  const auto dropped = a.node->Stats().Dropped;
  // Opcode 0x22 matters here: with 0x20 the message would count as a new opening and could evict
  // someone else.
  for (std::uint64_t eph : {2, 3}) NodeTestAccess::Receive(*a.node, step(eph, 101, 0x22, {}), kFrom);
  EXPECT_EQ(a.node->Stats().Dropped, dropped + 2);
  NodeTestAccess::Receive(*a.node, step(1, 102, 0x20, {1, 0, 9, 0, 0, 0, 0, 0, 0, 0}), kFrom);
  NodeTestAccess::Receive(*a.node, step(18, 101, 0x20, {2, 0, 9, 0, 0, 0, 0, 0, 0, 0}), kFrom);
  EXPECT_EQ(a.node->Stats().Dropped, dropped + 2);
  std::lock_guard lk(a.mu);
  // One established line each for 1 and 18; a third would mean that an ended attempt had still
  // completed.
  EXPECT_EQ(std::count_if(a.logs.begin(), a.logs.end(),
                          [](const std::string& l) { return l.starts_with("transport: PASE session "); }),
            2);
}

TEST(Establish, NoSessionIDLeft) {
  Harness h;
  Side& a = h.Add(Harness::Serve::kNo);
  // With 32768 IDs in use, newSessionID gives up, although a 16-bit ID could take more values.
  NodeTestAccess::UseIDs(*a.node, 1, 32768);
  NodeTestAccess::Receive(*a.node, Opening(1), kFrom);
  EXPECT_TRUE(a.Logged("transport: drop: no session ID left"));
  // The count is unchanged: the failed attempt neither added an ID nor released one it did not
  // own.
  EXPECT_EQ(NodeTestAccess::UsedIDs(*a.node), 32768u);
}

TEST(Establish, RandomFailureIsNeverAnID) {
  // The source works for New (the unsecured counter) and fails afterwards.
  auto failing = [] {
    Config cfg;
    // The counter lives behind a shared pointer, so copies of the function count their calls
    // together.
    cfg.Rand = [calls = std::make_shared<int>(0)](std::span<std::uint8_t> out) -> platform::Result<void> {
      if ((*calls)++ > 0) return platform::Fail("no entropy");
      std::fill(out.begin(), out.end(), 1);
      return {};
    };
    return cfg;
  };
  Harness h;
  Side& a = h.Add(Harness::Serve::kNo, failing());
  NodeTestAccess::Receive(*a.node, Opening(1), kFrom);
  // The prefix appears twice because drop adds its own to an error text that already starts with
  // "transport: ".
  EXPECT_TRUE(a.Logged("transport: drop: transport: random source: no entropy"));
  EXPECT_EQ(NodeTestAccess::UsedIDs(*a.node), 0u);

  Side& b = h.Add(Harness::Serve::kYes, failing());
  // Here the initiator's source fails: drawing the ephemeral node ID is the first thing initiate
  // does, so the error returns before anything is sent.
  auto s = h.Open(b, a);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "transport: random source: no entropy");
}

TEST(Establish, HandshakeTimesOutSixtySecondsAfterItsFirstMessage) {
  Harness h;
  Side& a = h.Add();
  // The test plays the peer itself on a real socket, so it decides which messages are acknowledged
  // and when.
  auto raw = platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0});
  ASSERT_TRUE(raw);
  const auto from = (*raw)->LocalAddr();
  const auto bg = platform::Context::Background();
  std::int64_t received = 0;
  auto to_a = [&](const std::vector<std::uint8_t>& dg) {
    ASSERT_TRUE((*raw)->WriteTo(bg, dg, a.node->LocalAddr()));
    ++received;
    // Waits until the node has counted the datagram, then Sync lets its event loop catch up;
    // advancing the clock earlier would race with the handling.
    ASSERT_TRUE(WaitFor([&] { return a.node->Stats().Received == received; }));
    a.Sync();
  };
  // The peer acknowledges a's answer, so nothing but the handshake limit
  // can end it.
  auto acknowledge = [&](std::uint32_t counter) {
    std::uint8_t buf[256];
    // The deadline is on the real clock, not the harness's, so a missing answer fails the test
    // instead of hanging it.
    auto got = (*raw)->ReadFrom(bg, buf, std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(got);
    auto answer = message::DecodeHeader(Bytes(buf, got->size));
    ASSERT_TRUE(answer);
    Frame ack;
    ack.h.MessageCounter = counter;
    ack.h.HasSource = true;
    ack.h.Source = 9;
    ack.ph.Initiator = true;
    // NeedsAck stays false, so this message asks for no answer and the exchange of
    // acknowledgements ends here.
    ack.ph.Opcode = 0x10;
    ack.ph.ExchangeID = 1;
    ack.ph.HasAck = true;
    ack.ph.AckCounter = answer->first.MessageCounter;
    to_a(Encode(ack));
  };
  to_a(Opening(9));
  acknowledge(101);
  // One second short of the limit of 60.
  h.clock->Advance(59s);
  // The peer keeps talking: the limit still counts from its first message.
  to_a(Opening(9, 1, 102));
  acknowledge(103);
  EXPECT_FALSE(a.Logged(fmt::format("transport: handshake from {} timed out", from)));
  // 59 s and 1 s make 60 since the first message, although the last step was only 1 s ago.
  h.clock->Advance(1s);
  a.Sync();
  EXPECT_TRUE(a.Logged(fmt::format("transport: handshake from {} timed out", from)));
  // The peer is gone: its next message is not an opening one.
  Frame next;
  next.h.MessageCounter = 104;
  next.h.HasSource = true;
  next.h.Source = 9;
  next.ph.Initiator = true;
  next.ph.Opcode = 0x22;
  next.ph.ExchangeID = 1;
  to_a(Encode(next));
  EXPECT_TRUE(a.Logged("transport: drop: unsecured message outside PASE and CASE"));
}

TEST(Establish, SixtyFifthSessionEvictsTheQuietest) {
  Harness h;
  Side& a = h.Add();
  Side& b = h.Add();
  std::vector<SessionPtr> opened;
  // i runs from 0 to 64: the first 64 sessions fill the table and the last one forces an eviction.
  for (int i = 0; i < 65; ++i) {
    auto s = h.Open(b, a);
    ASSERT_TRUE(s) << i;
    opened.push_back(*s);
    // A gap after each session gives it a receive time of its own, so the first one opened is
    // clearly the quietest.
    h.clock->Advance(1ms);
  }
  a.Sync();
  EXPECT_TRUE(a.Logged("transport: 64 secure sessions, evicting the quietest"));
  // opened holds b's view of the sessions, so the ID that a knows is the peer's ID there.
  EXPECT_TRUE(a.Logged(fmt::format("transport: session {} closed", opened[0]->PeerSessionID)));
  auto sessions = a.node->Sessions();
  EXPECT_EQ(sessions.size(), 64u);
  for (const auto& s : sessions) EXPECT_NE(s->LocalSessionID, opened[0]->PeerSessionID);
}

TEST(Establish, PASEOverLoopback) {
  const std::vector<std::uint8_t> salt(16, 0x5A);
  auto verifier = spake2p::NewVerifier(20202021, salt, 1000);
  ASSERT_TRUE(verifier);
  Harness h;
  Side& a = h.Add(Harness::Serve::kYes, {}, Harness::Handshakes::kReal);
  Side& b = h.Add(Harness::Serve::kYes, {}, Harness::Handshakes::kReal);
  a.handler = [](const Message& m) { (void)m.Reply(2, m.Payload); };
  auto bg = platform::Context::Background();

  // No verifier: the opening message is not taken; the initiator gives up
  // after its five sends.
  std::optional<platform::Result<SessionPtr>> refused;
  {
    auto [ctx, cancel] = platform::WithCancel(bg);
    std::atomic<bool> done{false};
    // PASE blocks until it has an answer, so it runs on its own thread while this one moves the
    // clock that drives the resends.
    std::jthread t([&, ctx = ctx] {
      refused = b.node->PASE(ctx, a.node->LocalAddr(), 20202021);
      done = true;
    });
    // A failed assertion must not leave t waiting for ever.
    struct Guard {
      platform::CancelFunc cancel;
      ~Guard() { cancel(); }
    } guard{cancel};
    ASSERT_TRUE(WaitFor([&] { return a.node->Stats().Received == 1; }));
    // At most 100 steps of 500 ms, or 50 s of harness time, for the initiator to use up its sends.
    // Settle runs before each advance so that datagrams under way are handled first.
    for (int i = 0; i < 100 && !done; ++i) {
      ASSERT_TRUE(h.Settle());
      h.clock->Advance(500ms);
    }
  }
  ASSERT_FALSE(*refused);
  EXPECT_TRUE(platform::Is(refused->error(), ErrNoAck));
  EXPECT_EQ(a.node->Stats().Received, 5) << "five sends in all";
  EXPECT_TRUE(a.Logged("transport: drop: unsecured message outside PASE and CASE"));

  // The verifier arrives while the node is running, and canRespond accepts PASE from the next
  // opening on.
  ASSERT_TRUE(a.node->SetPASE(*verifier, salt, 1000));
  auto s = b.node->PASE(bg, a.node->LocalAddr(), 20202021);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_FALSE((*s)->CASE);
  // The initiator can return from PASE before the responder's callback has run, so the other side
  // has to be waited for.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(a.mu);
    return a.responded.size() == 1;
  }));
  {
    std::lock_guard lk(a.mu);
    // Both ends must derive the same challenge, and each end's local ID is the other's peer ID.
    EXPECT_EQ(a.responded[0]->AttestationChallenge(), (*s)->AttestationChallenge());
    EXPECT_EQ(a.responded[0]->LocalSessionID, (*s)->PeerSessionID);
  }
  const std::uint8_t body[] = {1, 2, 3};
  auto echo = (*s)->Request(bg, 1, 1, body);
  ASSERT_TRUE(echo) << echo.error().Text();
  EXPECT_EQ(echo->Payload, std::vector<std::uint8_t>(body, body + 3));

  auto wrong = b.node->PASE(bg, a.node->LocalAddr(), 12345678);
  ASSERT_FALSE(wrong);
  ASSERT_TRUE(WaitFor([&] { return a.LoggedStartingWith("transport: PASE failed: "); }));
  // The one session is that of the successful attempt; the wrong passcode added none and did not
  // disturb it.
  EXPECT_EQ(a.node->Sessions().size(), 1u);
}

}  // namespace
}  // namespace tandrel::transport
