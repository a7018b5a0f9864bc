#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "internal/onboard/find.h"
#include "internal/onboard/wifi.h"
#include "platform/task.h"

namespace brivanta::onboard {
namespace {

using platform::net::IP;

IP ip(std::string_view s) { return *IP::Parse(s); }

TEST(OnboardWiFiCheck, Table) {
  struct Case {
    const char* name;
    WiFi w;
    std::string err;
  };
  const Case cases[] = {
      {"open network", {"Home", ""}, ""},
      {"8 bytes", {"Home", "12345678"}, ""},
      {"63 bytes", {"Home", std::string(63, 'p')}, ""},
      {"64 hex digits", {"Home", std::string(63, 'a') + "F"}, ""},
      {"64 with a g", {"Home", std::string(63, 'a') + "g"}, "a 64-character Wi-Fi key must contain only hexadecimal digits"},
      {"7 bytes", {"Home", "1234567"}, "a Wi-Fi password has 8 to 63 letters; check it and try again"},
      {"65 bytes", {"Home", std::string(65, 'a')}, "a Wi-Fi password has 8 to 63 letters; check it and try again"},
      {"only spaces", {"   ", "12345678"}, "enter your Wi-Fi's name"},
      {"33-byte name", {std::string(33, 'n'), "12345678"}, "that Wi-Fi name is too long: a name has at most 32 letters"},
      {"bad UTF-8", {"Home\xff", "12345678"}, "the Wi-Fi name or password has characters that can't be sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.w.Check();
    EXPECT_EQ(r.has_value(), c.err.empty());
    if (!r) {
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
}

// Records every probe; accepts the addresses in `open`.
struct FakeDialer {
  std::set<IP> open;
  std::mutex mu;
  std::vector<std::string> probed;
  Dialer fn() {
    return [this](const platform::Context&, std::string_view addr) -> platform::Result<std::unique_ptr<platform::net::Conn>> {
      std::string host(addr.substr(0, addr.rfind(':')));
      {
        std::lock_guard lk(mu);
        probed.emplace_back(addr);
      }
      if (!open.contains(ip(host))) return platform::Fail(platform::Error("refused"));
      // A real connection to hand back: a loopback listener accepts it.
      static auto listener = std::move(*platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0")));
      return platform::net::DialTCP(platform::Context::Background(), "127.0.0.1", listener->Addr().port);
    };
  }
};

TEST(OnboardFind, CandidatesAndOrder) {
  FakeDialer d;
  d.open = {ip("192.168.1.50"), ip("192.168.1.7"), ip("192.168.1.200")};
  auto r = Find(platform::Context::Background(), {{ip("192.168.1.23"), 24}}, 9000, d.fn());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<IP>{ip("192.168.1.7"), ip("192.168.1.50"), ip("192.168.1.200")}));
  EXPECT_EQ(d.probed.size(), 253u);
  std::set<std::string> probed(d.probed.begin(), d.probed.end());
  EXPECT_TRUE(probed.contains("192.168.1.1:9000"));
  EXPECT_TRUE(probed.contains("192.168.1.254:9000"));
  EXPECT_FALSE(probed.contains("192.168.1.23:9000"));
  EXPECT_FALSE(probed.contains("192.168.1.0:9000"));
  EXPECT_FALSE(probed.contains("192.168.1.255:9000"));
}

TEST(OnboardFind, NetworkSizes) {
  struct Case {
    const char* name;
    std::vector<Prefix> prefixes;
    std::size_t probes;  // 0: the no-network error
  };
  const Case cases[] = {
      {"/30 gives its other host", {{ip("10.0.0.1"), 30}}, 1},
      {"a /30 at the top of the address space stays inside it", {{ip("255.255.255.253"), 30}}, 1},
      {"/21 is too wide", {{ip("10.0.0.1"), 21}}, 0},
      {"/16 is too wide", {{ip("10.0.0.1"), 16}}, 0},
      {"IPv6 only", {{ip("fd00::1"), 64}}, 0},
      {"two /22 stop at 1024", {{ip("10.0.0.1"), 22}, {ip("10.1.0.2"), 22}}, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDialer d;
    auto r = Find(platform::Context::Background(), c.prefixes, 9000, d.fn());
    if (c.probes == 0) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), "the helper isn't on a home network it can look round");
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(d.probed.size(), c.probes);
  }
  // The second /22 contributes only its first 3 host addresses but the machine's own.
  FakeDialer d;
  ASSERT_TRUE(Find(platform::Context::Background(), {{ip("10.0.0.1"), 22}, {ip("10.1.0.2"), 22}}, 9000, d.fn()));
  std::set<std::string> probed(d.probed.begin(), d.probed.end());
  EXPECT_TRUE(probed.contains("10.1.0.1:9000"));
  EXPECT_TRUE(probed.contains("10.1.0.3:9000"));
  EXPECT_TRUE(probed.contains("10.1.0.4:9000"));
  EXPECT_FALSE(probed.contains("10.1.0.5:9000"));
}

// With no task to probe, nothing was looked at: an error, not "none found".
TEST(OnboardFind, NoTaskToProbe) {
  FakeDialer d;
  platform::testing::FailTaskStarts(1, "onboard probe");
  auto r = Find(platform::Context::Background(), {{ip("10.0.0.1"), 30}}, 9000, d.fn());
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "no task could be started to look round the network");
  EXPECT_TRUE(d.probed.empty());
}

TEST(OnboardFind, RealTCPOnLoopback) {
  auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.36.0.2:0"));
  ASSERT_TRUE(l.has_value());
  const std::uint16_t port = (*l)->Addr().port;
  auto r = Find(platform::Context::Background(), {{ip("127.36.0.1"), 30}}, port, TCP);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::vector<IP>{ip("127.36.0.2")});
}

TEST(OnboardHomePrefixes, NoLoopbackOrLinkLocal) {
  auto p = HomePrefixes();
  ASSERT_TRUE(p.has_value());
  for (const Prefix& x : *p) {
    EXPECT_TRUE(x.ip.Is4());
    EXPECT_FALSE(x.ip.IsLoopback());
    EXPECT_FALSE(x.ip.IsLinkLocalUnicast());
  }
}

}  // namespace
}  // namespace brivanta::onboard
