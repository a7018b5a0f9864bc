/*
 * Checks the names, subtypes and TXT strings built from each description, and the exact error
 * texts of validate. Most tests are tables whose rows start from the shared Base node or a literal
 * value and change only what the row is about. The expected strings are written out in full, so a
 * change in order, padding, clamping or wording shows up as a failure.
 */
#include "tandrel/mdns/service.h"

#include <gtest/gtest.h>

#include "tandrel/mdns/testdata/node.h"

namespace tandrel::mdns {
namespace {

using testdata::Base;

// Gives the full dotted names, each with the trailing dot of the root.
std::vector<std::string> Labels(const std::vector<Name>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(n.String());
  return out;
}

TEST(Node, CommissionableTXTAndSubtypes) {
  struct Case {
    const char* name;
    Node node;
    std::vector<std::string> txt;
    std::vector<std::string> subtypes;  // first labels only
  };
  // Edits a fresh copy of Base, so no row sees another row's changes.
  auto with = [](auto edit) {
    Node n = Base();
    edit(n);
    return n;
  };
  // Base has discriminator 3840, whose top four bits give the _S15 seen in most rows. D and CM
  // appear even at their plainest, while every other string needs a value that is set; a product
  // without a vendor leaves no trace.
  const Case cases[] = {
      {"nothing optional, mode 0", Base(), {"D=3840", "CM=0"}, {"_S15", "_L3840"}},
      {"short discriminator given", with([](Node& n) { n.ShortDiscriminator = 3; }), {"D=3840", "CM=0"},
       {"_S3", "_L3840"}},
      {"vendor and product", with([](Node& n) {
         n.VendorID = 7;
         n.ProductID = 9;
       }),
       {"D=3840", "VP=7+9", "CM=0"}, {"_V7", "_S15", "_L3840"}},
      {"vendor alone", with([](Node& n) { n.VendorID = 7; }), {"D=3840", "VP=7", "CM=0"},
       {"_V7", "_S15", "_L3840"}},
      {"product without vendor", with([](Node& n) { n.ProductID = 5; }), {"D=3840", "CM=0"},
       {"_S15", "_L3840"}},
      {"everything", with([](Node& n) {
         // 1234 >> 8 is 4, hence _S4 in this row.
         n.Discriminator = 1234;
         n.CommissioningMode = 2;
         n.VendorID = 65521;
         n.ProductID = 32768;
         n.DeviceType = 14;
         n.DeviceName = "Brivanta Helper";
         n.RotatingID = "0100AB";
         n.PairingInstruction = "10";
         n.PairingHint = 33;
         n.ActiveInterval = 300;
         // Above the one-hour cap, so SII=3600000 is expected, not this number.
         n.IdleInterval = 5000000;
         n.ActiveThreshold = 4000;
       }),
       {"D=1234", "VP=65521+32768", "CM=2", "DT=14", "DN=Brivanta Helper", "RI=0100AB", "PI=10", "PH=33",
        "SAI=300", "SII=3600000", "SAT=4000"},
       {"_V65521", "_T14", "_S4", "_L1234", "_CM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row must also be a description the responder would accept, including the one whose idle
    // interval is over the cap.
    ASSERT_TRUE(c.node.validate());
    EXPECT_EQ(c.node.TXT(), c.txt);
    std::vector<std::string> want;
    // The rows list first labels only; this adds the part that all commissionable subtypes share.
    for (const auto& l : c.subtypes) want.push_back(l + "._sub._matterc._udp.local.");
    EXPECT_EQ(Labels(c.node.Subtypes()), want);
  }
}

TEST(Node, NamesAndOperationalTXT) {
  Node n = Base();
  EXPECT_EQ(n.InstanceName().String(), "0123456789ABCDEF._matterc._udp.local.");
  EXPECT_EQ(n.HostName().String(), "001A2B3C4D5E.local.");
  // With no interval or threshold set the operational strings are empty; unlike the commissionable
  // ones they have no fixed entries.
  EXPECT_TRUE(n.mrpTXT().empty());
  n.IdleInterval = 5000000;
  n.ActiveInterval = 300;
  n.ActiveThreshold = 4000;
  EXPECT_EQ(n.mrpTXT(), (std::vector<std::string>{"SII=3600000", "SAI=300", "SAT=4000"}))
      << "the intervals in the reverse of the commissionable order";
}

TEST(Operational, InstanceAndSubtype) {
  struct Case {
    std::uint64_t fabric, node;
    const char* instance;
    const char* subtype;
  };
  // Small numbers show the zero padding, and the large fabric number shows that all 64 bits are
  // printed in upper case.
  const Case cases[] = {
      {1, 2, "0000000000000001-0000000000000002._matter._tcp.local.",
       "_I0000000000000001._sub._matter._tcp.local."},
      {0x87E1B004E235A130, 255, "87E1B004E235A130-00000000000000FF._matter._tcp.local.",
       "_I87E1B004E235A130._sub._matter._tcp.local."},
  };
  for (const Case& c : cases) {
    Operational op{c.fabric, c.node};
    EXPECT_EQ(op.InstanceName().String(), c.instance);
    EXPECT_EQ(op.InstanceName().labels[0].size(), 33u);
    EXPECT_EQ(op.Subtype().String(), c.subtype);
  }
}

TEST(Node, ValidateRefusesWithTheFirstRuleBroken) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(Node&);
    const char* want;
  };
  // Both long-text rows go over the limit through their key: "DN=" and 253 bytes make 256. The
  // quoted part holds eight characters before escaping, so "DN=" leaves room for five x, and "PI="
  // with a quote, a backslash and a newline leaves room for two y.
  const Case cases[] = {
      {"no instance", [](Node& n) { n.Instance.clear(); }, "mdns: instance and host names are required"},
      {"no host", [](Node& n) { n.Host.clear(); }, "mdns: instance and host names are required"},
      {"discriminator 4096 before short", [](Node& n) {
         // Both discriminators are out of range here; the text of the first check must win.
         n.Discriminator = 4096;
         n.ShortDiscriminator = 99;
       },
       "mdns: discriminator is 12 bits"},
      {"short discriminator 16", [](Node& n) { n.ShortDiscriminator = 16; }, "mdns: short discriminator is 4 bits"},
      {"mode 3", [](Node& n) { n.CommissioningMode = 3; }, "mdns: commissioning mode is 0, 1 or 2"},
      {"mode -1", [](Node& n) { n.CommissioningMode = -1; }, "mdns: commissioning mode is 0, 1 or 2"},
      {"instance label of 64", [](Node& n) { n.Instance = std::string(64, 'A'); },
       "mdns: instance or host name too long"},
      {"host label of 64", [](Node& n) { n.Host = std::string(64, 'h'); }, "mdns: instance or host name too long"},
      {"device name of 253", [](Node& n) { n.DeviceName = std::string(253, 'x'); },
       "mdns: TXT entry \"DN=xxxxx\"... over 255 bytes"},
      {"pairing instruction with quotes", [](Node& n) { n.PairingInstruction = "\"\\\n" + std::string(300, 'y'); },
       "mdns: TXT entry \"PI=\\\"\\\\\\nyy\"... over 255 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node n = Base();
    c.edit(n);
    auto r = n.validate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  Node edge = Base();
  edge.DeviceName = std::string(252, 'x');  // "DN=" + 252 = 255 bytes
  EXPECT_TRUE(edge.validate());
  // 63 bytes is the longest label allowed, so together with the 255-byte TXT string this node sits
  // exactly on both limits.
  edge.Instance = std::string(63, 'A');
  EXPECT_TRUE(edge.validate());
}

TEST(Service, Validate) {
  const Name hap{{"_hap", "_tcp", "local"}};
  struct Case {
    const char* name;
    Service s;
    const char* want;  // nullptr: valid
  };
  // The last row puts a good string before the long one, so the check must go past the first
  // entry. Its message shows eight z and no key, since the entry has none.
  const Case cases[] = {
      {"valid", {"Bridge", hap, 51826, {"c#=1", "sf=1"}}, nullptr},
      {"type of two labels", {"Bridge", Name{{"_hap", "local"}}, 51826, {}},
       "mdns: a service needs an instance, a type and a port"},
      {"port 0", {"Bridge", hap, 0, {}}, "mdns: a service needs an instance, a type and a port"},
      {"no instance", {"", hap, 1, {}}, "mdns: a service needs an instance, a type and a port"},
      {"instance label of 64", {std::string(64, 'i'), hap, 1, {}}, "mdns: service instance name too long"},
      {"TXT of 256", {"Bridge", hap, 1, {"ok", std::string(256, 'z')}},
       "mdns: TXT entry \"zzzzzzzz\"... over 255 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.s.validate();
    // A valid row has no error to read, so the text comparison below must be skipped.
    if (c.want == nullptr) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_EQ((Service{"Bridge", hap, 1, {}}).InstanceName().String(), "Bridge._hap._tcp.local.");
}

TEST(Labels, RandomInstanceAndHostFromMAC) {
  // Bytes below 0x10, here the leading zero and later 0x0a, must keep their first digit; losing it
  // would shorten the label and could make two addresses look alike.
  const std::uint8_t mac[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  EXPECT_EQ(HostFromMAC(mac), "001A2B3C4D5E");
  const std::uint8_t eight[8] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x0a, 0xff};
  EXPECT_EQ(RandomInstance(eight), "DEADBEEF00010AFF");
}

TEST(Labels, QuotePrefixCountsCharacters) {
  struct Case {
    std::string in;
    const char* want;
  };
  // Short input is returned whole. Control characters count as one each however long their escapes
  // are, and the last row takes four multi-byte characters and four ASCII ones, 13 bytes in all,
  // without splitting any.
  const Case cases[] = {
      {"abcdefghij", "\"abcdefgh\""},
      {"ab", "\"ab\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"t\tab", "\"t\\tab\""},
      {"äöü€xyzuvw", "\"äöü€xyzu\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quotePrefix(c.in, 8), c.want) << c.in;
}

}  // namespace
}  // namespace tandrel::mdns
