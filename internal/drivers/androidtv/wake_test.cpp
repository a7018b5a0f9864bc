#include "internal/drivers/androidtv/wake.h"

#include <gtest/gtest.h>

#include "internal/drivers/androidtv/discover.h"
#include "platform/net/udp.h"
#include "platform/strings.h"
#include "tandrel/mdns/browse.h"

namespace brivanta::drivers::androidtv {
namespace {

using platform::net::IP;

TEST(AndroidTVWake, PacketsAndTargets) {
  const std::vector<std::uint8_t> mac = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  std::vector<std::uint8_t> p(6, 0xff);
  for (int i = 0; i < 16; i++) p.insert(p.end(), mac.begin(), mac.end());

  platform::net::Interface lo{.name = "lo", .up = true, .loopback = true, .addrs = {{IP::V4(127, 0, 0, 1), 8}}};
  platform::net::Interface eth{.name = "eth0",
                               .up = true,
                               .addrs = {{IP::V4(192, 168, 1, 7), 24},
                                         {*IP::Parse("fe80::1"), 64},
                                         {IP::V4(10, 1, 2, 3), 8}}};
  platform::net::Interface down{.name = "eth1", .up = false, .addrs = {{IP::V4(172, 16, 0, 1), 16}}};
  EXPECT_EQ(wakeTargets({"192.168.1.20"}, {lo, eth, down}),
            (std::vector<std::string>{"192.168.1.20", "255.255.255.255", "192.168.1.255", "10.255.255.255"}));
  EXPECT_EQ(wakeTargets({}, {lo}), (std::vector<std::string>{"255.255.255.255"}));

  // Nothing is sent without a six-byte address: none, or a hardware address
  // of another size, has nothing to wake with; other text is a typing slip.
  const std::string none = "no network (MAC) address to wake the TV";
  auto slip = [](const char* t) { return platform::Quote(t) + " isn't a MAC address like aa:bb:cc:dd:ee:ff"; };
  const std::pair<const char*, std::string> bads[] = {
      {"", none},
      {"  ", none},
      {"01-02-03-04-05-06-07-08", none},
      {"0102.0304.0506.0708", none},
      {"00:00:5e:10:00:00:00:01:fe:80:00:00:00:00:00:00:02:00:5e:10", none},
      {"01:02:03:04:05", slip("01:02:03:04:05")},
      {"01:02:03:04:05:06:07", slip("01:02:03:04:05:06:07")},
      {"nope", slip("nope")},
      {"01:02:03:04:05:0g", slip("01:02:03:04:05:0g")},
      {"01:02-03:04:05:06", slip("01:02-03:04:05:06")},
  };
  for (const auto& [bad, want] : bads) {
    auto r = Wake(bad, {"127.0.0.1"});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), want) << bad;
  }

  // The packet reaches a listener at an extra address.
  auto l = platform::net::UDPConn::Listen(platform::net::Addr{IP::V4(127, 0, 0, 1), 0});
  ASSERT_TRUE(l);
  ASSERT_TRUE(Wake(" 00:11:22:AA:BB:CC", {"127.0.0.1"}, (*l)->LocalAddr().port));
  std::vector<std::uint8_t> buf(200);
  auto d = (*l)->ReadFrom(platform::Context::Background(), buf);
  ASSERT_TRUE(d);
  buf.resize(d->size);
  EXPECT_EQ(buf, p);
}

TEST(AndroidTVDiscover, ReducesInstances) {
  auto inst = [](std::string name, std::vector<IP> addrs) {
    tandrel::mdns::Instance i;
    i.Name = tandrel::mdns::Name{{std::move(name), "_androidtvremote2", "_tcp", "local"}};
    i.Addrs = std::move(addrs);
    return i;
  };
  const IP v6 = *IP::Parse("fe80::2");
  auto got = found({
      inst("Living Room", {v6, IP::V4(192, 168, 1, 20)}),
      inst("Bedroom", {IP::V4(192, 168, 1, 21)}),
      inst("Only Six", {v6}),
      inst("Living Room", {IP::V4(192, 168, 1, 20)}),
      inst("Bedroom", {IP::V4(192, 168, 1, 22)}),
      inst("", {IP::V4(192, 168, 1, 23)}),
  });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Name, "Bedroom");
  EXPECT_EQ(got[1].Name, "Bedroom");
  EXPECT_EQ(got[2], (Found{"Living Room", "192.168.1.20"}));
}

}  // namespace
}  // namespace brivanta::drivers::androidtv
