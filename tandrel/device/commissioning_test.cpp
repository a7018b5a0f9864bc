// General Commissioning and Administrator Commissioning.
#include <gtest/gtest.h>

#include "tandrel/device/testdata/fixture.h"

namespace tandrel::device {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using std::chrono::seconds;

// Sixteen bytes is a length the open command takes; the table in OpenChecksInOrder has 15 and 33
// refused.
const tlv::Bytes kSalt(16, 0x53);

// Derived on the first call and copied from the static after that, so the 1000 iterations run once
// however many tests ask for it.
spake2p::Verifier Verifier() {
  static const spake2p::Verifier v = spake2p::NewVerifier(20202021, kSalt, 1000).value();
  return v;
}

// The verifier in the byte form that the open command carries. The table of refused requests cuts
// it to 96 bytes, stretches it to 257 and flips byte 40.
tlv::Bytes VerifierBytes() {
  const auto b = Verifier().MarshalBinary();
  return tlv::Bytes(b.begin(), b.end());
}

// The defaults together make a request that is accepted, so a test that changes one field knows
// which one the answer is about. Timeout and iterations sit on their lower edge: 179 and 999 are
// refused.
struct WindowRequest {
  std::uint64_t timeout = 180;
  tlv::Bytes verifier = VerifierBytes();
  std::uint64_t discriminator = 0xABC;
  std::uint64_t iterations = 1000;
  tlv::Bytes salt = kSalt;
};

// Returns the status name, with the cluster's own code after a slash when there is one: a busy
// device gives "FAILURE/0x2".
std::string OpenWindow(Harness& h, const dm::Ctx& ctx, const WindowRequest& r = {}) {
  return Invoke(*h.ac, 0x00, ctx, [&r](tlv::Writer& w) {
           w.Uint(tlv::Context(0), r.timeout);
           w.OctetString(tlv::Context(1), r.verifier);
           w.Uint(tlv::Context(2), r.discriminator);
           w.Uint(tlv::Context(3), r.iterations);
           w.OctetString(tlv::Context(4), r.salt);
         })
      .status;
}

// WindowStatus, AdminFabricIndex, AdminVendorId.
std::string WindowAttributes(Harness& h) {
  // Each part is the attribute's TLV in hex: 04 leads a one-byte unsigned number, 05 a two-byte
  // one with the low byte first, and 14 is null. "04 01 | 04 01 | 05 f1 ff" thus reads status 1,
  // fabric 1, vendor 0xFFF1.
  return Read(*h.ac, 0) + " | " + Read(*h.ac, 1) + " | " + Read(*h.ac, 2);
}

TEST(GeneralCommissioning, ArmFailSafe) {
  // Commissionable although fabrics exist, so the initial window is open while an administrator
  // with a CASE session is there to compete for the fail-safe.
  Harness h(TwoFabrics(), [](Config& c) { c.Commissionable = true; });
  // Disarming what is not armed changes nothing.
  EXPECT_EQ(h.Arm(PASE(), 0, 5), "0");
  EXPECT_TRUE(h.calls.empty());
  EXPECT_EQ(Read(*h.gc, 0), "04 00");
  // With the initial window open only the commissioner's PASE session arms.
  EXPECT_EQ(h.Arm(CASE(1, kAlphaAdmin), 60), "4");
  EXPECT_EQ(h.Arm(PASE(), 60, 9), "0");
  EXPECT_EQ(Read(*h.gc, 0), "04 09");
  // Armed: another administrator is busy-refused, the same one re-arms.
  EXPECT_EQ(h.Arm(CASE(1, kAlphaAdmin), 60), "4");
  EXPECT_EQ(h.Arm(PASE(), 30, 9), "0");
  h.TakeReports();
  // Zero seconds ends an armed fail-safe through the same "expired" callback, where the disarm at
  // the top of the test, with nothing armed, called nothing.
  EXPECT_EQ(h.Arm(PASE(), 0, 3), "0");
  EXPECT_THAT(h.TakeCalls(), ElementsAre("expired"));
  EXPECT_EQ(Read(*h.gc, 0), "04 00");  // the disarm's breadcrumb is not taken
  // 70000 does not fit in 16 bits, so the command is refused as malformed rather than cut down to
  // a shorter time.
  EXPECT_EQ(h.Arm(PASE(), 70000, 0), "INVALID_COMMAND");
  // The breadcrumb is left out here; a missing field is refused, not read as zero.
  EXPECT_EQ(Invoke(*h.gc, 0x00, PASE(), [](tlv::Writer& w) { w.Uint(tlv::Context(0), 60); }).status,
            "INVALID_COMMAND");
}

TEST(GeneralCommissioning, RegulatoryConfig) {
  Harness h(TwoFabrics());
  // Joins the response command and its error code, so "0x3 1" is a command that succeeded as an
  // interaction but carries error 1. A refusal by status gives the status name alone.
  auto set = [&](std::uint64_t config, const std::string& country) {
    Answer a = Invoke(*h.gc, 0x02, CASE(1, kAlphaAdmin), [&](tlv::Writer& w) {
      w.Uint(tlv::Context(0), config);
      w.String(tlv::Context(1), country);
      w.Uint(tlv::Context(2), 4);
    });
    return a.status == "SUCCESS" ? fmt::format("{:#x} {}", a.command, a.Uint(0)) : a.status;
  };
  EXPECT_EQ(set(1, "DEU"), "CONSTRAINT_ERROR");
  EXPECT_EQ(set(3, "DE"), "0x3 1");
  // Neither kind of refusal may reach the saver, so the next save is the first one.
  EXPECT_TRUE(h.saved.empty());
  EXPECT_EQ(set(1, "DE"), "0x3 0");
  ASSERT_EQ(h.saved.size(), 1u);
  EXPECT_EQ(h.saved.back().Regulatory, 1);
  EXPECT_EQ(h.saved.back().Country, "DE");
  EXPECT_EQ(Read(*h.gc, 2), "04 01");
  // The 4 sent in the command's third field has become the breadcrumb.
  EXPECT_EQ(Read(*h.gc, 0), "04 04");
  // OK only once saved: a country that did not reach the disk would come
  // back changed after a restart.
  h.failSaves = true;
  EXPECT_EQ(set(2, "FR"), "FAILURE");
  // The harness records a save before failing it, which is how the attempted country can be
  // checked.
  ASSERT_EQ(h.saved.size(), 2u);
  EXPECT_EQ(h.saved.back().Country, "FR");
}

TEST(GeneralCommissioning, AttributesAndWrites) {
  Harness h;
  // A structure with 60 under tag 0 and 900 under tag 1 (84 03 is 0x0384, low byte first).
  EXPECT_EQ(Read(*h.gc, 1), "15 24 00 3c 25 01 84 03 18");
  EXPECT_EQ(Read(*h.gc, 2), "04 02");
  EXPECT_EQ(Read(*h.gc, 3), "04 02");
  EXPECT_EQ(Read(*h.gc, 4), "09");
  EXPECT_EQ(Read(*h.gc, 5), "UNSUPPORTED_ATTRIBUTE");
  // The type decides, not the value: 5 would fit, but it is encoded as a signed integer.
  EXPECT_EQ(Write(*h.gc, 0, PASE(), [](tlv::Writer& w) { w.Int(tlv::Tag{}, 5); }), "INVALID_DATA_TYPE");
  EXPECT_EQ(Write(*h.gc, 2, PASE(), [](tlv::Writer& w) { w.Uint(tlv::Tag{}, 1); }), "UNSUPPORTED_WRITE");
  // Empties the list of reports, so that the check after the write sees that write's report alone.
  h.TakeReports();
  EXPECT_EQ(Write(*h.gc, 0, PASE(), [](tlv::Writer& w) { w.Uint(tlv::Tag{}, 77); }), "SUCCESS");
  EXPECT_EQ(Read(*h.gc, 0), "04 4d");
  EXPECT_THAT(h.TakeReports(), ElementsAre("0x30/0x0"));
  EXPECT_TRUE(h.saved.empty());  // the breadcrumb is never saved
  EXPECT_EQ(Invoke(*h.gc, 0x06, PASE()).status, "UNSUPPORTED_COMMAND");
}

TEST(GeneralCommissioning, CommissioningComplete) {
  Harness h(std::nullopt, [](Config& c) { c.Commissionable = true; });
  // Puts the fake window in the open state, so finding it closed at the end shows that the device
  // closed it.
  h.window->open = true;
  FakeSession s;
  const dm::Ctx pase = PASE(0, &s);
  EXPECT_EQ(h.Complete(CASE(1, kAlphaAdmin)), "3");
  ASSERT_EQ(h.Arm(pase, 60, 5), "0");
  // The order matters: the NOC is issued for the public key that this CSR returns, and the root it
  // chains to has to be added before it.
  const auto pub = Alpha().CSR(h, pase);
  ASSERT_EQ(Alpha().AddRoot(h, pase), "SUCCESS");
  ASSERT_EQ(Alpha().AddNOC(h, pase, pub, 0xD1), "0 1");
  h.TakeCalls();
  // Fabric 1 is the one just added. Its index is not enough over PASE, and CASE on fabric 2 is the
  // wrong fabric; both refusals leave the fail-safe armed, or the third call could not succeed.
  EXPECT_EQ(h.Complete(PASE(1, &s)), "2");
  EXPECT_EQ(h.Complete(CASE(2, kAlphaAdmin)), "2");
  EXPECT_EQ(h.Complete(CASE(1, kAlphaAdmin)), "0");
  EXPECT_EQ(Read(*h.gc, 0), "04 00");
  EXPECT_FALSE(h.dev->Window().Open);
  EXPECT_FALSE(h.window->open);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("commissioned 1"));
  // One save for the whole sequence: adding the root and the NOC wrote nothing by themselves.
  EXPECT_EQ(h.saved.size(), 1u);
  // The fail-safe is over: its timer does nothing.
  h.time.Advance(seconds(120));
  EXPECT_TRUE(h.calls.empty());
  EXPECT_TRUE(h.dev->Commissioned());
}

TEST(GeneralCommissioning, CompletionIsConfirmedOnlyOnceSaved) {
  // Both rounds end in the same device state; only the answer to the administrator depends on the
  // save.
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    Harness h(std::nullopt, [](Config& c) { c.Commissionable = true; });
    h.window->open = true;
    FakeSession s;
    const dm::Ctx pase = PASE(0, &s);
    ASSERT_EQ(h.Arm(pase, 60, 5), "0");
    const auto pub = Alpha().CSR(h, pase);
    ASSERT_EQ(Alpha().AddRoot(h, pase), "SUCCESS");
    ASSERT_EQ(Alpha().AddNOC(h, pase, pub, 0xD1), "0 1");
    EXPECT_TRUE(h.saved.empty());  // a pending fabric is not written
    h.failSaves = fail;
    EXPECT_EQ(h.Complete(CASE(1, kAlphaAdmin)), fail ? "FAILURE" : "0");
    // The save was tried with the fabric in it; the change stays, for the
    // owner to save again.
    ASSERT_EQ(h.saved.size(), 1u);
    EXPECT_EQ(h.saved.back().Fabrics.size(), 1u);
    EXPECT_TRUE(h.dev->Committed(1));
  }
}

TEST(AdminCommissioning, OpenChecksInOrder) {
  Harness h(TwoFabrics());
  const dm::Ctx admin = CASE(1, kAlphaAdmin);
  // Values just outside the limits. Timeout and discriminator answer INVALID_COMMAND, while
  // iterations, salt and verifier answer cluster code 0x3, except that a verifier over 256 bytes
  // is already refused as a malformed command.
  struct Case {
    const char* name;
    std::function<void(WindowRequest&)> change;
    const char* want;
  } cases[] = {
      {"timeout 179", [](WindowRequest& r) { r.timeout = 179; }, "INVALID_COMMAND"},
      {"timeout 901", [](WindowRequest& r) { r.timeout = 901; }, "INVALID_COMMAND"},
      {"discriminator 4096", [](WindowRequest& r) { r.discriminator = 4096; }, "INVALID_COMMAND"},
      {"iterations 999 with a bad timeout",
       [](WindowRequest& r) {
         // Two faults at once show the order of the checks: the answer is the one for the
         // iterations, so they are looked at before the timeout.
         r.iterations = 999;
         r.timeout = 179;
       },
       "FAILURE/0x3"},
      {"iterations 100001", [](WindowRequest& r) { r.iterations = 100001; }, "FAILURE/0x3"},
      {"salt of 15 bytes", [](WindowRequest& r) { r.salt.resize(15); }, "FAILURE/0x3"},
      {"salt of 33 bytes", [](WindowRequest& r) { r.salt.resize(33); }, "FAILURE/0x3"},
      {"verifier of 96 bytes", [](WindowRequest& r) { r.verifier.resize(96); }, "FAILURE/0x3"},
      {"verifier that is no point", [](WindowRequest& r) { r.verifier[40] ^= 0xFF; }, "FAILURE/0x3"},
      {"verifier over 256 bytes", [](WindowRequest& r) { r.verifier.resize(257); }, "INVALID_COMMAND"},
  };
  for (const Case& c : cases) {
    WindowRequest r;
    c.change(r);
    EXPECT_EQ(OpenWindow(h, admin, r), c.want) << c.name;
    // A refused request leaves the window closed and without an opener, which also lets all cases
    // share one harness.
    EXPECT_EQ(WindowAttributes(h), "04 00 | 14 | 14") << c.name;
  }
  EXPECT_EQ(OpenWindow(h, PASE()), "FAILURE/0x3");  // no fabric
  // An error from the transport side becomes a plain FAILURE, with no cluster code.
  h.window->fail = platform::Error("transport: node closed");
  EXPECT_EQ(OpenWindow(h, admin), "FAILURE");
  h.window->fail.reset();
  EXPECT_EQ(Invoke(*h.ac, 0x01, admin).status, "UNSUPPORTED_COMMAND");
}

TEST(AdminCommissioning, EnhancedWindowLifecycle) {
  Harness h(TwoFabrics());
  const dm::Ctx admin = CASE(1, kAlphaAdmin);
  // Revoking with no window open has its own code, 0x4.
  EXPECT_EQ(Invoke(*h.ac, 0x02, admin).status, "FAILURE/0x4");
  EXPECT_EQ(OpenWindow(h, admin), "SUCCESS");
  EXPECT_EQ(WindowAttributes(h), "04 01 | 04 01 | 05 f1 ff");
  EXPECT_TRUE(h.window->open);
  EXPECT_EQ(h.window->discriminator, 0xABC);
  EXPECT_EQ(h.dev->Window().Discriminator, 0xABC);
  EXPECT_TRUE(h.dev->Window().ViaCluster);
  EXPECT_EQ(OpenWindow(h, CASE(2, kBetaAdmin)), "FAILURE/0x2");
  EXPECT_EQ(h.dev->OpenBasicWindow(seconds(300), Verifier(), kSalt, 1000, 1).error().Text(),
            "device: commissioning is under way");
  // 179 and 1 make the 180 seconds asked for. The refused attempts above, one of them for 300
  // seconds, have not moved the limit.
  h.time.Advance(seconds(179));
  EXPECT_TRUE(h.dev->Window().Open);
  h.time.Advance(seconds(1));
  EXPECT_EQ(WindowAttributes(h), "04 00 | 14 | 14");
  EXPECT_FALSE(h.window->open);

  // Armed fail-safe: busy; revoking reverts it and closes the window.
  ASSERT_EQ(h.Arm(admin, 60), "0");
  EXPECT_EQ(OpenWindow(h, admin), "FAILURE/0x2");
  ASSERT_EQ(h.Arm(admin, 0), "0");
  ASSERT_EQ(OpenWindow(h, admin), "SUCCESS");
  // With the window open it is the PASE session that arms, so the revocation below has both a
  // window and a fail-safe to end.
  ASSERT_EQ(h.Arm(PASE(), 60), "0");
  h.TakeCalls();
  EXPECT_EQ(Invoke(*h.ac, 0x02, admin).status, "SUCCESS");
  EXPECT_THAT(h.TakeCalls(), ElementsAre("expired"));
  EXPECT_FALSE(h.dev->Window().Open);
  EXPECT_EQ(h.Arm(CASE(1, kAlphaAdmin), 60), "0");  // no longer busy
}

TEST(AdminCommissioning, RemovingTheOpenersFabricForgetsItsIndex) {
  Harness h(TwoFabrics());
  ASSERT_EQ(OpenWindow(h, CASE(2, kBetaAdmin)), "SUCCESS");
  // Drops the reports of the opening, which would otherwise satisfy the check for 0x3c/0x1 below.
  h.TakeReports();
  ASSERT_EQ(NOCResult(Invoke(*h.oc, 0x0A, CASE(1, kAlphaAdmin), [](tlv::Writer& w) { w.Uint(tlv::Context(0), 2); })),
            "0 2");
  // The window stays open and keeps its vendor ID; only the index becomes null, as fabric 2 no
  // longer exists.
  EXPECT_EQ(WindowAttributes(h), "04 01 | 14 | 05 f1 ff");
  EXPECT_THAT(h.TakeReports(), ::testing::Contains("0x3c/0x1"));
}

TEST(AdminCommissioning, ASecondAdministratorJoins) {
  Harness h;
  Alpha().Commission(h, 0xD1);
  ASSERT_EQ(OpenWindow(h, CASE(1, kAlphaAdmin)), "SUCCESS");
  h.TakeCalls();
  // Completing on the new fabric closes the window that the first administrator opened.
  EXPECT_EQ(Beta().Commission(h, 0xD2), 2);
  EXPECT_EQ(WindowAttributes(h), "04 00 | 14 | 14");
  EXPECT_FALSE(h.window->open);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("added 2", "commissioned 2"));
  ASSERT_EQ(h.saved.back().Fabrics.size(), 2u);
  // Access entries count only within their own fabric: Alpha's administrator, presented as a
  // subject of fabric 2, may not even view.
  EXPECT_TRUE(h.dev->Allowed(CASE(2, kBetaAdmin).Subject, 0, 0x3E, dm::Privilege::kAdminister));
  EXPECT_FALSE(h.dev->Allowed(CASE(2, kAlphaAdmin).Subject, 0, 0x3E, dm::Privilege::kView));
}

TEST(Windows, BasicAndInitial) {
  {
    Harness h(std::nullopt, [](Config& c) { c.Commissionable = true; });
    EXPECT_TRUE(h.dev->Window().Open);
    EXPECT_FALSE(h.dev->Window().ViaCluster);
    EXPECT_EQ(h.dev->OpenBasicWindow(seconds(179), Verifier(), kSalt, 1000, 1).error().Text(),
              "device: a window lasts 3m0s to 15m0s");
    EXPECT_EQ(h.dev->OpenInitialWindow(Verifier(), kSalt, 1000, 1).error().Text(),
              "device: commissioning is under way");
    // The initial window takes a time limit.
    ASSERT_TRUE(h.dev->OpenBasicWindow(seconds(200), Verifier(), kSalt, 1000, 1));
    // The cluster shows status 0 although the device's window is open, because this one was not
    // opened through the cluster.
    EXPECT_EQ(WindowAttributes(h), "04 00 | 14 | 14");
    h.time.Advance(seconds(200));
    EXPECT_FALSE(h.dev->Window().Open);
    EXPECT_THAT(h.TakeCalls(), ElementsAre("uncommissioned"));
    ASSERT_TRUE(h.dev->OpenInitialWindow(Verifier(), kSalt, 1000, 1));
    EXPECT_TRUE(h.window->open);
    // An hour is far beyond the 15 minutes of a timed window, so the reopened initial window has
    // no limit.
    h.time.Advance(seconds(3600));
    EXPECT_TRUE(h.dev->Window().Open);
  }
  {
    Harness h(TwoFabrics());
    EXPECT_EQ(h.dev->OpenInitialWindow(Verifier(), kSalt, 1000, 1).error().Text(), "device: the node has fabrics");
    ASSERT_TRUE(h.dev->OpenBasicWindow(seconds(180), Verifier(), kSalt, 1000, 1));
    // Revoking through the cluster also closes a basic window, even though the cluster did not
    // open it.
    EXPECT_EQ(Invoke(*h.ac, 0x02, CASE(1, kAlphaAdmin)).status, "SUCCESS");
    EXPECT_FALSE(h.window->open);
  }
  {
    // A window that cannot be opened again keeps the time limit of the open one.
    Harness h(TwoFabrics());
    ASSERT_TRUE(h.dev->OpenBasicWindow(seconds(180), Verifier(), kSalt, 1000, 1));
    h.window->fail = platform::Error("transport: node closed");
    EXPECT_EQ(h.dev->OpenBasicWindow(seconds(900), Verifier(), kSalt, 1000, 1).error().Text(),
              "transport: node closed");
    h.time.Advance(seconds(180));
    EXPECT_FALSE(h.dev->Window().Open);
    EXPECT_FALSE(h.window->open);
  }
  {
    // Without a window to drive, opening returns an error instead of using the null pointer.
    Harness h(std::nullopt, [](Config& c) { c.Window = nullptr; });
    EXPECT_EQ(h.dev->OpenInitialWindow(Verifier(), kSalt, 1000, 1).error().Text(), "device: no commissioning window");
  }
}

}  // namespace
}  // namespace tandrel::device
