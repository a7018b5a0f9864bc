#include "internal/reolink/udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "internal/reolink/conn.h"
#include "internal/reolink/testing/fake_camera.h"
#include "internal/reolink/testing/fake_udp_camera.h"
#include "internal/reolink/udp_wire.h"
#include "platform/hex.h"
#include "platform/net/socket.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::reolink {
namespace {

using platform::net::IP;
using platform::testing::FakeClock;
using testing::FakeUDPCamera;
using Counters = FakeUDPCamera::Counters;
using namespace std::chrono_literals;

// Moves the clock tick by tick, each once the transport's timer task waits
// for it, so every tick sees its own time as on a real clock. Ends on the
// tick that ends the transport, after which nothing waits.
void Tick(FakeClock& clock, std::chrono::milliseconds d) {
  for (auto t = 0ms; t < d; t += 10ms) {
    ASSERT_TRUE(clock.WaitForTimers(1)) << "no tick waiting at " << t.count() << " ms";
    clock.Advance(10ms);
  }
}

IP ip(std::string_view s) { return *IP::Parse(s); }

std::unique_ptr<platform::net::UDPConn> sock() {
  return std::move(*platform::net::UDPConn::Listen(platform::net::Addr{IP::V4(127, 0, 0, 1), 0}));
}

constexpr std::string_view kUID = "95270000ABCDEFGH";

TEST(ReolinkUDPWire, KnownAnswersAndDecoding) {
  EXPECT_EQ(detail::p2pCRC(detail::asBytes("abc")), 0xCA6598D0u);
  EXPECT_EQ(platform::HexEncode(detail::encodeAck(0x11, std::nullopt, {})),
            "20cf872a1100000000000000ffffffffffffffff0000000000000000");
  const Bytes nego = detail::encodeNego(9, "<P2P>\n<C2D_HB>\n<cid>1</cid>\n<did>2</did>\n</C2D_HB>\n</P2P>\n");
  auto p = detail::decodeUDP(nego);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->tid, 9u);
  auto m = detail::parseP2P(detail::asText(p->payload));
  ASSERT_TRUE(m.has_value() && m->C2DHB.has_value());
  EXPECT_EQ(m->C2DHB->Did, 2);
  Bytes badSum = nego;
  badSum[16] ^= 1;
  Bytes notFixed = nego;
  notFixed[8] = 2;
  Bytes dataLong = detail::encodeData(1, 2, Bytes(5, 0));
  dataLong[16] = 6;
  Bytes ackLong = detail::encodeAck(1, 3, Bytes(2, 1));
  ackLong[24] = 3;
  struct Case {
    const char* name;
    Bytes in;
    std::string err;
  };
  const Case cases[] = {
      {"three bytes", Bytes(3, 0), "reolink: short UDP packet"},
      {"checksum", badSum, "reolink: bad UDP checksum"},
      {"fixed word", notFixed, "reolink: short UDP packet"},
      {"data length", dataLong, "reolink: short UDP packet"},
      {"map length", ackLong, "reolink: short UDP packet"},
      {"magic", Bytes{1, 2, 3, 4}, "reolink: not a Reolink UDP packet (04030201)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = detail::decodeUDP(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.err);
  }
  for (std::size_t n = 0; n < nego.size(); ++n) {
    EXPECT_FALSE(detail::decodeUDP(std::span<const std::uint8_t>(nego).first(n)).has_value()) << n;
  }
}

TEST(ReolinkUDPWire, UIDsAndPrefixes) {
  struct Case {
    std::string uid;
    std::string err;
  };
  const Case cases[] = {{"1234567", "reolink: the UID is the 16 or so letters and digits on the camera's label"},
                        {std::string(33, 'A'), "reolink: the UID is the 16 or so letters and digits on the camera's label"},
                        {"12345678", ""},
                        {std::string(32, 'z'), ""},
                        {"1234-5678", "reolink: the UID has only letters and digits"},
                        {"1234567\xc3\xa9", "reolink: the UID has only letters and digits"}};
  for (const Case& c : cases) {
    auto r = CheckUID(c.uid);
    EXPECT_EQ(r.has_value(), c.err.empty()) << c.uid;
    if (!r) {
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
  EXPECT_EQ(detail::broadcast({ip("192.168.1.23"), 24}), ip("192.168.1.255"));
  EXPECT_EQ(detail::broadcast({ip("10.1.2.3"), 8}), ip("10.255.255.255"));
  EXPECT_FALSE(detail::broadcast({ip("192.168.1.23"), 31}));
  EXPECT_FALSE(detail::broadcast({ip("192.168.1.23"), 32}));
  EXPECT_FALSE(detail::broadcast({ip("fd00::1"), 64}));
  EXPECT_TRUE(detail::contains({ip("192.168.1.23"), 24}, ip("192.168.1.200")));
  EXPECT_FALSE(detail::contains({ip("192.168.1.23"), 24}, ip("192.168.2.1")));
}

TEST(ReolinkUDPDial, RetriesOnBothPortsUntilAnswered) {
  FakeClock clock;
  FakeUDPCamera cam({.ip = ip("127.35.0.2"), .ignoreConnects = 2});
  std::optional<platform::Result<std::unique_ptr<NetConn>>> got;
  platform::TaskGroup dialer;
  dialer.Go("dial", [&] { got = DialUDP(platform::Context::Background(), sock(), ip("127.35.0.2"), kUID, clock); });
  ASSERT_TRUE(cam.WaitFor([](const Counters& c) { return c.connects == 2; }));
  // The dialer starts its 500 ms of listening once both requests are out. The
  // camera can count them, and this task move the clock, just before that:
  // the window then begins after the move and takes one more.
  clock.Advance(500ms);
  if (!cam.WaitFor([](const Counters& c) { return c.connects >= 3; })) clock.Advance(500ms);
  dialer.Wait();
  ASSERT_TRUE(got->has_value()) << got->error().Text();
  ASSERT_TRUE(cam.WaitFor([](const Counters& c) { return c.connects == 4; }));
  // Each attempt goes to both ports (the fake's two sockets count in any order).
  auto ports = cam.Get().connectPorts;
  std::sort(ports.begin(), ports.begin() + 2);
  std::sort(ports.begin() + 2, ports.end());
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{2015, 2018, 2015, 2018}));
  EXPECT_EQ((**got)->RemoteAddr().String(), "127.35.0.2:2018");
}

TEST(ReolinkUDPDial, Failures) {
  FakeClock clock;
  {
    FakeUDPCamera cam({.ip = ip("127.35.0.3"), .rsp = -3});
    auto r = DialUDP(platform::Context::Background(), sock(), ip("127.35.0.3"), kUID, clock);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "reolink: the camera turned the connection down (-3)");
  }
  {
    // The right answer from another address does not count.
    FakeUDPCamera cam({.ip = ip("127.35.0.4"), .replyFrom = ip("127.35.0.5")});
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), 300ms);
    auto r = DialUDP(ctx, sock(), ip("127.35.0.4"), kUID, clock);
    cancel();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(platform::Is(r.error(), platform::ErrDeadlineExceeded));
    EXPECT_EQ(r.error().Text(),
              "reolink: no answer from the camera over UDP (is the UID right, and is the camera awake?): context deadline "
              "exceeded");
    // The camera's task counts what reached it on its own time.
    EXPECT_TRUE(cam.WaitFor([](const Counters& k) { return k.connects >= 1; }));
  }
  {
    // A connection whose timer can't run fails as it is made, and the
    // camera is told it ended.
    FakeUDPCamera cam({.ip = ip("127.35.0.7")});
    platform::testing::FailTaskStarts(1, "reolink udp timer");
    auto r = DialUDP(platform::Context::Background(), sock(), ip("127.35.0.7"), kUID, clock);
    platform::testing::FailTaskStarts(0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "reolink: no task could be started for the UDP connection");
    EXPECT_TRUE(cam.WaitFor([](const Counters& k) { return k.disconnects == 1; }));
  }
  auto bad = DialUDP(platform::Context::Background(), sock(), ip("127.35.0.6"), "short", clock);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "reolink: the UID is the 16 or so letters and digits on the camera's label");
}

TEST(ReolinkUDPFind, BroadcastOnHomePrefixes) {
  FakeClock clock;
  FakeUDPCamera cam({.ip = ip("127.35.1.255"), .replyFrom = ip("127.35.1.9")});
  auto r = FindUDP(platform::Context::Background(), sock(), {{ip("127.35.1.23"), 24}}, kUID, clock);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->addr, ip("127.35.1.9"));
  auto none = FindUDP(platform::Context::Background(), sock(), {{ip("127.35.1.23"), 31}, {ip("::1"), 64}}, kUID, clock);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "reolink: no home network to look for the camera on");
}

std::unique_ptr<NetConn> connect(const IP& at, platform::Clock& clock) {
  auto r = DialUDP(platform::Context::Background(), sock(), at, kUID, clock);
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  return r ? std::move(*r) : nullptr;
}

TEST(ReolinkUDPTransport, WritesRetransmitsAndHeartbeats) {
  FakeClock clock;
  FakeUDPCamera cam({.ip = ip("127.35.2.2"), .ack = false});
  auto c = connect(ip("127.35.2.2"), clock);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Write(Bytes(3000, 7)), 3000u);
  ASSERT_TRUE(cam.WaitFor([](const Counters& k) { return k.dataSeqs.size() == 3; }));
  EXPECT_EQ(cam.Get().dataSizes, (std::vector<std::size_t>{1330, 1330, 340}));
  Tick(clock, 10ms);  // the first tick: an acknowledgement and a heartbeat, no resend yet
  ASSERT_TRUE(cam.WaitFor([](const Counters& k) { return k.heartbeats == 1 && k.acks >= 1; }));
  EXPECT_EQ(cam.Get().dataSeqs.size(), 3u);
  // The camera acknowledges 0 and, by its map, 2: only 1 is sent again.
  cam.SendToClient(detail::encodeAck(static_cast<std::uint32_t>(cam.Get().cid), 0, Bytes{0, 1}));
  cam.SendToClient(detail::encodeAck(static_cast<std::uint32_t>(cam.Get().cid), std::nullopt, Bytes{1, 1, 1}));
  // The resend tick must come after the reader took both: a data packet sent
  // behind them is read only once they were.
  cam.SendToClient(detail::encodeData(static_cast<std::uint32_t>(cam.Get().cid), 0, detail::asBytes("x")));
  std::uint8_t marker[1];
  auto read = c->Read(marker);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  ASSERT_EQ(*read, 1u);
  Tick(clock, 500ms);
  ASSERT_TRUE(cam.WaitFor([](const Counters& k) { return k.dataSeqs.size() == 4; }));
  EXPECT_EQ(cam.Get().dataSeqs.back(), 1u);
  Tick(clock, 1000ms);
  ASSERT_TRUE(cam.WaitFor([](const Counters& k) { return k.heartbeats == 2; }));
  ASSERT_TRUE(c->Close());
  ASSERT_TRUE(cam.WaitFor([](const Counters& k) { return k.disconnects == 1; }));
  auto w = c->Write(Bytes(1, 1));
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(platform::Is(w.error(), platform::net::ErrClosed));
}

TEST(ReolinkUDPTransport, BacklogIsBounded) {
  FakeClock clock;
  FakeUDPCamera cam({.ip = ip("127.35.2.3"), .ack = false});
  auto c = connect(ip("127.35.2.3"), clock);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Write(Bytes(1024 * detail::kMaxPiece, 1)).has_value());
  auto w = c->Write(Bytes(1, 1));
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(platform::Is(w.error(), ErrUDPBacklog));
}

TEST(ReolinkUDPTransport, ReordersAcknowledgesAndEnds) {
  FakeClock clock;
  FakeUDPCamera cam({.ip = ip("127.35.2.4")});
  auto c = connect(ip("127.35.2.4"), clock);
  ASSERT_TRUE(c);
  const auto cid = static_cast<std::uint32_t>(cam.Get().cid);
  cam.SendToClient(detail::encodeData(cid, 2, detail::asBytes("c")));
  cam.SendToClient(detail::encodeData(cid + 1, 1, detail::asBytes("X")));  // another connection
  cam.SendToClient(detail::encodeData(cid, 0, detail::asBytes("a")));
  // "a" can be read only once the reader took the two packets before it, so
  // the tick's acknowledgement covers all three.
  std::string got;
  std::uint8_t buf[8];
  auto first = c->Read(buf);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  got.append(reinterpret_cast<char*>(buf), *first);
  ASSERT_EQ(got, "a");
  Tick(clock, 10ms);
  ASSERT_TRUE(cam.WaitFor([](const Counters& k) { return k.acks >= 1; }));
  EXPECT_EQ(cam.Get().lastInOrder, 0u);
  EXPECT_EQ(cam.Get().lastAck, (Bytes{0, 1}));
  cam.SendToClient(detail::encodeData(cid, 1, detail::asBytes("b")));
  cam.SendToClient(detail::encodeData(cid, 0, detail::asBytes("!")));     // a repeat below the window
  cam.SendToClient(detail::encodeData(cid, 4099, detail::asBytes("!")));  // past the window
  cam.SendToClient(detail::encodeData(cid, 3, detail::asBytes("d")));
  cam.SendToClient(detail::encodeNego(5, detail::idsXML("D2C_DISC", cam.Did(), static_cast<std::int32_t>(cid))));
  for (;;) {
    auto n = c->Read(buf);
    if (!n) {
      EXPECT_EQ(n.error().Text(), "reolink: the camera ended the connection");
      break;
    }
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(got, "abcd");
  ASSERT_TRUE(c->Close());
  EXPECT_EQ(cam.Get().disconnects, 0);
}

TEST(ReolinkUDPTransport, DeadlinesAndSilence) {
  FakeClock clock;
  FakeUDPCamera cam({.ip = ip("127.35.2.5")});
  auto c = connect(ip("127.35.2.5"), clock);
  ASSERT_TRUE(c);
  std::uint8_t buf[4];
  c->SetReadDeadline(clock.Now() - 1ms);
  auto r = c->Read(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), platform::net::ErrTimeout));
  // A deadline in the future passes when the clock gets there.
  c->SetReadDeadline(clock.Now() + 100ms);
  platform::TaskGroup ticking;
  ticking.Go("ticks", [&] {
    std::this_thread::sleep_for(20ms);  // lets the read wait first
    Tick(clock, 200ms);
  });
  r = c->Read(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), platform::net::ErrTimeout));
  ticking.Wait();
  c->SetReadDeadline(std::nullopt);
  // More than ten seconds without a packet from the camera end the
  // transport, even while heartbeats go out: the last packet came at the
  // connect, 200 ms of ticks ago.
  Tick(clock, 9800ms);
  c->SetReadDeadline(clock.Now());
  r = c->Read(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), platform::net::ErrTimeout)) << "still open ten seconds on";
  c->SetReadDeadline(std::nullopt);
  Tick(clock, 10ms);
  r = c->Read(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "reolink: the camera stopped answering");
}

TEST(ReolinkUDPTransport, CameraProtocolRunsOverIt) {
  FakeUDPCamera udp({.ip = ip("127.35.2.6")});
  testing::FakeCamera cam({}, [](testing::Session& s, const testing::Request& r) {
    s.Send(r.msg.cmd, r.msg.id, 200,
           "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body><DevInfo><name>Battery cam</name></DevInfo></body>\n");
  });
  auto t = DialUDP(platform::Context::Background(), sock(), ip("127.35.2.6"), kUID);
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  cam.Serve(udp.TakeStream());
  auto conn = NewConn(std::move(*t));
  ASSERT_TRUE(conn->Login("admin", "secret-pass1").has_value());
  auto v = conn->Version();
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->Name, "Battery cam");
  conn->Logout();
  (void)conn->Close();
}

}  // namespace
}  // namespace brivanta::reolink
