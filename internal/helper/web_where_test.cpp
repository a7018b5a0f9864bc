/*
 * Checks which web addresses lead to a DNS-SD record and what the record holds, then what
 * whereFunc reports and which interface addresses are usable. The interface list is passed in as a
 * function, so the address filter runs on made-up interfaces and on a failing list, whatever
 * network the machine has.
 */
#include "internal/helper/web_where.h"

#include <gtest/gtest.h>

namespace brivanta::helper {
namespace {

// Any version text: the record carries it as given.
const std::string version = "1.4.2";

using platform::net::IfAddr;
using platform::net::Interface;
using platform::net::IP;

TEST(WebService, RecordForTheWebAddress) {
  struct Case {
    const char* addr;
    const char* host;
    const char* instance;  // null: no record
  };
  const std::string sixty(60, 'h');
  // The records cover a missing host, a concrete IP and both unspecified addresses; the host name
  // loses ".local" and outer spaces. No record follows for loopback, for an address without a
  // colon, or for a port outside 1 to 65535: ":99999" is read as a number and refused by its
  // range.
  const Case cases[] = {
      {":8750", "den-pc.local", "Brivanta Helper on den-pc"},
      {"192.168.1.20:8750", "den-pc", "Brivanta Helper on den-pc"},
      {"0.0.0.0:8750", "", "Brivanta Helper"},
      {"[::]:8750", " den ", "Brivanta Helper on den"},
      {"127.0.0.1:8750", "den", nullptr},
      {"[::1]:8750", "den", nullptr},
      {"localhost:8750", "den", nullptr},
      {"", "den", nullptr},
      {":0", "den", nullptr},
      {":99999", "den", nullptr},
      {"8750", "den", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    auto rs = webService(c.addr, c.host, version);
    if (!c.instance) {
      EXPECT_TRUE(rs.empty());
      continue;
    }
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].Instance, c.instance);
    EXPECT_EQ(rs[0].Type.String(), "_brivanta._tcp.local.");
    EXPECT_EQ(rs[0].Port, 8750);
    EXPECT_EQ(rs[0].TXT, (std::vector<std::string>{std::string("v=") + version}));
  }
}

TEST(WebService, LongHostNameIsCutOnACharacter) {
  // "Brivanta Helper on " takes 19 bytes, and 19 + 44 is 63, so the name is full after the last h
  // and neither two-byte character gets in.
  std::string host(44, 'h');
  host += "\xC3\xA9\xC3\xA9";  // two 2-byte characters straddle the 63-byte limit
  auto rs = webService(":8750", host, "1");
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_LE(rs[0].Instance.size(), 63u);
  EXPECT_EQ(rs[0].Instance, "Brivanta Helper on " + std::string(44, 'h'));
}

TEST(Where, AddressesFollowTheWebAddress) {
  // Loopback is reported here as given, though webService makes no record for it.
  EXPECT_EQ(whereFunc("127.0.0.1:8750", "pin")().Addresses, (std::vector<std::string>{"127.0.0.1"}));
  auto w = whereFunc("192.168.1.20:8750", "pin")();
  EXPECT_EQ(w.Addresses, (std::vector<std::string>{"192.168.1.20"}));
  EXPECT_EQ(w.WebPort, 8750);
  EXPECT_EQ(w.WebCert, "pin");
  EXPECT_EQ(whereFunc("den.example:8750", "")().Addresses, (std::vector<std::string>{"den.example"}));
  // The addresses aren't compared: with no host they come from the machine running the test.
  auto off = whereFunc("", "")();
  EXPECT_EQ(off.WebPort, 0);
}

TEST(Where, NetworkAddressesKeepUsableIPv4) {
  auto list = []() -> platform::Result<std::vector<Interface>> {
    auto make = [](int index, const char* name, bool up, bool loopback) {
      Interface i;
      i.index = index;
      i.name = name;
      i.up = up;
      i.loopback = loopback;
      return i;
    };
    Interface lo = make(1, "lo", true, true);
    lo.addrs = {IfAddr{*IP::Parse("127.0.0.1"), 8}};
    Interface eth = make(2, "eth0", true, false);
    eth.addrs = {IfAddr{*IP::Parse("192.168.1.5"), 24}, IfAddr{*IP::Parse("169.254.3.4"), 16},
                 IfAddr{*IP::Parse("fe80::1"), 64}, IfAddr{*IP::Parse("::ffff:10.0.0.7"), 104}};
    // Its address would be usable, so only the interface being down keeps it out.
    Interface down = make(3, "eth1", false, false);
    down.addrs = {IfAddr{*IP::Parse("10.9.9.9"), 8}};
    return std::vector<Interface>{lo, eth, down};
  };
  EXPECT_EQ(networkAddresses(list), (std::vector<std::string>{"192.168.1.5", "10.0.0.7"}));
  // A list that fails gives no addresses, not an error.
  EXPECT_TRUE(networkAddresses([]() -> platform::Result<std::vector<Interface>> {
                return platform::Fail("no");
              }).empty());
}

}  // namespace
}  // namespace brivanta::helper
