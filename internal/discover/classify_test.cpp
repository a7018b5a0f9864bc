/*
 * Feeds hand-built mDNS instances, SSDP answers and neighbour rows to Classify and compares the
 * entries that come out with literal values, so no test here needs a network. The helpers below
 * build those inputs and the brand tables; each test extends tables of its own, so a registration
 * made in one cannot reach another. The later tests check the parts Classify's callers also use
 * directly: table registration, MAC spelling, and the text and JSON forms of an entry.
 */
#include "internal/discover/classify.h"

#include <gtest/gtest.h>

namespace brivanta::discover {
namespace {

using platform::net::IP;
using tandrel::mdns::Instance;
using tandrel::mdns::Name;

// Gives an instance as browsing would report it. The type comes without protocol or domain, so
// inst("_elg", "Light", {}) is named Light, _elg, _tcp, local.
Instance inst(const std::string& type, const std::string& label, std::vector<std::string> txt,
              std::vector<std::string> addrs = {}) {
  Instance in;
  // Of the types used here only _matterc is announced over UDP.
  in.Type = Name{{type, type == "_matterc" ? "_udp" : "_tcp", "local"}};
  in.Name = Name{{label, type, in.Type.labels[1], "local"}};
  in.TXT = std::move(txt);
  // The parse result is dereferenced unchecked, so addrs may hold only valid address literals.
  for (const auto& a : addrs) in.Addrs.push_back(*IP::Parse(a));
  return in;
}

// The tables once the built-in makers have fed theirs, as the program's
// start does: Rain Bird's prefix, and Hue's service type, which names the
// brand but brings nothing into Home (the bridge's lights come in through the
// bridge itself).
Tables afterBuiltins() {
  Tables t;
  t.AddBrand("cc:7b:5c", "Rain Bird", "rainbird");
  t.AddService("_hue._tcp", "Philips Hue", "hue", Role::kKnows);
  return t;
}

// The tables after one more driver registered _elg._tcp and a prefix.
Tables withElgato() {
  Tables t = afterBuiltins();
  // No role is given, so the default one applies, and an entry of this type follows what Ours says
  // about "elgato".
  t.AddService("_elg._tcp", "Elgato", "elgato");
  // Upper case here, lower case in the neighbour rows: the match must not depend on the spelling
  // of the prefix.
  t.AddBrand("1C:D1:D7", "Broadlink", "broadlink");
  return t;
}

// Classifies each instance alone, so no merging or sorting plays in. A row with entry false
// expects the instance to be dropped.
TEST(Classify, OneInstance) {
  Ours own;
  // Lower case, while the accessory below announces the same id in upper case; the two must still
  // match, and the key is in upper case either way.
  own.HAPIDs = {"ab:cd:ef:01:02:03"};
  // The fabric is the part of a Matter label before the dash, read as a hexadecimal number.
  own.Fabrics = {0x2906C908D115D362};
  // A node listed here is dropped from the list altogether, whereas another node on the same
  // fabric is kept as in-home.
  own.MatterNodes = {"2906C908D115D362-0000000000000001"};
  Ours linked;
  // Linked alone gives can-bridge and Covered gives bridged; with neither, the same instance gives
  // needs-account.
  linked.Linked = {"elgato"};
  Ours covered;
  covered.Covered = {"elgato"};
  const Tables tables = withElgato();

  struct Case {
    const char* name;
    Instance in;
    const Ours* ours;
    bool entry;
    std::string key, kind, model, status, brand;
  };
  const Ours none;
  // Shared by two rows, so that only Ours makes the difference between pair-directly and bridged.
  const std::vector<std::string> hap = {"id=AB:CD:EF:01:02:03", "sf=1", "ci=5", "md=Bulb"};
  // For _hap, sf=1 and sf=3 give pair-directly, while sf=0 and the unreadable sf=one give in-home.
  // With sf but no id the label takes the id's place in the key; with neither there is no entry.
  // Category 5 adds "lightbulb" to the kind, and 16 leaves it plain. A Matter label without a dash
  // belongs to no fabric of ours, even when its digits equal one.
  const Case cases[] = {
      {"unpaired accessory", inst("_hap", "Bulb", hap), &none, true, "hap:AB:CD:EF:01:02:03", "hap lightbulb", "Bulb",
       "pair-directly", ""},
      {"paired accessory", inst("_hap", "Bulb", {"id=ab:cd:ef:01:02:03", "sf=0", "ci=5"}), &none, true,
       "hap:AB:CD:EF:01:02:03", "hap lightbulb", "", "in-home", ""},
      {"odd flags", inst("_hap", "Bulb", {"id=X", "sf=3"}), &none, true, "hap:X", "hap", "", "pair-directly", ""},
      {"flags not a number", inst("_hap", "Bulb", {"id=X", "sf=one"}), &none, true, "hap:X", "hap", "", "in-home", ""},
      {"category without a row", inst("_hap", "Bulb", {"id=X", "sf=1", "ci=16"}), &none, true, "hap:X", "hap", "",
       "pair-directly", ""},
      {"our own server", inst("_hap", "Bulb", hap), &own, true, "hap:AB:CD:EF:01:02:03", "hap lightbulb", "Bulb",
       "bridged", "Brivanta"},
      {"neither flags nor id", inst("_hap", "Bulb", {"md=x"}), &none, false, "", "", "", "", ""},
      {"flags without id", inst("_hap", "Bulb Two", {"sf=1"}), &none, true, "hap:Bulb Two", "hap", "", "pair-directly",
       ""},
      {"our own Matter node", inst("_matter", "2906c908d115d362-0000000000000001", {}), &own, false, "", "", "", "", ""},
      {"a node on our fabric", inst("_matter", "2906C908D115D362-00000000000000AA", {}), &own, true,
       "matter:2906C908D115D362-00000000000000AA", "matter", "", "in-home", ""},
      {"a node of another fabric", inst("_matter", "1111111111111111-0000000000000001", {}), &own, true,
       "matter:1111111111111111-0000000000000001", "matter", "", "other-home", ""},
      {"label without a dash", inst("_matter", "2906C908D115D362", {}), &own, true, "matter:2906C908D115D362", "matter",
       "", "other-home", ""},
      {"label not hexadecimal", inst("_matter", "zz-1", {}), &own, true, "matter:ZZ-1", "matter", "", "other-home", ""},
      {"commissionable", inst("_matterc", "abc", {"DN=Plug", "VP=65521+32769"}), &none, true, "matterc:ABC", "matterc",
       "VP 65521+32769", "pair-directly", ""},
      {"registered type, nothing saved", inst("_elg", "Key Light", {}), &none, true, "elg:key light", "elg", "",
       "needs-account", "Elgato"},
      {"registered type, linked", inst("_elg", "Key Light", {}), &linked, true, "elg:key light", "elg", "",
       "can-bridge", "Elgato"},
      {"registered type, covered", inst("_elg", "Key Light", {}), &covered, true, "elg:key light", "elg", "",
       "bridged", "Elgato"},
      {"hue stays unsupported", inst("_hue", "Hue", {}), &none, true, "hue:hue", "hue", "", "unsupported",
       "Philips Hue"},
      {"cast", inst("_googlecast", "Chromecast-1", {"fn=Living Room", "md=Chromecast"}), &none, true,
       "googlecast:chromecast-1", "googlecast", "Chromecast", "unsupported", "Google Cast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Classify({c.in}, {}, {}, *c.ours, tables);
    if (!c.entry) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // Must be fatal, since the lines below index got[0]; a wrong count therefore also ends the
    // rows that follow.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Key, c.key);
    EXPECT_EQ(got[0].Kind, c.kind);
    EXPECT_EQ(got[0].Model, c.model);
    EXPECT_EQ(statusText(got[0].Status), c.status);
    EXPECT_EQ(got[0].Brand, c.brand);
  }
  // The driver is recorded even though its role leaves the status at unsupported.
  auto hue = Classify({inst("_hue", "Hue", {})}, {}, {}, none, tables);
  EXPECT_EQ(hue[0].Driver, "hue");
  // The announced fn replaces the label as the name; the key, as in the table above, is still made
  // from the label.
  auto cast = Classify({inst("_googlecast", "Chromecast-1", {"fn=Living Room"})}, {}, {}, none, tables);
  EXPECT_EQ(cast[0].Name, "Living Room");
}

// Sightings that share an IPv4 address become one entry, with the HomeKit or Matter one as its
// base.
TEST(Classify, MergesByAddress) {
  const Tables tables = withElgato();
  const Ours none;
  // A Matter node of another home and a registered driver's instance at one address.
  auto got = Classify({inst("_elg", "Light", {}, {"10.0.0.5"}), inst("_matter", "AA-01", {}, {"10.0.0.5"})}, {}, {},
                      none, tables);
  ASSERT_EQ(got.size(), 1u);
  // The key stays that of the Matter node, although the other instance came first in the input.
  EXPECT_EQ(got[0].Key, "matter:AA-01");
  // Alone, the node would be other-home, as no fabric is ours here. The status the user can act on
  // wins and brings its driver, name, brand and kind along.
  EXPECT_EQ(got[0].Status, Status::kNeedsAccount);
  EXPECT_EQ(got[0].Driver, "elgato");
  EXPECT_EQ(got[0].Name, "Light");
  EXPECT_EQ(got[0].Brand, "Elgato");
  EXPECT_EQ(got[0].Kind, "elg");
  EXPECT_EQ(got[0].Sources, (std::vector<std::string>{"mdns:matter", "mdns:elg"}));

  // A HomeKit accessory and AirPlay at one address; the AirPlay model stays out.
  got = Classify({inst("_airplay", "TV", {"model=AppleTV"}, {"::ffff:10.0.0.6"}), inst("_hap", "TV", {"id=1", "sf=0"}, {"10.0.0.6"})},
                 {}, {}, none, tables);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Key, "hap:1");
  EXPECT_EQ(got[0].Model, "");
  EXPECT_EQ(got[0].Sources, (std::vector<std::string>{"mdns:hap", "mdns:airplay"}));

  // Two first-pass entries at one address stay two; IPv6 alone never merges.
  got = Classify({inst("_hap", "A", {"id=1", "sf=0"}, {"10.0.0.7"}), inst("_matter", "BB-01", {}, {"10.0.0.7"}),
                  inst("_shelly", "s", {}, {"fe80::1"}), inst("_esphomelib", "e", {}, {"fe80::1"})},
                 {}, {}, none, tables);
  ASSERT_EQ(got.size(), 4u);
  for (const auto& e : got) {
    if (e.Kind == "shelly") {
      // The IPv6 address is still shown, though it is not used for merging.
      EXPECT_EQ(e.Addr, "fe80::1");
    }
  }
}

// A neighbour row first joins an entry at its address; otherwise it needs a saved device or a
// known prefix to become an entry, and is skipped without either.
TEST(Classify, SSDPAndNeighbours) {
  const Tables tables = withElgato();
  Ours ours;
  // Keyed by the form MAC() returns. The saved brand, name and kind show up in the entry for
  // 10.0.0.23.
  ours.Known["aa:bb:cc:dd:ee:ff"] = Known{"Moen Flo", "Kitchen", "", "Water Detector", "flo"};
  // Lifts this one device to bridged. The Broadlink row, whose brand is registered the same way
  // but which is not listed here, stays at needs-account.
  ours.Bridged = {"cc:7b:5c:00:00:01"};
  // The first answer joins the _elg entry at its address; the second matches nothing and becomes
  // an entry of its own.
  const std::vector<Answer> answers = {
      {*IP::Parse("10.0.0.5"), "Linux UPnP", "upnp:rootdevice", "uuid:1"},
      {*IP::Parse("10.0.0.9"), "", "urn:dial", "uuid:2"},
  };
  // Seven rows add four entries: the first two share a hardware address and count once, one is
  // skipped, and the last joins the _elg entry.
  const std::vector<Neighbor> rows = {
      {*IP::Parse("fe80::9"), "1c:d1:d7:00:00:01"},           // IPv6 rows come last
      {*IP::Parse("10.0.0.20"), "1c:d1:d7:00:00:01"},         // a known prefix
      {*IP::Parse("10.0.0.21"), "12:34:56:00:00:01"},         // unknown and not saved: skipped
      {*IP::Parse("10.0.0.22"), "00:07:a6:00:00:01"},         // Leviton, no driver
      {*IP::Parse("10.0.0.23"), "aa:bb:cc:dd:ee:ff"},         // a saved device
      {*IP::Parse("10.0.0.24"), "cc:7b:5c:00:00:01"},         // brought in by Rain Bird
      {*IP::Parse("10.0.0.5"), "de:ad:be:ef:00:01"},          // an address an entry holds
  };
  auto got = Classify({inst("_elg", "Light", {}, {"10.0.0.5"})}, answers, rows, ours, tables);
  std::vector<std::string> shorts;
  for (const auto& e : got) shorts.push_back(e.Short());
  // The order is needs-account, bridged, unsupported, and by name within each, where an empty name
  // comes before "Light", "Kitchen" and "urn:dial".
  EXPECT_EQ(shorts, (std::vector<std::string>{
                        "arp|Broadlink||needs-account|mac:1c:d1:d7:00:00:01",
                        "elg|Elgato||needs-account|elg:light",
                        "arp|Rain Bird||bridged|mac:cc:7b:5c:00:00:01",  // no name sorts first
                        "Water Detector|Moen Flo||bridged|mac:aa:bb:cc:dd:ee:ff",
                        "arp|Leviton||unsupported|mac:00:07:a6:00:00:01",
                        "ssdp|||unsupported|ip:10.0.0.9",
                    }));
  // A joined sighting appends its source, in the order mDNS, SSDP, neighbours.
  EXPECT_EQ(got[1].Sources, (std::vector<std::string>{"mdns:elg", "ssdp", "arp"}));
  // mDNS and SSDP gave no hardware address; it is filled in from the neighbour row.
  EXPECT_EQ(got[1].MAC, "de:ad:be:ef:00:01");
  EXPECT_EQ(got[3].Name, "Kitchen");
  // "account" marks that saved data, and not only the neighbour table, described the device.
  EXPECT_EQ(got[3].Sources, (std::vector<std::string>{"arp", "account"}));
  // The IPv4 row supplies the address although the IPv6 row for the same device comes first in the
  // input.
  EXPECT_EQ(got[0].Addr, "10.0.0.20");
  // The answer names no server, so the name falls back to its search target.
  EXPECT_EQ(got[5].Name, "urn:dial");
}

// A brand a driver only knows keeps the status the sighting gave it, whatever
// is saved for that driver; the same prefix or type of a driver that brings
// its devices in follows what is saved.
TEST(Classify, AKnownBrandBringsNothingIn) {
  // The role is given with each registration, so both the type and the prefix of "hue" carry it.
  Tables t;
  t.AddService("_hue._tcp", "Philips Hue", "hue", Role::kKnows);
  t.AddBrand("00:17:88", "Philips Hue", "hue", Role::kKnows);
  t.AddService("_elg._tcp", "Elgato", "elgato");
  t.AddBrand("3c:6a:9d", "Elgato", "elgato");
  Ours ours;
  ours.Linked = {"hue", "elgato"};
  // Even Covered, which makes another driver's entry bridged, must not lift "hue" above
  // unsupported.
  ours.Covered = {"hue"};
  const std::vector<Neighbor> rows = {{*IP::Parse("10.0.0.30"), "00:17:88:00:00:01"},
                                      {*IP::Parse("10.0.0.31"), "3c:6a:9d:00:00:01"}};
  auto got = Classify({inst("_hue", "Hue Bridge", {}), inst("_elg", "Key Light", {})}, {}, rows, ours, t);
  std::vector<std::string> shorts;
  // Short() leaves the driver out, so it is appended to show that it is recorded whatever the
  // status.
  for (const auto& e : got) shorts.push_back(e.Short() + "|" + e.Driver);
  EXPECT_EQ(shorts, (std::vector<std::string>{
                        "arp|Elgato||can-bridge|mac:3c:6a:9d:00:00:01|elgato",
                        "elg|Elgato||can-bridge|elg:key light|elgato",
                        "arp|Philips Hue||unsupported|mac:00:17:88:00:00:01|hue",
                        "hue|Philips Hue||unsupported|hue:hue bridge|hue",
                    }));
}

TEST(Classify, SortsByStatusThenName) {
  const Tables tables = withElgato();
  Ours ours;
  ours.Linked = {"elgato"};
  // A copy, so that the extra type goes into this one only.
  Tables two = tables;
  two.AddService("_wled._tcp", "WLED", "wled");
  // "b" has no linked driver and comes first in the input, yet must end up last: can-bridge goes
  // before needs-account.
  auto got = Classify({inst("_wled", "b", {}), inst("_elg", "a", {}), inst("_elg", "A", {})}, {}, {}, ours, two);
  // Two labels that differ only in case give the same key, elg:a, and still stay two entries.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Key, "elg:a");
  // Byte order would put "A" before "a". Names compare without regard to case, and equal ones keep
  // their input order.
  EXPECT_EQ(got[0].Name, "a");
  EXPECT_EQ(got[1].Name, "A");
  EXPECT_EQ(got[2].Name, "b");
  EXPECT_EQ(MarshalEntries({}, 2), "[]");
}

TEST(Tables, AddServiceAndBrand) {
  Tables t = afterBuiltins();
  // Taken after the built-in registrations, so that the later check counts only what this test
  // adds.
  const std::size_t builtin = t.ServiceTypes().size();
  EXPECT_EQ(builtin, 8u);
  // The domain may be given or left out; both spellings mean the same type.
  t.AddService("_elg._tcp.local", "Elgato", "elgato");
  t.AddService("_elg._tcp", "Other", "other");  // a second registration of a label changes nothing
  t.AddService("_a._b._tcp", "X", "x");         // three parts: ignored
  t.AddService("_hap._tcp", "H", "h");          // built-in type is not added twice
  t.AddService("nolabel", "N", "n");
  // Lookup is by the label without its underscore. The check is fatal because the next line
  // dereferences the result.
  ASSERT_NE(t.Service("elg"), nullptr);
  EXPECT_EQ(t.Service("elg")->driver, "elgato");
  EXPECT_EQ(t.Service("a"), nullptr);
  // Five registrations, one new type: the repeated, three-part, built-in and dotless ones add
  // nothing.
  ASSERT_EQ(t.ServiceTypes().size(), builtin + 1);
  EXPECT_EQ(t.ServiceTypes().back(), (Name{{"_elg", "_tcp", "local"}}));
  Tables u;
  // Without the underscore the type is browsed just as spelled, but is looked up under the same
  // label.
  u.AddService("elg._tcp", "Elgato", "elgato");
  EXPECT_EQ(u.ServiceTypes().back(), (Name{{"elg", "_tcp", "local"}}));
  ASSERT_NE(u.Service("elg"), nullptr);

  t.AddBrand("CC:7B:5C", "Other", "other");
  // The first registration of a prefix wins, and upper and lower case are the same prefix.
  EXPECT_EQ(t.Prefix("cc:7b:5c")->driver, "rainbird");
  t.AddBrand("1C:D1:D7", "Broadlink", "broadlink");
  EXPECT_EQ(t.Prefix("1c:d1:d7")->name, "Broadlink");
}

TEST(MAC, Forms) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Dashes, dotted groups of four and colons all end in lower-case colon form. Five bytes, a digit
  // that is not hexadecimal and empty text each give "".
  const Case cases[] = {
      {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"}, {"aabb.ccdd.eeff", "aa:bb:cc:dd:ee:ff"},
      {"AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff"}, {"aa:bb:cc:dd:ee", ""},
      {"aa:bb:cc:dd:ee:gg", ""},                  {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MAC(c.in), c.want);
  }
}

TEST(Entry, ShortAndTable) {
  Entry e;
  e.Kind = "hap";
  // The bar separates the fields of Short(), so one inside a value is replaced by a slash.
  e.Brand = "A|B";
  e.Status = Status::kBridged;
  e.Key = "hap:X";
  EXPECT_EQ(e.Short(), "hap|A/B||bridged|hap:X");

  const std::string head =
      "STATUS         NAME                         BRAND              KIND                   ADDRESS          MODEL\n";
  // An empty list still gets its head line.
  EXPECT_EQ(Table({}), head);
  Entry long_name;
  // The name column holds 28 characters: of these 30, the first 27 are kept and an ellipsis is the
  // 28th. Counting bytes would cut one letter too early.
  long_name.Name = "\u00c4" + std::string(29, 'n');  // 30 characters, one of two bytes
  // A terminal control sequence; the table must show the escape byte as the text \x1b so that a
  // terminal does not carry it out.
  long_name.Kind = "k\x1b[2J";
  long_name.Status = Status::kUnsupported;
  long_name.Addr = "10.0.0.1";
  EXPECT_EQ(Table({long_name}), head + "unsupported    \u00c4" + std::string(26, 'n') +
                                    "\u2026                    k\\x1b[2J               10.0.0.1         \n");
}

TEST(Entry, JSON) {
  Entry e;
  e.Key = "ip:10.0.0.9";
  e.Kind = "ssdp";
  e.Name = "<b>";
  e.Status = Status::kUnsupported;
  e.Sources = {"ssdp"};
  // Compared as text, so the field order counts too; fields left empty, such as brand and model,
  // do not appear.
  EXPECT_EQ(MarshalEntries({e}, 0),
            R"([{"key":"ip:10.0.0.9","kind":"ssdp","name":"\u003cb\u003e","status":"unsupported","sources":["ssdp"]}])");
}

}  // namespace
}  // namespace brivanta::discover
