#include "internal/drivers/lifx/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/drivers/lifx/fake_bulb_test.h"

namespace brivanta::drivers::lifx {
namespace {

using namespace std::chrono_literals;
using testing::FakeBulb;

const auto bg = platform::Context::Background();

Client clientOf(const FakeBulb& b, std::string mac = "d0:73:d5:00:00:1a") {
  return Client{.Host = "127.0.0.1", .Port = b.Port(), .MAC = std::move(mac), .Wait = 100ms};
}

TEST(LIFXClient, RequestsCarryTheClientsNumberingAndReadTheReplies) {
  FakeBulb bulb;
  {
    std::lock_guard lk(bulb.mu);
    bulb.state = {{0x1234, 0x5678, 0x9abc, 2700}, 0, "Desk"};
    bulb.strays = true;  // an acknowledgement, an older sequence and a short packet before each answer
  }
  const Client c = clientOf(bulb);
  auto st = c.Light(bg);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(st->Color, (HSBK{0x1234, 0x5678, 0x9abc, 2700}));
  EXPECT_EQ(st->Power, 0);
  EXPECT_EQ(st->Label, "Desk");

  auto name = c.Label(bg);
  ASSERT_TRUE(name) << name.error().Text();
  EXPECT_EQ(*name, "Desk");
  auto v = c.Version(bg);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->Product, 27u);
  auto fw = c.HostFirmware(bg);
  ASSERT_TRUE(fw) << fw.error().Text();
  EXPECT_EQ(fw->Major, 3);
  EXPECT_EQ(fw->Minor, 70);
  ASSERT_TRUE(c.SetColor(bg, {1, 2, 3, 4000}, 250ms));
  ASSERT_TRUE(c.SetPower(bg, true, 250ms));
  {
    std::lock_guard lk(bulb.mu);
    EXPECT_EQ(bulb.state.Color, (HSBK{1, 2, 3, 4000}));
    EXPECT_EQ(bulb.state.Power, 0xffff);
    ASSERT_EQ(bulb.got.size(), 6u) << "each request answered at its first try";
    const std::uint32_t source = bulb.got[0].header.Source;
    EXPECT_GE(source, 2u);
    for (std::size_t i = 0; i < bulb.got.size(); ++i) {
      const PacketHeader& h = bulb.got[i].header;
      EXPECT_EQ(h.Source, source) << i;
      EXPECT_EQ(h.Sequence, i + 1) << i;
      EXPECT_FALSE(h.Tagged);
      EXPECT_TRUE(h.ResRequired);
      EXPECT_FALSE(h.AckRequired);
      EXPECT_EQ(h.Target, (Target{0xd0, 0x73, 0xd5, 0x00, 0x00, 0x1a, 0, 0}));
    }
    EXPECT_EQ(bulb.got[4].payload, setColorPayload({1, 2, 3, 4000}, 250ms));
  }

  // A client that doesn't know the MAC asks every device.
  ASSERT_TRUE(clientOf(bulb, "").Light(bg));
  auto last = bulb.Taken(kGetColor).back().header;
  EXPECT_TRUE(last.Tagged);
  EXPECT_EQ(last.Target, Target{});
}

TEST(LIFXClient, Failures) {
  FakeBulb bulb;
  // A first try lost: the second answers.
  {
    std::lock_guard lk(bulb.mu);
    bulb.dropFirst = 1;
  }
  ASSERT_TRUE(clientOf(bulb).Light(bg));
  EXPECT_EQ(bulb.Taken(kGetColor).size(), 2u);

  {
    std::lock_guard lk(bulb.mu);
    bulb.unhandled = {kSetLightPower};
  }
  auto r = clientOf(bulb).SetPower(bg, true, 250ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "lifx: the device doesn't take message 117");

  {
    std::lock_guard lk(bulb.mu);
    bulb.silent = true;
    bulb.got.clear();
  }
  auto none = clientOf(bulb).Light(bg);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "lifx: message 101: no answer after 3 tries");
  EXPECT_EQ(bulb.Taken(kGetColor).size(), 3u);

  auto [ended, cancel] = platform::WithCancel(bg);
  cancel();
  auto cut = clientOf(bulb).Light(ended);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(platform::Is(cut.error(), platform::ErrCanceled)) << cut.error().Text();

  auto noHost = Client{}.Light(bg);
  ASSERT_FALSE(noHost);
  EXPECT_EQ(noHost.error().Text(), "lifx: no address");
}

TEST(LIFXClient, DialerAndAddress) {
  struct Case {
    std::string host;
    int port;
    std::string address;
  };
  const Case cases[] = {
      {"192.0.2.7", 0, "192.0.2.7:56700"},
      {"192.0.2.7", -3, "192.0.2.7:56700"},
      {"192.0.2.7", 5000, "192.0.2.7:5000"},
      {"fe80::1", 0, "[fe80::1]:56700"},
  };
  for (const Case& c : cases) {
    std::string network, address;
    Client cl{.Host = c.host, .Port = c.port};
    cl.Dial = [&](const platform::Context&, std::string_view n,
                  std::string_view a) -> platform::Result<std::unique_ptr<platform::net::PacketConn>> {
      network = n;
      address = a;
      return platform::Fail("dial refused");
    };
    auto r = cl.Light(bg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "dial refused");  // returned as it is
    EXPECT_EQ(network, "udp4");
    EXPECT_EQ(address, c.address);
  }
  // The sequence wraps from 255 to 0 and the source stays.
  Client c;
  const auto first = c.next();
  EXPECT_EQ(first.second, 1);
  for (int i = 0; i < 254; ++i) (void)c.next();
  EXPECT_EQ(c.next(), std::make_pair(first.first, std::uint8_t{0}));
}

}  // namespace
}  // namespace brivanta::drivers::lifx
