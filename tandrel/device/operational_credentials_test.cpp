/*
 * Exercises the device's credential commands end to end: attestation, key request, root and NOC
 * installation, NOC update, labels and fabric removal. Tests send commands through a Harness and
 * compare the answer as text: a name such as "FAILURE" is a command status, a number is a NOC
 * response code, and "0 2" is success for fabric index 2. The usual path is arm, CSR, AddRoot,
 * AddNOC, then completing or letting the timer run out. The harness records saved states,
 * callbacks and log lines, so tests can also check what happened besides the answer.
 */
#include <gtest/gtest.h>

#include "platform/hash.h"
#include "tandrel/cert/ecdsa.h"
#include "tandrel/device/testdata/fixture.h"

namespace tandrel::device {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// A PASE commissioner part way: fail-safe armed, a CSR answered.
struct Started {
  // PASE is handed this member's address, so a Started should stay where it was built; the context
  // of a copy would still refer to the first object's session.
  FakeSession session;
  dm::Ctx ctx;
  tlv::Bytes pub;

  // Arming comes first because a CSR without the fail-safe is refused. The check is EXPECT because
  // gtest's ASSERT macros return from the function and cannot be used in a constructor.
  Started(Harness& h, const Commissioner& c) : ctx(PASE(0, &session)) {
    EXPECT_EQ(h.Arm(ctx, 60), "0");
    pub = c.CSR(h, ctx);
  }
};

TEST(Attestation, SignedWithTheChallengeAndTheChainAnswered) {
  Harness h;
  FakeSession s;
  const tlv::Bytes nonce(32, 0x5A);
  Answer a = Invoke(*h.oc, 0x00, PASE(0, &s), [&](tlv::Writer& w) { w.OctetString(tlv::Context(0), nonce); });
  ASSERT_EQ(a.status, "SUCCESS");
  EXPECT_EQ(a.command, 0x01u);
  const auto creds = attest::Development().value();
  // The signature covers the elements followed by the session's challenge, so the signed message
  // is rebuilt in that order before it is verified.
  tlv::Bytes signed_ = a.Octets(0);
  signed_.insert(signed_.end(), s.challenge.begin(), s.challenge.end());
  EXPECT_TRUE(cert::VerifyRaw(creds.Key.PublicKey(), signed_, a.Octets(1)));
  const tlv::Bytes elements = a.Octets(0);
  auto e = tlv::DecodeStruct(elements).value();
  EXPECT_EQ(e.Bytes(2, 32, 32).value().value().size(), 32u);

  // Type 1 answers the DAC and 2 the PAI; 3 is refused. PASE() has no session here, which this
  // command does not need, unlike the attestation request.
  auto chain = [&](std::uint64_t type) {
    return Invoke(*h.oc, 0x02, PASE(), [type](tlv::Writer& w) { w.Uint(tlv::Context(0), type); });
  };
  EXPECT_EQ(chain(1).Octets(0), creds.DAC);
  EXPECT_EQ(chain(2).Octets(0), creds.PAI);
  EXPECT_EQ(chain(3).status, "INVALID_COMMAND");
  // Without a session there is no challenge to sign.
  EXPECT_EQ(Invoke(*h.oc, 0x00, PASE(), [&](tlv::Writer& w) { w.OctetString(tlv::Context(0), nonce); }).status,
            "FAILURE");
  // The nonce is one byte short of 32. The session is supplied so that the refusal can only come
  // from the length.
  EXPECT_EQ(Invoke(*h.oc, 0x00, PASE(0, &s), [&](tlv::Writer& w) {
              w.OctetString(tlv::Context(0), tlv::Bytes(31, 0));
            }).status,
            "INVALID_COMMAND");
}

TEST(OperationalCredentials, CommandsNeedTheFailSafe) {
  Harness h;
  FakeSession s;
  const dm::Ctx pase = PASE(0, &s);
  std::string status;
  // CSR returns the public key, so the command's status comes back through the pointer.
  Alpha().CSR(h, pase, &status);
  EXPECT_EQ(status, "FAILSAFE_REQUIRED");
  EXPECT_EQ(Alpha().AddRoot(h, pase), "FAILSAFE_REQUIRED");
  EXPECT_EQ(Alpha().AddNOCBytes(h, pase, Alpha().chain.NodeTLV), "FAILSAFE_REQUIRED");
  ASSERT_EQ(h.Arm(pase, 60), "0");
  // A certificate that is no root.
  EXPECT_EQ(Invoke(*h.oc, 0x0B, pase, [](tlv::Writer& w) {
              w.OctetString(tlv::Context(0), Alpha().chain.ICATLV);
            }).status,
            "INVALID_COMMAND");
  EXPECT_EQ(Invoke(*h.oc, 0x0B, pase, [](tlv::Writer& w) {
              w.OctetString(tlv::Context(0), tlv::Bytes{1, 2, 3});
            }).status,
            "INVALID_COMMAND");
  // An update key needs a fabric.
  Alpha().CSR(h, pase, &status, true);
  // The final true asks for a key to update a NOC, and this context is on fabric 0, so there is no
  // NOC to update even though the fail-safe is armed.
  EXPECT_EQ(status, "INVALID_COMMAND");
}

// Each block builds its own Harness, so the root, key and fail-safe of one case cannot affect the
// code expected in the next.
TEST(OperationalCredentials, AddNOCRefusals) {
  const Commissioner& c = Alpha();
  {
    // No CSR in this fail-safe, then no root.
    Harness h;
    // Started is not used here because its constructor already requests a CSR, the very step this
    // case leaves out.
    FakeSession s;
    const dm::Ctx pase = PASE(0, &s);
    ASSERT_EQ(h.Arm(pase, 60), "0");
    ASSERT_EQ(c.AddRoot(h, pase), "SUCCESS");
    EXPECT_EQ(c.AddNOCBytes(h, pase, c.chain.NodeTLV), "4");
  }
  {
    Harness h;
    Started st(h, c);
    // The key is there but AddRoot was never sent, so the chain has nothing to end in.
    EXPECT_EQ(c.AddNOC(h, st.ctx, st.pub, 0xD1), "3");
  }
  {
    // Case-admin subjects.
    Harness h;
    Started st(h, c);
    ASSERT_EQ(c.AddRoot(h, st.ctx), "SUCCESS");
    // The six refusals from here on leave the key, root and fail-safe usable: the same Started
    // succeeds afterwards with "0 1".
    EXPECT_EQ(c.AddNOC(h, st.ctx, st.pub, 0xD1, 0), "6");
    // The low 16 bits, the tag's version, are zero. The accepted subject below differs only in
    // ending in 0001.
    EXPECT_EQ(c.AddNOC(h, st.ctx, st.pub, 0xD1, 0xFFFFFFFD00010000), "6");
    EXPECT_EQ(c.AddNOC(h, st.ctx, st.pub, 0xD1, 0xFFFFFFFFFFFFFFFF), "6");
    // A NOC for another key, one with a node ID outside the operational
    // range, one that is no node certificate.
    EXPECT_EQ(c.AddNOC(h, st.ctx, tlv::Bytes(c.chain.NodeKey.PublicKey().begin(), c.chain.NodeKey.PublicKey().end()),
                       0xD1),
              "1");
    EXPECT_EQ(c.AddNOC(h, st.ctx, st.pub, 0xFFFFFFFF00000001), "2");
    EXPECT_EQ(c.AddNOCBytes(h, st.ctx, c.chain.ICATLV), "3");
    EXPECT_EQ(c.AddNOC(h, st.ctx, st.pub, 0xD1, 0xFFFFFFFD00010001), "0 1");
    // One fail-safe period takes one new fabric. After the success a second NOC, another root and
    // a fresh CSR are all turned away, with a command status instead of a NOC code.
    EXPECT_EQ(c.AddNOC(h, st.ctx, st.pub, 0xD1), "CONSTRAINT_ERROR");
    EXPECT_EQ(c.AddRoot(h, st.ctx), "CONSTRAINT_ERROR");
    std::string status;
    c.CSR(h, st.ctx, &status);
    EXPECT_EQ(status, "CONSTRAINT_ERROR");
  }
  {
    // A key asked for an update cannot serve AddNOC.
    Harness h(TwoFabrics());
    FakeSession s;
    dm::Ctx admin = CASE(1, kAlphaAdmin);
    admin.Session = &s;
    ASSERT_EQ(h.Arm(admin, 60), "0");
    // Gamma shares no fabric with the two already present, so "4" comes from the kind of key and
    // not from a conflict.
    const Commissioner gamma("gamma", 0xC3, 0x3333);
    const auto pub = gamma.CSR(h, admin, nullptr, true);
    ASSERT_EQ(gamma.AddRoot(h, admin), "SUCCESS");
    EXPECT_EQ(gamma.AddNOC(h, admin, pub, 0xD3), "4");
  }
  {
    // The same root and fabric ID as fabric 1.
    Harness h(TwoFabrics());
    Started st(h, Alpha());
    ASSERT_EQ(Alpha().AddRoot(h, st.ctx), "SUCCESS");
    EXPECT_EQ(Alpha().AddNOC(h, st.ctx, st.pub, 0xD9), "9");
  }
  {
    // A chain that is not valid at the device's time.
    platform::testing::FakeClock early(cert::EpochTime(1));
    Harness h(std::nullopt, [&early](Config& cfg) { cfg.CertClock = &early; });
    Started st(h, c);
    // The root is still accepted at this early time; the dates count against the chain only when
    // AddNOC arrives.
    ASSERT_EQ(c.AddRoot(h, st.ctx), "SUCCESS");
    EXPECT_EQ(c.AddNOC(h, st.ctx, st.pub, 0xD1), "3");
  }
}

TEST(OperationalCredentials, FullTableAnswersFive) {
  Harness h;
  for (int i = 0; i < 5; ++i) {
    // Name, fabric ID and administrator differ on each pass, so no fabric conflicts with an
    // earlier one and all five places fill up.
    Commissioner(fmt::format("fabric {}", i), 0x100 + i, 0x10 + i).Commission(h, 0xD0 + i);
  }
  Started st(h, Alpha());
  ASSERT_EQ(Alpha().AddRoot(h, st.ctx), "SUCCESS");
  // A full table does not stop arming, the CSR or AddRoot; the refusal comes only at AddNOC.
  EXPECT_EQ(Alpha().AddNOC(h, st.ctx, st.pub, 0xD1), "5");
  // The text is TLV in hex: 04 marks an anonymous one-byte unsigned integer and 05 is its value,
  // the limit the loop has just reached.
  EXPECT_EQ(Read(*h.oc, 0x0002), "04 05");
}

TEST(OperationalCredentials, ReadsDuringAndAfterCommissioning) {
  // Two fabrics under one root (neither root nor ICA names a fabric).
  td::Chain shared{td::Key("shared root"), td::Key("shared ica"), td::Key("shared node"), {}, {}, {}, {}, {}, {}};
  shared.Root = td::SelfSign(td::RootBody(shared.RootKey, 1, std::nullopt), shared.RootKey);
  shared.RootTLV = shared.Root.Marshal().value();
  // The root must be signed before this step, since issuing the ICA takes the finished root
  // certificate as its issuer.
  shared.ICA = td::Issue(td::ICABody(shared.ICAKey, 2, std::nullopt), shared.Root, shared.RootKey);
  shared.ICATLV = shared.ICA.Marshal().value();
  const Commissioner one(shared, 0x51, 0x1001), two(shared, 0x52, 0x1002);

  Harness h;
  one.Commission(h, 0xD1);
  Started st(h, two);
  ASSERT_EQ(two.AddRoot(h, st.ctx), "SUCCESS");
  // The pending root is listed once, like the same root of fabric 1.
  tlv::Writer w;
  ASSERT_TRUE(dm::ReadAttribute(*h.oc, PASE(), 0x0004, w, tlv::Tag{}));
  const auto rootsTLV = std::move(w).Finish().value();  // the decoded node points into it
  auto roots = tlv::Decode(rootsTLV).value();
  EXPECT_EQ(roots.Kids.size(), 1u);
  ASSERT_EQ(two.AddNOC(h, st.ctx, st.pub, 0xD2), "0 2");
  EXPECT_EQ(Read(*h.oc, 0x0003), "04 02");  // counted before it completes
  // This 2 is the reader's own fabric index, not the count of fabrics that the previous read gave.
  EXPECT_EQ(Read(*h.oc, 0x0005, PASE(2)), "04 02");

  // Fabric 2 reading NOCs: fabric 1's entry holds its index alone.
  tlv::Writer nw;
  ASSERT_TRUE(dm::ReadAttribute(*h.oc, CASE(2, 0x1002), 0x0000, nw, tlv::Tag{}));
  const tlv::Bytes nocs = std::move(nw).Finish().value();
  auto n = tlv::Decode(nocs).value();
  ASSERT_EQ(n.Kids.size(), 2u);
  EXPECT_EQ(n.Kids[0].Kids.size(), 1u);
  EXPECT_EQ(n.Kids[0].Uint(254, 255).value().value(), 1u);
  EXPECT_EQ(n.Kids[1].Kids.size(), 3u);
  // Fabrics: every field of both.
  tlv::Writer fw;
  ASSERT_TRUE(dm::ReadAttribute(*h.oc, CASE(2, 0x1002), 0x0001, fw, tlv::Tag{}));
  const tlv::Bytes fabrics = std::move(fw).Finish().value();
  auto f = tlv::Decode(fabrics).value();
  ASSERT_EQ(f.Kids.size(), 2u);
  EXPECT_EQ(f.Kids[0].Kids.size(), 6u);
  // Tag 3 is the fabric ID, 0x51 from the first commissioner, and tag 4 the node ID, 0xD2 from the
  // second AddNOC.
  EXPECT_EQ(f.Kids[0].Uint(3, UINT64_MAX).value().value(), 0x51u);
  EXPECT_EQ(f.Kids[1].Uint(4, UINT64_MAX).value().value(), 0xD2u);
  // A fabric-filtered read holds the requester's only.
  dm::Ctx filtered = CASE(2, 0x1002);
  filtered.FabricFiltered = true;
  tlv::Writer ffw;
  ASSERT_TRUE(dm::ReadAttribute(*h.oc, filtered, 0x0001, ffw, tlv::Tag{}));
  // Decoding a temporary works here because it lives to the end of the full expression and only
  // the count is kept.
  EXPECT_EQ(tlv::Decode(std::move(ffw).Finish().value()).value().Kids.size(), 1u);
}

TEST(OperationalCredentials, Labels) {
  Harness h(TwoFabrics());
  // The command carries only the label; the fabric it applies to is taken from the session's
  // context.
  auto label = [&](std::uint8_t fabric, const std::string& l) {
    return NOCResult(
        Invoke(*h.oc, 0x09, CASE(fabric, 0x1), [&l](tlv::Writer& w) { w.String(tlv::Context(0), l); }));
  };
  EXPECT_EQ(label(1, "home"), "0 1");
  // Fabric 1 already holds "home", so another fabric gets the conflict code, while fabric 1 may
  // set the same label again.
  EXPECT_EQ(label(2, "home"), "10");
  EXPECT_EQ(label(1, "home"), "0 1");
  EXPECT_EQ(label(2, ""), "0 2");
  EXPECT_EQ(label(1, ""), "0 1");  // an empty label never conflicts
  EXPECT_EQ(label(0, "x"), "UNSUPPORTED_ACCESS");
  EXPECT_EQ(label(1, std::string(33, 'a')), "INVALID_COMMAND");
  EXPECT_EQ(h.saved.back().Fabrics[0].Label, "");
  // Four successes give four saves: "home" twice and the empty label on each fabric. Repeating a
  // label still saves, and a refused one does not.
  EXPECT_EQ(h.saved.size(), 4u);
  h.failSaves = true;
  EXPECT_EQ(label(1, "attic"), "FAILURE");  // tried, not confirmed
  // The harness records a state even when it reports the save as failed, so the last entry shows
  // what was attempted.
  EXPECT_EQ(h.saved.back().Fabrics[0].Label, "attic");
}

TEST(OperationalCredentials, RemoveFabricIsSavedBeforeTheAnswerAndActsAfterIt) {
  Harness h(TwoFabrics());
  std::vector<std::function<void()>> after;
  dm::Ctx own = CASE(1, kAlphaAdmin);
  own.After = [&after](std::function<void()> f) { after.push_back(std::move(f)); };
  auto remove = [&](std::uint64_t index) {
    return NOCResult(Invoke(*h.oc, 0x0A, own, [index](tlv::Writer& w) { w.Uint(tlv::Context(0), index); }));
  };
  auto runAfter = [&] {
    // The exchange empties the list before running it, so each callback runs once and later
    // removals start from an empty list.
    for (auto& f : std::exchange(after, {})) f();
  };
  // Indexes 0 and 255 lie outside 1 to 254, and 7 is in range but unused; all three answer 11 and
  // save nothing.
  EXPECT_EQ(remove(0), "11");
  EXPECT_EQ(remove(255), "11");
  EXPECT_EQ(remove(7), "11");
  EXPECT_EQ(remove(1), "0 1");
  // Gone and saved when the answer goes out; what the removal sets off
  // (closing the fabric's sessions) waits for the answer.
  EXPECT_FALSE(h.dev->Committed(1));
  ASSERT_EQ(h.saved.size(), 1u);
  EXPECT_TRUE(h.calls.empty());
  runAfter();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("removed 1"));
  ASSERT_EQ(h.saved.size(), 1u);
  EXPECT_EQ(h.saved.back().Fabrics.size(), 1u);
  EXPECT_EQ(h.saved.back().ACL.size(), 1u);
  // The fabric's access entry went with it, so its former administrator lacks even the view
  // privilege.
  EXPECT_FALSE(h.dev->Allowed(CASE(1, kAlphaAdmin).Subject, 0, 0x3E, dm::Privilege::kView));

  // The last fabric: the device is uncommissioned.
  EXPECT_EQ(remove(2), "0 2");
  runAfter();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("removed 2", "uncommissioned"));
  EXPECT_TRUE(h.saved.back().Fabrics.empty());
}

TEST(OperationalCredentials, RemoveFabricWhoseSaveFailsAnswersFailure) {
  Harness h(TwoFabrics());
  std::vector<std::function<void()>> after;
  dm::Ctx own = CASE(1, kAlphaAdmin);
  own.After = [&after](std::function<void()> f) { after.push_back(std::move(f)); };
  h.failSaves = true;
  EXPECT_EQ(NOCResult(Invoke(*h.oc, 0x0A, own, [](tlv::Writer& w) { w.Uint(tlv::Context(0), 2); })), "FAILURE");
  ASSERT_EQ(h.saved.size(), 1u);
  // The attempted state already lacks fabric 2, so FAILURE here reports the lost save and not a
  // removal that was undone.
  EXPECT_EQ(h.saved.back().Fabrics.size(), 1u);
  EXPECT_TRUE(std::find(h.logs.begin(), h.logs.end(), "device: state not saved: disk full") != h.logs.end());
  // The removal itself went ahead, and what it sets off still follows.
  EXPECT_FALSE(h.dev->Committed(2));
  for (auto& f : after) f();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("removed 2"));
}

TEST(OperationalCredentials, RemovingTheArmingFabricDisarmsTheFailSafe) {
  // Removing the fabric that armed the fail-safe disarms it; removing
  // another fabric leaves it armed.
  struct Case {
    std::uint8_t removed;
    std::uint64_t removedBy;
    bool disarmed;
  };
  for (const Case& c : {Case{1, kBetaAdmin, true}, Case{2, kAlphaAdmin, false}}) {
    SCOPED_TRACE(c.removed);
    Harness h(TwoFabrics());
    ASSERT_EQ(h.Arm(CASE(1, kAlphaAdmin), 60, 7), "0");
    std::vector<std::function<void()>> after;
    // The remover is always on the other fabric, so the outcome depends on who armed the fail-safe
    // and not on who sends the command.
    dm::Ctx by = CASE(c.removed == 1 ? 2 : 1, c.removedBy);
    by.After = [&after](std::function<void()> f) { after.push_back(std::move(f)); };
    ASSERT_EQ(NOCResult(Invoke(*h.oc, 0x0A, by, [&](tlv::Writer& w) { w.Uint(tlv::Context(0), c.removed); })),
              fmt::format("0 {}", c.removed));
    for (auto& f : after) f();
    const std::string removed = fmt::format("removed {}", c.removed);
    if (c.disarmed) {
      EXPECT_THAT(h.TakeCalls(), ElementsAre("expired", removed));
      EXPECT_EQ(Read(*h.gc, 0), "04 00");  // the breadcrumb went with it
      // The other administrator may arm at once.
      EXPECT_EQ(h.Arm(CASE(2, kBetaAdmin), 60), "0");
    } else {
      EXPECT_THAT(h.TakeCalls(), ElementsAre(removed));
      EXPECT_EQ(Read(*h.gc, 0), "04 07");  // still armed by fabric 1
      // One second past the 60 armed above. TakeCalls cleared the earlier entries, so "expired"
      // can only come from the timer.
      h.time.Advance(std::chrono::seconds(61));
      EXPECT_THAT(h.TakeCalls(), ElementsAre("expired"));
    }
  }
}

TEST(OperationalCredentials, RemovingThePendingFabricRevertsTheFailSafe) {
  Harness h;
  Started st(h, Alpha());
  ASSERT_EQ(Alpha().AddRoot(h, st.ctx), "SUCCESS");
  ASSERT_EQ(Alpha().AddNOC(h, st.ctx, st.pub, 0xD1), "0 1");
  // Discards the calls recorded while commissioning, so the next check sees the removal's alone.
  h.TakeCalls();
  // No After: the removal runs at once, after the device lock is released.
  EXPECT_EQ(NOCResult(Invoke(*h.oc, 0x0A, PASE(1, &st.session), [](tlv::Writer& w) { w.Uint(tlv::Context(0), 1); })),
            "0 1");
  // A pending fabric is reported removed before the fail-safe expires; removing a committed fabric
  // that armed it gives the opposite order.
  EXPECT_THAT(h.TakeCalls(), ElementsAre("removed 1", "expired", "uncommissioned"));
  EXPECT_EQ(h.Complete(CASE(1, kAlphaAdmin)), "3");  // no fail-safe any more
}

TEST(OperationalCredentials, UpdateNOCIsCommittedOrForgotten) {
  const Commissioner& c = Alpha();
  for (const bool complete : {true, false}) {
    Harness h(TwoFabrics());
    const tlv::Bytes before = h.dev->Fabrics()[0].NOC;
    FakeSession s;
    dm::Ctx admin = CASE(1, kAlphaAdmin);
    admin.Session = &s;
    auto update = [&](const tlv::Bytes& noc) {
      return NOCResult(Invoke(*h.oc, 0x07, admin, [&](tlv::Writer& w) {
        w.OctetString(tlv::Context(0), noc);
        w.OctetString(tlv::Context(1), c.chain.ICATLV);
      }));
    };
    // Armed by another fabric.
    ASSERT_EQ(h.Arm(CASE(2, kBetaAdmin), 60), "0");
    EXPECT_EQ(update(c.chain.NodeTLV), "FAILSAFE_REQUIRED");
    // Arming for zero seconds ends the other fabric's fail-safe, so that fabric 1 can arm its own.
    ASSERT_EQ(h.Arm(CASE(2, kBetaAdmin), 0), "0");
    h.TakeCalls();

    ASSERT_EQ(h.Arm(admin, 60), "0");
    std::string status;
    EXPECT_EQ(update(c.chain.NodeTLV), "4");  // no key asked for
    c.CSR(h, admin, &status);
    EXPECT_EQ(update(c.chain.NodeTLV), "4");  // a key not for an update
    const auto pub = c.CSR(h, admin, &status, true);
    ASSERT_EQ(status, "SUCCESS");
    EXPECT_EQ(update(NodeFor(c.chain, pub, 0xD1, 0xA9).Marshal().value()), "3");  // another fabric ID
    // The node ID may change in an update, here to 0xD7, but the fabric ID must stay 0xA1; 0xA9
    // was refused just before.
    EXPECT_EQ(update(NodeFor(c.chain, pub, 0xD7, 0xA1).Marshal().value()), "0 1");
    EXPECT_EQ(update(NodeFor(c.chain, pub, 0xD7, 0xA1).Marshal().value()), "CONSTRAINT_ERROR");
    // The new NOC is in use before the fail-safe completes, which is why expiry has to bring the
    // old one back.
    EXPECT_EQ(h.dev->Fabrics()[0].NodeID, 0xD7u);
    EXPECT_THAT(h.TakeCalls(), ElementsAre("added 1"));
    if (complete) {
      EXPECT_EQ(h.Complete(admin), "0");
      EXPECT_EQ(h.saved.back().Fabrics[0].NOC, h.dev->Fabrics()[0].NOC);
      EXPECT_EQ(h.dev->Fabrics()[0].NodeID, 0xD7u);
    } else {
      h.time.Advance(std::chrono::seconds(60));
      // Expiry at exactly 60 seconds restores the NOC copied at the start, byte for byte.
      EXPECT_EQ(h.dev->Fabrics()[0].NOC, before);
      EXPECT_THAT(h.TakeCalls(), ElementsAre("expired"));
    }
  }
}

}  // namespace
}  // namespace tandrel::device
