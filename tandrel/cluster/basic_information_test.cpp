#include "tandrel/cluster/basic_information.h"

#include <gtest/gtest.h>

#include "tandrel/cluster/diagnostics.h"
#include "tandrel/cluster/testdata/bench.h"
#include "tandrel/dm/node.h"
#include "tandrel/tlv/testdata/hex.h"

namespace tandrel::cluster {
namespace {

using namespace testing;

std::string Str(const std::string& s) {
  tlv::Writer w;
  w.String(tlv::Tag{}, s);
  return ToHex(*std::move(w).Finish());
}

std::shared_ptr<BasicInformation> NewBasic(std::string serial) {
  auto b = std::make_shared<BasicInformation>();
  b->VendorName = "Brivanta";
  b->VendorID = 0xFFF1;
  b->ProductName = "Helper";
  b->ProductID = 0x8000;
  b->HardwareVersion = 1;
  b->HardwareVersionString = "1";
  b->SoftwareVersion = 0x10203;
  b->SoftwareVersionString = "1.2.3";
  b->SerialNumber = std::move(serial);
  b->UniqueID = "ABC";
  return b;
}

TEST(ClusterBasicInformation, Reads) {
  auto b = NewBasic("");
  struct Case {
    std::uint32_t attr;
    std::string want;
  };
  const Case cases[] = {
      {0x0000, "04 12"},
      {0x0001, Str("Brivanta")},
      {0x0002, "05 f1 ff"},
      {0x0004, "05 00 80"},
      {0x0005, Str("")},
      {0x0006, Str("XX")},
      {0x0009, "06 03 02 01 00"},
      {0x000A, Str("1.2.3")},
      {0x000F, "UNSUPPORTED_ATTRIBUTE"},
      {0x0012, Str("ABC")},
      {0x0013, "15 24 00 03 24 01 03 18"},
      {0x0015, "06 00 00 04 01"},
      {0x0016, "04 01"},
      {0x0011, "UNSUPPORTED_ATTRIBUTE"},
      {0xFFFD, "04 04"},
      {0xFFFB, "16 04 00 04 01 04 02 04 03 04 04 04 05 04 06 04 07 04 08 04 09 04 0a 04 12 04 13 04 15 04 16"
               " 05 f8 ff 05 f9 ff 05 fb ff 05 fc ff 05 fd ff 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    EXPECT_EQ(Read(*b, c.attr), c.want == "UNSUPPORTED_ATTRIBUTE" ? c.want : ToHex(FromHex(c.want)));
  }
  auto with = NewBasic("SN1");
  EXPECT_EQ(Read(*with, 0x000F), Str("SN1"));
  EXPECT_TRUE(with->Info().Attr(0x000F).has_value());
  EXPECT_FALSE(b->Info().Attr(0x000F).has_value());
  EXPECT_EQ(StatusOf(b->Invoke(dm::Ctx{}, 0, tlv::Node{})).Status, im::Status::kUnsupportedCommand);
}

TEST(ClusterBasicInformation, WritesReportAndCallBack) {
  dm::Node reg;
  auto b = NewBasic("");
  std::vector<std::string> calls;
  b->OnChange = [&](const std::string& label, const std::string& loc) { calls.push_back(label + "|" + loc); };
  ASSERT_TRUE(reg.AddEndpoint(dm::Endpoint{}, {b}).has_value());
  std::vector<std::string> seen;
  auto cancel = reg.Watch([&](const dm::Change& c) {
    if (!c.Event) seen.push_back(c.Path.String());
  });
  const std::uint32_t v0 = reg.Version(0, 0x28);

  const std::string s32(32, 'a'), s33(33, 'a');
  struct Case {
    const char* name;
    std::uint32_t attr;
    std::string hex;
    bool append;
    const char* status;
  };
  const Case cases[] = {
      {"label of 33 bytes", 0x0005, Str(s33), false, "CONSTRAINT_ERROR"},
      {"label as octets", 0x0005, "10 01 61", false, "INVALID_DATA_TYPE"},
      {"label append", 0x0005, Str("a"), true, "INVALID_DATA_TYPE"},
      {"location of 3", 0x0006, Str("USA"), false, "CONSTRAINT_ERROR"},
      {"location of 1", 0x0006, Str("U"), false, "CONSTRAINT_ERROR"},
      {"empty location", 0x0006, Str(""), false, "CONSTRAINT_ERROR"},
      {"vendor name", 0x0001, Str("x"), false, "UNSUPPORTED_WRITE"},
      {"global attribute", 0xFFFD, "04 01", false, "UNSUPPORTED_WRITE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Write(*b, c.attr, c.hex.c_str(), c.append), c.status);
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(reg.Version(0, 0x28), v0) << "a failed write changes nothing";

  EXPECT_EQ(Write(*b, 0x0005, Str(s32).c_str()), "SUCCESS");
  EXPECT_EQ(calls, (std::vector<std::string>{s32 + "|"})) << "the location as stored: empty";
  EXPECT_EQ(Write(*b, 0x0005, Str("").c_str()), "SUCCESS");
  EXPECT_EQ(Write(*b, 0x0006, Str("DE").c_str()), "SUCCESS");
  EXPECT_EQ(Read(*b, 0x0006), Str("DE"));
  EXPECT_EQ(calls.back(), "|DE");
  EXPECT_EQ(seen, (std::vector<std::string>{"0/0x28/0x5", "0/0x28/0x5", "0/0x28/0x6"}));
  EXPECT_EQ(reg.Version(0, 0x28), v0 + 3);

  seen.clear();
  calls.clear();
  b->SetLabels("Hall", "FR");
  EXPECT_EQ(seen, (std::vector<std::string>{"0/0x28/0x5", "0/0x28/0x6"}));
  EXPECT_EQ(reg.Version(0, 0x28), v0 + 4) << "one change for both";
  EXPECT_TRUE(calls.empty()) << "SetLabels does not call OnChange";
  EXPECT_EQ(Read(*b, 0x0005), Str("Hall"));
  cancel();
}

TEST(ClusterBridgedDeviceBasicInformation, LabelAndReachable) {
  dm::Node reg;
  auto b = NewBridgedDeviceBasicInformation("Maker", "Lamp", "u1", "Desk");
  std::vector<std::string> labels;
  b->OnLabel = [&](const std::string& l) { labels.push_back(l); };
  ASSERT_TRUE(reg.AddEndpoint(dm::Endpoint{}, {}).has_value());
  dm::Endpoint ep;
  ep.ID = 2;
  ASSERT_TRUE(reg.AddEndpoint(ep, {b}).has_value());
  EXPECT_TRUE(reg.Events(0).first.empty()) << "Bind logs nothing";
  EXPECT_EQ(Read(*b, 0x0011), "09");
  EXPECT_EQ(Read(*b, 0x0005), Str("Desk"));
  EXPECT_EQ(Read(*b, 0x0001), Str("Maker"));
  EXPECT_EQ(Read(*b, 0x0002), "UNSUPPORTED_ATTRIBUTE");

  const std::uint32_t v0 = reg.Version(2, 0x39);
  b->SetReachable(true);
  EXPECT_EQ(reg.Version(2, 0x39), v0) << "no change, nothing reported";
  b->SetReachable(false);
  EXPECT_EQ(reg.Version(2, 0x39), v0 + 1);
  auto [events, next] = reg.Events(0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ID, 3u);
  EXPECT_EQ(events[0].Priority, 1);
  EXPECT_EQ(ToHex(events[0].Data), "15 28 00 18");
  b->SetReachable(false);
  EXPECT_EQ(reg.Events(0).first.size(), 1u);
  EXPECT_EQ(Read(*b, 0x0011), "08");

  EXPECT_EQ(Write(*b, 0x0005, Str(std::string(33, 'x')).c_str()), "CONSTRAINT_ERROR");
  EXPECT_EQ(b->Label(), "Desk");
  EXPECT_EQ(Write(*b, 0x0003, Str("x").c_str()), "UNSUPPORTED_WRITE");
  EXPECT_EQ(Write(*b, 0x0005, Str("Shelf").c_str()), "SUCCESS");
  EXPECT_EQ(labels, (std::vector<std::string>{"Shelf"}));
  b->SetLabel("Table");
  EXPECT_EQ(labels.size(), 1u);
  EXPECT_EQ(b->Label(), "Table");
  EXPECT_EQ(reg.Version(2, 0x39), v0 + 3);
}

// The root endpoint as the node builds it: a wildcard read of every attribute
// of every cluster answers, and the start-up events are logged.
TEST(ClusterRootEndpoint, WildcardReadAndStartEvents) {
  dm::Node reg;
  auto basic = NewBasic("SN1");
  auto diag = std::make_shared<GeneralDiagnostics>();
  diag->RebootCount = 4;
  diag->BootReason = 1;
  auto eth = std::make_shared<Ethernet>("eth0");
  dm::Endpoint root;
  root.DeviceTypes = {{0x16, 1}};
  ASSERT_TRUE(reg.AddEndpoint(root, {basic, diag, eth}).has_value());

  auto [events, next] = reg.Events(0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Cluster, 0x28u) << "bound in cluster order: 0x28 before 0x33";
  EXPECT_EQ(events[0].ID, 0u);
  EXPECT_EQ(events[0].Priority, 2);
  EXPECT_EQ(ToHex(events[0].Data), "15 26 00 03 02 01 00 18");
  EXPECT_EQ(events[1].Cluster, 0x33u);
  EXPECT_EQ(events[1].ID, 3u);
  EXPECT_EQ(ToHex(events[1].Data), "15 24 00 01 18");

  std::vector<std::uint32_t> servers;
  int attributes = 0;
  for (const auto& ep : *reg.Endpoints()) {
    for (const auto& c : ep->Clusters()) {
      servers.push_back(c->Info().ID);
      for (std::uint32_t a : c->Info().AttrIDs()) {
        SCOPED_TRACE((dm::Path{ep->ID, c->Info().ID, a}.String()));
        tlv::Writer w;
        ASSERT_TRUE(dm::ReadAttribute(*c, dm::Ctx{}, a, w, tlv::Context(2)).has_value());
        auto out = std::move(w).Finish();
        ASSERT_TRUE(out.has_value()) << out.error().Text();
        auto n = tlv::Decode(*out);
        ASSERT_TRUE(n.has_value()) << "exactly one element";
        EXPECT_EQ(n->Tag, tlv::Context(2));
        ++attributes;
      }
    }
  }
  EXPECT_EQ(servers, (std::vector<std::uint32_t>{0x1D, 0x28, 0x31, 0x33}));
  EXPECT_EQ(attributes, (4 + 5) + (16 + 5) + (6 + 5) + (5 + 5));
  EXPECT_EQ(Read(*reg.Endpoint(0)->Cluster(0x1D), 1), "16 04 1d 04 28 04 31 04 33 18");
}

}  // namespace
}  // namespace tandrel::cluster
