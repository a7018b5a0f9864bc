#include "platform/net/socket.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <string>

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

}  // namespace
}  // namespace platform::net
