#include "cmd/brivanta-server/serve.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "cmd/brivanta-server/serve_node.h"
#include "cmd/brivanta-server/state.h"
#include "cmd/brivanta-server/version.h"
#include "platform/file.h"
#include "platform/net/testnet.h"
#include "platform/strings.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"
#include "tandrel/device/testdata/fixture.h"
#include "tandrel/mdns/service.h"

namespace brivanta {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::net::IP;
using platform::net::TestNetwork;

const char* kPython = "/usr/bin/python3";

std::string readAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

using logLines = platform::testing::LogLines;

TEST(StopStack, RunsNewestFirstOnce) {
  std::vector<int> ran;
  {
    stopStack s;
    for (int i = 1; i <= 3; ++i) s.push([&ran, i] { ran.push_back(i); });
    s.run();
    s.run();
  }
  EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
}

TEST(APIToken, LengthAndWhiteSpace) {
  platform::testing::TempDir tmp("token");
  const std::string& dir = tmp.path();
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"15 bytes", "abcdefghijklmno", false},
      {"16 characters among blank lines", "\n\n  abcdefghijklmnop  \n\n", true},
      {"15 bytes padded to 19 by blanks", "  abcdefghijklmno  ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::WriteFileAtomic(dir + "/token", c.text));
    auto t = readAPIToken(dir + "/token");
    ASSERT_EQ(t.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*t, "abcdefghijklmnop");
    } else {
      EXPECT_EQ(t.error().Text(), "the API token must be at least 16 characters");
    }
  }
  EXPECT_FALSE(readAPIToken(dir + "/missing"));
}

TEST(FollowAddrs, PublishesChangesAndSkipsBadReadings) {
  tandrel::mdns::Node node;
  node.Instance = "0123456789ABCDEF";
  node.Host = "AABBCCDDEEFF";
  node.Discriminator = 3840;
  node.CommissioningMode = 1;
  auto r = tandrel::mdns::NewResponder({IP::V4(192, 0, 2, 1)}, node);
  ASSERT_TRUE(r) << r.error().Text();
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  const std::vector<IP> b{IP::V4(192, 0, 2, 7), *IP::Parse("fe80::7")};
  // Each tick reads the next entry; the last one ends the run.
  std::vector<platform::Result<std::vector<IP>>> readings{
      std::vector<IP>{IP::V4(192, 0, 2, 1)},  // the same: nothing logged
      platform::Fail("interfaces: gone"),       // skipped
      std::vector<IP>{},                        // skipped
      b,                                        // changed
      b,                                        // the same again
  };
  std::size_t next = 0;
  addrReader read = [&]() -> platform::Result<std::vector<IP>> {
    auto v = readings[next++];
    if (next == readings.size()) cancel();
    return v;
  };
  std::vector<std::string> logged;
  platform::testing::FakeClock clock;
  clock.SetAutoAdvance(true);
  const auto start = clock.Now();
  followAddrs(ctx, read, **r, 30s, [&](std::string_view m) { logged.emplace_back(m); }, clock);
  EXPECT_EQ(clock.Now() - start, 5 * 30s) << "one period before each reading";
  EXPECT_EQ(logged, (std::vector<std::string>{"addresses now [192.0.2.7 fe80::7]"}));
  EXPECT_EQ((*r)->Addrs(), b);
}

// Interrupt and termination are blocked for the run and read by a task of
// their own: with no task to read them nothing could stop the program, so
// it doesn't start, and the caller's signals are as they were.
TEST(Serve, NoTaskToWatchForSignals) {
  platform::testing::TempDir tmp("signals");
  options o;
  o.dir = tmp.path();
  logLines log;
  platform::testing::FailTaskStarts(1, "signals");
  auto r = serve(o, Interface{.name = "nosuch0"}, log.Func());
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "signals: no task could be started to watch for SIGINT and SIGTERM");
  sigset_t now;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
  EXPECT_FALSE(::sigismember(&now, SIGINT));
  EXPECT_FALSE(::sigismember(&now, SIGTERM));
}

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto net = TestNetwork::Make();
    if (!net) GTEST_SKIP() << net.error().Text();
    net_ = std::move(*net);
  }
  void writeState(const std::string& text) { ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/state.json", text)); }

  // Runs serveUntil inside side a with the arguments after -dir, waits for the
  // ready line (or the end), stops it and gives its result.
  platform::Result<void> serveOnce(std::vector<std::string> args, logLines& log) {
    args.insert(args.begin(), {"-dir", dir_, "-iface", "va", "-ui", "off"});
    auto parsed = parse(args, stderr);
    if (!parsed) return platform::Fail(parsed.error());
    options o = std::move(**parsed);
    auto [stop, cancel] = platform::WithCancel(platform::Context::Background());
    platform::Result<void> result;
    std::mutex mu;
    bool ended = false;
    std::jthread t = net_->Start(TestNetwork::kA, [&] {
      auto ifi = pickInterface("va");
      auto r = ifi ? serveUntil(o, *ifi, log.Func(), stop) : platform::Result<void>(platform::Fail(ifi.error()));
      std::lock_guard lk(mu);
      result = r;
      ended = true;
    });
    for (int i = 0; i < 600; ++i) {
      {
        std::lock_guard lk(mu);
        if (ended) break;
      }
      if (!log.Line("ready to pair").empty() || !log.Line("paired;").empty()) break;
      std::this_thread::sleep_for(100ms);
    }
    cancel();
    t.join();
    return result;
  }

  std::unique_ptr<TestNetwork> net_;
  platform::testing::TempDir tmp_{"serve"};
  std::string dir_ = tmp_.path();
};

// -iface names an interface to advertise on: one with nothing to advertise
// is refused at start, naming the interfaces that would work.
TEST_F(ServeTest, InterfaceWithoutAddressIsRefused) {
  const std::string ns = net_->Namespace(TestNetwork::kA);
  for (const std::vector<std::string>& step : {
           // A link of its own with no address at all.
           std::vector<std::string>{"ip", "-n", ns, "link", "add", "d0", "type", "veth", "peer", "name", "d0p"},
           std::vector<std::string>{"ip", "-n", ns, "link", "set", "d0", "addrgenmode", "none"},
           std::vector<std::string>{"ip", "-n", ns, "link", "set", "d0", "up"},
           // An address on lo that would be advertisable anywhere else.
           std::vector<std::string>{"ip", "-n", ns, "addr", "add", "10.99.0.1/32", "dev", "lo"},
       }) {
    ASSERT_TRUE(platform::net::RunCommand(step));
  }
  struct Case {
    const char* iface;
    const char* err;  // empty: taken
  };
  const Case cases[] = {
      {"va", ""},
      {"lo", "interface lo is a loopback interface: no other device can reach what is advertised on it; interfaces "
             "that would work: va"},
      {"d0", "interface d0 is down or has no address to advertise; interfaces that would work: va"},
      {"nosuch0", "interface nosuch0: no such network interface"},
  };
  net_->Run(TestNetwork::kA, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.iface);
      auto ifi = pickInterface(c.iface);
      if (*c.err == 0) {
        ASSERT_TRUE(ifi) << ifi.error().Text();
        EXPECT_EQ(ifi->name, c.iface);
      } else {
        ASSERT_FALSE(ifi);
        EXPECT_EQ(ifi.error().Text(), c.err);
      }
    }
  });
  // Without va nothing would work, and the message says so.
  ASSERT_TRUE(platform::net::RunCommand({"ip", "-n", ns, "link", "set", "va", "down"}));
  net_->Run(TestNetwork::kA, [&] {
    auto ifi = pickInterface("lo");
    ASSERT_FALSE(ifi);
    EXPECT_EQ(ifi.error().Text(), "interface lo is a loopback interface: no other device can reach what is advertised "
                                  "on it; no other interface has an address to advertise");
  });
}

TEST_F(ServeTest, ResetKeepsTheHelperAndTheRebootCount) {
  // A node commissioned by two homes, with a saved subscription and a
  // resumption record of the first.
  stateFile paired;
  setDeviceState(paired, tandrel::device::testing::TwoFabrics());
  paired.Country = "NL";
  paired.RebootCount = 7;
  setSubscriptions(paired, {{.ID = 1, .FabricIndex = 1, .NodeID = 0x1111, .MinInterval = 0, .MaxInterval = 60}});
  tandrel::sigma::Resumption res;
  res.FabricIndex = 1;
  res.FabricID = 0xA1;
  res.PeerNodeID = 0x1111;
  setResumptions(paired, {res});
  paired.Helper = nlohmann::ordered_json::parse(R"({"timers":{"1":{"seconds":90}},"alerts":{},"dates":{}})");
  ASSERT_TRUE(saveState(dir_ + "/state.json", paired));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string ready;
    std::size_t fabrics;
    std::uint16_t reboots;
  };
  // The hint names this state directory, which is not the default one.
  const Case cases[] = {
      {"paired", {}, "paired; serving on va [192.0.2.1 fe80::a], UDP port 5540", 2, 8},
      {"reset", {"-reset"}, "ready to pair on va [192.0.2.1 fe80::a], UDP port 5540; brivanta-server -pin -dir " +
                                dir_ + " shows the QR code", 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logLines log;
    auto r = serveOnce(c.args, log);
    ASSERT_TRUE(r) << r.error().Text() << "\n" << log.All();
    EXPECT_EQ(log.Line(c.ready.substr(0, 5)), c.ready) << log.All();
    EXPECT_EQ(log.Line("Brivanta Helper"), "Brivanta Helper " + std::string(version) + ": 2 timers, 2 alerts, 2 date ranges");
    auto st = loadState(dir_ + "/state.json");
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(st->fabricCount(), c.fabrics);
    EXPECT_EQ(st->RebootCount, c.reboots);
    ASSERT_TRUE(st->Helper.has_value());
  }
  const std::string text = readAll(dir_ + "/state.json");
  for (const char* gone : {"Subscriptions", "Resumptions", "NL"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  EXPECT_NE(text.find("\"seconds\": 90"), std::string::npos) << "the helper's state is kept: " << text;
}

TEST_F(ServeTest, RebootCountStopsAtItsLimit) {
  writeState(R"({"RebootCount":65535})");
  logLines log;
  ASSERT_TRUE(serveOnce({}, log)) << log.All();
  auto st = loadState(dir_ + "/state.json");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->RebootCount, 65535);
}

TEST_F(ServeTest, ShortAPITokenStopsTheStartAndIsNeverLogged) {
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/token", "secret-15-bytes"));
  logLines log;
  auto r = serveOnce({"-api", "127.0.0.1:0", "-api-token-file", dir_ + "/token"}, log);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "the API token must be at least 16 characters");
  EXPECT_EQ(log.All().find("secret"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ + "/state.json")) << "nothing written before the token is checked";
}

TEST_F(ServeTest, SettingsAPIListensWithALongEnoughToken) {
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/token", "\n  a-token-of-24-characters \n"));
  logLines log;
  auto r = serveOnce({"-api", "127.0.0.1:0", "-api-token-file", dir_ + "/token"}, log);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(log.Line("settings API on 127.0.0.1:").size() > 26) << log.All();
  EXPECT_EQ(log.All().find("a-token-of"), std::string::npos);
}

// -bridge: the HomeKit side starts after the node; when it cannot, the
// reason is logged and the node serves on.
TEST_F(ServeTest, BridgeStartsOrIsLoggedAndPassedOver) {
  struct Case {
    const char* name;
    const char* accounts;  // bridge/accounts.json
    const char* want;      // a line beginning so
  };
  const Case cases[] = {
      {"bridge runs", "{}", "HomeKit bridge on TCP port "},
      {"bad accounts.json", "{", "bridge: accounts.json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(dir_ + "/bridge");
    ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/bridge/accounts.json", c.accounts));
    logLines log;
    auto r = serveOnce({"-bridge", "-bridge-port", "0"}, log);
    ASSERT_TRUE(r) << r.error().Text();
    const std::string line = log.Line(c.want);
    EXPECT_FALSE(line.empty()) << log.All();
    if (std::string(c.name) != "bridge runs") {
      EXPECT_TRUE(line.ends_with("; the HomeKit bridge isn't running")) << line;
    }
    EXPECT_FALSE(log.Line("ready to pair on va").empty()) << log.All();
  }
}

// A part whose task can't be started: one the program can't run without
// stops the start with the reason; an optional one is logged and the
// program runs on without it.
TEST_F(ServeTest, APartWhoseTaskCannotStart) {
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/token", "a-token-of-24-characters"));
  const std::vector<std::string> api = {"-api", "127.0.0.1:0", "-api-token-file", dir_ + "/token"};
  std::vector<std::string> discover = api;
  discover.push_back("-discover");
  struct Case {
    const char* task;  // what the names of the tasks refused begin with
    int refused;
    std::vector<std::string> args;
    std::string err;     // the start's error; empty: it runs on
    std::string logged;  // with this line
    bool hub = false;    // a Hue bridge is set up
  };
  const Case cases[] = {
      {"node", 1, {}, "the Matter node: no task could be started for it", ""},
      {"tick", 1, {}, "the helper's clock: no task could be started for it", ""},
      {"weather", 1, {}, "the helper's weather: no task could be started for it", ""},
      {"api", 1, api, "settings API: no task could be started for it", ""},
      {"ui", 1, {"-ui", "127.0.0.1:0"}, "web page: no task could be started for it", ""},
      {"mdns", 2, {}, "mdns: no task could be started to answer on IPv4 or IPv6", ""},
      {"mdns", 1, {}, "", "mdns: no task could be started to answer on IPv4"},
      {"addresses", 1, {}, "",
       "mdns: no task could be started to follow the addresses of va; [192.0.2.1 fe80::a] stays published"},
      {"discover", 1, discover, "", "discover: no task could be started to look for devices; the list stays empty"},
      {"update", 1, {"-ui", "127.0.0.1:0"}, "",
       "update: no task could be started for the checks; no newer version is looked for"},
      {"ui-history", 1, {"-ui", "127.0.0.1:0"}, "",
       "web page: no task could be started for the dashboard's history; it shows none until the next start"},
      {"zigbee", 1, {}, "", "zigbee: no task could be started to watch the hub; the app gets no Zigbee networks",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.task) + " " + std::to_string(c.refused));
    fs::remove_all(dir_ + "/bridge");
    if (c.hub) {
      fs::create_directories(dir_ + "/bridge");
      ASSERT_TRUE(platform::WriteFileAtomic(
          dir_ + "/bridge/hue.json",
          R"({"hue":{"bridge_ip":"192.0.2.2","bridge_id":"001788FFFE000001","app_key":"app-key"}})"));
    }
    logLines log;
    platform::testing::FailTaskStarts(c.refused, c.task);
    auto r = serveOnce(c.args, log);
    platform::testing::FailTaskStarts(0);
    if (!c.err.empty()) {
      EXPECT_FALSE(r) << log.All();
      if (!r) EXPECT_EQ(r.error().Text(), c.err);
      EXPECT_TRUE(log.Line("ready to pair").empty()) << log.All();
      continue;
    }
    EXPECT_TRUE(r) << r.error().Text() << "\n" << log.All();
    EXPECT_TRUE(log.Has(c.logged)) << log.All();
    EXPECT_FALSE(log.Line("ready to pair on va").empty()) << log.All();
  }
}

// The program itself on side a of a private network: it advertises itself
// as commissionable to a DNS-SD browser on side b, and an interrupt or
// termination signal stops it with status 0.
TEST_F(ServeTest, ProgramAdvertisesAndStopsCleanlyOnSignals) {
  if (!platform::net::RunCommand({kPython, "-c", "import zeroconf"})) {
    GTEST_SKIP() << "python3-zeroconf is not installed (scripts/deps.sh installs it)";
  }
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/setup.json",
                                        R"({"passcode":20202021,"discriminator":3840,"uniqueID":"A1"})" "\n"));
  const std::string script =
      (fs::path(__FILE__).parent_path() / ".." / ".." / "tandrel" / "mdns" / "testdata" / "zeroconf_peer.py").string();
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::string out = dir_ + "/server.out";
    const std::string browsed = dir_ + "/browse.out";
    auto pid = net_->Spawn(TestNetwork::kA, {BRIVANTA_SERVER_BIN, "-dir", dir_, "-iface", "va", "-ui", "off"}, out);
    ASSERT_TRUE(pid) << pid.error().Text();
    for (int i = 0; i < 600 && readAll(out).find("ready to pair") == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(readAll(out).find("ready to pair on va [192.0.2.1 fe80::a], UDP port 5540"), std::string::npos)
        << readAll(out);
    // The program names itself by the path it was started with.
    EXPECT_NE(readAll(out).find(std::string("; ") + BRIVANTA_SERVER_BIN + " -pin -dir " + dir_ + " shows the QR code\n"),
              std::string::npos)
        << readAll(out);
    if (sig == SIGTERM) {
      auto peer = net_->Spawn(TestNetwork::kB, {kPython, script, "browse", "3", "192.0.2.2", "_matterc._udp.local."},
                              browsed);
      ASSERT_TRUE(peer) << peer.error().Text();
      EXPECT_EQ(platform::net::WaitProcess(*peer), 0) << readAll(browsed);
      const std::string found = readAll(browsed);
      EXPECT_NE(found.find("._matterc._udp.local.\", \"resolved\": true"), std::string::npos) << found;
      EXPECT_NE(found.find("\"port\": 5540"), std::string::npos) << found;
      EXPECT_NE(found.find("\"D\": \"3840\""), std::string::npos) << found;
      EXPECT_NE(found.find("\"CM\": \"1\""), std::string::npos) << found;
      EXPECT_NE(found.find("\"DN\": \"Brivanta Helper\""), std::string::npos) << found;
    }
    ::kill(*pid, sig);
    EXPECT_EQ(platform::net::WaitProcess(*pid), 0) << readAll(out);
  }
}

}  // namespace
}  // namespace brivanta
