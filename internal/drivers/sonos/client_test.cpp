/*
 * The protocol tests feed literal XML and IDs to the parsing helpers; the client tests run Client
 * and Discover over the HTTP client of testing::fakeHousehold. Player state in the fake is changed
 * under h.mu, in a block of its own so that the lock is released before the next request. Within a
 * client test the steps build on each other, as a changed setting lasts until it is set again.
 */
#include "internal/drivers/sonos/client.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/drivers/sonos/fake_players_test.h"

namespace brivanta::drivers::sonos {
namespace {

// The arguments end with a lone name, "Last", which must not appear in the body, and the Channel
// value holds all five characters that are escaped.
TEST(SonosProtocol, EnvelopeAndLeaves) {
  EXPECT_EQ(envelope("urn:schemas-upnp-org:service:RenderingControl:1", "SetVolume",
                     {"InstanceID", "0", "Channel", "M&'<>\"", "Last"}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:SetVolume "
            "xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\"><InstanceID>0</InstanceID>"
            "<Channel>M&amp;&#39;&lt;&gt;&#34;</Channel></u:SetVolume></s:Body></s:Envelope>");
  // "b:x" and "x" share the local name x, so 2 replaces 1. y contains an element and is no leaf,
  // and the decoded "<q/>" stays text.
  auto [t, err] = leaves("<a><b:x>1</b:x><y><x>2</x></y><z>&lt;q/&gt;</z></a>");
  EXPECT_FALSE(err);
  EXPECT_EQ(t["x"], "2");  // a later leaf replaces an earlier one
  EXPECT_EQ(t["z"], "<q/>");
  EXPECT_FALSE(t.contains("y"));
  // The closing tag of a is missing.
  auto [bad, berr] = leaves("<a><b>1</b>");
  ASSERT_TRUE(berr);
  EXPECT_TRUE(berr->Text().starts_with("sonos: bad reply: "));
  // A body without any element reads to its end: no leaves, no fault.
  for (const char* none : {"", " \n", "<?xml version=\"1.0\"?>"}) {
    auto [empty, eerr] = leaves(none);
    EXPECT_FALSE(eerr) << '"' << none << '"';
    EXPECT_TRUE(empty.empty()) << '"' << none << '"';
  }
}

TEST(SonosProtocol, GroupsAndMACs) {
  // The first member has a bracketed IPv6 address. The second has a Location without "://", giving
  // an empty host, and is hidden by IsZoneBridge alone.
  const std::string member =
      R"(<ZoneGroup Coordinator="RINCON_A"><ZoneGroupMember UUID="RINCON_A" Location="http://[fe80::1]:1400/x" ZoneName="K"/>)"
      R"(<ZoneGroupMember UUID="RINCON_B" Location="nonsense" ZoneName="L" IsZoneBridge="1"/></ZoneGroup>)";
  // The same group with and without the ZoneGroups wrapper, so both lookups in ParseGroups run.
  for (const std::string& doc : {"<ZoneGroupState><ZoneGroups>" + member + "</ZoneGroups></ZoneGroupState>",
                                "<Anything>" + member + "</Anything>"}) {
    auto g = ParseGroups(doc);
    ASSERT_TRUE(g) << g.error().Text();
    ASSERT_EQ(g->size(), 1u);
    EXPECT_EQ((*g)[0].Coordinator, "RINCON_A");
    ASSERT_EQ((*g)[0].Members.size(), 2u);
    EXPECT_EQ((*g)[0].Members[0].Host, "fe80::1");
    EXPECT_FALSE((*g)[0].Members[0].Hidden);
    EXPECT_EQ((*g)[0].Members[1].Host, "");
    EXPECT_TRUE((*g)[0].Members[1].Hidden);
  }
  EXPECT_FALSE(ParseGroups(""));
  EXPECT_EQ(MACOf("RINCON_347E5C0A1B2C01400"), "34:7e:5c:0a:1b:2c");
  // Ten digits after the prefix make 17 characters, short of the 19 needed. The next ID is long
  // enough but has "ZZ" among its first twelve digits.
  EXPECT_EQ(MACOf("RINCON_347E5C0A1B"), "");
  EXPECT_EQ(MACOf("RINCON_347E5C0A1BZZ01400"), "");
  EXPECT_EQ(MACOf("uuid:RINCON_347E5C0A1B2C01400"), "");
  EXPECT_EQ((Client{.Host = "fe80::1"}).url("/x"), "http://[fe80::1]:1400/x");
}

TEST(SonosClient, ActionsAgainstAPlayer) {
  testing::fakeHousehold h;
  const Client c{.Host = "192.0.2.21", .HTTP = h.http.get(), .Timeout = {}};
  const auto ctx = platform::Context::Background();
  ASSERT_TRUE(c.Play(ctx));
  EXPECT_TRUE(*c.Playing(ctx));
  // SetVolume already limits 150 to 100 before sending. The "-3" below is put straight into the
  // fake, so that step tests the limit in Volume.
  ASSERT_TRUE(c.SetVolume(ctx, 150));
  EXPECT_EQ(*c.Volume(ctx), 100);
  {
    std::lock_guard lk(h.mu);
    h.player("192.0.2.21").volume = "-3";
  }
  EXPECT_EQ(*c.Volume(ctx), 0);
  {
    std::lock_guard lk(h.mu);
    h.player("192.0.2.21").volume = "";
    h.player("192.0.2.21").mute = "true";
  }
  EXPECT_EQ(c.Volume(ctx).error().Text(), "sonos: volume \"\"");
  EXPECT_FALSE(*c.Muted(ctx));  // only "1" is muted
  // A volume is a decimal whole number, its sign at most once; "+7" is 7.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"+-3", "sonos: volume \"+-3\""}, {"++3", "sonos: volume \"++3\""}, {"5x", "sonos: volume \"5x\""},
           {" 5", "sonos: volume \" 5\""}, {"+", "sonos: volume \"+\""}, {"+7", ""}}) {
    {
      std::lock_guard lk(h.mu);
      h.player("192.0.2.21").volume = text;
    }
    auto v = c.Volume(ctx);
    // An empty want marks the text that must parse. value_or(-1) turns an unexpected error into a
    // plain mismatch with 7.
    if (want.empty()) {
      EXPECT_EQ(v.value_or(-1), 7) << text;
    } else {
      EXPECT_EQ(v ? "" : v.error().Text(), want) << text;
    }
  }
  {
    std::lock_guard lk(h.mu);
    h.player("192.0.2.21").pauseFault = "701";
  }
  ASSERT_TRUE(c.Pause(ctx));  // a pause the stream can't take stops it
  {
    std::lock_guard lk(h.mu);
    EXPECT_EQ(h.player("192.0.2.21").actions.back(), "Stop");
    // A fault other than 701 must reach the caller with its number.
    h.player("192.0.2.21").pauseFault = "800";
  }
  auto p = c.Pause(ctx);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "sonos: upnp error 800");
  // A code with more after its digits is no code: the plain error, and no
  // Stop in place of the pause.
  for (const char* code : {"701abc", "7 01", "+-701"}) {
    {
      std::lock_guard lk(h.mu);
      h.player("192.0.2.21").pauseFault = code;
    }
    auto bad = c.Pause(ctx);
    ASSERT_FALSE(bad) << code;
    // errorCode is not a whole number here, so call falls back to the action name and the HTTP
    // status.
    EXPECT_EQ(bad.error().Text(), "sonos: Pause: 500 Internal Server Error") << code;
    EXPECT_FALSE(AsUPnPError(bad.error())) << code;
  }
  {
    std::lock_guard lk(h.mu);
    h.player("192.0.2.21").down = true;
  }
  // SetVolume goes through call and Describe makes its own GET, so the two error texts check
  // separate status paths.
  EXPECT_EQ(c.SetVolume(ctx, 5).error().Text(), "sonos: SetVolume: 503 Service Unavailable");
  EXPECT_EQ(c.Describe(ctx).error().Text(), "sonos: device description: 503 Service Unavailable");
}

TEST(SonosClient, DiscoverTheHousehold) {
  testing::fakeHousehold h;
  {
    std::lock_guard lk(h.mu);
    h.player("192.0.2.22").down = true;  // its description fails: the topology's values stay
  }
  auto players = Discover(platform::Context::Background(), "192.0.2.21", h.http.get());
  ASSERT_TRUE(players) << players.error().Text();
  ASSERT_EQ(players->size(), 2u);
  // Compares all five fields through the defaulted operator==. The model and firmware can only
  // come from the description, as the topology has neither.
  EXPECT_EQ((*players)[0], (Player{.ID = "RINCON_347E5C0A1B2C01400", .Room = "Kitchen", .Model = "One",
                                  .Firmware = "79.1-56030", .Host = "192.0.2.21"}));
  EXPECT_EQ((*players)[1].Model, "Sonos");
  EXPECT_EQ((*players)[1].Firmware, "");
  {
    std::lock_guard lk(h.mu);
    // With both players hidden Discover skips every member and must return an error, not an empty
    // list.
    h.hidden["RINCON_347E5C0A1B2C01400"] = true;
    h.hidden["RINCON_347E5C0A1B2D01400"] = true;
  }
  EXPECT_EQ(Discover(platform::Context::Background(), "192.0.2.21", h.http.get()).error().Text(),
            "sonos: no players in the topology");
}

}  // namespace
}  // namespace brivanta::drivers::sonos
