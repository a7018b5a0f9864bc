/*
 * Drives a Device through its clusters' commands and checks what comes out: attribute values,
 * saved states, callbacks, reports and logs. The harness records each of these, so a test makes a
 * change, then compares the records in order or drains them before the next step. Time moves when
 * a test advances a fake clock, which makes fail-safe deadlines exact. Most tests commission a
 * fabric or restore one from a State, and several then check that a fabric still pending never
 * reaches the saved state.
 */
#include "tandrel/device/device.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>
#include <nlohmann/json.hpp>

#include "tandrel/device/state_json.h"
#include "tandrel/device/testdata/fixture.h"

namespace tandrel::device {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::seconds;

// Writes key set 1 (one epoch key) and maps group 5 to it.
std::string KeySetWrite(Harness& h, const dm::Ctx& ctx) {
  // Field 0 wraps the whole set: ID 1, policy 0, a 16-byte epoch key and start time 1. The decoder
  // refuses any other key length and a first start time of 0.
  const auto status = Invoke(*h.gkm, 0x00, ctx, [](tlv::Writer& w) {
                        w.StartStruct(tlv::Context(0));
                        w.Uint(tlv::Context(0), 1);
                        w.Uint(tlv::Context(1), 0);
                        w.OctetString(tlv::Context(2), tlv::Bytes(16, 3));
                        w.Uint(tlv::Context(3), 1);
                        // Fields 4 to 7 are the second and third key with their start times. They
                        // must be there as nulls, since a missing field is refused.
                        for (std::uint8_t t = 4; t < 8; ++t) w.Null(tlv::Context(t));
                        w.End();
                      }).status;
  // The caller sees the first status that is not SUCCESS, so a failed key set is not hidden by the
  // map write after it.
  if (status != "SUCCESS") return status;
  return Write(*h.gkm, 0, ctx, [](tlv::Writer& w) {
    w.StartArray(tlv::Tag{});
    w.StartStruct(tlv::Tag{});
    w.Uint(tlv::Context(1), 5);
    w.Uint(tlv::Context(2), 1);
    w.End();
    w.End();
  });
}

// Keeps the order of Fabrics(), so callers check the sorting as well as the membership.
std::vector<std::uint8_t> Indexes(const Device& d) {
  std::vector<std::uint8_t> out;
  for (const sigma::Fabric& f : d.Fabrics()) out.push_back(f.Index);
  return out;
}

TEST(Device, CommissioningSavesTheFabricWithTheDefaults) {
  Harness h;
  EXPECT_FALSE(h.dev->Commissioned());
  EXPECT_EQ(Alpha().Commission(h, 0xD1), 1);
  EXPECT_TRUE(h.dev->Commissioned());
  EXPECT_TRUE(h.dev->Committed(1));
  // The whole commissioning gives one save, made when it completes. AddNOC alone must not write a
  // state.
  ASSERT_EQ(h.saved.size(), 1u);
  const State& s = h.saved.back();
  EXPECT_EQ(s.Regulatory, 2);
  EXPECT_EQ(s.Country, "XX");
  EXPECT_EQ(s.NextIndex, 2);
  ASSERT_EQ(s.Fabrics.size(), 1u);
  EXPECT_EQ(s.Fabrics[0].Index, 1);
  EXPECT_EQ(s.Fabrics[0].VendorID, 0xFFF1);
  EXPECT_EQ(s.Fabrics[0].Key.size(), 32u);
  // The saved key set holds the epoch key as it was sent, not the operational key derived from it.
  EXPECT_EQ(s.Fabrics[0].IPK, (KeySet{0, {kIPK}, {0}}));
  ASSERT_EQ(s.ACL.size(), 1u);
  EXPECT_EQ(s.ACL[0], (ACLEntry{1, 5, 2, {0x1111}, {}}));
  // "added" belongs to the accepted NOC and "commissioned" to the completion, so the order matters
  // here.
  EXPECT_THAT(h.calls, ElementsAre("added 1", "commissioned 1"));
}

TEST(Device, RestoreSortsFabricsAndPicksTheNextIndex) {
  State s = TwoFabrics();
  s.Fabrics[0].Index = 3;
  s.Fabrics[1].Index = 1;
  s.ACL[0].FabricIndex = 3;
  s.ACL[1].FabricIndex = 1;
  // NextIndex 0 stands for no stored value, so the device works it out from the fabrics: with 1
  // and 3 in use it takes 4, one past the highest, not the gap at 2.
  s.NextIndex = 0;
  Harness h(s);
  EXPECT_THAT(Indexes(*h.dev), ElementsAre(1, 3));
  EXPECT_EQ(Commissioner("gamma", 0xC3, 0x3333).Commission(h, 0xD3), 4);

  // After 254 the search wraps to 1.
  State wrap = TwoFabrics();
  // The ACL is cut together with the fabrics, because a restore refuses an entry whose fabric is
  // unknown.
  wrap.Fabrics.resize(1);
  wrap.ACL.resize(1);
  wrap.Fabrics[0].Index = 254;
  wrap.ACL[0].FabricIndex = 254;
  wrap.NextIndex = 0;
  Harness w(wrap);
  EXPECT_EQ(Commissioner("gamma", 0xC3, 0x3333).Commission(w, 0xD3), 1);
}

TEST(Device, AFullIndexSpaceRefusesANewFabric) {
  State s;
  for (int i = 1; i <= 254; ++i) {
    FabricState f = TwoFabrics().Fabrics[0];
    f.Index = static_cast<std::uint8_t>(i);
    s.Fabrics.push_back(f);
  }
  // The 254 fabrics stay below a limit of 255, so the refusal has to come from the search for a
  // free index and not from the fabric count.
  Harness h(s, [](Config& c) { c.SupportedFabrics = 255; });
  FakeSession session;
  const dm::Ctx pase = PASE(0, &session);
  ASSERT_EQ(h.Arm(pase, 60), "0");
  const Commissioner c("gamma", 0xC3, 0x3333);
  const auto pub = c.CSR(h, pase);
  ASSERT_EQ(c.AddRoot(h, pase), "SUCCESS");
  // A success would read "0" and the new index; a refusal carries the code alone.
  EXPECT_EQ(c.AddNOC(h, pase, pub, 0xD3), "5");
}

TEST(Device, RestoreRefusesBadState) {
  const State& good = TwoFabrics();
  struct Case {
    const char* name;
    std::function<void(State&)> change;
    const char* want;
  } cases[] = {
      {"duplicate index", [](State& s) { s.Fabrics[1].Index = 1; }, "device: bad fabric index 1"},
      {"index 0", [](State& s) { s.Fabrics[0].Index = 0; }, "device: bad fabric index 0"},
      {"index 255", [](State& s) { s.Fabrics[1].Index = 255; }, "device: bad fabric index 255"},
      {"short key", [](State& s) { s.Fabrics[0].Key.resize(31); }, "device: fabric 1: "},
      {"no IPK", [](State& s) { s.Fabrics[1].IPK = {}; }, "device: fabric 2 has no IPK"},
      {"another key", [&good](State& s) { s.Fabrics[0].Key = good.Fabrics[1].Key; },
       "device: fabric 1: sigma: key does not match the NOC"},
      {"too many groups",
       [](State& s) { s.Fabrics[0].Groups.assign(5, Group{1, "", {1}}); },
       "device: fabric 1 has too many groups or key sets"},
      {"ACL of an unknown fabric", [](State& s) { s.ACL[0].FabricIndex = 7; },
       "device: ACL entry for unknown fabric 7"},
      {"next index 255", [](State& s) { s.NextIndex = 255; }, "device: bad next fabric index 255"},
  };
  // Each case spoils its own copy of the good state, so one change cannot cause the error expected
  // from another.
  for (const Case& c : cases) {
    State s = good;
    c.change(s);
    auto d = Device::New(s, Config{});
    ASSERT_FALSE(d) << c.name;
    EXPECT_THAT(d.error().Text(), HasSubstr(c.want)) << c.name;
    // The text must begin with the wanted message. More may follow it, as with the short key,
    // where the cause comes after "device: fabric 1: ".
    EXPECT_EQ(d.error().Text().rfind(c.want, 0), 0u) << c.name << ": " << d.error().Text();
  }
}

// In the first case the re-arm at 500 s asks for 600 more, which would end at 1100, but the total
// is capped at 900: quiet at 899, expired at 900. In the second the re-arm at 30 s moves the end
// to 90; the first timer still fires at 60 and must change nothing.
TEST(Device, ReArmedFailSafeExpiresOnTime) {
  // Armed, re-armed after rearm; still armed quiet later, expired last after that.
  struct Case {
    const char* name;
    bool stoppable;  // false: timers cannot be stopped once started, so the first one still fires
    std::uint64_t seconds_asked;
    seconds rearm, quiet, last;
  };
  const Case cases[] = {
      {"never outlasts nine hundred seconds", true, 600, seconds(500), seconds(399), seconds(1)},
      {"a stale timer does nothing", false, 60, seconds(30), seconds(30), seconds(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::FakeClock base;
    cluster::testing::LateStopClock late(base);
    Harness h(std::nullopt, [&](Config& cfg) {
      if (!c.stoppable) cfg.clock = &late;
    });
    // With the late-stopping clock the device's timers run on base, so advancing the harness's own
    // clock would not reach them.
    platform::testing::FakeClock& time = c.stoppable ? h.time : base;
    const dm::Ctx pase = PASE();
    ASSERT_EQ(h.Arm(pase, c.seconds_asked), "0");
    time.Advance(c.rearm);
    ASSERT_EQ(h.Arm(pase, c.seconds_asked), "0");
    time.Advance(c.quiet);
    EXPECT_TRUE(h.calls.empty());
    time.Advance(c.last);
    EXPECT_THAT(h.TakeCalls(), ElementsAre("expired", "uncommissioned"));
  }
}

TEST(Device, RevertUndoesTheAddedFabric) {
  // Expiry, a disarm and a revoked window all revert the same way.
  const std::vector<std::pair<const char*, std::function<void(Harness&, const dm::Ctx&)>>> ways = {
      {"expiry", [](Harness& h, const dm::Ctx&) { h.time.Advance(seconds(60)); }},
      {"disarm", [](Harness& h, const dm::Ctx& pase) { ASSERT_EQ(h.Arm(pase, 0), "0"); }},
      {"revoke",
       [](Harness& h, const dm::Ctx& pase) { ASSERT_EQ(Invoke(*h.ac, 0x02, pase).status, "SUCCESS"); }},
  };
  for (const auto& [name, revert] : ways) {
    SCOPED_TRACE(name);
    Harness h(std::nullopt, [](Config& c) { c.Commissionable = true; });
    FakeSession session;
    // The breadcrumb is set to 7 so that the later read of 0 proves it was reset.
    ASSERT_EQ(h.Arm(PASE(0, &session), 60, 7), "0");
    const auto pub = Alpha().CSR(h, PASE(0, &session));
    ASSERT_EQ(Alpha().AddRoot(h, PASE(0, &session)), "SUCCESS");
    ASSERT_EQ(Alpha().AddNOC(h, PASE(0, &session), pub, 0xD1), "0 1");
    EXPECT_EQ(session.bound, 1);
    // Once the NOC is added the fail-safe belongs to fabric 1. A request still carrying index 0
    // would be told that another administrator is busy, and could not write key sets either.
    const dm::Ctx pase = PASE(1, &session);
    ASSERT_EQ(KeySetWrite(h, pase), "SUCCESS");
    EXPECT_THAT(Indexes(*h.dev), ElementsAre(1));
    // A pending fabric is listed and its administrator entry already grants access, yet the device
    // does not count as commissioned until the fail-safe is completed.
    EXPECT_FALSE(h.dev->Commissioned());
    EXPECT_TRUE(h.dev->Allowed(CASE(1, 0x1111).Subject, 0, 0x6, dm::Privilege::kAdminister));
    // Drains what the setup caused, so the checks below see only the effects of the revert.
    h.TakeCalls();
    h.TakeReports();

    revert(h, pase);
    // The initial window stays open unless revoked: only then is the device
    // left uncommissioned.
    if (std::string(name) == "revoke") {
      EXPECT_THAT(h.TakeCalls(), ElementsAre("removed 1", "expired", "uncommissioned"));
    } else {
      EXPECT_THAT(h.TakeCalls(), ElementsAre("removed 1", "expired"));
    }
    EXPECT_TRUE(h.dev->Fabrics().empty());
    EXPECT_FALSE(h.dev->Allowed(CASE(1, 0x1111).Subject, 0, 0x6, dm::Privilege::kView));
    EXPECT_EQ(Read(*h.gc, 0x0000), "04 00");  // the breadcrumb
    // These bytes are an empty TLV list: 16 opens an array without a tag and 18 closes it.
    EXPECT_EQ(Read(*h.gkm, 0x0000), "16 18");
    EXPECT_EQ(Read(*h.oc, 0x0004), "16 18");  // no root left, pending or not
    EXPECT_TRUE(h.saved.empty());
    // Reports may come in any order and with others among them. These four cover the ACL, the
    // fabric list, the group key map and the breadcrumb.
    EXPECT_THAT(h.TakeReports(), ::testing::IsSupersetOf({"0x1f/0x0", "0x3e/0x1", "0x3f/0x0", "0x30/0x0"}));
    // The next commissioner starts from scratch and gets index 1 again.
    EXPECT_EQ(Beta().Commission(h, 0xD2), 1);
  }
}

TEST(Device, SavedStateNeverHoldsThePendingFabric) {
  Harness h;
  Alpha().Commission(h, 0xD1);
  // Fabric 1's administrator lets Beta in; before it completes, fabric 1
  // changes its ACL, which saves.
  FakeSession session;
  // The fail-safe is armed over CASE, which works here because no commissioning window is open.
  dm::Ctx admin = CASE(1, 0x1111);
  admin.Session = &session;
  ASSERT_EQ(h.Arm(admin, 60), "0");
  const auto pub = Beta().CSR(h, admin);
  ASSERT_EQ(Beta().AddRoot(h, admin), "SUCCESS");
  ASSERT_EQ(Beta().AddNOC(h, admin, pub, 0xD2), "0 2");
  const std::size_t before = h.saved.size();
  // A lone struct with the final true is an append, so the entry from commissioning stays and
  // fabric 1 ends up with two.
  ASSERT_EQ(Write(*h.acl, 0, admin,
                  [](tlv::Writer& w) {
                    w.StartStruct(tlv::Tag{});
                    w.Uint(tlv::Context(1), 3);
                    w.Uint(tlv::Context(2), 2);
                    w.End();
                  },
                  true),
            "SUCCESS");
  ASSERT_EQ(h.saved.size(), before + 1);
  const State& s = h.saved.back();
  ASSERT_EQ(s.Fabrics.size(), 1u);
  EXPECT_EQ(s.Fabrics[0].Index, 1);
  // Beta's administrator entry exists in memory at this point, so the filter has to cover the ACL
  // as well as the fabrics.
  for (const ACLEntry& e : s.ACL) EXPECT_EQ(e.FabricIndex, 1);
  EXPECT_EQ(s.ACL.size(), 2u);
}

TEST(Device, AKeyThatCannotBeExportedKeepsThePreviousState) {
  Harness h;
  Alpha().Commission(h, 0xD1);
  ASSERT_EQ(h.saved.size(), 1u);
  // Building a state needs every fabric's private key, so one failed export stops the save as a
  // whole.
  h.dev->TEST_SetKeyExport([](const platform::EcPrivateKey&) -> platform::Result<platform::EcScalar> {
    return platform::Fail("ec: key is held elsewhere");
  });
  const dm::Ctx admin = CASE(1, 0x1111);
  auto label = [&](const char* l) {
    return NOCResult(Invoke(*h.oc, 0x09, admin, [l](tlv::Writer& w) { w.String(tlv::Context(0), l); }));
  };
  EXPECT_EQ(label("kitchen"), "FAILURE");  // not on disk, so not confirmed
  // OnChange is not called with a partial state; the last good one stays the newest.
  EXPECT_EQ(h.saved.size(), 1u);
  ASSERT_EQ(h.logs.size(), 1u);
  EXPECT_EQ(h.logs[0], "device: state not saved: fabric 1: key cannot be exported: ec: key is held elsewhere");

  // Once the key can be read again the next change saves everything.
  h.dev->TEST_SetKeyExport([](const platform::EcPrivateKey& k) -> platform::Result<platform::EcScalar> {
    return k.Scalar();
  });
  EXPECT_EQ(label("hall"), "0 1");
  ASSERT_EQ(h.saved.size(), 2u);
  EXPECT_EQ(h.saved.back().Fabrics.at(0).Label, "hall");
}

// Two changes on two tasks: the first one's save is slow, the second's
// change is made meanwhile. The file must end with the state holding both,
// never with the first, older snapshot written last.
TEST(Device, ASlowSaveNeverOverwritesANewerOne) {
  std::latch firstSaving(1), release(1);
  std::atomic<bool> gate{false};
  std::mutex savedMu;
  std::vector<std::string> labelsSaved;
  Harness h(TwoFabrics(), [&](Config& c) {
    c.OnChange = [&](const State& s) -> platform::Result<void> {
      // The exchange lets exactly one save block. A second one through here would count
      // firstSaving below zero, which a latch does not allow.
      if (gate.exchange(false)) {
        firstSaving.count_down();
        release.wait();
      }
      std::lock_guard<std::mutex> lk(savedMu);
      labelsSaved.push_back(s.Fabrics[0].Label + "," + s.Fabrics[1].Label);
      return {};
    };
  });
  auto label = [&](std::uint8_t fabric, const std::string& l) {
    return NOCResult(
        Invoke(*h.oc, 0x09, CASE(fabric, 0x1), [&l](tlv::Writer& w) { w.String(tlv::Context(0), l); }));
  };
  // Set only after the harness is built, so the save that blocks is the one for label "one".
  gate = true;
  auto first = std::async(std::launch::async, [&] { return label(1, "one"); });
  // From here the first snapshot is already taken and lacks the label "two".
  firstSaving.wait();
  auto second = std::async(std::launch::async, [&] { return label(2, "two"); });
  // Wait (bounded) until the second change is made in memory.
  auto labelsNow = [&] {
    // A TLV string holds its characters as plain bytes, so the label can be searched for in the
    // raw encoding.
    tlv::Writer w;
    EXPECT_TRUE(dm::ReadAttribute(*h.oc, CASE(2, 0x1), 0x0001, w, tlv::Tag{}));
    auto bytes = std::move(w).Finish().value();
    return std::string(bytes.begin(), bytes.end());
  };
  // Gives up after 2000 rounds of at least 1 ms and carries on, so that the blocked save is still
  // released and the test can end.
  for (int i = 0; i < 2000 && labelsNow().find("two") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Must come before either get(): the first task cannot finish while its save waits.
  release.count_down();
  EXPECT_EQ(first.get(), "0 1");
  EXPECT_EQ(second.get(), "0 2");
  std::lock_guard<std::mutex> lk(savedMu);
  ASSERT_FALSE(labelsSaved.empty());
  // Only the last save counts. The test leaves open how many there are.
  EXPECT_EQ(labelsSaved.back(), "one,two");
}

TEST(Device, StateSurvivesJSONAndRebuildsTheSameDevice) {
  State s = TwoFabrics();
  s.Fabrics[0].GroupKeySets = {{5, {0, {tlv::Bytes(16, 1), tlv::Bytes(16, 2)}, {10, 20}}}};
  s.Fabrics[0].GroupKeyMap = {{7, 5}};
  s.Fabrics[0].Groups = {{7, "lamps", {1, 2}}};
  // One target names just a cluster, the other just an endpoint, so unset parts must come back
  // unset and not as 0.
  s.ACL.push_back({2, 3, 3, {7}, {{0x6, std::nullopt, std::nullopt}, {std::nullopt, 1, std::nullopt}}});
  s.Regulatory = 1;
  s.Country = "DE";

  const std::string text = platform::json::Marshal(ToJSON(s));
  EXPECT_THAT(text, HasSubstr(R"("ICAC":")"));
  EXPECT_THAT(text, HasSubstr(R"("Subjects":[7],"Targets":[{"Cluster":6,"Endpoint":null,"DeviceType":null})"));
  EXPECT_THAT(text, HasSubstr(R"({"ID":5,"Policy":0,"EpochKeys":["AQEBAQEBAQEBAQEBAQEBAQ==","AgICAgICAgICAgICAgICAg=="],"StartTimes":[10,20]})"));
  auto back = FromJSON(platform::json::Parse(text).value());
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, s);

  // A device built from it saves the very same state at its next change.
  Harness h(*back);
  EXPECT_THAT(Indexes(*h.dev), ElementsAre(1, 2));
  // Sends the regulatory values the state already holds, which triggers a save without altering
  // what is saved.
  ASSERT_EQ(Invoke(*h.gc, 0x02, CASE(1, 0x1111), [](tlv::Writer& w) {
              w.Uint(tlv::Context(0), 1);
              w.String(tlv::Context(1), "DE");
              w.Uint(tlv::Context(2), 0);
            }).Uint(0),
            0u);
  // A count of one also shows that restoring alone does not save.
  ASSERT_EQ(h.saved.size(), 1u);
  EXPECT_EQ(h.saved.back(), s);
}

TEST(Device, StateJSONOmitsEmptyParts) {
  State s;
  s.Country = "XX";
  s.Regulatory = 2;
  // Empty Fabrics and ACL lists are still written as [], while a NextIndex of 0 is left out.
  EXPECT_EQ(platform::json::Marshal(ToJSON(s)), R"({"Fabrics":[],"ACL":[],"Regulatory":2,"Country":"XX"})");
  FabricState f = TwoFabrics().Fabrics[0];
  f.ICAC.reset();
  s.Fabrics = {f};
  const std::string text = platform::json::Marshal(ToJSON(s));
  EXPECT_THAT(text, HasSubstr(R"("ICAC":null)"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("GroupKeySets")));
  // "!" is not valid base64.
  EXPECT_FALSE(FromJSON(platform::json::Parse(R"({"Fabrics":[{"Root":"!"}]})").value()));
  // 256 does not fit the 8-bit index and must be refused, not cut down to 0.
  EXPECT_FALSE(FromJSON(platform::json::Parse(R"({"NextIndex":256})").value()));
}

}  // namespace
}  // namespace tandrel::device
