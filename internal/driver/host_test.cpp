#include "internal/driver/host.h"

#include <gtest/gtest.h>

namespace brivanta::driver {
namespace {

TEST(CheckHost, Table) {
  struct Case {
    const char* typed;
    const char* want;  // the host, or the error's text
    bool ok;
  };
  const Case cases[] = {
      {" 192.0.2.7 ", "192.0.2.7", true},
      {"2001:DB8::0:1", "2001:db8::1", true},
      {"FE80:0:0::1", "fe80::1", true},
      {"avr.local", "avr.local", true},
      // Not an address, but nothing in it changes the URL: a name to look up.
      {"192.168.1.300", "192.168.1.300", true},
      {"192.168.001.010", "192.168.001.010", true},
      {"", "type the receiver's IP address", false},
      {" \t ", "type the receiver's IP address", false},
      {"192.0.2.7:23", R"("192.0.2.7:23" isn't an IP address)", false},
      {"avr.local:80", R"("avr.local:80" isn't an IP address)", false},
      {"host/path", R"("host/path" isn't an IP address)", false},
      {"user@host", R"("user@host" isn't an IP address)", false},
      {"a host", R"("a host" isn't an IP address)", false},
      {"-x", R"("-x" isn't an IP address)", false},
      {"evil?x=1", R"("evil?x=1" isn't an IP address)", false},
      {"evil#frag", R"("evil#frag" isn't an IP address)", false},
      {"100%", R"("100%" isn't an IP address)", false},
      {"fe80::1%eth0", R"("fe80::1%eth0" isn't an IP address)", false},
      // A line break inside would end a command on a line protocol.
      {"avr\r\nPWON", R"("avr\r\nPWON" isn't an IP address)", false},
      {"avr\tlocal", R"("avr\tlocal" isn't an IP address)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto h = checkHost(c.typed, "type the receiver's IP address");
    ASSERT_EQ(h.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *h : h.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace brivanta::driver
