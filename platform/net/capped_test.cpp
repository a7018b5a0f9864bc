#include "platform/net/capped.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/net/socket.h"
#include "platform/net/test_peer.h"
#include "platform/task_group.h"

namespace platform::net {
namespace {

TEST(PeerGroup, IPv4ByAddressIPv6ByPrefix) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    int prefix;
    bool same;
  } const cases[] = {
      {"two IPv4 hosts", "192.0.2.1", "192.0.2.2", 64, false},
      {"an IPv4 host in both forms", "192.0.2.1", "::ffff:192.0.2.1", 64, true},
      {"IPv4 is never grouped", "192.0.2.1", "192.0.2.2", 0, false},
      {"two global addresses of one /64", "2001:db8:1:2::1", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", 64, true},
      {"neighbouring /64s", "2001:db8:1:2::1", "2001:db8:1:3::1", 64, false},
      {"unique-local addresses of one /64", "fd00:1:2:3::1", "fd00:1:2:3::9", 64, true},
      {"link-local addresses, zones aside", "fe80::1%eth0", "fe80::2%eth1", 64, true},
      {"loopbacks of each family", "127.0.0.1", "::1", 64, false},
      {"whole addresses apart", "fe80::1", "fe80::2", 128, false},
      {"a whole address, zones aside", "fe80::1%eth0", "fe80::1%eth1", 128, true},
      {"a prefix inside a byte, same", "2001:db8::", "2001:db8:7fff::", 33, true},
      {"a prefix inside a byte, apart", "2001:db8::", "2001:db8:8000::", 33, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IP a = PeerGroup(*IP::Parse(c.a), c.prefix), b = PeerGroup(*IP::Parse(c.b), c.prefix);
    EXPECT_EQ(a == b, c.same) << a << " " << b;
    EXPECT_TRUE(a.Zone().empty());
  }
}

// The connection a client made, seen from the server's side: the same ports.
bool IsFrom(const Conn& c, int client) {
  SockAddr me;
  me.len = sizeof me.ss;
  if (::getsockname(client, me.ptr(), &me.len) != 0) return false;
  return c.RemoteAddr() == FromSockAddr(me.ptr(), me.len);
}

// Clients from 127.0.0.1, .2 and .3 stand for three hosts.
TEST(CapConnections, RefusesPastEitherCapAndAdmitsAgainOnceOneCloses) {
  auto tcp = ListenTCP(*Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(tcp) << tcp.error().Text();
  const Addr at = (*tcp)->Addr();
  auto l = CapConnections(std::move(*tcp), {.total = 3, .per_peer = 2});
  const IP one = IP::V4(127, 0, 0, 1), two = IP::V4(127, 0, 0, 2), three = IP::V4(127, 0, 0, 3);
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(60));

  const int a1 = ConnectFrom(one, at), a2 = ConnectFrom(one, at);
  auto c1 = l->Accept(ctx);
  auto c2 = l->Accept(ctx);
  ASSERT_TRUE(c1 && c2);
  // Past the per-peer cap: closed on the way to the next admitted one.
  const int a3 = ConnectFrom(one, at), b1 = ConnectFrom(two, at);
  auto c3 = l->Accept(ctx);
  ASSERT_TRUE(c3) << c3.error().Text();
  EXPECT_TRUE(IsFrom(**c3, b1));
  EXPECT_TRUE(ClosedByServer(a3)) << "a third connection from one peer";

  // Past the total cap, with room left for the peer: refused while the
  // listener is full, whoever comes next.
  std::atomic<bool> got{false};
  Result<std::unique_ptr<Conn>> c4 = Fail("not accepted");
  TaskGroup accepting;
  const int d1 = ConnectFrom(three, at);
  (void)accepting.Go("accept", [&] {
    c4 = l->Accept(ctx);
    got = true;
  });
  EXPECT_TRUE(ClosedByServer(d1)) << "a fourth connection in all";
  EXPECT_FALSE(got.load());

  // A connection dropped without Close gives its place back too.
  c1->reset();
  const int d2 = ConnectFrom(three, at);
  accepting.Wait();
  ASSERT_TRUE(c4) << c4.error().Text();
  EXPECT_TRUE(IsFrom(**c4, d2));

  // So does a closed one, for its peer: a3's peer may connect again.
  ASSERT_TRUE((*c2)->Close());
  const int a4 = ConnectFrom(one, at);
  auto c5 = l->Accept(ctx);
  ASSERT_TRUE(c5) << c5.error().Text();
  EXPECT_TRUE(IsFrom(**c5, a4));

  for (int fd : {a1, a2, a3, b1, d1, d2, a4}) ::close(fd);
  (void)l->Close();
}

}  // namespace
}  // namespace platform::net
