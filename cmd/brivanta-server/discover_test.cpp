/*
 * Checks discovery from three sides: the tables filled at program start, the reading of a state
 * directory, and a full scan between the two sides of a test network. The directory tests write
 * JSON files and compare the resulting sets exactly, so an entry too many fails as surely as a
 * missing one. The network test starts its peers, waits until each is ready, and only then scans,
 * twice as JSON and once as a table. Between the JSON scans it saves the accessory's id as the
 * helper's own, which must change how that device is reported.
 */
#include "cmd/brivanta-server/discover.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/capture.h"
#include "cmd/brivanta-server/catalogue.h"
#include "internal/discover/classify.h"
#include "platform/file.h"
#include "platform/net/testnet.h"
#include "platform/net/udp.h"
#include "platform/testing/temp_dir.h"
#include "tandrel/cert/chain.h"
#include "tandrel/cert/testdata/issue.h"

namespace brivanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::net::IP;
using platform::net::TestNetwork;

// Gives each test its own temporary state directory. dir_ is initialised from tmp_, so tmp_ has to
// be declared first.
class DiscoverDir : public ::testing::Test {
 protected:
  // Parent directories are created first, so a test can name a nested path directly. A failed
  // assertion here returns from put only; the test goes on with the failure recorded.
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((fs::path(dir_) / rel).parent_path());
    ASSERT_TRUE(platform::WriteFileAtomic((fs::path(dir_) / rel).string(), text));
  }
  platform::testing::TempDir tmp_{"discover"};
  std::string dir_ = tmp_.path();
};

// The program's start hands the built-in makers' prefixes and service types
// to discovery: Ring's and Rain Bird's devices are known by their addresses,
// and a Hue bridge by its service type, named but not offered, since its
// lights come into Home through the bridge.
TEST(DiscoverTables, TheBuiltinMakersFeedDiscovery) {
  // Must come before the lookups below, which expect the built-in makers' rows to be in the
  // default tables.
  registerDrivers();
  const discover::Tables& t = discover::DefaultTables();
  for (const auto& [prefix, driver] : std::vector<std::pair<std::string, std::string>>{
           {"90:48:6c", "ring"}, {"b0:09:da", "ring"}, {"cc:7b:5c", "rainbird"}}) {
    SCOPED_TRACE(prefix);
    // Stops the test on a missing prefix, since the next line dereferences the result.
    ASSERT_NE(t.Prefix(prefix), nullptr);
    EXPECT_EQ(t.Prefix(prefix)->driver, driver);
  }
  const auto& types = t.ServiceTypes();
  EXPECT_NE(std::find(types.begin(), types.end(), tandrel::mdns::Name{{"_hue", "_tcp", "local"}}), types.end());

  tandrel::mdns::Instance bridge;
  bridge.Type = tandrel::mdns::Name{{"_hue", "_tcp", "local"}};
  bridge.Name = tandrel::mdns::Name{{"Hue Bridge", "_hue", "_tcp", "local"}};
  discover::Ours linked;
  // Even with hue linked, the bridge is expected as unsupported. The key ends in the instance
  // label in lower case: "Hue Bridge" gives hue:hue bridge.
  linked.Linked = {"hue"};
  const auto got = discover::Classify({bridge}, {}, {}, linked, t);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Short(), "hue|Philips Hue||unsupported|hue:hue bridge");
  EXPECT_EQ(got[0].Driver, "hue");
}

TEST_F(DiscoverDir, OursOfAnEmptyDirectory) {
  const discover::Ours o = ours(dir_);
  EXPECT_TRUE(o.HAPIDs.empty() && o.Fabrics.empty() && o.MatterNodes.empty() && o.Bridged.empty() &&
              o.Linked.empty() && o.Known.empty() && o.Covered.empty());
}

TEST_F(DiscoverDir, OursFromTheStateDirectory) {
  // The first number is the fabric id, used again for the compressed id below; the second is the
  // node id, which returns as the last half of the MatterNodes entry.
  const auto chain = tandrel::cert::testdata::MakeChain("ours", 0x2906C908D115D362, 0x1122334455667788);
  const std::string root = platform::json::Base64(chain.RootTLV), noc = platform::json::Base64(chain.NodeTLV);
  put("state.json", R"({"Fabrics": [{"Root": ")" + root + R"(", "NOC": ")" + noc + R"("},
                                    {"Root": ")" + root + R"(", "NOC": "AAAA"}]})");
  put("bridge/hap.json", R"({"id": "AA:BB:CC:DD:EE:01", "other": 1})");
  // cam-2 is written before cam-1, yet the ids are expected in ascending order, so the result must
  // not depend on creation order. The unparsable file and the empty id add nothing.
  put("bridge/accessories/cam-2/hap.json", R"({"id": "AA:BB:CC:DD:EE:03"})");
  put("bridge/accessories/cam-1/hap.json", R"({"id": "AA:BB:CC:DD:EE:02"})");
  put("bridge/accessories/broken/hap.json", "{");
  put("bridge/bridges/kitchen/hap.json", R"({"id": "AA:BB:CC:DD:EE:04"})");
  put("bridge/bridges/empty/hap.json", R"({"id": ""})");
  // The same kind of address is spelled three ways and must come out in one: AA-BB-CC-00-00-01
  // becomes aa:bb:cc:00:00:01, and aabb.cc00.0002 becomes aa:bb:cc:00:00:02. The device whose mac
  // is "bad" appears nowhere. The empty vesync list, the reolink entry and the unknown name must
  // not show up in Linked.
  put("bridge/accounts.json", R"({
    "ring": [{"email": "a"}, {"email": "b", "items": [1]}],
    "flo": [{"email": "f", "devices": [{"mac": "AA-BB-CC-00-00-01", "name": "Kitchen", "model": "m", "type": "flo_device_v2"},
                                       {"mac": "bad", "name": "Nowhere"},
                                       {"mac": "aabb.cc00.0002", "type": "puck_oem"}]}],
    "rainbird": [{"serial": "S", "mac": "CC:7B:5C:00:00:01"}],
    "vesync": [], "reolink": [{"address": "x"}],
    "lifx": [{"id": "l"}], "unknown": [1]
  })");
  // t keeps a pointer to disc, so disc is declared first and outlives it. Only lifx and wiz go
  // into t; ring, flo and rainbird are reached through the default builtins argument of ours.
  discover::Tables disc;
  driver::driverTables t;
  t.discovery = &disc;
  driver::driver lifx;
  lifx.Name = "lifx";
  lifx.Brand = "LIFX";
  // Marks Covered so that the test can see the hook was called. The lifx entry in Linked comes
  // from the saved account instead.
  lifx.Linked = [](const accounts::Accounts&, discover::Ours& o) { o.Covered.insert("lifx"); };
  ASSERT_TRUE(driver::addDriver(t, lifx));
  // Has neither a hook nor a saved account, so ours must skip the empty hook and leave wiz out of
  // Linked.
  driver::driver wiz;
  wiz.Name = "wiz";
  wiz.Brand = "WiZ";
  ASSERT_TRUE(driver::addDriver(t, wiz));

  const discover::Ours o = ours(dir_, t);
  auto cfid = tandrel::cert::CompressedFabricID(chain.Root.PublicKey, 0x2906C908D115D362);
  ASSERT_TRUE(cfid);
  EXPECT_EQ(o.Fabrics, (std::vector<std::uint64_t>{*cfid}));  // the fabric whose NOC does not parse is left out
  // A node is named by the compressed fabric id as 16 upper-case hex digits, a dash, and the node
  // id in the same form.
  EXPECT_EQ(o.MatterNodes, (std::vector<std::string>{fmt::format("{:016X}-1122334455667788", *cfid)}));
  EXPECT_EQ(o.HAPIDs, (std::vector<std::string>{"AA:BB:CC:DD:EE:01", "AA:BB:CC:DD:EE:02", "AA:BB:CC:DD:EE:03",
                                                "AA:BB:CC:DD:EE:04"}));
  EXPECT_EQ(o.Linked, (std::set<std::string>{"ring", "flo", "rainbird", "lifx"}));
  EXPECT_EQ(o.Covered, (std::set<std::string>{"ring", "lifx"}));
  EXPECT_EQ(o.Bridged, (std::set<std::string>{"aa:bb:cc:00:00:01", "aa:bb:cc:00:00:02", "cc:7b:5c:00:00:01"}));
  // Only the two flo devices with usable addresses are known by name and kind; the rainbird
  // address is in Bridged alone. The size check also guards the at calls, which throw on a missing
  // key.
  ASSERT_EQ(o.Known.size(), 2u);
  EXPECT_EQ(o.Known.at("aa:bb:cc:00:00:01").Kind, "Smart Water Shutoff");
  EXPECT_EQ(o.Known.at("aa:bb:cc:00:00:01").Name, "Kitchen");
  EXPECT_EQ(o.Known.at("aa:bb:cc:00:00:02").Kind, "Water Detector");
  EXPECT_EQ(o.Known.at("aa:bb:cc:00:00:02").Driver, "flo");
}

// The subcommand against real peers: python3-zeroconf announces a HomeKit
// accessory and two Matter nodes of this helper's fabric (one of them this
// node itself), and a small responder answers SSDP, all on side b. The
// helper's own bridge (its hap.json id) and its own node must be recognised;
// the responder's malformed and oversized answers must be ignored.
TEST_F(DiscoverDir, FindsAndClassifiesPeers) {
  if (!platform::net::RunCommand({"/usr/bin/python3", "-c", "import zeroconf"})) {
    GTEST_SKIP() << "python3-zeroconf is not installed (scripts/deps.sh installs it)";
  }
  auto net = TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();

  const auto chain = tandrel::cert::testdata::MakeChain("ours", 0x2906C908D115D362, 0x1122334455667788);
  put("state.json", R"({"Fabrics": [{"Root": ")" + platform::json::Base64(chain.RootTLV) + R"(", "NOC": ")" +
                        platform::json::Base64(chain.NodeTLV) + R"("}]})");
  auto cfid = tandrel::cert::CompressedFabricID(chain.Root.PublicKey, 0x2906C908D115D362);
  ASSERT_TRUE(cfid);
  // Both names share the compressed fabric id and differ in the node id. Only the first matches
  // the NOC in state.json, so the scan must drop it and keep the sibling.
  const std::string own_node = fmt::format("{:016X}-1122334455667788", *cfid);
  const std::string sibling = fmt::format("{:016X}-00000000000000AA", *cfid);

  // Three parent steps lead from this source file to the root of the tree: past
  // cmd/brivanta-server, then cmd, then the root itself.
  const std::string script =
      (fs::path(__FILE__).parent_path().parent_path().parent_path() / "tandrel" / "mdns" / "testdata" / "zeroconf_peer.py")
          .string();
  // The name holds characters that the JSON output escapes, and the model holds a terminal escape
  // sequence, so both output forms can be checked.
  const std::string lamp = "Lamp <b>&";
  const std::string model = "Bulb\x1b[2J";
  const std::vector<std::vector<std::string>> peers = {
      {"192.0.2.2", lamp, "_hap._tcp.local.", "51826", "lamp.local.", "id=AB:CD:EF:01:02:03", "sf=0", "ci=5",
       "md=" + model},
      {"192.0.2.2", own_node, "_matter._tcp.local.", "5540", "node.local."},
      {"192.0.2.2", sibling, "_matter._tcp.local.", "5541", "sibling.local."},
  };
  // Stops the publishers on every way out, including an early return from a failed assertion, and
  // waits for each so that none is left as a zombie. It is declared after net, so it is destroyed
  // while the network still exists.
  struct killer {
    std::vector<pid_t> pids;
    ~killer() {
      for (pid_t p : pids) {
        ::kill(p, SIGTERM);
        (void)platform::net::WaitProcess(p);
      }
    }
  } k;
  // Reads the whole file afresh on each call; a file that does not exist yet gives an empty
  // string, so polling can begin at once.
  auto says = [](const std::string& file) {
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  std::vector<std::string> outs;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    std::vector<std::string> argv = {"/usr/bin/python3", script, "publish"};
    argv.insert(argv.end(), peers[i].begin(), peers[i].end());
    outs.push_back(dir_ + "/peer" + std::to_string(i) + ".out");
    auto pid = (*net)->Spawn(TestNetwork::kB, argv, outs.back());
    ASSERT_TRUE(pid) << pid.error().Text();
    k.pids.push_back(*pid);
  }
  for (const auto& out : outs) {
    // Polls for up to 15 seconds per peer, 300 times 50 ms. Scanning before the announcements are
    // up could miss a device.
    for (int i = 0; i < 300 && says(out).find("ready") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_NE(says(out).find("ready"), std::string::npos) << says(out);
  }

  auto [life, stop] = platform::WithCancel(platform::Context::Background());
  std::atomic<bool> ready{false};
  auto responder = (*net)->Start(TestNetwork::kB, [&, life = life] {
    auto conn = platform::net::UDPConn::Listen({IP::V4Any(), 1900}, {.reuse_addr = true});
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->JoinGroup(IP::V4(239, 255, 255, 250), platform::net::InterfaceByName("vb")->index));
    // Set only after the group is joined, so that no search is sent while the responder cannot
    // hear it.
    ready = true;
    std::vector<std::uint8_t> buf(2048);
    // Hostile answers first: each must be dropped without harm before the
    // good one that follows.
    const std::vector<std::string> replies = {
        "HTTP/1.1 200 OK\r\nSERVER: " + std::string(9000, 'A') + "\r\n\r\n",
        "HTTP/1.1 200 OK\r\nNO COLON HERE\r\n\r\n",
        "HTTP/1.1 200 OK\r\nSERVER: cut short",
        std::string("\0\xff\r\n\r\n", 6),
        "HTTP/1.1 200 OK\r\nSERVER: Linux/5 UPnP/1.0 Box\r\nST: upnp:rootdevice\r\n\r\n",
    };
    // Whatever arrives is answered with all five replies in order, to its sender. The loop ends
    // when ReadFrom fails, as it does once life is cancelled.
    while (auto got = (*conn)->ReadFrom(life, buf)) {
      for (const auto& reply : replies) {
        (void)(*conn)->WriteTo(life, std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()),
                               got->from);
      }
    }
  });
  for (int i = 0; i < 2000 && !ready; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ready) << "the SSDP responder did not start";

  auto discoverIn = [&](bool json) {
    std::string text;
    (*net)->Run(TestNetwork::kA, [&] {
      // Declared outside the capture so that the result survives it: captureOutput returns the
      // text, and the error is checked afterwards.
      platform::Result<void> r;
      text = platform::testing::captureOutput([&](std::FILE* out) { r = runDiscover(out, dir_, "va", json); });
      ASSERT_TRUE(r) << r.error().Text();
    });
    return text;
  };

  // First a stranger's accessory, then our own bridge.
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "own bridge" : "stranger");
    // The id is saved in lower case although the peer announces it in upper case; the two must
    // still match. The next scan picks the file up because ours reads the directory again.
    if (own) put("bridge/hap.json", R"({"id": "ab:cd:ef:01:02:03"})");
    const std::string text = discoverIn(true);
    auto list = platform::json::Parse(text);
    ASSERT_TRUE(list) << text;
    // The accessory and the other node of our fabric; this node itself is
    // left out.
    ASSERT_EQ(list->size(), 2u) << text;
    // The order changes between the passes: the sibling node comes first while both are in-home,
    // and the accessory comes first once it is bridged.
    const auto& hap = (*list)[own ? 0 : 1];
    EXPECT_EQ(hap.value("key", ""), "hap:AB:CD:EF:01:02:03") << text;
    EXPECT_EQ(hap.value("kind", ""), "hap lightbulb");
    EXPECT_EQ(hap.value("name", ""), lamp);
    // Looks at the raw text, since parsing has already undone the escapes in the value compared
    // above.
    EXPECT_NE(text.find(R"("name": "Lamp \u003cb\u003e\u0026")"), std::string::npos) << text;
    EXPECT_EQ(hap.value("model", ""), model);
    EXPECT_NE(text.find(R"("model": "Bulb\u001b[2J")"), std::string::npos) << text;
    EXPECT_EQ(hap.value("addr", ""), "192.0.2.2");
    // The good SSDP answer joins a device of its address instead of adding
    // one; the hostile ones left no trace.
    int ssdp = 0;
    for (const auto& e : *list) {
      for (const auto& src : e.value("sources", platform::json::Json::array())) ssdp += src == "ssdp";
    }
    EXPECT_EQ(ssdp, 1) << text;
    EXPECT_EQ(hap.value("status", ""), own ? "bridged" : "in-home");
    EXPECT_EQ(hap.value("brand", ""), own ? "Brivanta" : "");
    const auto& node = (*list)[own ? 1 : 0];
    EXPECT_EQ(node.value("key", ""), "matter:" + sibling) << text;
    EXPECT_EQ(node.value("status", ""), "in-home");
  }

  // The table shows the same devices with the announced control characters
  // escaped, so a name cannot move the terminal's cursor.
  const std::string table = discoverIn(false);
  EXPECT_TRUE(table.starts_with("STATUS")) << table;
  // Three lines: the header and one for each of the two devices.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << table;
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_NE(table.find("Lamp <b>&"), std::string::npos) << table;
  // Cancels life, which ends the responder's read loop.
  stop();
}

}  // namespace
}  // namespace brivanta
