/*
 * Exercises a node from outside: a test fills a Config, makes the node with Node::New, and usually
 * runs Serve on a second thread while it sends commands straight to the clusters behind DM().
 * Results come back through callbacks set in the Config (advertiser, resolver, saved
 * subscriptions, log), which run on the node's threads and therefore share mutexes, condition
 * variables or atomics with the test. Tests about time give the node a fake clock, wait until its
 * timer is registered and then advance it. Close has to come before the end of the scope, because
 * the serving thread is joined there and Serve must have returned.
 */
#include "tandrel/node/node.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/net/testnet.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/task.h"
#include "tandrel/device/testdata/fixture.h"
#include "tandrel/transport/testing/harness.h"

namespace tandrel::node {
namespace {

using namespace std::chrono_literals;
namespace dt = device::testing;

using logLines = platform::testing::LogLines;

// A Config with which Node::New succeeds as it stands; tests change single fields from there.
// Without a state the node has no fabrics and starts commissionable, with one it starts already
// paired. Port 0 lets the kernel choose a free port, so several nodes can exist side by side.
Config baseConfig(std::optional<device::State> state) {
  Config c;
  auto conn = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V4(127, 0, 0, 1), 0});
  EXPECT_TRUE(conn) << conn.error().Text();
  c.Conn = std::move(*conn);
  // The verifier is computed from this salt and 1000 iterations, and the Config carries the same
  // two values. A commissioner needs them to derive matching secrets from the passcode, so
  // changing one place without the other makes PASE fail.
  std::vector<std::uint8_t> salt(32, 0x5A);
  auto v = spake2p::NewVerifier(20202021, salt, 1000);
  EXPECT_TRUE(v);
  c.Verifier = *v;
  c.Salt = salt;
  c.Iterations = 1000;
  c.Discriminator = 3840;
  auto creds = attest::Development();
  EXPECT_TRUE(creds) << creds.error().Text();
  c.Attestation = *creds;
  c.Basic = std::make_shared<cluster::BasicInformation>();
  c.Network = std::make_shared<cluster::Ethernet>("lo");
  c.State = std::move(state);
  return c;
}

TEST(GroupAddress, FabricAndGroup) {
  // The address is ff35:0040, the byte fd, the 8 bytes of the fabric ID, a zero byte and the 2
  // bytes of the group. Fabric 1 ends in byte 01, which joins the zero byte as 0100, printed 100;
  // group 0x0101 follows as 101.
  EXPECT_EQ(GroupAddress(1, 0x0101).String(), "ff35:40:fd00::100:101");
  // With every fabric byte distinct, a swapped or shifted byte shows: fd11 takes the first fabric
  // byte, 8800 the last one plus the zero byte.
  EXPECT_EQ(GroupAddress(0x1122334455667788, 0xABCD).String(), "ff35:40:fd11:2233:4455:6677:8800:abcd");
}

// The verifier is required depending on the state: a node without fabrics cannot be made without
// it, while a paired one can and reports the lack when a pairing window is asked for.
TEST(NodeNew, RequiredFields) {
  auto noNetwork = baseConfig(std::nullopt);
  noNetwork.Network = nullptr;
  auto r = Node::New(std::move(noNetwork));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "node: Conn, Basic, Network and Attestation are required");

  auto noVerifier = baseConfig(std::nullopt);
  noVerifier.Verifier.reset();
  r = Node::New(std::move(noVerifier));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "node: a node without fabrics needs a passcode verifier");

  auto paired = baseConfig(dt::TwoFabrics());
  paired.Verifier.reset();
  r = Node::New(std::move(paired));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)->OpenPairingWindow(15min).error().Text(), "node: no passcode verifier");
}

// Checks the endpoint a node creates for itself, before anything is added or served. The node is
// then closed twice without having served, so Close must neither depend on Serve nor fail when
// repeated.
TEST(NodeNew, RootEndpoint) {
  auto n = Node::New(baseConfig(std::nullopt));
  ASSERT_TRUE(n) << n.error().Text();
  auto ep = (*n)->DM().Endpoint(0);
  ASSERT_TRUE(ep);
  ASSERT_EQ(ep->DeviceTypes.size(), 1u);
  EXPECT_EQ(ep->DeviceTypes[0].ID, 0x0016u);
  EXPECT_EQ(ep->DeviceTypes[0].Revision, 3);
  std::vector<std::uint32_t> ids;
  // The vectors are compared element by element, so the order of Clusters() counts as well as its
  // content: ascending by cluster ID. A cluster added to the root endpoint has to be entered below
  // at its place.
  for (const auto& c : ep->Clusters()) ids.push_back(c->Info().ID);
  // Descriptor, Access Control, Basic Information, General Commissioning,
  // Ethernet, General Diagnostics, Administrator Commissioning, Operational
  // Credentials, Group Key Management.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x1D, 0x1F, 0x28, 0x30, 0x31, 0x33, 0x3C, 0x3E, 0x3F}));
  (*n)->Close();
  (*n)->Close();
}

TEST(NodeServe, AdvertisesTheWindowAndTheFabrics) {
  struct Case {
    const char* name;
    std::optional<device::State> state;
    // The commissioning mode expected in the advertisement; empty means that no window may be
    // advertised at all.
    std::optional<int> mode;
    std::size_t ops;
  };
  const Case cases[] = {
      {"no fabrics: commissionable", std::nullopt, 1, 0},
      {"two fabrics, no window", dt::TwoFabrics(), std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The advertiser captures these by reference, so they are declared before the node and outlive
    // it.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::optional<mdns::Commissioning>, std::vector<mdns::Operational>>> calls;
    auto cfg = baseConfig(c.state);
    cfg.Advertiser = [&](const std::optional<mdns::Commissioning>& w, const std::vector<mdns::Operational>& ops) {
      std::lock_guard lk(mu);
      calls.emplace_back(w, ops);
      cv.notify_all();
      return platform::Result<void>{};
    };
    auto n = Node::New(std::move(cfg));
    ASSERT_TRUE(n) << n.error().Text();
    std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });
    {
      std::unique_lock lk(mu);
      // Waits for the first advertisement, which has to come from Serve itself, as nothing else
      // happens to the node here. The lock stays held during the checks because a further call
      // could grow the vector and invalidate the references into it.
      ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return !calls.empty(); }));
      const auto& [w, ops] = calls.front();
      ASSERT_EQ(w.has_value(), c.mode.has_value());
      if (w) {
        EXPECT_EQ(w->Mode, *c.mode);
        EXPECT_EQ(w->Discriminator, 3840);
      }
      EXPECT_EQ(ops.size(), c.ops);
      if (ops.size() == 2) {
        // Both fabrics must be advertised under their own identity: different compressed fabric
        // IDs, and the node ID this node has in that fabric.
        EXPECT_NE(ops[0].CompressedFabricID, ops[1].CompressedFabricID);
        EXPECT_EQ(ops[0].NodeID, 0xD1u);
        EXPECT_EQ(ops[1].NodeID, 0xD2u);
      }
    }
    (*n)->Close();
  }
}

// The group memberships of this task's network namespace, one line per
// membership: interface name and address as the kernel writes them.
std::string memberships() {
  // A network namespace belongs to a thread, and /proc/self would show that of the main thread.
  // The thread-self path follows the calling thread, so the function has to be called from inside
  // the namespace under test.
  std::ifstream f("/proc/thread-self/net/igmp6");
  std::ostringstream out;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string index, name, addr;
    in >> index >> name >> addr;
    // Addresses made by GroupAddress start with ff35, so this leaves out the memberships the
    // kernel holds by itself, such as all-nodes ff02::1.
    if (addr.starts_with("ff35")) out << name << " " << addr << "\n";
  }
  return out.str();
}

// Two groups of fabric 1 are joined on both group interfaces, and left when
// the fabric is removed.
TEST(NodeGroups, JoinedOnEveryInterfaceAndLeftWithTheFabric) {
  // Building network namespaces needs privileges the machine may not grant; the test is then
  // skipped rather than failed.
  auto net = platform::net::TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  const std::string ns = (*net)->Namespace(platform::net::TestNetwork::kA);
  // Gives the namespace a second interface beside va. A veth end has a carrier only while its peer
  // is up, so vy is brought up too although the node is not told of it.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"ip", "netns", "exec", ns, "ip", "link", "add", "vx", "type", "veth", "peer", "name", "vy"},
           {"ip", "netns", "exec", ns, "ip", "link", "set", "vx", "up"},
           {"ip", "netns", "exec", ns, "ip", "link", "set", "vy", "up"}}) {
    ASSERT_TRUE(platform::net::RunCommand(argv));
  }
  device::State state = dt::TwoFabrics();
  device::FabricState& f = state.Fabrics.front();
  // Group membership is spread over three lists that have to agree: a key set, a map from group to
  // key set, and the groups with their endpoints. Here both groups 0x0101 and 0x0102 use key set
  // 7.
  f.GroupKeySets = {{.ID = 7, .KeySet = {.Policy = 0, .EpochKeys = {device::Bytes(16, 0x42)}, .StartTimes = {1}}}};
  f.GroupKeyMap = {{.Group = 0x0101, .KeySet = 7}, {.Group = 0x0102, .KeySet = 7}};
  f.Groups = {{.ID = 0x0101, .Name = "Hall", .Endpoints = {1}}, {.ID = 0x0102, .Name = "Stairs", .Endpoints = {1}}};
  (*net)->Run(platform::net::TestNetwork::kA, [&] {
    auto cfg = baseConfig(state);
    // Replaces the IPv4 loopback socket of baseConfig, which cannot join IPv6 groups. A socket
    // stays in the namespace where it was created, so it is opened inside Run.
    auto conn = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V6Any(), 0});
    ASSERT_TRUE(conn) << conn.error().Text();
    cfg.Conn = std::move(*conn);
    for (const char* name : {"va", "vx"}) {
      platform::net::Interface ifc;
      ifc.name = name;
      // Interface indexes are valid within one namespace, so the lookup also has to happen in
      // here. if_nametoindex returns 0 for an unknown name.
      ifc.index = static_cast<int>(::if_nametoindex(name));
      ASSERT_NE(ifc.index, 0) << name;
      cfg.GroupInterfaces.push_back(ifc);
    }
    logLines log;
    cfg.Logf = log.Func();
    auto n = Node::New(std::move(cfg));
    ASSERT_TRUE(n) << n.error().Text();
    // The groups are joined as the node is made, before it serves.
    const std::string joined = memberships();
    // Two groups on two interfaces make four lines.
    EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 4) << joined;
    for (const char* ifc : {"va", "vx"}) {
      for (std::uint16_t g : {0x0101, 0x0102}) {
        const std::string addr = GroupAddress(dt::Alpha().fabricID, g).String();
        EXPECT_TRUE(log.Has(fmt::format("node: joined {} on {}", addr, ifc))) << log.All();
      }
    }
    // The fabric's own administrator removes it; what the removal sets off
    // runs on the serving node's loop.
    std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });
    dm::Ctx own = dt::CASE(1, dt::kAlphaAdmin);
    std::vector<std::function<void()>> after;
    // Work that the command handler puts off until after its answer is collected here. The test
    // has to run it by hand below; without that the follow-up work of the removal would not
    // happen.
    own.After = [&after](std::function<void()> fn) { after.push_back(std::move(fn)); };
    auto root = (*n)->DM().Endpoint(0);
    ASSERT_NE(root, nullptr);
    dm::Cluster* oc = root->Cluster(0x3E);
    ASSERT_NE(oc, nullptr);
    EXPECT_EQ(dt::NOCResult(dt::Invoke(*oc, 0x0A, own, [](tlv::Writer& w) { w.Uint(tlv::Context(0), 1); })), "0 1");
    for (auto& fn : after) fn();
    // Nothing waits between the callbacks and this check, so the groups must have been left by the
    // time the callbacks return.
    EXPECT_EQ(memberships(), "");
    EXPECT_TRUE(log.Has(fmt::format("node: joined {} on vx", GroupAddress(dt::Alpha().fabricID, 0x0102).String())));
    (*n)->Close();
  });
}

// A membership that cannot be joined is tried again, and told again, at
// every refresh of the groups.
TEST(NodeGroups, AFailedJoinIsToldAtEveryRefresh) {
  device::State state = dt::TwoFabrics();
  device::FabricState& f = state.Fabrics.front();
  // One group on one interface, so that a refresh makes exactly one join attempt and the number of
  // log lines equals the number of refreshes.
  f.GroupKeySets = {{.ID = 7, .KeySet = {.Policy = 0, .EpochKeys = {device::Bytes(16, 0x42)}, .StartTimes = {1}}}};
  f.GroupKeyMap = {{.Group = 0x0101, .KeySet = 7}};
  f.Groups = {{.ID = 0x0101, .Name = "Hall", .Endpoints = {1}}};
  auto cfg = baseConfig(state);
  platform::net::Interface nowhere;
  nowhere.name = "nowhere";
  nowhere.index = 0x7FFFFFF0;  // no such interface
  cfg.GroupInterfaces = {nowhere};
  logLines log;
  cfg.Logf = log.Func();
  auto n = Node::New(std::move(cfg));
  ASSERT_TRUE(n) << n.error().Text();
  // The text stops before the system's error message, whose wording is not compared.
  const std::string failed =
      fmt::format("node: join {} on nowhere: ", GroupAddress(dt::Alpha().fabricID, 0x0101).String());
  // Counts the occurrences of the message in the whole log. The search goes on one character after
  // the last hit, so it advances and ends when find returns npos.
  auto told = [&] {
    const std::string all = log.All();
    std::size_t count = 0;
    for (std::size_t at = all.find(failed); at != std::string::npos; at = all.find(failed, at + 1)) ++count;
    return count;
  };
  // The first attempt belongs to Node::New; Serve is not called in this test.
  EXPECT_EQ(told(), 1u) << log.All();
  // A change the device saves refreshes the groups.
  auto root = (*n)->DM().Endpoint(0);
  ASSERT_NE(root, nullptr);
  dm::Cluster* gc = root->Cluster(0x30);
  ASSERT_NE(gc, nullptr);
  // Any command that makes the device save would do. The count is read right after it, so the
  // refresh has to be finished when Invoke returns: one line from New plus one from here makes
  // two.
  auto answer = dt::Invoke(*gc, 0x02, dt::CASE(1, dt::kAlphaAdmin), [](tlv::Writer& w) {
    w.Uint(tlv::Context(0), 1);
    w.String(tlv::Context(1), "DE");
    w.Uint(tlv::Context(2), 0);
  });
  ASSERT_EQ(answer.status, "SUCCESS");
  EXPECT_EQ(told(), 2u) << log.All();
  (*n)->Close();
}

// An aggregator on endpoint 1 and one bridged accessory under it on 2.
void addBridgedAccessory(Node& n) {
  // The ASSERTs leave just this helper, not the test, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. The aggregator keeps the default parent, which the Staged rule of
  // stagedConfig does not match; the accessory names endpoint 1 as its parent and is staged.
  dm::Endpoint aggregator;
  aggregator.ID = 1;
  aggregator.DeviceTypes = {{0x000E, 1}};
  dm::Endpoint accessory;
  accessory.ID = 2;
  accessory.Parent = 1;
  accessory.DeviceTypes = {{0x0103, 1}};
  ASSERT_TRUE(n.AddEndpoint(aggregator, {}));
  ASSERT_TRUE(n.AddEndpoint(accessory, {}));
}

// A node whose bridged endpoints are staged: hidden from a fabric while it
// is being commissioned.
Config stagedConfig() {
  auto cfg = baseConfig(std::nullopt);
  cfg.Staged = [](const dm::Endpoint& ep) { return ep.Parent != 0; };
  return cfg;
}

// Visibility depends on who asks: both subjects name fabric 1 and differ in how they
// authenticated. The aggregator stays visible over PASE because its parent is 0, the accessory
// with parent 1 does not.
TEST(NodeServe, StagedEndpointsStayHiddenFromPASE) {
  auto cfg = stagedConfig();
  auto n = Node::New(std::move(cfg));
  ASSERT_TRUE(n) << n.error().Text();
  ASSERT_NO_FATAL_FAILURE(addBridgedAccessory(**n));
  const dm::Subject pase{.AuthMode = dm::AuthMode::kPASE, .FabricIndex = 1};
  const dm::Subject caseFabric{.AuthMode = dm::AuthMode::kCASE, .FabricIndex = 1, .NodeID = 0x1111};
  EXPECT_TRUE((*n)->DM().Visible(pase, 1));
  EXPECT_FALSE((*n)->DM().Visible(pase, 2));
  EXPECT_TRUE((*n)->DM().Visible(caseFabric, 2)) << "a fabric that is not being commissioned sees everything";
}


// Arms the fail-safe over a PASE session and adds Alpha's certificate, the
// way a commissioner's commands reach endpoint 0 of a served node without
// fabrics.
void addAlpha(Node& n, dt::FakeSession& s) {
  // The order of the commands matters: the fail-safe must be armed before credentials can change,
  // the signing request supplies the key for the certificate, and the root must be known before a
  // certificate chained to it is accepted. All go over the same session, whose bound field
  // afterwards holds the new fabric index. The fail-safe is left running.
  auto root = n.DM().Endpoint(0);
  dm::Cluster& oc = *root->Cluster(0x3E);
  dm::Cluster& gc = *root->Cluster(0x30);
  const auto& alpha = dt::Alpha();
  const dm::Ctx pase = dt::PASE(0, &s);
  // Arms the fail-safe for 60 s; the advertising test advances its clock by exactly this to let it
  // expire.
  EXPECT_EQ(dt::Invoke(gc, 0x00, pase, [](tlv::Writer& w) {
              w.Uint(tlv::Context(0), 60);
              w.Uint(tlv::Context(1), 0);
            }).status,
            "SUCCESS");
  const auto csr = dt::Invoke(oc, 0x04, pase, [](tlv::Writer& w) { w.OctetString(tlv::Context(0), tlv::Bytes(32)); });
  // The answer is a TLV structure with the DER signing request in its field 1. The certificate
  // must be issued for the public key found there, since the matching private key is held by the
  // node; a key of the test's own would be refused.
  const tlv::Bytes elements = csr.Octets(0);
  const auto der = tlv::DecodeStruct(elements).value().Bytes(1, 0, 1000).value().value();
  const tlv::Bytes pub = dt::CSRPublicKey(tlv::Bytes(der.begin(), der.end()));
  EXPECT_EQ(dt::Invoke(oc, 0x0B, pase, [&](tlv::Writer& w) { w.OctetString(tlv::Context(0), alpha.chain.RootTLV); })
                .status,
            "SUCCESS");
  const tlv::Bytes noc = dt::NodeFor(alpha.chain, pub, 0xD1, alpha.fabricID).Marshal().value();
  EXPECT_EQ(dt::NOCResult(dt::Invoke(oc, 0x06, pase, [&](tlv::Writer& w) {
              w.OctetString(tlv::Context(0), noc);
              w.OctetString(tlv::Context(1), alpha.chain.ICATLV);
              w.OctetString(tlv::Context(2), dt::kIPK);
              w.Uint(tlv::Context(3), alpha.adminNode);
              w.Uint(tlv::Context(4), 0xFFF1);
            })),
            "0 1");
}

// Commissioning by Alpha to its end; the new fabric's index. Between the
// certificate and the completion, during() runs.
std::uint8_t commissionAlpha(Node& n, const std::function<void()>& during = [] {}) {
  dt::FakeSession s;
  addAlpha(n, s);
  during();
  // Completion comes over CASE from the new fabric's administrator, not over the PASE session that
  // added the certificate. It ends the fail-safe, so the fabric stays.
  const auto done = dt::Invoke(*n.DM().Endpoint(0)->Cluster(0x30), 0x04, dt::CASE(s.bound, dt::kAlphaAdmin));
  EXPECT_EQ(done.status, "SUCCESS");
  EXPECT_EQ(done.Uint(0), 0u);
  return s.bound;
}

// A new fabric sees the staged endpoints only once the default 90 s have
// passed after its commissioning completed; then its subscribers hear of
// them and the parts lists hold them.
TEST(NodeServe, StagedEndpointsShowToTheNewFabric90sAfterCommissioning) {
  // The node keeps a pointer to the clock, so the clock is declared first and destroyed last.
  platform::testing::FakeClock clock;
  auto cfg = stagedConfig();
  cfg.clock = &clock;
  logLines log;
  cfg.Logf = log.Func();
  auto n = Node::New(std::move(cfg));
  ASSERT_TRUE(n) << n.error().Text();
  ASSERT_NO_FATAL_FAILURE(addBridgedAccessory(**n));
  std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });

  const dm::Subject admin{.AuthMode = dm::AuthMode::kCASE, .FabricIndex = 1, .NodeID = dt::kAlphaAdmin};
  const dm::Ctx asAdmin = dt::CASE(1, dt::kAlphaAdmin);
  // Reads the parts list of the aggregator as raw TLV in hex, as Alpha's administrator sees it.
  auto parts = [&] { return dt::Read(*(*n)->DM().Endpoint(1)->Cluster(0x1D), 0x0003, asAdmin); };
  // The inner check runs while the fail-safe is armed: a CASE subject of the fabric being
  // commissioned must not see the accessory either.
  const std::uint8_t fabric = commissionAlpha(**n, [&] { EXPECT_FALSE((*n)->DM().Visible(admin, 2)); });
  ASSERT_EQ(fabric, 1);
  EXPECT_TRUE((*n)->DM().Visible(admin, 1));
  EXPECT_FALSE((*n)->DM().Visible(admin, 2));
  EXPECT_EQ(parts(), "16 18");

  // The changes that tell subscribers: the endpoint's own attributes, then
  // the parts list of the aggregator holding it.
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::pair<std::uint16_t, std::uint32_t>> told;
  // Watching starts before the clock moves, otherwise the changes could be missed. The set merges
  // repeated reports of one cluster, and the order in which the two arrive does not matter.
  auto stop = (*n)->DM().Watch([&](const dm::Change& c) {
    if (c.Event) return;
    std::lock_guard lk(mu);
    told.insert({c.Path.Endpoint, c.Path.Cluster});
    cv.notify_all();
  });
  // The timer is set by another task. Advancing before it exists would start its 90 s from the
  // later time, and the accessory would still be hidden after the full advance.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(clock.DueIn(90s));
  // One second short of the delay nothing may show; the next second completes it.
  clock.Advance(89s);
  EXPECT_FALSE((*n)->DM().Visible(admin, 2));
  clock.Advance(1s);
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, 10s, [&] { return told.contains({2, 0x1D}) && told.contains({1, 0x1D}); }));
  }
  EXPECT_TRUE(log.Has("node: fabric 1 sees 1 more endpoints")) << log.All();
  EXPECT_TRUE((*n)->DM().Visible(admin, 2));
  // Before, the list was an array opened by 16 and closed at once by 18. The 04 02 in between is a
  // one-byte unsigned integer, endpoint 2.
  EXPECT_EQ(parts(), "16 04 02 18");
  // The mutex, the condition variable and the set are declared after the node and destroyed before
  // it, so the watcher that uses them has to be stopped first.
  stop();
  (*n)->Close();
}

// The node's own tasks when none can be started: unadvertised it could be
// neither paired nor found, so Serve fails; the saved subscriptions wait
// for their controllers; a new fabric's endpoints show at once.
TEST(NodeServe, TasksThatCannotStart) {
  {
    auto n = Node::New(baseConfig(std::nullopt));
    ASSERT_TRUE(n) << n.error().Text();
    // The failure is set by task name and is not tied to a node, so each case resets it with 0
    // before the next one starts.
    platform::testing::FailTaskStarts(1, "node advertise");
    // Called on the test's own thread: with the failed start Serve has to return by itself,
    // without Close.
    auto served = (*n)->Serve();
    platform::testing::FailTaskStarts(0);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().Text(), "node: no task could be started to advertise it");
  }
  {
    auto cfg = baseConfig(dt::TwoFabrics());
    cfg.Subscriptions = {{.ID = 1, .FabricIndex = 1, .NodeID = dt::kAlphaAdmin, .MinInterval = 0, .MaxInterval = 60}};
    logLines log;
    cfg.Logf = log.Func();
    auto n = Node::New(std::move(cfg));
    ASSERT_TRUE(n) << n.error().Text();
    // Set before the serving thread begins, because the resume task is started from within Serve.
    platform::testing::FailTaskStarts(1, "node resume");
    std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });
    EXPECT_TRUE(log.WaitFor("node: no task could be started to resume the saved subscriptions; each resumes when its "
                            "controller subscribes again"));
    platform::testing::FailTaskStarts(0);
    (*n)->Close();
  }
  {
    platform::testing::FakeClock clock;
    auto cfg = stagedConfig();
    cfg.clock = &clock;
    logLines log;
    cfg.Logf = log.Func();
    auto n = Node::New(std::move(cfg));
    ASSERT_TRUE(n) << n.error().Text();
    ASSERT_NO_FATAL_FAILURE(addBridgedAccessory(**n));
    std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });
    // The staging task starts when commissioning completes, so the failure has to be in place
    // before that.
    platform::testing::FailTaskStarts(1, "node stage");
    const std::uint8_t fabric = commissionAlpha(**n, [] {});
    platform::testing::FailTaskStarts(0);
    ASSERT_EQ(fabric, 1);
    const dm::Subject admin{.AuthMode = dm::AuthMode::kCASE, .FabricIndex = 1, .NodeID = dt::kAlphaAdmin};
    // The clock is not advanced in this case, so the accessory cannot have appeared through the 90
    // s delay; it must come from the fallback that shows it at once.
    EXPECT_TRUE(log.WaitFor("node: fabric 1 sees 1 more endpoints")) << log.All();
    EXPECT_TRUE((*n)->DM().Visible(admin, 2));
    (*n)->Close();
  }
}

// An unreachable subscriber is tried 10 times, with pauses of 5 s doubling
// up to 10 minutes, then its saved subscriptions go.
TEST(NodeServe, ResumeTriesPauseDoublingUpToTenMinutes) {
  platform::testing::FakeClock clock;
  auto cfg = baseConfig(dt::TwoFabrics());
  cfg.clock = &clock;
  cfg.Subscriptions = {{.ID = 1, .FabricIndex = 1, .NodeID = dt::kAlphaAdmin, .MinInterval = 0, .MaxInterval = 60}};
  // Fails at once without touching the network, so the time between tries consists of the pauses
  // alone.
  cfg.Resolver = [](const platform::Context&, const mdns::Operational&) -> platform::Result<platform::net::Addr> {
    return platform::Fail("mdns: nobody home");
  };
  logLines log;
  cfg.Logf = log.Func();
  auto n = Node::New(std::move(cfg));
  ASSERT_TRUE(n) << n.error().Text();
  std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });
  int tries = 1;
  // Nine pauses separate ten tries. The pause doubles from 5 s to 320 s; the next would be 640 s
  // and is cut to 600 s. Together that is 1835 s of fake time, passed without real waiting.
  for (const auto pause : {5s, 10s, 20s, 40s, 80s, 160s, 320s, 600s, 600s}) {
    SCOPED_TRACE(tries);
    ASSERT_TRUE(log.WaitFor(fmt::format("node: reaching subscriber 0000000000001111 on fabric 1 (try {} of 10): "
                                        "mdns: nobody home",
                                        tries)));
    // The log line comes before the pause begins, so the timer has to be awaited as well before
    // its due time is checked and the clock moved on.
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_TRUE(clock.DueIn(pause));
    clock.Advance(pause);
    ++tries;
  }
  ASSERT_TRUE(log.WaitFor("node: dropping 1 saved subscriptions of node 0000000000001111 on fabric 1"));
  EXPECT_TRUE(log.Has("node: reaching subscriber 0000000000001111 on fabric 1 (try 10 of 10): mdns: nobody home"));
  // Giving up on a subscriber costs its subscriptions, not the fabric.
  EXPECT_TRUE((*n)->Device().Commissioned());
  (*n)->Close();
}

// Finding and reaching a subscriber is cut short after 30 s.
TEST(NodeServe, ReachingASubscriberIsCutAfterThirtySeconds) {
  platform::testing::FakeClock clock;
  auto cfg = baseConfig(dt::TwoFabrics());
  cfg.clock = &clock;
  cfg.Subscriptions = {{.ID = 1, .FabricIndex = 1, .NodeID = dt::kAlphaAdmin, .MinInterval = 0, .MaxInterval = 60}};
  // With a single try the drop follows the first failure directly and no pause adds a timer of its
  // own.
  cfg.ResumeRetries = 1;
  // Blocks until the context ends and hands on its error, so the logged text shows that the
  // deadline, not a cancellation, ended the try.
  cfg.Resolver = [](const platform::Context& ctx, const mdns::Operational&) -> platform::Result<platform::net::Addr> {
    ctx.Wait();
    return platform::Fail(*ctx.Err());
  };
  logLines log;
  cfg.Logf = log.Func();
  auto n = Node::New(std::move(cfg));
  ASSERT_TRUE(n) << n.error().Text();
  std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(clock.DueIn(30s));
  clock.Advance(29s);
  // At 29 s the try must still be running, so no result has been logged yet.
  EXPECT_EQ(log.Line("node: reaching subscriber"), "");
  clock.Advance(1s);
  ASSERT_TRUE(log.WaitFor("node: dropping 1 saved subscriptions of node 0000000000001111 on fabric 1"));
  EXPECT_TRUE(log.Has(
      "node: reaching subscriber 0000000000001111 on fabric 1 (try 1 of 1): context deadline exceeded"))
      << log.All();
  (*n)->Close();
}

// What is advertised follows commissioning and the windows: the pending
// fabric while the fail-safe runs and not after it expired, no window once
// commissioned, an administrator's window with its own discriminator until
// it times out, and the initial window again once the last fabric goes.
TEST(NodeServe, AdvertisingFollowsCommissioningAndWindows) {
  platform::testing::FakeClock clock;
  auto cfg = baseConfig(std::nullopt);
  cfg.clock = &clock;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<mdns::Commissioning> window;
  std::vector<mdns::Operational> ops;
  // Tells "nothing advertised yet" from "no window and no fabrics", which would otherwise look the
  // same.
  bool told = false;
  cfg.Advertiser = [&](const std::optional<mdns::Commissioning>& w, const std::vector<mdns::Operational>& o) {
    std::lock_guard lk(mu);
    window = w;
    ops = o;
    told = true;
    cv.notify_all();
    return platform::Result<void>{};
  };
  logLines log;
  cfg.Logf = log.Func();
  auto n = Node::New(std::move(cfg));
  ASSERT_TRUE(n) << n.error().Text();
  std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });
  // The last advertisement, once it shows the window (mode and
  // discriminator, none: closed) and that many fabrics.
  auto shows = [&](std::optional<std::pair<int, std::uint16_t>> w, std::size_t fabrics) {
    std::unique_lock lk(mu);
    // The condition is tested before sleeping, so an advertisement that already matches counts.
    // Later calls overwrite the stored one, so each step below is awaited before the next is
    // started.
    return cv.wait_for(lk, 10s, [&] {
      const bool same = w ? window && window->Mode == w->first && window->Discriminator == w->second : !window;
      return told && same && ops.size() == fabrics;
    });
  };
  EXPECT_TRUE(shows(std::pair{1, 3840}, 0));

  dt::FakeSession s;
  addAlpha(**n, s);
  // The fabric is advertised as soon as it has a certificate, while the window stays open because
  // commissioning has not completed.
  EXPECT_TRUE(shows(std::pair{1, 3840}, 1));
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].NodeID, 0xD1u);
  }
  // Exactly the 60 s armed in addAlpha. The expiry takes back the uncompleted fabric.
  clock.Advance(60s);
  EXPECT_TRUE(log.WaitFor("node: fail-safe expired"));
  EXPECT_TRUE(shows(std::pair{1, 3840}, 0));

  // The index is 1 again, so the fabric that expired has given its index back.
  ASSERT_EQ(commissionAlpha(**n), 1);
  EXPECT_TRUE(shows(std::nullopt, 1));

  auto root = (*n)->DM().Endpoint(0);
  const std::vector<std::uint8_t> salt(16, 0x01);
  // The administrator's window brings its own passcode, of which the node gets just the verifier.
  // Salt and iteration count are sent along in the command and must be those used here.
  const auto verifier = spake2p::NewVerifier(12345679, salt, 1000).value().MarshalBinary();
  EXPECT_EQ(dt::Invoke(*root->Cluster(0x3C), 0x00, dt::CASE(1, dt::kAlphaAdmin), [&](tlv::Writer& w) {
              w.Uint(tlv::Context(0), 180);
              w.OctetString(tlv::Context(1), verifier);
              w.Uint(tlv::Context(2), 0x0ABC);
              w.Uint(tlv::Context(3), 1000);
              w.OctetString(tlv::Context(4), salt);
            }).status,
            "SUCCESS");
  // Mode 2 marks a window opened by an administrator, against mode 1 for the node's own, and the
  // discriminator is the one from the command instead of 3840.
  EXPECT_TRUE(shows(std::pair{2, 0x0ABC}, 1));
  // The timeout given in the command, 180 s, has run out.
  clock.Advance(180s);
  EXPECT_TRUE(shows(std::nullopt, 1));

  dm::Ctx own = dt::CASE(1, dt::kAlphaAdmin);
  std::vector<std::function<void()>> after;
  own.After = [&after](std::function<void()> fn) { after.push_back(std::move(fn)); };
  EXPECT_EQ(dt::NOCResult(dt::Invoke(*root->Cluster(0x3E), 0x0A, own, [](tlv::Writer& w) { w.Uint(tlv::Context(0), 1); })),
            "0 1");
  // The node becomes commissionable again through this deferred work, so it has to run before the
  // log and the advertisement are awaited.
  for (auto& fn : after) fn();
  EXPECT_TRUE(log.WaitFor("node: no fabrics left: commissionable again"));
  EXPECT_TRUE(shows(std::pair{1, 3840}, 0));
  (*n)->Close();
}

// A node started with fabrics takes no PASE session until its owner opens a
// pairing window.
TEST(NodeServe, PASEOnlyOnceAWindowIsOpen) {
  auto cfg = baseConfig(dt::TwoFabrics());
  std::mutex mu;
  std::condition_variable cv;
  std::optional<mdns::Commissioning> window;
  cfg.Advertiser = [&](const std::optional<mdns::Commissioning>& w, const std::vector<mdns::Operational>&) {
    std::lock_guard lk(mu);
    window = w;
    cv.notify_all();
    return platform::Result<void>{};
  };
  logLines log;
  cfg.Logf = log.Func();
  auto n = Node::New(std::move(cfg));
  ASSERT_TRUE(n) << n.error().Text();
  std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });
  transport::testing::Harness net;
  auto& commissioner =
      net.Add(transport::testing::Harness::Serve::kYes, {}, transport::testing::Harness::Handshakes::kReal);
  const auto addr = (*n)->Transport().LocalAddr();
  {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    platform::Result<transport::SessionPtr> refused = platform::Fail("not tried");
    // Runs on its own thread because the node does not answer and the call would block the test.
    std::jthread attempt([&, ctx = ctx] { refused = commissioner.node->PASE(ctx, addr, 20202021); });
    // The drop count proves that the message reached the node and was turned away there, rather
    // than still being on its way.
    EXPECT_TRUE(transport::testing::WaitFor([&] { return (*n)->Transport().Stats().Dropped == 1; }));
    cancel();
    // The attempt writes its result from the other thread; joining first makes it readable without
    // a data race.
    attempt.join();
    EXPECT_FALSE(refused);
    EXPECT_TRUE(log.Has("transport: drop: unsecured message outside PASE and CASE")) << log.All();
  }
  ASSERT_TRUE((*n)->OpenPairingWindow(3min));
  {
    std::unique_lock lk(mu);
    // Waits until the open window is advertised, as a commissioner would find it, before trying
    // the same passcode again.
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return window && window->Mode == 1; }));
  }
  auto session = commissioner.node->PASE(platform::Context::Background(), addr, 20202021);
  ASSERT_TRUE(session) << session.error().Text();
  EXPECT_FALSE((*session)->CASE);
  (*n)->Close();
}

TEST(NodeServe, ResumingDropsWhatCannotBeReached) {
  auto cfg = baseConfig(dt::TwoFabrics());
  // The first subscriber belongs to an existing fabric but cannot be resolved; the second names
  // fabric 9, which the state does not have. Both end up dropped, by different paths.
  cfg.Subscriptions = {
      {.ID = 1, .FabricIndex = 1, .NodeID = dt::kAlphaAdmin, .MinInterval = 0, .MaxInterval = 60},
      {.ID = 2, .FabricIndex = 9, .NodeID = 0x99, .MinInterval = 0, .MaxInterval = 60},
  };
  cfg.ResumeRetries = 2;
  // This test runs on the real clock, so the pause between the two tries is kept short.
  cfg.ResumeWait = 1ms;
  std::atomic<int> resolves{0};
  cfg.Resolver = [&](const platform::Context&, const mdns::Operational& op) -> platform::Result<platform::net::Addr> {
    // The subscriber on the unknown fabric must be dropped without being looked up.
    EXPECT_EQ(op.NodeID, dt::kAlphaAdmin);
    resolves++;
    return platform::Fail("mdns: nobody home");
  };
  std::mutex mu;
  std::vector<std::vector<server::Saved>> saved;
  cfg.OnSubscriptions = [&](std::vector<server::Saved> s) {
    std::lock_guard lk(mu);
    saved.push_back(std::move(s));
  };
  logLines log;
  cfg.Logf = log.Func();
  auto n = Node::New(std::move(cfg));
  ASSERT_TRUE(n) << n.error().Text();
  std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });
  ASSERT_TRUE(log.WaitFor("node: dropping 1 saved subscriptions of node 0000000000001111"));
  ASSERT_TRUE(log.WaitFor("node: dropping 1 saved subscriptions of node 0000000000000099"));
  (*n)->Close();
  EXPECT_TRUE(log.Has("node: dropping 1 saved subscriptions of node 0000000000000099 on fabric 9: no fabric or no "
                      "resolver"));
  EXPECT_TRUE(log.Has("node: reaching subscriber 0000000000001111 on fabric 1 (try 1 of 2): mdns: nobody home"));
  EXPECT_TRUE(log.Has("node: reaching subscriber 0000000000001111 on fabric 1 (try 2 of 2): mdns: nobody home"));
  EXPECT_TRUE(log.Has("node: dropping 1 saved subscriptions of node 0000000000001111 on fabric 1"));
  // Two tries for the first subscriber, none for the second.
  EXPECT_EQ(resolves.load(), 2);
  std::lock_guard lk(mu);
  ASSERT_FALSE(saved.empty());
  // The callback receives the records that remain, so after both drops the last call must carry
  // none; otherwise they would be tried again after a restart.
  EXPECT_TRUE(saved.back().empty());
}

TEST(NodeServe, ClosingEndsAWaitingSubscriberAndKeepsItsRecords) {
  auto cfg = baseConfig(dt::TwoFabrics());
  cfg.Subscriptions = {{.ID = 1, .FabricIndex = 2, .NodeID = dt::kBetaAdmin, .MinInterval = 0, .MaxInterval = 60}};
  // An hour on the real clock: the test can end in reasonable time only if Close interrupts the
  // pause.
  cfg.ResumeWait = 1h;
  cfg.Resolver = [](const platform::Context&, const mdns::Operational&) -> platform::Result<platform::net::Addr> {
    return platform::Fail("mdns: nobody home");
  };
  std::atomic<int> saves{0};
  cfg.OnSubscriptions = [&](std::vector<server::Saved>) { saves++; };
  logLines log;
  cfg.Logf = log.Func();
  auto n = Node::New(std::move(cfg));
  ASSERT_TRUE(n) << n.error().Text();
  std::jthread serve([&] { EXPECT_TRUE((*n)->Serve()); });
  ASSERT_TRUE(log.WaitFor("node: reaching subscriber 0000000000002222 on fabric 2 (try 1 of 10)"));
  (*n)->Close();
  // Being closed while waiting does not count as failing to reach the subscriber. The records stay
  // as last stored, so the next start can resume them.
  EXPECT_EQ(saves.load(), 0) << "nothing dropped";
}

}  // namespace
}  // namespace tandrel::node
