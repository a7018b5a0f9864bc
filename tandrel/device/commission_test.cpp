// A scripted commissioner takes the device from new to commissioned over
// real PASE and CASE sessions on loopback. The commands go straight to the
// device's clusters in the registry, with the request context the server
// builds from the session each arrived on.
#include <gtest/gtest.h>

#include "tandrel/cert/ecdsa.h"
#include "tandrel/device/state_json.h"
#include "tandrel/device/testdata/fixture.h"
#include "tandrel/transport/testing/harness.h"

namespace tandrel::device {
namespace {

using namespace testing;
using transport::testing::WaitFor;

constexpr std::uint32_t kPasscode = 20202021;
constexpr std::uint64_t kDeviceNode = 0xDEDE0001;
constexpr std::uint64_t kController = 0x1B6;

// The device's view of a transport session, as the server hands it to
// clusters.
class SessionView : public dm::Session {
 public:
  explicit SessionView(transport::SessionPtr s) : s_(std::move(s)) {}
  [[nodiscard]] std::vector<std::uint8_t> AttestationChallenge() const override {
    const auto& c = s_->AttestationChallenge();
    return {c.begin(), c.end()};
  }
  void BindFabric(std::uint8_t fabric) override { s_->BindFabric(fabric); }

  [[nodiscard]] dm::Ctx Ctx() {
    dm::Ctx c;
    c.Subject = {s_->CASE ? dm::AuthMode::kCASE : dm::AuthMode::kPASE, s_->FabricIndex(), s_->PeerNodeID,
                 s_->PeerCATs};
    c.Session = this;
    return c;
  }

 private:
  transport::SessionPtr s_;
};

// The newest session the device's transport answered.
transport::SessionPtr Responded(transport::testing::Side& side, std::size_t n) {
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lk(side.mu);
    return side.responded.size() >= n;
  }));
  std::lock_guard lk(side.mu);
  return side.responded.at(n - 1);
}

// A transport node answering PASE with the passcode and CASE for the
// device's fabrics.
transport::testing::Side& DeviceNode(transport::testing::Harness& net, const std::shared_ptr<Device>& dev) {
  const tlv::Bytes salt(16, 0x5A);
  transport::Config cfg;
  cfg.Verifier = spake2p::NewVerifier(kPasscode, salt, 1000).value();
  cfg.Salt = salt;
  cfg.Iterations = 1000;
  std::weak_ptr<Device> weak = dev;
  cfg.Fabrics = [weak] {
    auto d = weak.lock();
    return d ? d->Fabrics() : std::vector<sigma::Fabric>{};
  };
  return net.Add(transport::testing::Harness::Serve::kYes, std::move(cfg),
                 transport::testing::Harness::Handshakes::kReal);
}

TEST(Commission, OverPASEThenCASEAndBackFromTheSavedState) {
  const Commissioner& c = Alpha();
  Harness h(std::nullopt, [](Config& cfg) { cfg.Commissionable = true; });
  transport::testing::Harness net;
  auto& device = DeviceNode(net, h.dev);
  auto& controller = net.Add(transport::testing::Harness::Serve::kYes, {},
                             transport::testing::Harness::Handshakes::kReal);
  const auto bg = platform::Context::Background();

  auto pase = controller.node->PASE(bg, device.node->LocalAddr(), kPasscode);
  ASSERT_TRUE(pase) << pase.error().Text();
  SessionView paseView(Responded(device, 1));

  // Arm the fail-safe.
  ASSERT_EQ(h.Arm(paseView.Ctx(), 60, 1), "0");

  // Attestation: signed over the challenge both ends of the session share.
  const tlv::Bytes nonce(32, 0x77);
  Answer att = Invoke(*h.oc, 0x00, paseView.Ctx(), [&](tlv::Writer& w) { w.OctetString(tlv::Context(0), nonce); });
  ASSERT_EQ(att.status, "SUCCESS");
  tlv::Bytes tbs = att.Octets(0);
  const auto& challenge = (*pase)->AttestationChallenge();
  tbs.insert(tbs.end(), challenge.begin(), challenge.end());
  const auto creds = attest::Development().value();
  EXPECT_TRUE(cert::VerifyRaw(creds.Key.PublicKey(), tbs, att.Octets(1)));

  // The CSR, signed the same way; the commissioner issues the NOC for its key.
  Answer csr = Invoke(*h.oc, 0x04, paseView.Ctx(), [&](tlv::Writer& w) { w.OctetString(tlv::Context(0), nonce); });
  ASSERT_EQ(csr.status, "SUCCESS");
  tlv::Bytes csrSigned = csr.Octets(0);
  csrSigned.insert(csrSigned.end(), challenge.begin(), challenge.end());
  EXPECT_TRUE(cert::VerifyRaw(creds.Key.PublicKey(), csrSigned, csr.Octets(1)));
  const tlv::Bytes elementsBytes = csr.Octets(0);
  auto elements = tlv::DecodeStruct(elementsBytes).value();
  auto request = elements.Bytes(1, 0, 1000).value().value();
  const tlv::Bytes pub = CSRPublicKey(tlv::Bytes(request.begin(), request.end()));
  ASSERT_EQ(pub.size(), 65u);

  ASSERT_EQ(c.AddRoot(h, paseView.Ctx()), "SUCCESS");
  ASSERT_EQ(c.AddNOC(h, paseView.Ctx(), pub, kDeviceNode, kController), "0 1");
  EXPECT_EQ((*pase)->FabricIndex(), 0);         // the commissioner's end is not bound
  EXPECT_EQ(paseView.Ctx().Subject.FabricIndex, 1);  // the device's end is

  // The ACL: the administrator's entry and an operator for a CASE tag.
  ASSERT_EQ(Write(*h.acl, 0, paseView.Ctx(), [](tlv::Writer& w) {
              w.StartArray(tlv::Tag{});
              for (auto [priv, subject] : {std::pair<std::uint64_t, std::uint64_t>{5, kController},
                                           {3, 0xFFFFFFFD00020001}}) {
                w.StartStruct(tlv::Tag{});
                w.Uint(tlv::Context(1), priv);
                w.Uint(tlv::Context(2), 2);
                w.StartArray(tlv::Context(3));
                w.Uint(tlv::Tag{}, subject);
                w.End();
                w.Null(tlv::Context(4));
                w.End();
              }
              w.End();
            }),
            "SUCCESS");
  EXPECT_TRUE(h.saved.empty());

  // CASE to the device on the new fabric, and completion over it.
  auto controllerKey = td::Key("alpha controller");
  const tlv::Bytes controllerNOC = td::IssueNode(c.chain, controllerKey, kController, c.fabricID).Marshal().value();
  auto fabric = sigma::NewFabric(c.chain.RootTLV, tlv::ByteView(c.chain.ICATLV), controllerNOC, controllerKey, kIPK);
  ASSERT_TRUE(fabric) << fabric.error().Text();
  fabric->Index = 1;
  auto caseSession = controller.node->CASE(bg, device.node->LocalAddr(), *fabric, kDeviceNode);
  ASSERT_TRUE(caseSession) << caseSession.error().Text();
  SessionView caseView(Responded(device, 2));
  EXPECT_EQ(caseView.Ctx().Subject.FabricIndex, 1);
  EXPECT_EQ(caseView.Ctx().Subject.NodeID, kController);
  ASSERT_EQ(h.Complete(caseView.Ctx()), "0");
  EXPECT_THAT(h.calls, ::testing::ElementsAre("added 1", "commissioned 1"));
  EXPECT_FALSE(h.dev->Window().Open);
  EXPECT_TRUE(h.dev->Allowed(caseView.Ctx().Subject, 0, 0x3E, dm::Privilege::kAdminister));

  // What was handed out, through its JSON form, builds the same device:
  // a controller opens CASE to it just the same.
  ASSERT_EQ(h.saved.size(), 1u);
  const State saved = h.saved.back();
  ASSERT_EQ(saved.ACL.size(), 2u);
  const std::string text = platform::json::Marshal(ToJSON(saved));
  auto back = FromJSON(platform::json::Parse(text).value());
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, saved);
  Harness again(*back);
  auto& device2 = DeviceNode(net, again.dev);
  auto second = controller.node->CASE(bg, device2.node->LocalAddr(), *fabric, kDeviceNode);
  ASSERT_TRUE(second) << second.error().Text();
  SessionView secondView(Responded(device2, 1));
  const dm::Subject operatorTag{dm::AuthMode::kCASE, 1, 0x99, {0x00020001}};
  EXPECT_TRUE(again.dev->Allowed(secondView.Ctx().Subject, 0, 0x3E, dm::Privilege::kAdminister));
  EXPECT_TRUE(again.dev->Allowed(operatorTag, 1, 0x6, dm::Privilege::kOperate));
  EXPECT_FALSE(again.dev->Allowed(operatorTag, 1, 0x6, dm::Privilege::kManage));
  // It saves the very state it was given.
  ASSERT_EQ(Invoke(*again.oc, 0x09, secondView.Ctx(), [](tlv::Writer& w) { w.String(tlv::Context(0), ""); })
                .Uint(0),
            0u);
  EXPECT_EQ(again.saved.back(), saved);
}

}  // namespace
}  // namespace tandrel::device
