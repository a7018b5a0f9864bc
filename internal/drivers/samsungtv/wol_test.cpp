#include "internal/drivers/samsungtv/wol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivanta::drivers::samsungtv {
namespace {

const platform::Context wakeBg = platform::Context::Background();

TEST(SamsungWake, MagicPacket) {
  auto p = MagicPacket("a4:5e:60:01:02:ff");
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_EQ(p->size(), 102u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*p)[i], 0xFF);
  const std::vector<std::uint8_t> mac = {0xa4, 0x5e, 0x60, 0x01, 0x02, 0xff};
  for (std::size_t r = 0; r < 16; ++r) {
    EXPECT_EQ(std::vector<std::uint8_t>(p->begin() + 6 + r * 6, p->begin() + 12 + r * 6), mac);
  }
  for (const char* same : {"A4-5E-60-01-02-FF", "a45e.6001.02ff"}) {
    auto q = MagicPacket(same);
    ASSERT_TRUE(q) << same;
    EXPECT_EQ(*q, *p) << same;
  }
  for (const char* bad : {"a4:5e:60:01:02:03:04:05", "a4:5e:60:01:02", "not a mac", ""}) {
    auto q = MagicPacket(bad);
    ASSERT_FALSE(q) << bad;
    EXPECT_EQ(q.error().Text(), fmt::format("samsungtv: \"{}\" isn't a MAC address like aa:bb:cc:dd:ee:ff", bad));
  }
}

TEST(SamsungWake, ThreeSendsToTheBroadcastAddress) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent;
  auto rec = [&](std::string_view address, std::span<const std::uint8_t> packet) -> platform::Result<void> {
    sent.emplace_back(std::string(address), std::vector<std::uint8_t>(packet.begin(), packet.end()));
    return {};
  };
  ASSERT_TRUE(Wake(wakeBg, "a4:5e:60:01:02:03", rec));
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& [address, packet] : sent) {
    EXPECT_EQ(address, "255.255.255.255:9");
    EXPECT_EQ(packet, *MagicPacket("a4:5e:60:01:02:03"));
  }

  sent.clear();
  auto bad = Wake(wakeBg, "a4:5e", rec);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "samsungtv: \"a4:5e\" isn't a MAC address like aa:bb:cc:dd:ee:ff");
  EXPECT_TRUE(sent.empty());

  int calls = 0;
  auto failing = [&](std::string_view, std::span<const std::uint8_t>) -> platform::Result<void> {
    ++calls;
    return platform::Fail("broadcast 255.255.255.255:9: network is unreachable");
  };
  auto f = Wake(wakeBg, "a4:5e:60:01:02:03", failing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), "samsungtv: wake: broadcast 255.255.255.255:9: network is unreachable");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace brivanta::drivers::samsungtv
