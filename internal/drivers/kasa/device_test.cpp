#include "internal/drivers/kasa/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "internal/drivers/kasa/testing/fake_device.h"
#include "platform/net/ip.h"

namespace brivanta::drivers::kasa {
namespace {

using testing::FakeDevice;
using testing::FakeServer;

// A device on loopback, and a client whose dialer reaches it whatever the
// address, keeping the addresses it was asked for.
struct clientFixture {
  explicit clientFixture(testing::FakePlug plug, std::string host = "192.0.2.30") : device(std::move(plug)) {
    auto s = FakeServer::Listen(device, *platform::net::Addr::Parse("127.0.0.1:0"));
    EXPECT_TRUE(s);
    server = std::move(*s);
    client.Host = std::move(host);
    client.Dial = [this](const platform::Context& ctx, std::string_view network, std::string_view address) {
      {
        std::lock_guard lk(mu);
        dialled.emplace_back(std::string(network) + " " + std::string(address));
      }
      return platform::net::DialTCP(ctx, "127.0.0.1", server->Addr().port);
    };
  }
  std::vector<std::string> Dialled() {
    std::lock_guard lk(mu);
    return dialled;
  }

  FakeDevice device;
  std::unique_ptr<FakeServer> server;
  Client client;
  std::mutex mu;
  std::vector<std::string> dialled;
};

const platform::Context kasaBG = platform::Context::Background();

TEST(KasaClient, ReadsAndSwitchesAPlug) {
  clientFixture f({.DeviceID = "8006AB", .Kind = "outlet", .Alias = "Lamp"});
  auto info = f.client.SysInfo(kasaBG);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->Alias, "Lamp");
  EXPECT_EQ(info->Kind(), "outlet");
  EXPECT_EQ(info->RelayState, 0);
  ASSERT_TRUE(f.client.SetRelay(kasaBG, "", true));
  EXPECT_TRUE(f.device.Relay());
  EXPECT_EQ(f.client.SysInfo(kasaBG)->RelayState, 1);
  EXPECT_EQ(f.Dialled(), std::vector<std::string>(3, "tcp 192.0.2.30:9999"));
  EXPECT_EQ(f.server->Connections(), 3) << "one connection per request";
}

TEST(KasaClient, AnIPv6HostIsDialledInBrackets) {
  clientFixture f({.DeviceID = "8006AB", .Kind = "outlet"}, "fe80::1");
  ASSERT_TRUE(f.client.SysInfo(kasaBG));
  EXPECT_EQ(f.Dialled(), std::vector<std::string>{"tcp [fe80::1]:9999"});
  EXPECT_EQ(DeviceAddress("10.0.0.2"), "10.0.0.2:9999");
}

TEST(KasaClient, OneSocketOfAStripSwitchesAlone) {
  clientFixture f({.DeviceID = "8006AB", .Kind = "strip", .Sockets = {"A", "B", "C"}});
  f.device.SetSocket(0, true);
  f.device.SetSocket(2, true);
  ASSERT_TRUE(f.client.SetRelay(kasaBG, "8006AB02", false));
  EXPECT_TRUE(f.device.SocketOn(0));
  EXPECT_FALSE(f.device.SocketOn(1));
  EXPECT_FALSE(f.device.SocketOn(2));
  EXPECT_EQ(f.device.Requests().back(),
            R"({"context":{"child_ids":["8006AB02"]},"system":{"set_relay_state":{"state":0}}})");
}

TEST(KasaClient, BrightnessOutOfRangeSendsNothing) {
  clientFixture f({.DeviceID = "8006AB", .Kind = "dimmer"});
  for (std::int64_t b : {0, 101, -5}) {
    SCOPED_TRACE(b);
    auto r = f.client.SetBrightness(kasaBG, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), fmt::format("kasa: brightness {} isn't 1 to 100", b));
  }
  EXPECT_TRUE(f.Dialled().empty());
  ASSERT_TRUE(f.client.SetBrightness(kasaBG, 100));
  EXPECT_EQ(f.device.Brightness(), 100);
  EXPECT_FALSE(f.device.Relay()) << "brightness leaves the relay as it is";
}

TEST(KasaClient, RefusalsAndMissingAnswers) {
  clientFixture f({.DeviceID = "8006AB", .Kind = "outlet"});
  // A plug has no dimmer module: its answer lacks the command's member.
  auto bri = f.client.SetBrightness(kasaBG, 50);
  ASSERT_FALSE(bri);
  EXPECT_TRUE(platform::Is(bri.error(), ErrNoReply));
  EXPECT_EQ(bri.error().Text(), "kasa: no reply for the command");

  f.device.Refuse(-1, "module not support");
  auto info = f.client.SysInfo(kasaBG);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().Text(), "kasa: device refused: -1 module not support");
  auto relay = f.client.SetRelay(kasaBG, "", true);
  ASSERT_FALSE(relay);
  EXPECT_EQ(relay.error().Text(), "kasa: device refused: -1 module not support");
}

// Every truncation of a good reply fails, and so does each broken frame; a
// reply of exactly 1 MiB is read.
TEST(KasaClient, Framing) {
  clientFixture f({.DeviceID = "8006AB", .Kind = "outlet"});
  const auto good = Frame(R"({"system":{"get_sysinfo":{"deviceId":"8006AB","type":"IOT.SMARTPLUGSWITCH"}}})");
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    f.server->SetRaw([&good, n](std::string_view) { return std::vector<std::uint8_t>(good.begin(), good.begin() + n); });
    EXPECT_FALSE(f.client.SysInfo(kasaBG));
  }

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* want;  // the error's text; null: no error
  };
  std::string mib = R"({"system":{"get_sysinfo":{"deviceId":"8006AB"}}})";
  mib.resize(1u << 20, ' ');
  auto tooLong = std::vector<std::uint8_t>{0x00, 0x10, 0x00, 0x01};
  const Case cases[] = {
      {"empty body", {0, 0, 0, 0}, "json: unexpected end of JSON input"},
      {"1 MiB and a byte, body never read", tooLong, "kasa: reply of 1048577 bytes is too long"},
      {"exactly 1 MiB", Frame(mib), nullptr},
      {"no system information", Frame(R"({"system":{}})"), "kasa: no reply for the command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.server->SetRaw([&c](std::string_view) { return c.bytes; });
    auto r = f.client.SysInfo(kasaBG);
    if (c.want == nullptr) {
      EXPECT_TRUE(r) << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r);
    if (std::string_view(c.name) != "empty body") EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(KasaClient, NoDeviceAnswers) {
  // A port nobody listens on: the dialer's error comes back unchanged.
  auto l = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(l);
  const std::uint16_t port = (*l)->Addr().port;
  (void)(*l)->Close();
  l->reset();
  Client c{.Host = "127.0.0.1",
           .Dial = [port](const platform::Context& ctx, std::string_view, std::string_view) {
             return platform::net::DialTCP(ctx, "127.0.0.1", port);
           }};
  auto r = c.SysInfo(kasaBG);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("dial tcp"), std::string::npos) << r.error().Text();
}

}  // namespace
}  // namespace brivanta::drivers::kasa
