#include "tandrel/cluster/diagnostics.h"

#include <gtest/gtest.h>

#include "tandrel/cluster/testdata/bench.h"
#include "tandrel/dm/node.h"
#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(ClusterGeneralDiagnostics, UptimeAndTimeSnapshot) {
  platform::testing::FakeClock t;
  auto d = std::make_shared<GeneralDiagnostics>();
  d->clock = &t;
  d->RebootCount = 300;
  d->BootReason = 2;
  EXPECT_EQ(Read(*d, 0x0002), "04 00") << "before Bind";
  dm::Node reg;
  ASSERT_TRUE(reg.AddEndpoint(dm::Endpoint{}, {d}).has_value());
  t.Advance(250ms);
  EXPECT_EQ(Read(*d, 0x0002), "04 00");
  EXPECT_EQ(Invoke(*d, 0x01, "15 18"), "0x2: 15 24 00 fa 34 01 18") << "no wall time: PosixTimeMs is null";
  t.Advance(2250ms);
  EXPECT_EQ(Read(*d, 0x0002), "04 02");
  t.SetWall(std::chrono::system_clock::time_point(1700000000000ms));
  d->PosixTime = true;
  EXPECT_EQ(Invoke(*d, 0x01, "15 18"), "0x2: 15 25 00 c4 09 27 01 00 68 e5 cf 8b 01 00 00 18");

  EXPECT_EQ(Read(*d, 0x0001), "05 2c 01");
  EXPECT_EQ(Read(*d, 0x0004), "04 02");
  EXPECT_EQ(Read(*d, 0x0008), "08");
  EXPECT_EQ(Read(*d, 0x0000), "16 18") << "no Interfaces callback";
  EXPECT_EQ(Read(*d, 0x0003), "UNSUPPORTED_ATTRIBUTE");
  EXPECT_EQ(Read(*d, 0xFFF8), "16 04 02 18");
  EXPECT_EQ(Read(*d, 0xFFF9), "16 04 00 04 01 18");

  struct Case {
    const char* name;
    std::uint32_t cmd;
    const char* fields;
    const char* want;
  };
  const Case cases[] = {
      {"test trigger, well formed", 0x00, "15 30 00 10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 24 01 01 18",
       "CONSTRAINT_ERROR"},
      {"test trigger without EventTrigger", 0x00, "15 30 00 00 18", "INVALID_COMMAND"},
      {"test trigger key as a string", 0x00, "15 2c 00 00 24 01 01 18", "INVALID_COMMAND"},
      {"unknown command", 0x05, "15 18", "UNSUPPORTED_COMMAND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Invoke(*d, c.cmd, c.fields), c.want);
  }
  const auto bytes = FromHex("04 01");
  EXPECT_EQ(dm::StatusOf(d->Write(dm::Ctx{}, 0x0001, dm::WriteValue{*tlv::Decode(bytes)})).Status,
            im::Status::kUnsupportedWrite);
}

TEST(ClusterGeneralDiagnostics, NetworkInterfaces) {
  auto v4 = *platform::net::IP::Parse("192.168.1.5");
  auto mapped = *platform::net::IP::Parse("::ffff:10.0.0.1");
  auto v6 = *platform::net::IP::Parse("fe80::1");
  NetworkInterface ni{.Name = "eth0",
                      .Operational = true,
                      .HardwareAddress = std::vector<std::uint8_t>(20, 0xAA),
                      .IPv4 = {v4, mapped, v6},
                      .IPv6 = {v6, mapped},
                      .Type = 2};
  GeneralDiagnostics d;
  d.Interfaces = [&] { return std::vector<NetworkInterface>{ni}; };
  EXPECT_EQ(Read(d, 0x0000),
            ToHex(FromHex("16 15 2c 00 04 65 74 68 30 29 01 34 02 34 03 30 04 06 00 00 00 00 00 00"
                          " 36 05 10 04 c0 a8 01 05 10 04 0a 00 00 01 18"
                          " 36 06 10 10 fe 80 00 00 00 00 00 00 00 00 00 00 00 00 00 01 18 24 07 02 18 18")));
  ni.HardwareAddress = {1, 2, 3, 4, 5, 6};
  EXPECT_NE(Read(d, 0x0000).find("30 04 06 01 02 03 04 05 06"), std::string::npos);
  EXPECT_TRUE(InterfaceInfo("no-such-interface0", 2).empty());
  auto lo = InterfaceInfo("lo", 2);
  ASSERT_EQ(lo.size(), 1u);
  EXPECT_EQ(lo[0].Name, "lo");
  EXPECT_EQ(lo[0].Type, 2);
}

TEST(ClusterEthernet, ReadsAndInterfaceEnabled) {
  dm::Node reg;
  auto e = std::make_shared<Ethernet>("eth0");
  ASSERT_TRUE(reg.AddEndpoint(dm::Endpoint{}, {e}).has_value());
  EXPECT_EQ(Read(*e, 0x0000), "04 01");
  EXPECT_EQ(Read(*e, 0x0001), "16 15 30 00 04 65 74 68 30 29 01 18 18");
  EXPECT_EQ(Read(*e, 0x0004), "09");
  EXPECT_EQ(Read(*e, 0x0005), "14");
  EXPECT_EQ(Read(*e, 0x0007), "14");
  EXPECT_EQ(Read(*e, 0x0002), "UNSUPPORTED_ATTRIBUTE");
  EXPECT_EQ(Read(*e, 0xFFFC), "04 04");

  std::vector<std::string> seen;
  auto cancel = reg.Watch([&](const dm::Change& c) { seen.push_back(c.Path.String()); });
  const auto uint1 = FromHex("04 01"), off = FromHex("08");
  EXPECT_EQ(dm::StatusOf(e->Write(dm::Ctx{}, 0x0004, dm::WriteValue{*tlv::Decode(uint1)})).Status,
            im::Status::kInvalidDataType);
  EXPECT_EQ(dm::StatusOf(e->Write(dm::Ctx{}, 0x0004, dm::WriteValue{*tlv::Decode(off), true})).Status,
            im::Status::kInvalidDataType);
  EXPECT_EQ(dm::StatusOf(e->Write(dm::Ctx{}, 0x0000, dm::WriteValue{*tlv::Decode(uint1)})).Status,
            im::Status::kUnsupportedWrite);
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(e->Write(dm::Ctx{}, 0x0004, dm::WriteValue{*tlv::Decode(off)}).has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"0/0x31/0x4", "0/0x31/0x1"}));
  EXPECT_EQ(Read(*e, 0x0004), "08");
  EXPECT_EQ(Read(*e, 0x0001), "16 15 30 00 04 65 74 68 30 28 01 18 18");
  EXPECT_EQ(dm::StatusOf(e->Invoke(dm::Ctx{}, 0, tlv::Node{})).Status, im::Status::kUnsupportedCommand);
  cancel();
}

}  // namespace
}  // namespace tandrel::cluster
