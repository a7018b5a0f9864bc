// Two nodes on loopback opening CASE with real certificates, both ways, and
// resuming from the records one run saved for the next.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/hex.h"
#include "tandrel/cert/testdata/issue.h"
#include "tandrel/sigma/resumption.h"
#include "tandrel/transport/errors.h"
#include "tandrel/transport/testing/harness.h"

namespace tandrel::transport {
namespace {

namespace td = cert::testdata;
using testing::B;
using testing::Harness;
using testing::S;
using testing::Side;
using testing::WaitFor;

constexpr std::uint64_t kFabricID = 0xFAB000000000001D;
constexpr std::uint64_t kDevice = 0xDEDEDEDE00010001;
constexpr std::uint64_t kController = 0x00000000000001B6;
// Sixteen bytes given to NewFabric for the device, the controller and the stranger alike, so a
// refusal in StrangerIsRefused cannot come from a difference here.
const std::vector<std::uint8_t> kEpoch = platform::HexDecode("4a71cd6fa9a75d8b4f9e3a5c1ddf7e12").value();

// One fabric: the device and the controller hold node certificates under the
// same root, each under its own fabric index.
struct World {
  // The chain brings the root, the intermediate and the device's own node certificate with its
  // key. The controller's certificate is issued from the same chain, which puts both nodes on one
  // fabric.
  td::Chain chain = td::MakeChain("transport case", kFabricID, kDevice);
  platform::EcPrivateKey controllerKey = td::Key("transport case controller");

  sigma::Fabric Device() const {
    auto f = sigma::NewFabric(chain.RootTLV, std::optional<sigma::ByteView>(chain.ICATLV), chain.NodeTLV,
                              chain.NodeKey, kEpoch);
    EXPECT_TRUE(f) << f.error().Text();
    // The index is local to a node. With 1 here and 2 for the controller, a session or record that
    // carried the peer's index by mistake would fail the checks below.
    f->Index = 1;
    return *f;
  }
  sigma::Fabric Controller() const {
    // Certified under the same chain and fabric ID as the device, but with its own node ID and
    // key.
    const auto noc = td::IssueNode(chain, controllerKey, kController, kFabricID).Marshal().value();
    auto f = sigma::NewFabric(chain.RootTLV, std::optional<sigma::ByteView>(chain.ICATLV), noc, controllerKey, kEpoch);
    EXPECT_TRUE(f) << f.error().Text();
    f->Index = 2;
    return *f;
  }
};

// What one node's owner keeps of its resumption records.
struct Saved {
  // OnResumptions appends on a node's delivery task while the test's thread reads, so both go
  // through this lock.
  std::mutex mu;
  std::vector<std::vector<sigma::Resumption>> calls;  // guarded by mu

  std::size_t Calls() {
    std::lock_guard lk(mu);
    return calls.size();
  }
  // The last list, through its state.json form.
  std::vector<sigma::Resumption> Stored() {
    std::lock_guard lk(mu);
    std::vector<sigma::Resumption> out;
    // Nothing was reported yet: the result is an empty list, and back() must not be called on an
    // empty vector.
    if (calls.empty()) return out;
    for (const auto& r : calls.back()) {
      // Each record is turned into JSON text and parsed again, so a later run resumes from what a
      // file would give back, and a field lost on the way would show up there.
      auto back = sigma::FromJSON(platform::json::Json::parse(platform::json::Marshal(sigma::ToJSON(r))));
      EXPECT_TRUE(back) << back.error().Text();
      out.push_back(*back);
    }
    return out;
  }
};

// The fabric is captured by value and returned in a fresh one-element list for each call. The
// Saved is captured by reference and must therefore outlive the node made with this Config.
Config CaseConfig(sigma::Fabric f, Saved& saved, std::vector<sigma::Resumption> loaded = {}) {
  Config cfg;
  cfg.Fabrics = [f] { return std::vector<sigma::Fabric>{f}; };
  cfg.Resumptions = std::move(loaded);
  cfg.OnResumptions = [&saved](std::vector<sigma::Resumption> list) {
    std::lock_guard lk(saved.mu);
    saved.calls.push_back(std::move(list));
  };
  return cfg;
}

void Echo(Side& s, std::string_view prefix) {
  // The prefix is copied into the handler, which runs long after the string_view argument has
  // gone. It also shows which side answered: "hello" sent to the device returns as "device:hello".
  s.handler = [p = std::string(prefix)](const Message& m) { (void)m.Reply(2, B(p + S(m.Payload))); };
}

// Gives the n-th session that s accepted as responder, counted from 1. Returns null if it does not
// appear in time, so callers assert the result before using it.
SessionPtr Responded(Side& s, std::size_t n) {
  // The condition takes the lock anew for each look and releases it in between; holding it across
  // the wait would keep the session from being added.
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lk(s.mu);
    return s.responded.size() >= n;
  }));
  std::lock_guard lk(s.mu);
  return s.responded.size() >= n ? s.responded[n - 1] : nullptr;
}

TEST(Case, BothWaysThenResumedFromStoredRecords) {
  World w;
  const sigma::Fabric device = w.Device(), controller = w.Controller();
  const auto bg = platform::Context::Background();
  // Declared outside the block below, so they are still there while its nodes shut down and may
  // report.
  Saved device_saved, controller_saved;
  std::vector<sigma::Resumption> device_stored, controller_stored;
  {
    // The block ends the first pair of nodes before the second pair starts; only the stored
    // records pass from one run to the next.
    Harness h;
    Side& a = h.Add(Harness::Serve::kYes, CaseConfig(device, device_saved), Harness::Handshakes::kReal);
    Side& b = h.Add(Harness::Serve::kYes, CaseConfig(controller, controller_saved), Harness::Handshakes::kReal);
    Echo(a, "device:");
    Echo(b, "controller:");

    // The controller opens CASE to the device.
    auto s = b.node->CASE(bg, a.node->LocalAddr(), controller, kDevice);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_TRUE((*s)->CASE);
    EXPECT_FALSE((*s)->Resumed);
    EXPECT_EQ((*s)->PeerNodeID, kDevice);
    // The controller's own index for the fabric, not the 1 the device uses for it.
    EXPECT_EQ((*s)->FabricIndex(), 2);
    ASSERT_TRUE((*s)->Fabric);
    EXPECT_EQ((*s)->Fabric->NodeID, kController);
    SessionPtr at_device = Responded(a, 1);
    ASSERT_TRUE(at_device);
    EXPECT_TRUE(at_device->CASE);
    EXPECT_EQ(at_device->PeerNodeID, kController);
    EXPECT_EQ(at_device->FabricIndex(), 1);
    // The two ends name a session by different IDs: what is local at the device is the peer's ID
    // at the controller.
    EXPECT_EQ(at_device->LocalSessionID, (*s)->PeerSessionID);
    // Each end derives this value itself, so equality shows that the handshake left both with the
    // same key material.
    EXPECT_EQ(at_device->AttestationChallenge(), (*s)->AttestationChallenge());
    a.Sync();  // the log line follows the hand-over to OnSession
    EXPECT_TRUE(a.Logged(fmt::format("transport: CASE session {} established with {}", at_device->LocalSessionID,
                                     b.node->LocalAddr())));

    // Application messages both ways on it.
    auto r1 = (*s)->Request(bg, 1, 1, B("hello"));
    ASSERT_TRUE(r1) << r1.error().Text();
    EXPECT_EQ(S(r1->Payload), "device:hello");
    // The responder may start an exchange on the same session; no second handshake is needed for
    // the other direction.
    auto r2 = at_device->Request(bg, 1, 1, B("report"));
    ASSERT_TRUE(r2) << r2.error().Text();
    EXPECT_EQ(S(r2->Payload), "controller:report");

    // The device opens CASE to the controller: the other roles.
    auto back = a.node->CASE(bg, b.node->LocalAddr(), device, kController);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ((*back)->PeerNodeID, kController);
    // So far the controller has only opened sessions, so its first accepted one is the session
    // just made.
    ASSERT_TRUE(Responded(b, 1));
    auto r3 = (*back)->Request(bg, 1, 1, B("subscriber"));
    ASSERT_TRUE(r3) << r3.error().Text();
    EXPECT_EQ(S(r3->Payload), "controller:subscriber");

    // Each session brought a record; the second replaced the first of the
    // same peer on the same fabric, on each side.
    ASSERT_TRUE(WaitFor([&] { return device_saved.Calls() == 2 && controller_saved.Calls() == 2; }));
    device_stored = device_saved.Stored();
    controller_stored = controller_saved.Stored();
    ASSERT_EQ(device_stored.size(), 1u);
    ASSERT_EQ(controller_stored.size(), 1u);
    // ID and secret must agree on both sides, or the second run could not resume. The fabric index
    // and peer node ID below differ, since each side stores its own view.
    EXPECT_EQ(device_stored[0].ID, controller_stored[0].ID);
    EXPECT_EQ(device_stored[0].Secret, controller_stored[0].Secret);
    EXPECT_EQ(device_stored[0].FabricIndex, 1);
    EXPECT_EQ(device_stored[0].PeerNodeID, kController);
    EXPECT_EQ(controller_stored[0].FabricIndex, 2);
    EXPECT_EQ(controller_stored[0].PeerNodeID, kDevice);
  }

  // The next run starts from the stored records and resumes.
  Saved device_after, controller_after;  // outlive the nodes that report to them
  Harness h;
  Side& a = h.Add(Harness::Serve::kYes, CaseConfig(device, device_after, device_stored), Harness::Handshakes::kReal);
  Side& b = h.Add(Harness::Serve::kYes, CaseConfig(controller, controller_after, controller_stored),
                  Harness::Handshakes::kReal);
  Echo(a, "device:");
  auto s = b.node->CASE(bg, a.node->LocalAddr(), controller, kDevice);
  ASSERT_TRUE(s) << s.error().Text();
  // Both sides were loaded with matching records, so the same CASE call as in the first run now
  // takes the short way.
  EXPECT_TRUE((*s)->Resumed);
  EXPECT_EQ((*s)->PeerNodeID, kDevice);
  SessionPtr at_device = Responded(a, 1);
  ASSERT_TRUE(at_device);
  EXPECT_TRUE(at_device->Resumed);
  EXPECT_EQ(at_device->PeerNodeID, kController);
  a.Sync();
  EXPECT_TRUE(a.Logged(fmt::format("transport: CASE session {} established (resumed) with {}",
                                   at_device->LocalSessionID, b.node->LocalAddr())));
  auto r = (*s)->Request(bg, 1, 1, B("again"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(S(r->Payload), "device:again");
  // The resumed session's own record replaces the one it used.
  ASSERT_TRUE(WaitFor([&] { return device_after.Calls() == 1; }));
  auto kept = device_after.Stored();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].PeerNodeID, kController);
}

TEST(Case, UnknownRecordFallsBackToTheFullHandshake) {
  World w;
  const sigma::Fabric device = w.Device(), controller = w.Controller();
  Saved device_saved, controller_saved;
  sigma::Resumption stale;
  stale.ID.fill(0x77);
  stale.Secret.fill(0x55);
  // These four fields fit the fabric and peer of the CASE call below. Only the ID and secret are
  // made up, and the device, started without records, knows neither.
  stale.FabricIndex = controller.Index;
  stale.FabricID = controller.FabricID;
  stale.NodeID = controller.NodeID;
  stale.PeerNodeID = kDevice;
  Harness h;
  Side& a = h.Add(Harness::Serve::kYes, CaseConfig(device, device_saved), Harness::Handshakes::kReal);
  Side& b = h.Add(Harness::Serve::kYes, CaseConfig(controller, controller_saved, {stale}),
                  Harness::Handshakes::kReal);
  auto s = b.node->CASE(platform::Context::Background(), a.node->LocalAddr(), controller, kDevice);
  ASSERT_TRUE(s) << s.error().Text();
  // The fallback happens within the one CASE call: the caller gets a working session and learns
  // only from this flag that nothing was resumed.
  EXPECT_FALSE((*s)->Resumed);
  // Replacing the stale record counts as a single change, so one call arrives and its list holds
  // one record.
  ASSERT_TRUE(WaitFor([&] { return controller_saved.Calls() == 1; }));
  auto kept = controller_saved.Stored();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].ID, stale.ID) << "the new record replaced the stale one";
}

TEST(Case, StrangerIsRefused) {
  World w;
  // Same fabric ID and the controller's node ID, but certificates from a separately made chain.
  // The identity numbers match the real controller's, so the certificates are what set the
  // stranger apart.
  const auto stranger = td::MakeChain("another fabric", kFabricID, kController);
  auto theirs = sigma::NewFabric(stranger.RootTLV, std::optional<sigma::ByteView>(stranger.ICATLV), stranger.NodeTLV,
                                 stranger.NodeKey, kEpoch);
  // The foreign fabric is consistent in itself and is accepted here; the refusal has to come from
  // the handshake.
  ASSERT_TRUE(theirs);
  Saved device_saved, stranger_saved;
  Harness h;
  Side& a = h.Add(Harness::Serve::kYes, CaseConfig(w.Device(), device_saved), Harness::Handshakes::kReal);
  Side& b = h.Add(Harness::Serve::kYes, CaseConfig(*theirs, stranger_saved), Harness::Handshakes::kReal);
  auto s = b.node->CASE(platform::Context::Background(), a.node->LocalAddr(), *theirs, kDevice);
  ASSERT_FALSE(s);
  // The device may log its failure after the initiator's call has returned, hence the wait before
  // both nodes are checked for leftover sessions.
  ASSERT_TRUE(WaitFor([&] { return a.LoggedStartingWith("transport: CASE failed: "); }));
  EXPECT_TRUE(a.node->Sessions().empty());
  EXPECT_TRUE(b.node->Sessions().empty());
  EXPECT_EQ(device_saved.Calls(), 0u);
}

}  // namespace
}  // namespace tandrel::transport
