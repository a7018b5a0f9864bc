#include "platform/net/socket.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/testing/fake_clock.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

// A system whose interfaces the test names and renames, counting lookups.
struct FakeInterfaces {
  std::map<unsigned, std::string> names;
  int lookups = 0;
  testing::FakeClock clock;
  InterfaceNames cache{[this](unsigned index) -> std::optional<std::string> {
                         ++lookups;
                         auto it = names.find(index);
                         if (it == names.end()) return std::nullopt;
                         return it->second;
                       },
                       clock, 60s};
};

// Names come from the cache until they are a minute old; unknown indexes and
// failed lookups are asked again each time, renames show once the name aged.
TEST(InterfaceNames, KeepsNamesForAWhile) {
  FakeInterfaces f;
  f.names = {{1, "lo"}, {2, "eth0"}};
  struct Step {
    const char* what;
    std::chrono::seconds advance;
    unsigned index;
    const char* rename;  // renames the index on the system before the call
    std::optional<std::string> want;
    int lookups;  // in all, after the call
  };
  const Step steps[] = {
      {"first sight", 0s, 2, nullptr, "eth0", 1},
      {"kept", 10s, 2, nullptr, "eth0", 1},
      {"another index", 0s, 1, nullptr, "lo", 2},
      {"renamed, old answer still kept", 10s, 2, "wan", "eth0", 2},
      {"aged: asked again", 40s, 2, nullptr, "wan", 3},
      {"the other aged too", 10s, 1, nullptr, "lo", 4},
      {"unknown index", 0s, 7, nullptr, std::nullopt, 5},
      {"unknown asked again", 0s, 7, nullptr, std::nullopt, 6},
      {"appeared", 0s, 7, "veth7", "veth7", 7},
      {"then kept", 1s, 7, nullptr, "veth7", 7},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    f.clock.Advance(s.advance);
    if (s.rename != nullptr) f.names[s.index] = s.rename;
    EXPECT_EQ(f.cache.Name(s.index), s.want);
    EXPECT_EQ(f.lookups, s.lookups);
  }
  // An interface that went away is forgotten once its name aged.
  f.names.erase(7);
  f.clock.Advance(61s);
  EXPECT_EQ(f.cache.Name(7), std::nullopt);
}

// A stream of new indexes keeps the cache bounded: the oldest answers go.
TEST(InterfaceNames, BoundedOldestGoFirst) {
  FakeInterfaces f;
  const unsigned n = InterfaceNames::kMaxKept + 1;
  for (unsigned i = 1; i <= n; ++i) {
    f.names[i] = "if" + std::to_string(i);
    EXPECT_EQ(f.cache.Name(i), f.names[i]);
    f.clock.Advance(1ms);
  }
  EXPECT_EQ(f.lookups, static_cast<int>(n));
  EXPECT_EQ(f.cache.Name(n), "if" + std::to_string(n));
  EXPECT_EQ(f.lookups, static_cast<int>(n));
  EXPECT_EQ(f.cache.Name(1), "if1");  // the oldest made way
  EXPECT_EQ(f.lookups, static_cast<int>(n) + 1);
}

// A link-local sender gets its interface's system name as zone, a scope
// with no interface its number.
TEST(FromSockAddr, LinkLocalZones) {
  const unsigned lo = ::if_nametoindex("lo");
  ASSERT_NE(lo, 0u);
  struct Case {
    unsigned scope;
    const char* want;
  };
  const Case cases[] = {{lo, "[fe80::1%lo]:5353"}, {999999, "[fe80::1%999999]:5353"}, {0, "[fe80::1]:5353"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(5353);
    sin6.sin6_addr.s6_addr[0] = 0xfe;
    sin6.sin6_addr.s6_addr[1] = 0x80;
    sin6.sin6_addr.s6_addr[15] = 1;
    sin6.sin6_scope_id = c.scope;
    const Addr a = FromSockAddr(reinterpret_cast<const sockaddr*>(&sin6), sizeof sin6);
    EXPECT_EQ(a.String(), c.want);
  }
}


// A read through Do, whether it first tries or first waits, ends the same
// way in every case: with the bytes that are there, the end of the stream,
// the socket's close, the context's end or the deadline; and it says
// whether it waited.
TEST(Socket, DoEndsAlikeWhetherItTriesOrWaitsFirst) {
  enum class Then { kNothing, kSend, kShutPeer, kCloseSocket, kCancel, kPastDeadline };
  struct Case {
    const char* name;
    Socket::Start start;
    bool ready;  // a byte is in before Do starts
    Then then;   // what another task does while Do waits
    long want;   // the bytes read, or -1 for an error
    std::optional<bool> waited;  // none: the other task may be first or not
  };
  const Case cases[] = {
      {"tries: a byte in", Socket::Start::kTry, true, Then::kNothing, 1, false},
      {"waits: a byte in", Socket::Start::kWait, true, Then::kNothing, 1, true},
      {"tries: a byte comes", Socket::Start::kTry, false, Then::kSend, 1, std::nullopt},
      {"waits: a byte comes", Socket::Start::kWait, false, Then::kSend, 1, true},
      {"waits: the peer shuts", Socket::Start::kWait, false, Then::kShutPeer, 0, true},
      {"tries: the peer shuts", Socket::Start::kTry, false, Then::kShutPeer, 0, std::nullopt},
      {"waits: closed", Socket::Start::kWait, false, Then::kCloseSocket, -1, std::nullopt},
      {"waits: the context ends", Socket::Start::kWait, false, Then::kCancel, -1, std::nullopt},
      {"waits: the deadline passed", Socket::Start::kWait, false, Then::kPastDeadline, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    Socket sock(fds[0], AF_UNIX);
    const int peer = fds[1];
    if (c.ready) ASSERT_EQ(::send(peer, "x", 1, MSG_NOSIGNAL), 1);
    auto [ctx, cancel] = WithCancel(Context::Background());
    Deadline deadline;
    if (c.then == Then::kPastDeadline) deadline = std::chrono::steady_clock::now() - 1s;
    // Whatever ends the read is done from another task, whether or not the
    // read is waiting by then: each ends it either way.
    std::jthread other([&, then = c.then] {
      switch (then) {
        case Then::kSend: (void)::send(peer, "x", 1, MSG_NOSIGNAL); break;
        case Then::kShutPeer: ::shutdown(peer, SHUT_WR); break;
        case Then::kCloseSocket: (void)sock.Close(); break;
        case Then::kCancel: cancel(); break;
        case Then::kNothing:
        case Then::kPastDeadline: break;
      }
    });
    char buf[8];
    bool waited = false;
    auto n = sock.Do("read", POLLIN, ctx, deadline,
                     [&](int fd) { return static_cast<long>(::recv(fd, buf, sizeof buf, 0)); }, c.start, &waited);
    other.join();
    if (c.want < 0) {
      EXPECT_FALSE(n);
    } else {
      ASSERT_TRUE(n) << n.error().Text();
      EXPECT_EQ(*n, c.want);
    }
    if (c.waited) EXPECT_EQ(waited, *c.waited);
    ::close(peer);
  }
}

}  // namespace
}  // namespace platform::net
