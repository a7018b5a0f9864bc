// Real peers as black boxes: Debian's python3-zeroconf on one side of a
// private test network, this library on the other. Skipped where network
// namespaces cannot be made or the peer is not installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net/testnet.h"
#include "tandrel/mdns/browse.h"
#include "tandrel/mdns/listen.h"
#include "tandrel/mdns/resolve.h"
#include "tandrel/mdns/responder.h"

namespace tandrel::mdns {
namespace {

using namespace std::chrono_literals;
using platform::net::IP;
using platform::net::TestNetwork;

const char* kPython = "/usr/bin/python3";

// The path comes from __FILE__, so the source tree must still be in place when the test runs.
std::string Script() { return (std::filesystem::path(__FILE__).parent_path() / "testdata" / "zeroconf_peer.py").string(); }

// A file that cannot be opened gives an empty string, so StartPeer can poll before the peer has
// written anything.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Fixture with two network sides: this library runs on kA and the Python peer on kB, with its
// output collected in out_. A test starts the peer with StartPeer, then either takes its final
// output from PeerOutput, which waits for it to exit, or leaves it running for TearDown to stop.
class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::net::RunCommand({kPython, "-c", "import zeroconf"})) {
      auto net = TestNetwork::Make();
      if (!net) GTEST_SKIP() << net.error().Text();
      net_ = std::move(*net);
    } else {
      GTEST_SKIP() << "python3-zeroconf is not installed (scripts/deps.sh installs it)";
    }
    // The process ID in the file name keeps test processes running side by side from sharing one
    // file.
    out_ = (std::filesystem::temp_directory_path() / ("mdns-peer-" + std::to_string(::getpid()) + ".out")).string();
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too, with pid_ still 0; kill with pid 0
    // would signal the test's own process group.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)platform::net::WaitProcess(pid_);
    }
    if (!out_.empty()) std::filesystem::remove(out_);
  }
  // Starts the peer on side b; for publish, waits until it says ready.
  void StartPeer(std::vector<std::string> args, bool wait_ready) {
    args.insert(args.begin(), {kPython, Script()});
    auto pid = net_->Spawn(TestNetwork::kB, args, out_);
    ASSERT_TRUE(pid) << pid.error().Text();
    pid_ = *pid;
    if (!wait_ready) return;
    // At most 300 sleeps of 50 ms, about 15 s, ending early once the word appears. The assertion
    // below tells the two endings apart.
    for (int i = 0; i < 300 && ReadAll(out_).find("ready") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_NE(ReadAll(out_).find("ready"), std::string::npos) << ReadAll(out_);
  }
  // Waits for the peer to end and gives its output.
  std::string PeerOutput() {
    const int status = platform::net::WaitProcess(pid_);
    // The process has been waited for; clearing the ID keeps TearDown from signalling a number the
    // system may have given to another process.
    pid_ = 0;
    EXPECT_EQ(status, 0) << ReadAll(out_);
    return ReadAll(out_);
  }
  platform::net::Interface SideA() {
    platform::net::Interface ifc;
    // The interface is looked up from within side A, and the result leaves the lambda through ifc.
    net_->Run(TestNetwork::kA, [&] {
      auto r = platform::net::InterfaceByName("va");
      ASSERT_TRUE(r) << r.error().Text();
      ifc = *r;
    });
    return ifc;
  }

  std::unique_ptr<TestNetwork> net_;
  std::string out_;
  pid_t pid_ = 0;
};

TEST_F(Peer, ZeroconfFindsWhatTheResponderPublishes) {
  const platform::net::Interface va = SideA();
  std::vector<IP> addrs;
  net_->Run(TestNetwork::kA, [&] {
    auto a = InterfaceAddrs(va);
    ASSERT_TRUE(a) << a.error().Text();
    addrs = *a;
  });
  EXPECT_EQ(addrs, (std::vector<IP>{*IP::Parse("192.0.2.1"), *IP::Parse("fe80::a")}));
  Node node;
  node.Instance = "0123456789ABCDEF";
  node.Host = HostFromMAC(va.hardware_addr);
  node.Discriminator = 3840;
  node.VendorID = 65521;
  node.ProductID = 32768;
  node.CommissioningMode = 1;
  auto r = NewResponder(addrs, node);
  ASSERT_TRUE(r) << r.error().Text();
  Responder& responder = **r;
  // No socket is being served yet, so this only replaces the zone; the service first goes out in
  // the announcement Serve makes at its start.
  ASSERT_TRUE(responder.SetServices({{"Brivanta Web", Name{{"_http", "_tcp", "local"}}, 8750, {"path=/"}}}));
  std::vector<std::jthread> serving;
  // A Linux socket belongs to the network namespace it was opened in, so both listeners are opened
  // inside side A.
  net_->Run(TestNetwork::kA, [&] {
    auto l4 = Listen4(&va);
    ASSERT_TRUE(l4) << l4.error().Text();
    auto l6 = Listen6(&va);
    ASSERT_TRUE(l6) << l6.error().Text();
    serving.emplace_back([&responder, l = std::move(*l4)]() mutable { EXPECT_TRUE(responder.Serve(std::move(l.conn), l.group)); });
    serving.emplace_back([&responder, l = std::move(*l6)]() mutable { EXPECT_TRUE(responder.Serve(std::move(l.conn), l.group)); });
  });
  // Browse mode is not polled for ready; PeerOutput waits for the process to end instead.
  StartPeer({"browse", "2", "192.0.2.2", "_http._tcp.local.", "_matterc._udp.local."}, false);
  const std::string out = PeerOutput();
  // Close must come before clear: clearing joins the threads, and Serve returns success only once
  // Close has set done_ and closed its socket.
  ASSERT_TRUE(responder.Close());
  serving.clear();
  const std::string host = node.Host + ".local.";
  EXPECT_NE(out.find(R"({"name": "Brivanta Web._http._tcp.local.", "resolved": true, "server": ")" + host +
                     R"(", "port": 8750, "addresses": ["192.0.2.1", "fe80::a"], "txt": {"path": "/"}})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("name": "0123456789ABCDEF._matterc._udp.local.", "resolved": true)"), std::string::npos) << out;
  // The test sets no port on node, so 5540 is the library's default.
  EXPECT_NE(out.find(R"("port": 5540)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("VP": "65521+32768")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("CM": "1")"), std::string::npos) << out;
}

TEST_F(Peer, BrowserAndResolverFindZeroconfServices) {
  const platform::net::Interface va = SideA();
  StartPeer({"publish", "192.0.2.2", "Peer Lamp", "_hap._tcp.local.", "51826", "peer.local.", "id=AA:BB", "sf=1"},
            true);
  // Starts as a failure so that the assertion below fails if the browse never runs.
  platform::Result<std::vector<Instance>> found = platform::Fail("not run");
  net_->Run(TestNetwork::kA, [&] {
    Browser b{.Interface = va};
    found = b.Browse(platform::Context::Background(), 2s, {Name{{"_hap", "_tcp", "local"}}});
  });
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  const Instance& in = (*found)[0];
  EXPECT_EQ(in.Label(), "Peer Lamp");
  EXPECT_EQ(in.Host, (Name{{"peer", "local"}}));
  EXPECT_EQ(in.Port, 51826);
  EXPECT_EQ(in.Get("id"), std::make_pair(std::string("AA:BB"), true));
  EXPECT_EQ(in.Addrs, std::vector<IP>{*IP::Parse("192.0.2.2")});

  // An operational Matter name, resolved to its address and port.
  ::kill(pid_, SIGTERM);
  (void)platform::net::WaitProcess(pid_);
  pid_ = 0;
  // The label matches Operational{1, 2} below, each number padded to 16 digits.
  StartPeer({"publish", "192.0.2.2", "0000000000000001-0000000000000002", "_matter._tcp.local.", "5540",
             "peer.local."},
            true);
  platform::Result<platform::net::Addr> addr = platform::Fail("not run");
  net_->Run(TestNetwork::kA, [&] {
    Resolver res{.Interface = va};
    // Resolve repeats its query until the context ends, so the timeout keeps a missing answer from
    // hanging the test.
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), 20s);
    addr = res.Resolve(ctx, Operational{1, 2});
    cancel();
  });
  ASSERT_TRUE(addr) << addr.error().Text();
  EXPECT_EQ(addr->String(), "192.0.2.2:5540");
}

}  // namespace
}  // namespace tandrel::mdns
