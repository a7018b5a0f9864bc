#include "cmd/brivanta-server/matterbridge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pellow/hap/chars.h"
#include "platform/net/udp.h"
#include "platform/task.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"
#include "tandrel/attest/credentials.h"
#include "tandrel/cluster/basic_information.h"
#include "tandrel/cluster/diagnostics.h"
#include "tandrel/node/node.h"
#include "tandrel/spake2p/verifier.h"

namespace brivanta {
namespace {

// A node that is never served, with the aggregator endpoint the rule helper
// makes.
std::unique_ptr<tandrel::node::Node> bridgeTestNode() {
  tandrel::node::Config c;
  auto conn = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V4(127, 0, 0, 1), 0});
  EXPECT_TRUE(conn) << conn.error().Text();
  c.Conn = std::move(*conn);
  std::vector<std::uint8_t> salt(32, 0x5A);
  auto v = tandrel::spake2p::NewVerifier(20202021, salt, 1000);
  EXPECT_TRUE(v);
  c.Verifier = *v;
  c.Salt = salt;
  c.Iterations = 1000;
  auto creds = tandrel::attest::Development();
  EXPECT_TRUE(creds);
  c.Attestation = *creds;
  c.Basic = std::make_shared<tandrel::cluster::BasicInformation>();
  c.Network = std::make_shared<tandrel::cluster::Ethernet>("lo");
  auto n = tandrel::node::Node::New(std::move(c));
  EXPECT_TRUE(n) << n.error().Text();
  tandrel::dm::Endpoint agg;
  agg.ID = 1;
  agg.DeviceTypes = {{0x000E, 1}};
  EXPECT_TRUE((*n)->AddEndpoint(agg, {}));
  return std::move(*n);
}

std::vector<matterbridge::Source> switchSource() {
  auto a = std::make_shared<pellow::hap::Accessory>(2);
  pellow::hap::Info info;
  info.Name = "Porch";
  a->Services.push_back(pellow::hap::NewInfo(std::move(info)));
  auto s = std::make_shared<pellow::hap::Service>();
  s->Type = "49";
  s->IID = 8;
  s->Chars = {pellow::hap::On()};
  a->Services.push_back(s);
  return {{"virtual", "Main", a}};
}

TEST(StartMatterBridge, FileDecides) {
  struct Case {
    const char* name;
    const char* file;  // null: no matter.json
    bool taken;        // endpoint 1000 is taken before the start
    std::string err;   // empty: started
    bool bridged;      // endpoint 1000 is the bridged switch
    bool noTask = false;  // the bridge's task can't be started
  };
  const Case cases[] = {
      {"no file: off", nullptr, false, "", false},
      {"unknown driver", R"({"drivers": ["nope"]})", false, "matter.json: no driver \"nope\"", false},
      {"listed", R"({"drivers": ["virtual"]})", false, "", true},
      {"endpoint taken", R"({"drivers": ["virtual"]})", true, "matter endpoint 1000 (Main/2/8): dm: endpoint 1000 exists",
       false},
      {"no task for the bridge", R"({"drivers": ["virtual"]})", false,
       "no task could be started to keep the bridged devices in step", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir dir{"matterbridge-start"};
    if (c.file) std::ofstream(dir.path() + "/matter.json") << c.file;
    auto node = bridgeTestNode();
    if (c.taken) {
      tandrel::dm::Endpoint ep;
      ep.ID = 1000;
      ASSERT_TRUE(node->AddEndpoint(ep, {}));
    }
    platform::testing::LogLines log;
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    platform::TaskGroup tasks;
    if (c.noTask) platform::testing::FailTaskStarts(1, "matter bridge");
    auto r = startMatterBridge(dir.path(), switchSource(), ctx, *node, tasks, log.Func());
    platform::testing::FailTaskStarts(0);
    if (c.err.empty()) {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
    }
    auto ep = node->DM().Endpoint(1000);
    if (c.bridged) {
      ASSERT_TRUE(ep);
      EXPECT_EQ(ep->Parent, 1);
      EXPECT_NE(ep->Cluster(0x0004), nullptr);  // the node's Groups
      EXPECT_NE(ep->Cluster(0x0006), nullptr);
      EXPECT_TRUE(log.Has("matter: 1 bridged device from [virtual]"));
    } else if (c.noTask) {
      EXPECT_FALSE(log.Has("matter: 1 bridged device from [virtual]")) << "not said to be bridged";
    } else if (!c.taken) {
      EXPECT_FALSE(ep);
    }
    cancel();
    tasks.Wait();
  }
}

}  // namespace
}  // namespace brivanta
