/*
 * Drives UDPConn over real sockets: on loopback for delivery, truncation, dual-stack addressing,
 * the ways a read ends, connected sockets and error texts, and across a private two-sided network
 * for multicast. Sockets usually bind port 0, and the tests learn the chosen port from LocalAddr.
 * A datagram can be sent and then read on the same thread because the kernel queues it on the
 * bound socket; a second thread appears only where a waiting read has to be interrupted.
 */
#include "platform/net/udp.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/net/interfaces.h"
#include "platform/net/testnet.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

// Records a failure without ending the test, since ASSERT macros can't be used in a function that
// returns a value. The result is then null, so callers assert the pointer before they use it.
std::unique_ptr<UDPConn> MustListen(const Addr& a, const UDPOptions& o = {}) {
  auto c = UDPConn::Listen(a, o);
  EXPECT_TRUE(c) << c.error().Text();
  return c ? std::move(*c) : nullptr;
}

// Gives a view, not a copy, so the characters must outlive it; the literals passed here do. The
// length leaves out the closing NUL: "ping" is sent as 4 bytes.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(UDPConn, LoopbackRoundTripBothFamilies) {
  for (IP any : {*IP::Parse("127.0.0.1"), *IP::Parse("::1")}) {
    SCOPED_TRACE(any.String());
    auto a = MustListen({any, 0});
    auto b = MustListen({any, 0});
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->LocalAddr().port, 0) << "the system picks a port";
    auto bg = Context::Background();
    ASSERT_TRUE(a->WriteTo(bg, Bytes("ping"), b->LocalAddr()));
    std::uint8_t buf[16];
    auto got = b->ReadFrom(bg, buf);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got->size), "ping");
    EXPECT_EQ(got->from, a->LocalAddr());
  }
}

TEST(UDPConn, LongDatagramIsCutToTheBuffer) {
  auto a = MustListen({*IP::Parse("127.0.0.1"), 0});
  auto b = MustListen({*IP::Parse("127.0.0.1"), 0});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->WriteTo(Context::Background(), Bytes("0123456789"), b->LocalAddr()));
  std::uint8_t buf[4];
  auto got = b->ReadFrom(Context::Background(), buf);
  ASSERT_TRUE(got);
  // The read succeeds although ten bytes were sent: size is what landed in the buffer, not the
  // length of the datagram.
  EXPECT_EQ(got->size, 4u);
}

TEST(UDPConn, IPv4ReachesADualStackSocketAsIPv4) {
  auto six = MustListen({IP::V6Any(), 0}, {.v6_only = false});
  auto four = MustListen({*IP::Parse("127.0.0.1"), 0});
  ASSERT_TRUE(six && four);
  ASSERT_TRUE(four->WriteTo(Context::Background(), Bytes("x"), {*IP::Parse("127.0.0.1"), six->LocalAddr().port}));
  std::uint8_t buf[4];
  auto got = six->ReadFrom(Context::Background(), buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from, four->LocalAddr()) << "the source comes back in IPv4 form";
  // And the reply goes back through the IPv6 socket to the IPv4 peer.
  ASSERT_TRUE(six->WriteTo(Context::Background(), Bytes("y"), got->from));
  ASSERT_TRUE(four->ReadFrom(Context::Background(), buf));
}

TEST(UDPConn, ReadEndsByDeadlineContextOrClose) {
  auto c = MustListen({*IP::Parse("127.0.0.1"), 0});
  ASSERT_TRUE(c);
  std::uint8_t buf[4];

  // A deadline is a point on the steady clock, not a duration.
  auto r = c->ReadFrom(Context::Background(), buf, std::chrono::steady_clock::now() + 20ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTimeout)) << r.error().Text();

  r = c->ReadFrom(Context::Background(), buf, std::chrono::steady_clock::now() - 1s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTimeout)) << "a past deadline fails at once";

  auto [ctx, cancel] = WithCancel(Context::Background());
  // The thread holds its own copy of cancel. The short sleep gives the read below time to be
  // waiting first; that read has no deadline and nobody sends to it, so only the cancel can end
  // it.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  r = c->ReadFrom(ctx, buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();

  std::jthread closer([&] {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(c->Close());
  });
  r = c->ReadFrom(Context::Background(), buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrClosed)) << r.error().Text();
  // Waits until the first Close has returned in its thread, so that the next one is certainly the
  // second call and not a concurrent one.
  closer.join();

  // Closing twice is an error that callers can recognise, not a silent success.
  auto again = c->Close();
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrClosed));
  EXPECT_TRUE(Is(c->WriteTo(Context::Background(), Bytes("x"), {*IP::Parse("127.0.0.1"), 9}).error(), ErrClosed));
}

// A socket tied to a peer hears that the peer refuses its datagrams at once,
// instead of waiting out its deadline, and hears no one else.
TEST(UDPConn, ConnectedSocketHearsARefusalAndOnlyItsPeer) {
  for (IP lo : {*IP::Parse("127.0.0.1"), *IP::Parse("::1")}) {
    SCOPED_TRACE(lo.String());
    Addr closed;
    {
      // Binds a port only to learn an address where nobody listens: the end of this block destroys
      // the socket and frees the port.
      auto gone = MustListen({lo, 0});
      ASSERT_TRUE(gone);
      closed = gone->LocalAddr();
    }
    auto c = MustListen({lo, 0});
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Connect(closed));
    ASSERT_TRUE(c->WriteTo(Context::Background(), Bytes("x"), closed));
    std::uint8_t buf[4];
    // The refusal comes back as ICMP; the read fails with it long before
    // its deadline (which would give ErrTimeout instead).
    auto r = c->ReadFrom(Context::Background(), buf, std::chrono::steady_clock::now() + 30s);
    ASSERT_FALSE(r);
    EXPECT_FALSE(Is(r.error(), ErrTimeout));
    EXPECT_NE(r.error().Text().find("refused"), std::string::npos) << r.error().Text();

    // Tied to a live peer, a stranger's datagram isn't read.
    auto peer = MustListen({lo, 0});
    auto stranger = MustListen({lo, 0});
    auto tied = MustListen({lo, 0});
    ASSERT_TRUE(peer && stranger && tied);
    ASSERT_TRUE(tied->Connect(peer->LocalAddr()));
    // The order matters. Both datagrams go out after Connect, the stranger's first, so if it were
    // let through it would be queued ahead and the read would return "no".
    ASSERT_TRUE(stranger->WriteTo(Context::Background(), Bytes("no"), tied->LocalAddr()));
    ASSERT_TRUE(peer->WriteTo(Context::Background(), Bytes("yes"), tied->LocalAddr()));
    auto got = tied->ReadFrom(Context::Background(), buf);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got->size), "yes");
    EXPECT_EQ(got->from, peer->LocalAddr());
  }
}

TEST(UDPConn, ErrorsNameTheOperation) {
  auto c = MustListen({*IP::Parse("127.0.0.1"), 0});
  ASSERT_TRUE(c);
  // Another bind to the same port without address reuse fails.
  auto dup = UDPConn::Listen(c->LocalAddr());
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "listen udp " + c->LocalAddr().String() + ": Address already in use");
  // An IPv4 socket can't reach an IPv6 destination. The text names that destination, not the
  // socket's own address.
  auto bad = c->WriteTo(Context::Background(), Bytes("x"), {*IP::Parse("2001:db8::1"), 9});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "write udp: address [2001:db8::1]:9: not IPv4");
  // The zone names an interface that doesn't exist. The address shows up twice in the text: once
  // in the prefix for the operation, once in the reason it wraps.
  auto zone = UDPConn::Listen({*IP::Parse("fe80::1%nosuchif0"), 0});
  ASSERT_FALSE(zone);
  EXPECT_EQ(zone.error().Text(), "listen udp [fe80::1%nosuchif0]:0: address [fe80::1%nosuchif0]:0: no interface nosuchif0");
}

// Multicast between the two sides of a private test network: a group member
// on side b hears what side a sends on its interface, for both families.
TEST(UDPConn, MulticastBetweenNamespaces) {
  auto net = TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  struct Case {
    const char* name;
    IP any;
    IP group;
  };
  const Case cases[] = {
      {"IPv4", IP::V4Any(), IP::V4(224, 0, 0, 251)},
      {"IPv6", IP::V6Any(), *IP::Parse("ff02::fb")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the lambdas because the sockets are opened in one Run and used after it.
    std::unique_ptr<UDPConn> rx, tx;
    int rx_index = 0;
    (*net)->Run(TestNetwork::kB, [&] {
      auto ifc = InterfaceByName((*net)->Interface(TestNetwork::kB));
      ASSERT_TRUE(ifc) << ifc.error().Text();
      rx_index = ifc->index;
      rx = MustListen({c.any, 5353}, {.reuse_addr = true});
      ASSERT_TRUE(rx);
      // The group is joined before side a sends; a datagram that arrives earlier would be dropped,
      // not kept for later members.
      ASSERT_TRUE(rx->JoinGroup(c.group, ifc->index));
    });
    (*net)->Run(TestNetwork::kA, [&] {
      auto ifc = InterfaceByName((*net)->Interface(TestNetwork::kA));
      ASSERT_TRUE(ifc) << ifc.error().Text();
      tx = MustListen({c.any, 0});
      ASSERT_TRUE(tx);
      // The socket is bound to the wildcard address, so the outgoing interface is set explicitly
      // and not left to the routing table.
      ASSERT_TRUE(tx->SetMulticastInterface(ifc->index));
      ASSERT_TRUE(tx->SetMulticastLoopback(false));
      ASSERT_TRUE(tx->SetMulticastTTL(255));
      // ff02:: is link-local, so the address needs a zone to say which link is meant; IPv4
      // addresses have none.
      IP group = c.group.Is6() ? c.group.WithZone(ifc->name) : c.group;
      ASSERT_TRUE(tx->WriteTo(Context::Background(), Bytes("hello"), {group, 5353}));
    });
    // An ASSERT inside a lambda leaves only the lambda, so the sockets are checked again here,
    // where a failure ends the test.
    ASSERT_TRUE(rx && tx);
    std::uint8_t buf[16];
    // Starts as an error, so the check below fails unless the lambda stores a real result.
    Result<Datagram> got = Fail("not read");
    // Read on side b: the source's zone is named after b's interface.
    (*net)->Run(TestNetwork::kB, [&] {
      got = rx->ReadFrom(Context::Background(), buf, std::chrono::steady_clock::now() + 5s);
    });
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->size, 5u);
    // Only the port can be taken from tx, whose local address is the wildcard; the source IP is
    // compared with side a's own address below.
    EXPECT_EQ(got->from.port, tx->LocalAddr().port);
    if (c.group.Is6()) {
      EXPECT_EQ(got->from.ip, (*net)->Address6(TestNetwork::kA).WithZone("vb"))
          << "a link-local source carries the receiving interface as zone";
    } else {
      EXPECT_EQ(got->from.ip, (*net)->Address4(TestNetwork::kA));
    }
    EXPECT_TRUE(rx->LeaveGroup(c.group, rx_index));
  }
}

}  // namespace
}  // namespace platform::net
