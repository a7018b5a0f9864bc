#include "platform/net/ip.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform::net {
namespace {

TEST(IP, ParseAndFormat) {
  struct Case {
    const char* text;
    bool ok;
    int family;        // 4 or 6
    const char* back;  // String() of the parsed value
  };
  const Case cases[] = {
      {"192.0.2.1", true, 4, "192.0.2.1"},
      {"0.0.0.0", true, 4, "0.0.0.0"},
      {"2001:db8::1", true, 6, "2001:db8::1"},
      {"2001:0DB8:0:0::1", true, 6, "2001:db8::1"},
      {"fe80::1%eth0", true, 6, "fe80::1%eth0"},
      {"::ffff:192.0.2.1", true, 6, "::ffff:192.0.2.1"},
      {"::", true, 6, "::"},
      {"", false, 0, ""},
      {"192.0.2", false, 0, ""},             // too few parts
      {"192.0.2.256", false, 0, ""},         // part over 255
      {"192.0.2.1%eth0", false, 0, ""},      // IPv4 takes no zone
      {"fe80::1%", false, 0, ""},            // empty zone
      {"2001:db8::1::2", false, 0, ""},      // two gaps
      {"example.com", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ip = IP::Parse(c.text);
    ASSERT_EQ(ip.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(ip->Is4(), c.family == 4);
    EXPECT_EQ(ip->String(), c.back);
  }
  // inet_pton would stop at a NUL: what follows one must not pass for part
  // of an address.
  const std::string withNUL[] = {
      std::string("127.0.0.1\0\x1b[2J", 14),
      std::string("::1\0", 4),
      std::string("fe80::1%eth0\0x", 14),
      std::string("\0", 1),
  };
  for (const std::string& text : withNUL) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_FALSE(IP::Parse(text));
    EXPECT_FALSE(Addr::Parse(text + ":80"));
  }
}

TEST(IP, Kinds) {
  struct Case {
    const char* text;
    bool unspecified, loopback, multicast, link_local;
  };
  const Case cases[] = {
      {"0.0.0.0", true, false, false, false},
      {"::", true, false, false, false},
      {"127.0.0.1", false, true, false, false},
      {"127.9.9.9", false, true, false, false},
      {"::1", false, true, false, false},
      {"224.0.0.251", false, false, true, false},
      {"239.255.255.250", false, false, true, false},
      {"ff02::fb", false, false, true, false},
      {"169.254.1.1", false, false, false, true},
      {"fe80::1", false, false, false, true},
      {"febf::1", false, false, false, true},
      {"fec0::1", false, false, false, false},
      {"192.0.2.1", false, false, false, false},
      {"2001:db8::1", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IP ip = *IP::Parse(c.text);
    EXPECT_EQ(ip.IsUnspecified(), c.unspecified);
    EXPECT_EQ(ip.IsLoopback(), c.loopback);
    EXPECT_EQ(ip.IsMulticast(), c.multicast);
    EXPECT_EQ(ip.IsLinkLocalUnicast(), c.link_local);
  }
}

TEST(IP, UnmapAndBytes) {
  IP mapped = *IP::Parse("::ffff:192.0.2.1");
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_EQ(mapped.Unmap(), IP::V4(192, 0, 2, 1));
  EXPECT_NE(mapped, IP::V4(192, 0, 2, 1)) << "the IPv6 form is a value of its own";
  EXPECT_EQ(IP::V4(192, 0, 2, 1).As16(), mapped.As16());
  IP v6 = *IP::Parse("2001:db8::1");
  EXPECT_EQ(v6.Unmap(), v6);
  EXPECT_EQ(v6.Bytes().size(), 16u);
  EXPECT_EQ(IP::V4(1, 2, 3, 4).Bytes().size(), 4u);
  EXPECT_EQ(IP().Bytes().size(), 0u);
  const std::uint8_t five[5] = {};
  EXPECT_FALSE(IP::FromBytes(five));
  EXPECT_EQ(IP::V4(1, 2, 3, 4).WithZone("eth0").Zone(), "") << "IPv4 takes no zone";
}

TEST(IP, OrderIsFamilyThenBytesThenZone) {
  std::vector<IP> ips = {*IP::Parse("fe80::1%b"), *IP::Parse("10.0.0.9"), *IP::Parse("fe80::1"),
                         *IP::Parse("2001:db8::5"), *IP::Parse("10.0.0.2"), *IP::Parse("fe80::1%a")};
  std::sort(ips.begin(), ips.end());
  std::vector<std::string> got;
  for (const auto& ip : ips) got.push_back(ip.String());
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.2", "10.0.0.9", "2001:db8::5", "fe80::1", "fe80::1%a",
                                           "fe80::1%b"}));
}

TEST(Addr, ParseAndFormat) {
  struct Case {
    const char* text;
    bool ok;
    const char* ip;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"224.0.0.251:5353", true, "224.0.0.251", 5353},
      {"[ff02::fb%eth0]:5353", true, "ff02::fb%eth0", 5353},
      {"[::1]:0", true, "::1", 0},
      {"192.0.2.1:65535", true, "192.0.2.1", 65535},
      {"192.0.2.1:65536", false, "", 0},
      {"192.0.2.1:", false, "", 0},
      {"192.0.2.1", false, "", 0},
      {"::1:80", false, "", 0},       // IPv6 needs brackets
      {"[192.0.2.1]:80", false, "", 0},
      {"192.0.2.1:8x", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = Addr::Parse(c.text);
    ASSERT_EQ(a.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a->ip.String(), c.ip);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->String(), c.text);
    EXPECT_EQ(fmt::format("{}", *a), c.text);
  }
}

}  // namespace
}  // namespace platform::net
