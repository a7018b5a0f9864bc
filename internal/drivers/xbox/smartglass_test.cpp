/*
 * Checks the text rules, the exact bytes of both requests, the parser on damaged replies, and
 * whole exchanges with a console on the loopback interface. The parser's test starts from one good
 * response and changes one thing at a time, so each error has a single cause.
 */
#include "internal/drivers/xbox/smartglass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/drivers/xbox/fake_console_test.h"
#include "platform/strings.h"

namespace brivanta::drivers::xbox {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(XboxSmartGlass, LiveIDAndAddress) {
  EXPECT_EQ(LiveID("  fd00123456789abc ").value(), "FD00123456789ABC");
  EXPECT_EQ(LiveID("FD00123456789AB").error().Text(), "the live ID has 16 letters and digits, such as FD00123456789ABC");
  EXPECT_EQ(LiveID("FD00123456789ABCD").error().Text(),
            "the live ID has 16 letters and digits, such as FD00123456789ABC");
  EXPECT_EQ(LiveID("FD00-23456789ABC").error().Text(), "the live ID has only letters and digits");
  const std::pair<const char*, const char*> good[] = {
      {"192.168.1.40", "192.168.1.40:5050"}, {" 192.168.1.40:5051 ", "192.168.1.40:5051"},
      {"fe80::1", "[fe80::1]:5050"},         {"[fe80::1]", "[fe80::1]:5050"},
      {"[fe80::1]:6000", "[fe80::1]:6000"},  {"xbox.local", "xbox.local:5050"},
  };
  for (const auto& [in, want] : good) EXPECT_EQ(Address(in).value(), want) << in;
  // Blank texts trim to nothing, ":5050" has no host, and the unclosed bracket stays in the host.
  for (const char* bad : {"", " ", "a/b", "my xbox", ":5050", "[::1"}) {
    auto r = Address(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), platform::Quote(platform::TrimSpace(bad)) + " isn't an address such as 192.168.1.40");
  }
}

TEST(XboxSmartGlass, ByteLayouts) {
  EXPECT_EQ(discoveryRequest(), (Bytes{0xDD, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                                       0x00, 0x00, 0x00, 0x02}));
  // Type, length 19, the words 0 and 2, length 16, the ID, a zero byte: 27.
  Bytes want{0xDD, 0x02, 0x00, 0x13, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10};
  for (char c : std::string("FD00123456789ABC")) want.push_back(static_cast<std::uint8_t>(c));
  want.push_back(0);
  EXPECT_EQ(powerOnRequest("FD00123456789ABC"), want);
  EXPECT_EQ(want.size(), 27u);
}

TEST(XboxSmartGlass, ParseDiscovery) {
  const Bytes whole = testing::response("Xbox-SystemOS", "DE305D54");
  auto d = ParseDiscovery(whole);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Name, "Xbox-SystemOS");
  EXPECT_EQ(d->UUID, "DE305D54");
  // The console's two words 0 and 2 are read together as one 32-bit value.
  EXPECT_EQ(d->Flags, 2u);
  EXPECT_EQ(d->LastError, 0u);
  // Every cut of it is short; bytes after the payload are not read.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    // Below 6 bytes a header field is missing; from 6 on, the stated length exceeds what is left.
    auto cut = ParseDiscovery(std::span(whole).first(n));
    ASSERT_FALSE(cut) << n;
    EXPECT_EQ(cut.error().Text(), "xbox: short discovery response") << n;
  }
  Bytes longer = whole;
  longer.insert(longer.end(), {1, 2, 3});
  EXPECT_TRUE(ParseDiscovery(longer));

  Bytes wrongType = whole;
  wrongType[1] = 0x02;
  EXPECT_EQ(ParseDiscovery(wrongType).error().Text(), "xbox: message type 0xdd02, not a discovery response");
  Bytes version = whole;
  // The low byte of the version, which fills bytes 4 and 5 of the header.
  version[5] = 1;
  EXPECT_EQ(ParseDiscovery(version).error().Text(), "xbox: discovery version 1");
  Bytes name = whole;
  // The header takes 6 bytes, the flags 4 and the device type 2, so bytes 12 and 13 hold the
  // name's length. It becomes 255 in a payload of 42 bytes.
  name[13] = 0xFF;  // the name's length past the payload
  EXPECT_EQ(ParseDiscovery(name).error().Text(), "xbox: short discovery response");
  Bytes hugeLength = whole;
  // The high byte of the payload length: 42 becomes 65322, far past the datagram's end.
  hugeLength[2] = 0xFF;
  EXPECT_EQ(ParseDiscovery(hugeLength).error().Text(), "xbox: short discovery response");
}

TEST(XboxSmartGlass, TalksToAConsole) {
  testing::fakeConsole console;
  // Half a second instead of the default 2 s keeps the wait for the silent console short.
  const Client c{.Addr = console.Addr(), .Dial = nullptr, .Timeout = std::chrono::milliseconds(500)};
  const auto ctx = platform::Context::Background();
  // The junk comes from the console's own address, so it passes the sender check and it is the
  // parser that rejects it; Discover must then read on to the real answer.
  console.junkFirst = true;
  auto d = c.Discover(ctx);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Name, "Xbox-SystemOS");

  ASSERT_TRUE(c.PowerOn(ctx, "FD00123456789ABC"));
  // Three identical datagrams of 27 bytes; nothing read.
  for (int i = 0; i < 500 && console.Received().size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto got = console.Received();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], discoveryRequest());
  for (int i = 1; i < 4; ++i) EXPECT_EQ(got[i], powerOnRequest("FD00123456789ABC"));

  console.on = false;
  auto off = c.Discover(ctx);
  ASSERT_FALSE(off);
  EXPECT_TRUE(platform::Is(off.error(), ErrNoAnswer));
  EXPECT_EQ(off.error().Text(), "xbox: no answer");

  // Without a port, conn fails before it opens a socket.
  EXPECT_FALSE((Client{.Addr = "127.0.0.1", .Dial = nullptr, .Timeout = {}}.Discover(ctx)));
  auto [gone, cancel] = platform::WithCancel(ctx);
  // Cancelled before the call, so the exchange has no time at all.
  cancel();
  EXPECT_FALSE(c.Discover(gone));
}

}  // namespace
}  // namespace brivanta::drivers::xbox
