#include "internal/drivers/wemo/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/drivers/wemo/fake_wemo_test.h"
#include "platform/http/client.h"

namespace brivanta::drivers::wemo {
namespace {

using testing::kSetupXML;
using testing::stateReply;

TEST(WemoDecode, ARealDescription) {
  auto s = ParseSetup(kSetupXML);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(*s, (wemo::Setup{"urn:Belkin:device:controllee:1", "Kitchen", "Belkin International Inc.", "Socket",
                       "221617K0101234", "uuid:Socket-1_0-221617K0101234", "24F5A2C0FFEE",
                       "WeMo_WW_2.00.11057.PVT-OWRT-SNSV2"}));
  EXPECT_EQ(s->Kind(), "controllee");
}

// Every cut of a real answer that ends before its root element is closed
// fails as the answer it is, and none reads past its end (each cut is a copy
// of its own size, for the sanitizer); what is cut after the root changes
// nothing.
TEST(WemoDecode, EveryTruncation) {
  const std::string setup = kSetupXML;
  const std::size_t setupEnd = setup.rfind("</root>") + 7;
  for (std::size_t n = 0; n < setup.size(); ++n) {
    const std::string cut = setup.substr(0, n);
    auto r = ParseSetup(cut);
    if (n >= setupEnd) {
      EXPECT_TRUE(r) << "cut at " << n;
      continue;
    }
    ASSERT_FALSE(r) << "cut at " << n;
    EXPECT_TRUE(r.error().Text().starts_with("wemo: setup.xml isn't a Wemo's")) << r.error().Text();
  }
  const std::string reply = stateReply("1");
  for (std::size_t n = 0; n < reply.size(); ++n) {
    const std::string cut = reply.substr(0, n);
    auto r = parseState(cut);
    ASSERT_FALSE(r) << "cut at " << n;
    EXPECT_TRUE(r.error().Text().starts_with("wemo: reply isn't SOAP: ")) << n << ": " << r.error().Text();
  }
  EXPECT_EQ(parseState(reply), (State{true, 0}));
}

TEST(WemoDecode, Descriptions) {
  struct Case {
    std::string type;
    std::string serial;
    std::string kind;  // of Kind()
    bool known;
    bool parses;
  };
  const Case cases[] = {
      {"urn:Belkin:device:Dimmer:1", "S1", "dimmer", true, true},
      {"  urn:Belkin:device:lightswitch:1 ", "S1", "lightswitch", true, true},
      {"urn:Belkin:device:insight:1", "S1", "insight", true, true},
      {"urn:Belkin:device:bridge:1", "S1", "bridge", false, true},
      {"urn:belkin:device:dimmer:1", "S1", "", false, false},
      {"urn:Belkin:device:dimmer", "S1", "", false, true},
      {"urn:Belkin:device:dimmer:1:2", "S1", "", false, true},
      {"urn:schemas-upnp-org:device:MediaRenderer:1", "S1", "", false, false},
      {"urn:Belkin:device:controllee:1", "   ", "controllee", true, false},
      {"urn:Belkin:device:controllee:1", "", "controllee", true, false},
  };
  for (const Case& c : cases) {
    const std::string xml = "<r><device><deviceType>" + c.type + "</deviceType><serialNumber>" + c.serial +
                            "</serialNumber></device></r>";
    EXPECT_EQ(wemo::Setup{.DeviceType = c.type}.Kind(), c.kind) << c.type;
    EXPECT_EQ(Known(wemo::Setup{.DeviceType = c.type}.Kind()), c.known) << c.type;
    auto r = ParseSetup(xml);
    EXPECT_EQ(bool(r), c.parses) << c.type << " / " << c.serial;
    if (!r) EXPECT_EQ(r.error().Text(), "wemo: setup.xml isn't a Wemo's");
  }
  EXPECT_FALSE(Known("Dimmer"));
  // The root's name doesn't matter; the fields sit under device; prefixes
  // are read past; the serial number is trimmed, the rest kept as sent.
  auto r = ParseSetup(R"(<x:any xmlns:x="u"><x:device><deviceType>urn:Belkin:device:dimmer:1</deviceType>)"
                      R"(<friendlyName> Hall </friendlyName><serialNumber> 77 </serialNumber></x:device>)"
                      R"(<serialNumber>not this</serialNumber></x:any>)");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->SerialNumber, "77");
  EXPECT_EQ(r->FriendlyName, " Hall ");
  // An entity of the document's own is refused, never expanded.
  EXPECT_FALSE(ParseSetup(R"(<!DOCTYPE r [<!ENTITY a "aaaa">]><r><device><serialNumber>&a;</serialNumber></device></r>)"));
}

TEST(WemoDecode, StateTexts) {
  struct Case {
    std::string text;
    bool ok;
    bool on;
  };
  const Case cases[] = {{"0", true, false},  {" 0 ", true, false}, {"0|1|2", true, false}, {"1", true, true},
                        {"8", true, true},   {"8|0|0", true, true}, {"2", false, false},   {"", false, false},
                        {"on", false, false}, {"1 |x", false, false}};
  for (const Case& c : cases) {
    auto r = ParseBinaryState(c.text);
    ASSERT_EQ(bool(r), c.ok) << "\"" << c.text << "\"";
    if (r) {
      EXPECT_EQ(*r, c.on) << c.text;
    } else {
      EXPECT_TRUE(r.error().Text().starts_with("wemo: unknown state \"")) << r.error().Text();
    }
  }
  EXPECT_EQ(ParseBinaryState("on").error().Text(), R"(wemo: unknown state "on")");
}

TEST(WemoDecode, Replies) {
  struct Case {
    std::string body;
    std::string err;  // empty: parses to want
    State want;
  };
  const Case cases[] = {
      {stateReply("1", "150"), "", {true, 100}},
      {stateReply("1", "-5"), "", {true, 0}},
      {stateReply("1", "abc"), "", {true, 0}},
      {stateReply("8", " 40 "), "", {true, 40}},
      {stateReply("0|12|3"), "", {false, 0}},
      {"<a><BinaryState>1</BinaryState><b><BinaryState>0</BinaryState></b></a>", "", {false, 0}},
      {"<a><binarystate>1</binarystate></a>", "wemo: reply has no state", {}},
      {"<a><brightness>50</brightness></a>", "wemo: reply has no state", {}},
      {stateReply("on"), R"(wemo: unknown state "on")", {}},
      {"not xml", "wemo: reply isn't SOAP: ", {}},
  };
  for (const Case& c : cases) {
    auto r = parseState(c.body);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_TRUE(r.error().Text().starts_with(c.err)) << r.error().Text();
    }
  }
  // A deep answer is walked without recursion.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  deep += "<BinaryState>1</BinaryState>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  EXPECT_EQ(parseState(deep), (State{true, 0}));
}

TEST(WemoClient, Addresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"192.168.1.5", "192.168.1.5:49153"},
      {"192.168.1.5:49154", "192.168.1.5:49154"},
      {"fe80::1", "[fe80::1]:49153"},
      {"[fe80::1]:49155", "[fe80::1]:49155"},
      {"wemo.lan", "wemo.lan:49153"},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(Client{.Host = host}.addr(), want) << host;
}

TEST(WemoClient, TheSOAPBody) {
  EXPECT_EQ(soapBody("GetBinaryState", ""),
            R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/")"
            R"( s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
            R"(<u:GetBinaryState xmlns:u="urn:Belkin:service:basicevent:1"></u:GetBinaryState>)"
            R"(</s:Body></s:Envelope>)");
}

TEST(WemoClient, AgainstAFake) {
  testing::fakeWemo fake;
  const Client c{.Host = fake.Host()};
  const auto ctx = platform::Context::Background();
  auto s = c.Setup(ctx);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->SerialNumber, "221617K0101234");
  EXPECT_EQ(c.State(ctx), (State{false, 0}));

  struct Case {
    bool on;
    std::int64_t brightness;
    std::string args;
  };
  const Case cases[] = {
      {true, 0, "<BinaryState>1</BinaryState>"},
      {true, 250, "<BinaryState>1</BinaryState><brightness>100</brightness>"},
      {true, 30, "<BinaryState>1</BinaryState><brightness>30</brightness>"},
      {false, 50, "<BinaryState>0</BinaryState>"},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(c.Set(ctx, k.on, k.brightness));
    EXPECT_EQ(fake.Sets().back(), soapBody("SetBinaryState", k.args));
  }
  {
    std::lock_guard lk(fake.mu);
    fake.state = "1";
    fake.brightness = "64";
  }
  EXPECT_EQ(c.State(ctx), (State{true, 64}));

  {
    std::lock_guard lk(fake.mu);
    fake.override = platform::http::ServerResponse{403, {}, "no"};
  }
  auto r = c.Set(ctx, true, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "wemo: POST /upnp/control/basicevent1: 403 Forbidden");
  EXPECT_EQ(c.Setup(ctx).error().Text(), "wemo: GET /setup.xml: 403 Forbidden");
  {
    // A longer answer is cut at 1 MiB and then fails to parse.
    std::lock_guard lk(fake.mu);
    fake.override = platform::http::ServerResponse{
        200, {},
        "<r><device><deviceType>urn:Belkin:device:controllee:1</deviceType><serialNumber>S</serialNumber></device>" +
            std::string(1 << 20, ' ') + "</r>"};
  }
  auto cut = c.Setup(ctx);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Text().starts_with("wemo: setup.xml isn't a Wemo's: ")) << cut.error().Text();
  EXPECT_TRUE(ParseSetup(fake.override->body)) << "whole, the same answer parses";
  EXPECT_EQ(Client{}.State(ctx).error().Text(), "wemo: no address");
}

}  // namespace
}  // namespace brivanta::drivers::wemo
