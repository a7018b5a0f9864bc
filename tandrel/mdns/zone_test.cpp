/*
 * Checks which records newZone builds and in what order, and what the zone's methods make of them.
 * Most tests build a zone from the shared Base node, turn its records into short text lines with
 * Describe and compare these with a written list, so a changed building order fails as well as a
 * missing record. Class, TTL and data do not show in those lines, apart from a PTR's target, and
 * are checked separately by index.
 */
#include "tandrel/mdns/zone.h"

#include <gtest/gtest.h>

#include "tandrel/mdns/testdata/node.h"

namespace tandrel::mdns {
namespace {

using platform::net::IP;
using testdata::Base;
using testdata::kAddrs;

// "type owner -> data" for PTR, "type owner" for the others.
std::vector<std::string> Describe(const std::vector<Record>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) {
    std::string s;
    switch (r.Type) {
      // The name is read without a check, which relies on the PTR data having been written by
      // ptrData, as newZone does.
      case kTypePTR: s = "PTR " + r.Name.String() + " -> " + readName(r.Data, 0)->first.String(); break;
      case kTypeSRV: s = "SRV " + r.Name.String(); break;
      case kTypeTXT: s = "TXT " + r.Name.String(); break;
      case kTypeA: s = "A " + r.Name.String(); break;
      case kTypeAAAA: s = "AAAA " + r.Name.String(); break;
      default: s = "? " + r.Name.String();
    }
    out.push_back(s);
  }
  return out;
}

// Covers the largest single group: type and subtype pointers, SRV, TXT and both addresses. Base's
// discriminator 3840 is 0xF00, whose top four of twelve bits give the short subtype _S15, while
// the long one is _L3840.
TEST(Zone, CommissionableNodeWithTwoAddresses) {
  auto z = newZone(Base(), kAddrs, true, {}, {});
  ASSERT_TRUE(z) << z.error().Text();
  const std::vector<std::string> want = {
      "PTR _services._dns-sd._udp.local. -> _matterc._udp.local.",
      "PTR _matterc._udp.local. -> 0123456789ABCDEF._matterc._udp.local.",
      "PTR _services._dns-sd._udp.local. -> _S15._sub._matterc._udp.local.",
      "PTR _S15._sub._matterc._udp.local. -> 0123456789ABCDEF._matterc._udp.local.",
      "PTR _services._dns-sd._udp.local. -> _L3840._sub._matterc._udp.local.",
      "PTR _L3840._sub._matterc._udp.local. -> 0123456789ABCDEF._matterc._udp.local.",
      "SRV 0123456789ABCDEF._matterc._udp.local.",
      "TXT 0123456789ABCDEF._matterc._udp.local.",
      "A 001A2B3C4D5E.local.",
      "AAAA 001A2B3C4D5E.local.",
  };
  // With a single group the flat list and the group hold the same records, so one expected list
  // serves for both.
  EXPECT_EQ(Describe(z->records), want);
  ASSERT_EQ(z->services.size(), 1u);
  EXPECT_EQ(Describe(z->services[0]), want) << "one group that ends with both addresses";
  // Parameters of each kind of record.
  const Record& srv = z->records[6];
  // The type and the two subtypes each put two PTR records first, at 0 to 5, so SRV is at 6, TXT
  // at 7 and the addresses at 8 and 9. 0x8001 is class 1 with the cache-flush bit set.
  EXPECT_EQ(srv.Class, 0x8001);
  EXPECT_EQ(srv.TTL, 120u);
  EXPECT_EQ(srv.Data, srvData(5540, Base().HostName())) << "port 0 publishes 5540";
  const Record& txt = z->records[7];
  EXPECT_EQ(txt.Class, 0x8001);
  EXPECT_EQ(txt.TTL, 4500u);
  EXPECT_EQ(txt.Data, txtData({"D=3840", "CM=0"}));
  // A pointer's owner name is shared with other hosts, so it must not carry the flush bit.
  EXPECT_EQ(z->records[0].Class, 1);
  EXPECT_EQ(z->records[8].Class, 0x8001);
  EXPECT_EQ(z->records[8].TTL, 120u);
}

TEST(Zone, OperationalIdentitiesAndServices) {
  Node n = Base();
  // A port other than 0 is published as given, in contrast to the default checked above.
  n.Port = 5541;
  const Name hap{{"_hap", "_tcp", "local"}};
  // Differs from hap in case alone, to show that enumeration compares types without regard to case
  // while each record keeps its own spelling.
  const Name HAP{{"_HAP", "_tcp", "local"}};
  auto z = newZone(n, {*IP::Parse("192.0.2.5")}, false, {{1, 2}, {3, 4}},
                   {{"Bridge", hap, 51826, {}}, {"Camera", HAP, 51827, {"c#=2"}}});
  ASSERT_TRUE(z) << z.error().Text();
  // Two identities and two services make four groups, identities first. The node is not
  // commissionable, so it adds none.
  ASSERT_EQ(z->services.size(), 4u);
  EXPECT_EQ(Describe(z->services[0]), (std::vector<std::string>{
      "PTR _services._dns-sd._udp.local. -> _matter._tcp.local.",
      "PTR _matter._tcp.local. -> 0000000000000001-0000000000000002._matter._tcp.local.",
      "PTR _services._dns-sd._udp.local. -> _I0000000000000001._sub._matter._tcp.local.",
      "PTR _I0000000000000001._sub._matter._tcp.local. -> 0000000000000001-0000000000000002._matter._tcp.local.",
      "SRV 0000000000000001-0000000000000002._matter._tcp.local.",
      "TXT 0000000000000001-0000000000000002._matter._tcp.local.",
      "A 001A2B3C4D5E.local.",
  }));
  EXPECT_EQ(Describe(z->services[1]), (std::vector<std::string>{
      "PTR _matter._tcp.local. -> 0000000000000003-0000000000000004._matter._tcp.local.",
      "PTR _services._dns-sd._udp.local. -> _I0000000000000003._sub._matter._tcp.local.",
      "PTR _I0000000000000003._sub._matter._tcp.local. -> 0000000000000003-0000000000000004._matter._tcp.local.",
      "SRV 0000000000000003-0000000000000004._matter._tcp.local.",
      "TXT 0000000000000003-0000000000000004._matter._tcp.local.",
      "A 001A2B3C4D5E.local.",
  })) << "only the first identity enumerates _matter._tcp";
  // This group has no enumeration pointer for the type, so its SRV is at 3, where the first group
  // has it at 4. The port is the node's, as for all operational identities.
  EXPECT_EQ(z->services[1][3].Data, srvData(5541, n.HostName()));
  EXPECT_EQ(z->services[1][4].Data, std::vector<std::uint8_t>{0}) << "no session intervals: one 0 byte";
  EXPECT_EQ(Describe(z->services[2]), (std::vector<std::string>{
      "PTR _services._dns-sd._udp.local. -> _hap._tcp.local.",
      "PTR _hap._tcp.local. -> Bridge._hap._tcp.local.",
      "SRV Bridge._hap._tcp.local.",
      "TXT Bridge._hap._tcp.local.",
      "A 001A2B3C4D5E.local.",
  }));
  EXPECT_EQ(Describe(z->services[3]), (std::vector<std::string>{
      "PTR _HAP._tcp.local. -> Camera._HAP._tcp.local.",
      "SRV Camera._HAP._tcp.local.",
      "TXT Camera._HAP._tcp.local.",
      "A 001A2B3C4D5E.local.",
  })) << "a type written in another case is enumerated once";
  // SRV follows the single PTR, as the enumeration pointer went to the Bridge group. The port is
  // the service's own, not the node's 5541.
  EXPECT_EQ(z->services[3][1].Data, srvData(51827, n.HostName())) << "SRV target is the node's host";
}

// Separates two cases with no service: an address still makes one group and one packet, while no
// address at all leaves one empty group, which announcement skips.
TEST(Zone, NothingAdvertised) {
  auto z = newZone(Base(), {*IP::Parse("192.0.2.5")}, false, {}, {});
  ASSERT_TRUE(z);
  ASSERT_EQ(z->services.size(), 1u);
  EXPECT_EQ(Describe(z->services[0]), (std::vector<std::string>{"A 001A2B3C4D5E.local."}));
  EXPECT_EQ(z->announcement(false).size(), 1u);
  auto none = newZone(Base(), {}, false, {}, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->announcement(false).empty()) << "an empty group sends nothing";
}

// Each description has one thing wrong, and the exact text shows which check refused it. No
// addresses are passed, since validation comes before any record is built.
TEST(Zone, RefusesInvalidDescriptions) {
  Node bad = Base();
  bad.CommissioningMode = 3;
  EXPECT_EQ(newZone(bad, {}, true, {}, {}).error().Text(), "mdns: commissioning mode is 0, 1 or 2");
  Node no_host = Base();
  no_host.Host.clear();
  EXPECT_EQ(newZone(no_host, {}, false, {{1, 2}}, {}).error().Text(), "mdns: instance and host names are required")
      << "checked even when only operational identities are advertised";
  // The instance and port are filled in, so the two-label type is what gets refused.
  EXPECT_EQ(newZone(Base(), {}, false, {}, {{"x", Name{{"_hap", "local"}}, 1, {}}}).error().Text(),
            "mdns: a service needs an instance, a type and a port");
}

// Each case lists the expected answers and additional records in order. The first follows the
// whole chain: the pointer leads to SRV and TXT, and the SRV's host leads to the addresses.
TEST(Zone, Answers) {
  auto z = newZone(Base(), kAddrs, true, {}, {});
  ASSERT_TRUE(z);
  const Name inst = Base().InstanceName();
  const Name host = Base().HostName();
  struct Case {
    const char* name;
    std::vector<Question> qs;
    std::vector<std::string> answers, additional;
  };
  // Some cases expect little or nothing extra. ANY for the instance already answers with SRV and
  // TXT, so only the addresses are added. The repeated host question gives A once, and ANY then
  // contributes AAAA. Enumeration pointers lead to type names, which own no SRV or TXT.
  const Case cases[] = {
      {"service type PTR",
       {{CommissionableType(), kTypePTR, false}},
       {"PTR _matterc._udp.local. -> 0123456789ABCDEF._matterc._udp.local."},
       {"SRV 0123456789ABCDEF._matterc._udp.local.", "TXT 0123456789ABCDEF._matterc._udp.local.",
        "A 001A2B3C4D5E.local.", "AAAA 001A2B3C4D5E.local."}},
      {"ANY for the instance, in another case",
       {{Name{{"0123456789abcdef", "_MATTERC", "_udp", "local"}}, kTypeANY, false}},
       {"SRV 0123456789ABCDEF._matterc._udp.local.", "TXT 0123456789ABCDEF._matterc._udp.local."},
       {"A 001A2B3C4D5E.local.", "AAAA 001A2B3C4D5E.local."}},
      {"A of the host", {{host, kTypeA, false}}, {"A 001A2B3C4D5E.local."}, {}},
      {"the same record twice", {{host, kTypeA, false}, {host, kTypeANY, false}},
       {"A 001A2B3C4D5E.local.", "AAAA 001A2B3C4D5E.local."}, {}},
      {"an unknown name", {{Name{{"other", "local"}}, kTypeANY, false}}, {}, {}},
      {"service enumeration",
       {{ServicesName(), kTypePTR, false}},
       {"PTR _services._dns-sd._udp.local. -> _matterc._udp.local.",
        "PTR _services._dns-sd._udp.local. -> _S15._sub._matterc._udp.local.",
        "PTR _services._dns-sd._udp.local. -> _L3840._sub._matterc._udp.local."},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [answers, additional] = z->answer(c.qs);
    EXPECT_EQ(Describe(answers), c.answers);
    EXPECT_EQ(Describe(additional), c.additional);
  }
}

TEST(Zone, HasIgnoresCaseClassAndTTL) {
  auto z = newZone(Base(), kAddrs, true, {}, {});
  ASSERT_TRUE(z);
  // Name case, TTL and class all differ from the zone's record; type and address bytes agree, and
  // that is enough for has.
  Record a = Address(Name{{"001a2b3c4d5e", "LOCAL"}}, *IP::Parse("192.0.2.5"));
  a.TTL = 0;
  a.Class = 1;
  EXPECT_TRUE(z->has(a.Name, a.Type, a.Data));
  Record other = Address(Base().HostName(), *IP::Parse("192.0.2.6"));
  EXPECT_FALSE(z->has(other.Name, other.Type, other.Data));
  // The same name and data under another type must not match.
  EXPECT_FALSE(z->has(a.Name, kTypeAAAA, a.Data));
}

TEST(Zone, AnnouncementPerGroupAndGoodbye) {
  // The commissionable service and one identity make two groups, each small enough for one packet.
  auto z = newZone(Base(), kAddrs, true, {{1, 2}}, {});
  ASSERT_TRUE(z);
  for (bool goodbye : {false, true}) {
    SCOPED_TRACE(goodbye);
    auto packets = z->announcement(goodbye);
    ASSERT_EQ(packets.size(), 2u) << "each group travels in packets of its own";
    for (const auto& p : packets) {
      auto r = parseResponse(p);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->ID, 0);
      EXPECT_TRUE(r->Questions.empty());
      EXPECT_TRUE(r->Additional.empty());
      ASSERT_GE(r->Answers.size(), 2u);
      // The addresses close each group in the order of kAddrs, whose last is IPv6. They travel as
      // answers, which is why the additional section is empty.
      EXPECT_EQ(r->Answers.back().Type, kTypeAAAA) << "addresses repeated in each group";
      // Holds in both directions: a goodbye has TTL 0 throughout, and an ordinary announcement has
      // it nowhere.
      for (const auto& a : r->Answers) EXPECT_EQ(a.TTL == 0, goodbye);
    }
  }
}

}  // namespace
}  // namespace tandrel::mdns
