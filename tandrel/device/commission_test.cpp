// A scripted commissioner takes the device from new to commissioned over the
// wire: real PASE and CASE sessions on loopback, interaction-model requests
// answered by the server, which asks the device for every access decision.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tandrel/cert/ecdsa.h"
#include "tandrel/device/state_json.h"
#include "tandrel/device/testdata/fixture.h"
#include "tandrel/server/server.h"
#include "tandrel/server/testing/client.h"
#include "tandrel/transport/testing/harness.h"

namespace tandrel::device {
namespace {

using namespace testing;
using transport::testing::WaitFor;
namespace st = server::testing;

constexpr std::uint32_t kPasscode = 20202021;
constexpr std::uint64_t kDeviceNode = 0xDEDE0001;
constexpr std::uint64_t kController = 0x1B6;

// A device as the node runs it: a transport answering PASE with the
// passcode and CASE for the device's fabrics, and a server on the device's
// registry with the device as its access control.
class DeviceNode {
 public:
  DeviceNode(transport::testing::Harness& net, Harness& h) {
    const tlv::Bytes salt(16, 0x5A);
    transport::Config cfg;
    cfg.Verifier = spake2p::NewVerifier(kPasscode, salt, 1000).value();
    cfg.Salt = salt;
    cfg.Iterations = 1000;
    std::weak_ptr<Device> weak = h.dev;
    cfg.Fabrics = [weak] {
      auto d = weak.lock();
      return d ? d->Fabrics() : std::vector<sigma::Fabric>{};
    };
    side = &net.Add(transport::testing::Harness::Serve::kYes, std::move(cfg),
                    transport::testing::Harness::Handshakes::kReal);
    srv = server::Server::New({.Node = &h.reg,
                               .Access = h.dev.get(),
                               .GroupEndpoints = [weak](std::uint8_t f, std::uint16_t g) {
                                 auto d = weak.lock();
                                 return d ? d->GroupEndpoints(f, g) : std::vector<std::uint16_t>{};
                               }});
    std::lock_guard lk(side->mu);
    side->handler = [s = srv](const transport::Message& m) { s->Handle(m); };
  }
  ~DeviceNode() {
    {
      std::lock_guard lk(side->mu);
      side->handler = nullptr;
    }
    srv->Close();
  }

  transport::testing::Side* side = nullptr;
  std::shared_ptr<server::Server> srv;
};

// One command to endpoint 0 over the wire: the status name, and the
// response's fields when there are any.
Answer Call(const st::Client& c, std::uint32_t cluster, std::uint32_t command,
            const std::function<void(tlv::Writer&)>& members = [](tlv::Writer&) {}) {
  Answer a;
  auto m = c.Request(im::Opcode::kInvokeRequest,
                     st::InvokeRequest({st::Command{{0, cluster, command}, Encode(members), std::nullopt}}));
  if (!m) {
    a.status = m.error().Text();
    return a;
  }
  if (m->Opcode == static_cast<std::uint8_t>(im::Opcode::kStatusResponse)) {
    a.status = im::String(st::DecodeStatus(m->Payload).value());
    return a;
  }
  auto r = st::DecodeInvokeResponse(m->Payload);
  if (!r || r->size() != 1) {
    a.status = "bad response";
    return a;
  }
  const im::InvokeResponse& e = r->front();
  if (e.Status) {
    a.status = im::String(e.Status->Status.Status);
    if (e.Status->Status.ClusterStatus) a.status += fmt::format("/{:#x}", *e.Status->Status.ClusterStatus);
    return a;
  }
  a.command = e.Command->Path.Command;
  a.bytes = e.Command->Fields;
  a.fields = tlv::DecodeStruct(a.bytes).value();
  return a;
}

TEST(Commission, OverTheWireAndBackFromTheSavedState) {
  const Commissioner& c = Alpha();
  Harness h(std::nullopt, [](Config& cfg) { cfg.Commissionable = true; });
  transport::testing::Harness net;
  DeviceNode device(net, h);
  auto& controller = net.Add(transport::testing::Harness::Serve::kYes, {},
                             transport::testing::Harness::Handshakes::kReal);
  const auto bg = platform::Context::Background();

  auto pase = controller.node->PASE(bg, device.side->node->LocalAddr(), kPasscode);
  ASSERT_TRUE(pase) << pase.error().Text();
  st::Client commissioner(controller, *pase);

  // Arm the fail-safe.
  Answer arm = Call(commissioner, 0x30, 0x00, [](tlv::Writer& w) {
    w.Uint(tlv::Context(0), 60);
    w.Uint(tlv::Context(1), 1);
  });
  ASSERT_EQ(arm.status, "SUCCESS");
  EXPECT_EQ(arm.command, 0x01u);
  EXPECT_EQ(arm.Uint(0), 0u);

  // Attestation: signed over the challenge both ends of the session share.
  const auto creds = attest::Development().value();
  const auto& challenge = (*pase)->AttestationChallenge();
  const tlv::Bytes nonce(32, 0x77);
  Answer att = Call(commissioner, 0x3E, 0x00, [&](tlv::Writer& w) { w.OctetString(tlv::Context(0), nonce); });
  ASSERT_EQ(att.status, "SUCCESS");
  tlv::Bytes tbs = att.Octets(0);
  tbs.insert(tbs.end(), challenge.begin(), challenge.end());
  EXPECT_TRUE(cert::VerifyRaw(creds.Key.PublicKey(), tbs, att.Octets(1)));
  Answer dac = Call(commissioner, 0x3E, 0x02, [](tlv::Writer& w) { w.Uint(tlv::Context(0), 1); });
  EXPECT_EQ(dac.Octets(0), creds.DAC);

  // The CSR, signed the same way; the commissioner issues the NOC for its key.
  Answer csr = Call(commissioner, 0x3E, 0x04, [&](tlv::Writer& w) { w.OctetString(tlv::Context(0), nonce); });
  ASSERT_EQ(csr.status, "SUCCESS");
  tlv::Bytes csrSigned = csr.Octets(0);
  csrSigned.insert(csrSigned.end(), challenge.begin(), challenge.end());
  EXPECT_TRUE(cert::VerifyRaw(creds.Key.PublicKey(), csrSigned, csr.Octets(1)));
  const tlv::Bytes elementsBytes = csr.Octets(0);
  auto elements = tlv::DecodeStruct(elementsBytes).value();
  auto request = elements.Bytes(1, 0, 1000).value().value();
  const tlv::Bytes pub = CSRPublicKey(tlv::Bytes(request.begin(), request.end()));
  ASSERT_EQ(pub.size(), 65u);

  // The trusted root and the NOC.
  EXPECT_EQ(Call(commissioner, 0x3E, 0x0B, [&](tlv::Writer& w) { w.OctetString(tlv::Context(0), c.chain.RootTLV); })
                .status,
            "SUCCESS");
  const tlv::Bytes noc = NodeFor(c.chain, pub, kDeviceNode, c.fabricID).Marshal().value();
  Answer added = Call(commissioner, 0x3E, 0x06, [&](tlv::Writer& w) {
    w.OctetString(tlv::Context(0), noc);
    w.OctetString(tlv::Context(1), c.chain.ICATLV);
    w.OctetString(tlv::Context(2), kIPK);
    w.Uint(tlv::Context(3), kController);
    w.Uint(tlv::Context(4), 0xFFF1);
  });
  ASSERT_EQ(NOCResult(added), "0 1");

  // The ACL: the administrator's entry and an operator for a CASE tag, on
  // the fabric the PASE session is now bound to.
  tlv::Writer acl;
  acl.StartArray(tlv::Tag{});
  for (auto [priv, subject] :
       {std::pair<std::uint64_t, std::uint64_t>{5, kController}, {3, 0xFFFFFFFD00020001}}) {
    acl.StartStruct(tlv::Tag{});
    acl.Uint(tlv::Context(1), priv);
    acl.Uint(tlv::Context(2), 2);
    acl.StartArray(tlv::Context(3));
    acl.Uint(tlv::Tag{}, subject);
    acl.End();
    acl.Null(tlv::Context(4));
    acl.End();
  }
  acl.End();
  auto written = commissioner.Request(
      im::Opcode::kWriteRequest,
      st::WriteRequest({im::AttributeData{std::nullopt, st::Attr(0, 0x1F, 0), std::move(acl).Finish().value()}}));
  ASSERT_TRUE(written) << written.error().Text();
  auto statuses = st::DecodeWriteResponse(written->Payload);
  ASSERT_TRUE(statuses);
  ASSERT_EQ(statuses->size(), 1u);
  EXPECT_EQ(statuses->front().Status.Status, im::Status::kSuccess);
  EXPECT_TRUE(h.saved.empty());

  // Completing over PASE is refused; over CASE on the new fabric it commits.
  EXPECT_EQ(Call(commissioner, 0x30, 0x04).Uint(0), 2u);
  auto controllerKey = td::Key("alpha controller");
  const tlv::Bytes controllerNOC = td::IssueNode(c.chain, controllerKey, kController, c.fabricID).Marshal().value();
  auto fabric = sigma::NewFabric(c.chain.RootTLV, tlv::ByteView(c.chain.ICATLV), controllerNOC, controllerKey, kIPK);
  ASSERT_TRUE(fabric) << fabric.error().Text();
  fabric->Index = 1;
  auto caseSession = controller.node->CASE(bg, device.side->node->LocalAddr(), *fabric, kDeviceNode);
  ASSERT_TRUE(caseSession) << caseSession.error().Text();
  st::Client admin(controller, *caseSession);
  Answer done = Call(admin, 0x30, 0x04);
  ASSERT_EQ(done.status, "SUCCESS");
  EXPECT_EQ(done.command, 0x05u);
  EXPECT_EQ(done.Uint(0), 0u);
  EXPECT_THAT(h.calls, ::testing::ElementsAre("added 1", "commissioned 1"));
  EXPECT_FALSE(h.dev->Window().Open);

  // The CASE tag's operator may look but not administer.
  auto opKey = td::Key("alpha operator");
  const tlv::Bytes opNOC =
      td::IssueNode(c.chain, opKey, 0x99, c.fabricID, {0x00020001}).Marshal().value();
  auto opFabric = sigma::NewFabric(c.chain.RootTLV, tlv::ByteView(c.chain.ICATLV), opNOC, opKey, kIPK);
  ASSERT_TRUE(opFabric);
  opFabric->Index = 1;
  auto opSession = controller.node->CASE(bg, device.side->node->LocalAddr(), *opFabric, kDeviceNode);
  ASSERT_TRUE(opSession) << opSession.error().Text();
  st::Client op(controller, *opSession);
  EXPECT_EQ(Call(op, 0x30, 0x00, [](tlv::Writer& w) {
              w.Uint(tlv::Context(0), 60);
              w.Uint(tlv::Context(1), 1);
            }).status,
            "UNSUPPORTED_ACCESS");

  // What was handed out, through its JSON form, builds the same device: the
  // controller opens CASE to it just the same and is its administrator.
  ASSERT_EQ(h.saved.size(), 1u);
  const State saved = h.saved.back();
  ASSERT_EQ(saved.ACL.size(), 2u);
  auto back = FromJSON(platform::json::Parse(platform::json::Marshal(ToJSON(saved))).value());
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, saved);
  Harness again(*back);
  DeviceNode device2(net, again);
  auto second = controller.node->CASE(bg, device2.side->node->LocalAddr(), *fabric, kDeviceNode);
  ASSERT_TRUE(second) << second.error().Text();
  st::Client admin2(controller, *second);
  EXPECT_EQ(NOCResult(Call(admin2, 0x3E, 0x09, [](tlv::Writer& w) { w.String(tlv::Context(0), ""); })), "0 1");
  ASSERT_EQ(again.saved.size(), 1u);
  EXPECT_EQ(again.saved.back(), saved);
}

}  // namespace
}  // namespace tandrel::device
