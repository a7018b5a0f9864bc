#include "platform/net/tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/net/socket.h"
#include "platform/strings.h"

namespace platform::net {
namespace {

// A listener on loopback that takes one connection at a time.
std::unique_ptr<Listener> MustListenTCP() {
  auto l = ListenTCP(*Addr::Parse("127.0.0.1:0"));
  EXPECT_TRUE(l) << l.error().Text();
  return l ? std::move(*l) : nullptr;
}

TEST(DialTCP, ByNameReachesTheListener) {
  auto l = MustListenTCP();
  ASSERT_TRUE(l);
  auto c = DialTCP(Context::Background(), "localhost", l->Addr().port);
  ASSERT_TRUE(c) << c.error().Text();
  auto in = l->Accept(Context::Background());
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ((*in)->RemoteAddr(), (*c)->LocalAddr());
}

// The resolver and the address parser read C strings: a name or an address
// with a NUL in it reaches nothing, not what stands before the NUL.
TEST(DialTCP, ANameWithANulReachesNothing) {
  auto l = MustListenTCP();
  ASSERT_TRUE(l);
  for (const std::string& host : {std::string("localhost\0evil", 14), std::string("127.0.0.1\0", 10)}) {
    SCOPED_TRACE(::testing::PrintToString(host));
    auto c = DialTCP(Context::Background(), host, l->Addr().port);
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().Text().find("lookup " + Quote(host) + ": no such host"), std::string::npos) << c.error().Text();
    EXPECT_FALSE(LookupIP(Context::Background(), host));
  }
}

// An address in one text: JoinHostPort writes it, DialTCPAddress reads it
// back, an IPv6 address in brackets.
TEST(DialTCPAddress, ReadsWhatJoinHostPortWrites) {
  EXPECT_EQ(JoinHostPort("10.0.0.2", 9999), "10.0.0.2:9999");
  EXPECT_EQ(JoinHostPort("fe80::1", 6668), "[fe80::1]:6668");
  for (auto [host, want] : {std::pair{"fd00::5", "[fd00::5]"}, {"10.0.0.2", "10.0.0.2"}, {"hub.local", "hub.local"},
                            {"10.0.0.2:8080", "10.0.0.2:8080"}}) {
    EXPECT_EQ(URLHost(host), want);
  }
  auto l4 = MustListenTCP();
  ASSERT_TRUE(l4);
  auto c4 = DialTCPAddress(Context::Background(), JoinHostPort("127.0.0.1", l4->Addr().port));
  ASSERT_TRUE(c4) << c4.error().Text();
  EXPECT_EQ((*c4)->RemoteAddr(), l4->Addr());
  auto l6 = ListenTCP(*Addr::Parse("[::1]:0"));
  if (l6) {  // a machine without IPv6 loopback has nothing to dial
    auto c6 = DialTCPAddress(Context::Background(), JoinHostPort("::1", (*l6)->Addr().port));
    ASSERT_TRUE(c6) << c6.error().Text();
    EXPECT_EQ((*c6)->RemoteAddr(), (*l6)->Addr());
  }
  for (const char* bad : {"10.0.0.2", "10.0.0.2:", "10.0.0.2:port", "10.0.0.2:70000"}) {
    auto c = DialTCPAddress(Context::Background(), bad);
    ASSERT_FALSE(c) << bad;
    EXPECT_EQ(c.error().Text(), std::string("dial tcp ") + bad + ": missing port in address");
  }
}

// The descriptor of this process's TCP socket whose two ends are local and
// peer, or -1.
int FindSocket(const Addr& local, const Addr& peer) {
  for (int fd = 0; fd < 4096; ++fd) {
    SockAddr me, them;
    me.len = sizeof me.ss;
    them.len = sizeof them.ss;
    if (::getsockname(fd, me.ptr(), &me.len) != 0 || ::getpeername(fd, them.ptr(), &them.len) != 0) continue;
    if (FromSockAddr(me.ptr(), me.len) == local && FromSockAddr(them.ptr(), them.len) == peer) return fd;
  }
  return -1;
}

// Accepted connections send small writes at once (no Nagle delay), whether
// the client asked for it on its side or not.
TEST(ListenTCP, AcceptedConnectionsSetNoDelay) {
  auto l = MustListenTCP();
  ASSERT_TRUE(l);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  auto to = ToSockAddr(l->Addr(), AF_INET);
  ASSERT_TRUE(to);
  ASSERT_EQ(::connect(client, to->ptr(), to->len), 0);
  int flag = 1;
  socklen_t len = sizeof flag;
  ASSERT_EQ(::getsockopt(client, IPPROTO_TCP, TCP_NODELAY, &flag, &len), 0);
  ASSERT_EQ(flag, 0) << "the client side must not have it already";

  auto in = l->Accept(Context::Background());
  ASSERT_TRUE(in) << in.error().Text();
  const int fd = FindSocket((*in)->LocalAddr(), (*in)->RemoteAddr());
  ASSERT_GE(fd, 0);
  flag = 0;
  len = sizeof flag;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flag, &len), 0);
  EXPECT_NE(flag, 0);
  ::close(client);
}

TEST(DialTCP, LookupWithAnEndedContextGivesItsError) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto c = DialTCP(ctx, "localhost", 1);
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrCanceled)) << c.error().Text();
  EXPECT_EQ(c.error().Text(), "dial tcp: context canceled");
}

TEST(DialTCP, EndedLookupsGiveBackTheirPlace) {
  auto l = MustListenTCP();
  ASSERT_TRUE(l);
  // Far more lookups, one after another, than may run at once: a lookup that
  // kept its place would leave the later ones waiting until their deadline.
  for (int i = 0; i < 40; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(20));
    auto c = DialTCP(ctx, "localhost", l->Addr().port);
    ASSERT_TRUE(c) << i << ": " << c.error().Text();
    auto in = l->Accept(ctx);
    ASSERT_TRUE(in) << in.error().Text();
  }
}

TEST(LookupAddr, NamesFromTheHostsFileAndTheContext) {
  // The loopback's name comes from the hosts file, never from a server.
  auto names = LookupAddr(Context::Background(), IP::V4(127, 0, 0, 1));
  ASSERT_TRUE(names) << names.error().Text();
  ASSERT_FALSE(names->empty());
  EXPECT_EQ(names->front(), "localhost");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto ended = LookupAddr(ctx, IP::V4(127, 0, 0, 1));
  ASSERT_FALSE(ended);
  EXPECT_TRUE(Is(ended.error(), ErrCanceled));
}

}  // namespace
}  // namespace platform::net
