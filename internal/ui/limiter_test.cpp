#include "internal/ui/limiter.h"

#include <vector>

#include <gtest/gtest.h>

namespace brivanta::ui {
namespace {

using namespace std::chrono_literals;

const limiter::Time limT0 = limiter::Time(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1});

bool limMiss() { return false; }
bool limPass() { return true; }

TEST(LimitKey, GroupsClients) {
  struct Case {
    const char* address;
    const char* key;
  };
  const Case cases[] = {
      {"192.168.1.5", "192.168.1.5"},
      {"::ffff:192.168.1.5", "192.168.1.5"},
      {"2001:db8:1:2::10", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::10", "2001:db8:1:3::/64"},
      {"fd00::1:2", "fd00::/64"},
      {"fd12:3456:789a:1::aaaa:bbbb", "fd12:3456:789a:1::/64"},
      {"fc00:1:2:3:4:5:6:7", "fc00:1:2:3::/64"},
      {"::1", "::1"},
      {"fe80::1%eth0", "fe80::/64"},
      {"fe80::abcd:1234", "fe80::/64"},
      {"febf:0:0:1::1%wlan0", "febf:0:0:1::/64"},
      {"fec0::1", "fec0::/64"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"ff02::1", "ff02::1"},
      {"::", "::"},
      {"not-an-address", "not-an-address"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(limitKey(c.address), c.key) << c.address;
}

TEST(LimitKey, ClientHostDropsThePort) {
  struct Case {
    const char* remote;
    const char* host;
  };
  const Case cases[] = {{"192.168.1.5:51000", "192.168.1.5"}, {"[2001:db8::1]:443", "2001:db8::1"},
                        {"[fe80::1%eth0]:80", "fe80::1%eth0"}, {"2001:db8::1", "2001:db8::1"},
                        {"[::1]", "[::1]"},                     {"pipe", "pipe"}};
  for (const Case& c : cases) EXPECT_EQ(clientHost(c.remote), c.host) << c.remote;
}

TEST(LimitWait, InWholeMinutesPlusOne) {
  EXPECT_EQ(waitMinutes(14min + 10s), 15);
  EXPECT_EQ(waitMinutes(1s), 1);
  EXPECT_EQ(waitMinutes(15min), 16);
}

TEST(Limiter, SixthWrongPasswordWaitsForTheFirstToAge) {
  limiter l;
  for (int i = 0; i < 5; i++) {
    auto o = l.check("192.168.1.5", limT0 + std::chrono::minutes(i), limMiss);
    ASSERT_EQ(o.wait, 0s) << i;
    EXPECT_FALSE(o.ok);
  }
  bool ran = false;
  auto refused = l.check("192.168.1.5", limT0 + 5min, [&] { ran = true; return true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(refused.wait, 10min);  // until the first miss is 15 minutes old
  EXPECT_EQ(l.wait("::ffff:192.168.1.5", limT0 + 5min), 10min);
  // A refusal is limMiss miss: the wait still ends when the first miss ages.
  EXPECT_EQ(l.wait("192.168.1.5", limT0 + 15min - 1s), 1s);
  auto again = l.check("192.168.1.5", limT0 + 15min, limPass);
  EXPECT_EQ(again.wait, 0s);
  EXPECT_TRUE(again.ok);
  // A success does not clear the misses: four remain in the window, so one
  // more miss fills it again.
  EXPECT_EQ(l.check("192.168.1.5", limT0 + 15min, limMiss).wait, 0s);
  EXPECT_EQ(l.wait("192.168.1.5", limT0 + 15min), 1min);
  // Other clients and other limiters keep their own counts.
  EXPECT_EQ(l.wait("192.168.1.6", limT0 + 5min), 0s);
  limiter hooks;
  EXPECT_EQ(hooks.wait("192.168.1.5", limT0 + 5min), 0s);
}

TEST(Limiter, OneCountPerSlash64) {
  limiter l;
  for (const char* a : {"2001:db8:1:2::10", "2001:db8:1:2::11", "2001:db8:1:2::12", "2001:db8:1:2::13",
                        "2001:db8:1:2::14"})
    ASSERT_EQ(l.check(a, limT0, limMiss).wait, 0s);
  EXPECT_GT(l.wait("2001:db8:1:2::99", limT0), 0s);
  EXPECT_EQ(l.wait("2001:db8:1:3::10", limT0), 0s);
}

// A host on the LAN can take any number of unique-local or link-local
// addresses; each made-up address must not buy it five more guesses.
TEST(Limiter, LocalIPv6SharesOneCountPerSlash64) {
  struct Case {
    const char* name;
    std::vector<const char*> misses;  // five misses, one from each
    const char* then;                 // the next client
    bool refused;
  };
  const Case cases[] = {
      {"unique-local, one /64", {"fd00:1:2:3::1", "fd00:1:2:3::2", "fd00:1:2:3::3", "fd00:1:2:3:a::4",
                                 "fd00:1:2:3:ffff:ffff:ffff:ffff"}, "fd00:1:2:3::99", true},
      {"unique-local, another /64", {"fd00:1:2:3::1", "fd00:1:2:3::2", "fd00:1:2:3::3", "fd00:1:2:3::4",
                                     "fd00:1:2:3::5"}, "fd00:1:2:4::1", false},
      {"fc00::/8 half", {"fc01::1", "fc01::2", "fc01::3", "fc01::4", "fc01::5"}, "fc01::6", true},
      {"link-local, zones ignored", {"fe80::1%eth0", "fe80::2%eth0", "fe80::3%eth1", "fe80::4", "fe80::5%7"},
       "fe80::6%made-up", true},
      {"link-local, another /64", {"fe80::1%eth0", "fe80::2", "fe80::3", "fe80::4", "fe80::5"},
       "fe80:0:0:1::1%eth0", false},
      {"link-local against unique-local", {"fe80::1", "fe80::2", "fe80::3", "fe80::4", "fe80::5"}, "fd00::1",
       false},
      {"IPv4 still alone", {"192.168.1.5", "::ffff:192.168.1.5", "192.168.1.5", "192.168.1.5", "192.168.1.5"},
       "192.168.1.6", false},
      {"IPv4 mapped counts with IPv4", {"::ffff:192.168.1.5", "::ffff:192.168.1.5", "192.168.1.5",
                                        "192.168.1.5", "192.168.1.5"}, "::ffff:192.168.1.5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    limiter l;
    for (const char* a : c.misses) ASSERT_EQ(l.check(a, limT0, limMiss).wait, 0s) << a;
    EXPECT_EQ(l.wait(c.then, limT0) > 0s, c.refused);
  }
}

TEST(Limiter, AttemptsInProgressCount) {
  limiter l;
  // Five attempts running at once: each test starts the next one inside it.
  int depth = 0;
  std::function<bool()> nest = [&] {
    depth++;
    if (depth < 5) {
      EXPECT_EQ(l.check("10.0.0.1", limT0, nest).wait, 0s);
    } else {
      auto sixth = l.check("10.0.0.1", limT0, limPass);
      EXPECT_EQ(sixth.wait, 1s);
    }
    return true;
  };
  EXPECT_EQ(l.check("10.0.0.1", limT0, nest).wait, 0s);
  EXPECT_EQ(depth, 5);
  // All ended well: nothing is left counted.
  EXPECT_EQ(l.wait("10.0.0.1", limT0), 0s);
}

TEST(Limiter, PrunesClientsWithoutRecentMisses) {
  limiter l;
  for (int i = 0; i < 1100; i++) ASSERT_EQ(l.check("c" + std::to_string(i), limT0, limMiss).wait, 0s);
  // Much later, one more miss prunes everyone old; the old clients start over.
  for (int i = 0; i < 4; i++) ASSERT_EQ(l.check("c0", limT0 + 1h, limMiss).wait, 0s);
  ASSERT_EQ(l.check("c0", limT0 + 1h, limMiss).wait, 0s);
  EXPECT_GT(l.wait("c0", limT0 + 1h), 0s);
  EXPECT_EQ(l.wait("c1", limT0 + 1h), 0s);
}

}  // namespace
}  // namespace brivanta::ui
