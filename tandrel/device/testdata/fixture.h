#pragma once
// Test tools for the device: a device on a registry with its root clusters
// on endpoint 0 and what it reported, a hand-driven clock, request contexts
// of PASE, CASE and group requesters, commands with fields built in code,
// and a commissioner that issues certificates for the device's requests.
//
// Thread-safety: none; one test task drives everything, timers included.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tandrel/attest/credentials.h"
#include "tandrel/cert/testdata/issue.h"
#include "tandrel/cluster/testdata/bench.h"
#include "tandrel/device/device.h"
#include "tandrel/dm/node.h"
#include "tandrel/tlv/node.h"

namespace tandrel::device::testing {

namespace td = cert::testdata;
using platform::testing::FakeClock;
using cluster::testing::StatusText;
using tandrel::testing::ToHex;

// A session as clusters see it: a fixed attestation challenge, and the
// fabric a PASE session was bound to.
class FakeSession : public dm::Session {
 public:
  std::vector<std::uint8_t> challenge = std::vector<std::uint8_t>(16, 0xC5);
  std::uint8_t bound = 0;

  [[nodiscard]] std::vector<std::uint8_t> AttestationChallenge() const override { return challenge; }
  void BindFabric(std::uint8_t fabric) override { bound = fabric; }
};

// What the node would do with a window: remember whether it is open.
class FakeWindow : public Window {
 public:
  bool open = false;
  std::uint16_t discriminator = 0;
  std::optional<platform::Error> fail;

  void Close() override { open = false; }
  platform::Result<void> Open(const spake2p::Verifier&, std::span<const std::uint8_t>, std::uint32_t,
                              std::uint16_t d) override {
    if (fail) return platform::Fail(*fail);
    open = true;
    discriminator = d;
    return {};
  }
};

inline dm::Ctx PASE(std::uint8_t fabric = 0, dm::Session* s = nullptr) {
  dm::Ctx c;
  c.Subject = {dm::AuthMode::kPASE, fabric, 0, {}};
  c.Session = s;
  return c;
}

inline dm::Ctx CASE(std::uint8_t fabric, std::uint64_t node, std::vector<std::uint32_t> cats = {}) {
  dm::Ctx c;
  c.Subject = {dm::AuthMode::kCASE, fabric, node, std::move(cats)};
  return c;
}

// A command's fields or a written value, built in code.
inline tlv::Bytes Encode(const std::function<void(tlv::Writer&)>& members, bool structure = true) {
  tlv::Writer w;
  if (structure) w.StartStruct(tlv::Tag{});
  members(w);
  if (structure) w.End();
  return std::move(w).Finish().value();
}

// The outcome of an invoke: the status name, or the response command and
// its decoded fields.
struct Answer {
  std::string status = "SUCCESS";
  std::uint32_t command = 0;
  tlv::Bytes bytes;
  tlv::Node fields;

  [[nodiscard]] std::uint64_t Uint(std::uint8_t tag) const { return fields.Uint(tag, UINT64_MAX).value().value(); }
  [[nodiscard]] tlv::Bytes Octets(std::uint8_t tag) const {
    auto v = fields.Bytes(tag, 0, 100000).value().value();
    return tlv::Bytes(v.begin(), v.end());
  }
};

inline Answer Invoke(dm::Cluster& c, std::uint32_t command, const dm::Ctx& ctx,
                     const std::function<void(tlv::Writer&)>& members = [](tlv::Writer&) {}) {
  const tlv::Bytes in = Encode(members);
  auto fields = tlv::DecodeStruct(in).value();
  auto r = c.Invoke(ctx, command, fields);
  Answer a;
  if (!r) {
    a.status = StatusText(r.error());
    return a;
  }
  a.command = r->Command;
  if (r->Fields) {
    tlv::Writer w;
    r->Fields(w, tlv::Tag{});
    a.bytes = std::move(w).Finish().value();
    a.fields = tlv::DecodeStruct(a.bytes).value();
  }
  return a;
}

// A NOCResponse as "status index" ("status" without an index), or the
// interaction-model status name.
inline std::string NOCResult(const Answer& a) {
  if (a.status != "SUCCESS") return a.status;
  return a.fields.Field(1) ? fmt::format("{} {}", a.Uint(0), a.Uint(1)) : std::to_string(a.Uint(0));
}

// A read as hex, or the status name.
inline std::string Read(dm::Cluster& c, std::uint32_t attribute, const dm::Ctx& ctx = {}) {
  tlv::Writer w;
  auto r = dm::ReadAttribute(c, ctx, attribute, w, tlv::Tag{});
  if (!r) return StatusText(r.error());
  return ToHex(std::move(w).Finish().value());
}

// A write of a value built in code; the status name.
inline std::string Write(dm::Cluster& c, std::uint32_t attribute, const dm::Ctx& ctx,
                         const std::function<void(tlv::Writer&)>& value, bool append = false) {
  const tlv::Bytes in = Encode(value, false);
  auto n = tlv::Decode(in).value();
  auto r = c.Write(ctx, attribute, dm::WriteValue{n, append});
  return r ? "SUCCESS" : StatusText(r.error());
}

// The device on endpoint 0 of a registry, on a hand-driven clock, with the
// development attestation credentials, recording its callbacks, saves and
// reports.
class Harness {
 public:
  FakeClock time;
  dm::Node reg;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<Device> dev;
  std::shared_ptr<dm::Cluster> acl, gc, ac, oc, gkm;
  std::vector<State> saved;
  bool failSaves = false;  // every save is recorded, then fails
  // Callbacks in order: "added 1", "removed 1", "expired", "commissioned 1",
  // "uncommissioned".
  std::vector<std::string> calls;
  // Reports in order: "0x3e/0x1" for an attribute, "ev 0x1f/0x0" for an event.
  std::vector<std::string> reports;
  std::vector<std::string> logs;

  explicit Harness(std::optional<State> state = std::nullopt, const std::function<void(Config&)>& adjust = nullptr) {
    Config cfg;
    cfg.Attestation = attest::Development().value();
    cfg.Node = &reg;
    cfg.Window = window;
    cfg.clock = &time;
    cfg.OnChange = [this](const State& s) -> platform::Result<void> {
      saved.push_back(s);
      if (failSaves) return platform::Fail("disk full");
      return {};
    };
    cfg.OnCommissioned = [this](std::uint8_t f) { calls.push_back(fmt::format("commissioned {}", f)); };
    cfg.OnFailSafeExpired = [this] { calls.push_back("expired"); };
    cfg.OnFabricRemoved = [this](std::uint8_t f) { calls.push_back(fmt::format("removed {}", f)); };
    cfg.OnFabricAdded = [this](std::uint8_t f) { calls.push_back(fmt::format("added {}", f)); };
    cfg.OnUncommissioned = [this] { calls.push_back("uncommissioned"); };
    cfg.Logf = [this](std::string_view l) { logs.emplace_back(l); };
    if (adjust) adjust(cfg);
    auto d = Device::New(state, std::move(cfg));
    if (!d) throw std::runtime_error(d.error().Text());
    dev = *d;
    auto clusters = dev->Clusters();
    acl = clusters[0];
    gc = clusters[1];
    ac = clusters[2];
    oc = clusters[3];
    gkm = clusters[4];
    dm::Endpoint root;
    root.ID = 0;
    root.DeviceTypes = {{0x0016, 1}};
    if (auto r = reg.AddEndpoint(root, clusters); !r) throw std::runtime_error(r.error().Text());
    cancel_ = reg.Watch([this](const dm::Change& c) {
      if (c.Event) {
        reports.push_back(fmt::format("ev {:#x}/{:#x}", c.Path.Cluster, c.Event->ID));
      } else if (c.Path.Endpoint == 0) {
        reports.push_back(fmt::format("{:#x}/{:#x}", c.Path.Cluster, c.Path.Attribute));
      }
    });
  }
  ~Harness() { cancel_(); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }
  std::vector<std::string> TakeReports() { return std::exchange(reports, {}); }

  // ArmFailSafe: the response's error code, or the status name.
  std::string Arm(const dm::Ctx& ctx, std::uint64_t seconds, std::uint64_t breadcrumb = 0) {
    Answer a = Invoke(*gc, 0x00, ctx, [&](tlv::Writer& w) {
      w.Uint(tlv::Context(0), seconds);
      w.Uint(tlv::Context(1), breadcrumb);
    });
    return a.status == "SUCCESS" ? std::to_string(a.Uint(0)) : a.status;
  }
  std::string Complete(const dm::Ctx& ctx) {
    Answer a = Invoke(*gc, 0x04, ctx);
    return a.status == "SUCCESS" ? std::to_string(a.Uint(0)) : a.status;
  }

 private:
  std::function<void()> cancel_;
};

// The P-256 public key of a DER certificate request whose self-signature
// holds, as an uncompressed point; empty when it is no valid request.
inline tlv::Bytes CSRPublicKey(const tlv::Bytes& der) {
  const unsigned char* p = der.data();
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
  if (req == nullptr) return {};
  tlv::Bytes out;
  EVP_PKEY* key = X509_REQ_get0_pubkey(req);
  if (key != nullptr && X509_REQ_verify(req, key) == 1) {
    out.resize(65);
    std::size_t n = 0;
    if (EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", out.data(), out.size(), &n) != 1 || n != 65) {
      out.clear();
    }
  }
  X509_REQ_free(req);
  return out;
}

// A node certificate for a public key the commissioner only has as a point.
inline cert::Cert NodeFor(const td::Chain& ch, const tlv::Bytes& pub, std::uint64_t node, std::uint64_t fabric) {
  cert::Cert c = td::NodeBody(ch.NodeKey, node, fabric);
  c.PublicKey = pub;
  platform::EcPoint point{};
  std::copy(pub.begin(), pub.end(), point.begin());
  c.SubjectKeyID = td::KeyID(point);
  const bool ica = !ch.ICATLV.empty();
  return td::Issue(c, ica ? ch.ICA : ch.Root, ica ? ch.ICAKey : ch.RootKey);
}

inline const tlv::Bytes kIPK = {0x4a, 0x71, 0xcd, 0x6f, 0xa9, 0xa7, 0x5d, 0x8b,
                                0x4f, 0x9e, 0x3a, 0x5c, 0x1d, 0xdf, 0x7e, 0x12};

// A commissioner of one fabric: its chain, and how it takes the device
// through the Operational Credentials steps.
struct Commissioner {
  td::Chain chain;
  std::uint64_t fabricID;
  std::uint64_t adminNode;

  Commissioner(std::string_view seed, std::uint64_t fabric, std::uint64_t admin)
      : chain(td::MakeChain(seed, fabric, admin)), fabricID(fabric), adminNode(admin) {}
  Commissioner(td::Chain ch, std::uint64_t fabric, std::uint64_t admin)
      : chain(std::move(ch)), fabricID(fabric), adminNode(admin) {}

  // CSRRequest: the request's public key, or empty with the status in status.
  tlv::Bytes CSR(Harness& h, const dm::Ctx& ctx, std::string* status = nullptr, bool update = false) const {
    const tlv::Bytes nonce(32, 0x11);
    Answer a = Invoke(*h.oc, 0x04, ctx, [&](tlv::Writer& w) {
      w.OctetString(tlv::Context(0), nonce);
      if (update) w.Bool(tlv::Context(1), true);
    });
    if (status) *status = a.status;
    if (a.status != "SUCCESS") return {};
    const tlv::Bytes raw = a.Octets(0);
    auto elements = tlv::DecodeStruct(raw).value();
    auto csr = elements.Bytes(1, 0, 1000).value().value();
    return CSRPublicKey(tlv::Bytes(csr.begin(), csr.end()));
  }
  std::string AddRoot(Harness& h, const dm::Ctx& ctx) const {
    return Invoke(*h.oc, 0x0B, ctx, [&](tlv::Writer& w) { w.OctetString(tlv::Context(0), chain.RootTLV); }).status;
  }
  // AddNOC for the device's key: "status index" of the NOCResponse, or the
  // status name.
  std::string AddNOC(Harness& h, const dm::Ctx& ctx, const tlv::Bytes& pub, std::uint64_t deviceNode,
                     std::optional<std::uint64_t> admin = std::nullopt) const {
    return AddNOCBytes(h, ctx, NodeFor(chain, pub, deviceNode, fabricID).Marshal().value(), admin);
  }
  std::string AddNOCBytes(Harness& h, const dm::Ctx& ctx, const tlv::Bytes& noc,
                          std::optional<std::uint64_t> admin = std::nullopt) const {
    Answer a = Invoke(*h.oc, 0x06, ctx, [&](tlv::Writer& w) {
      w.OctetString(tlv::Context(0), noc);
      w.OctetString(tlv::Context(1), chain.ICATLV);
      w.OctetString(tlv::Context(2), kIPK);
      w.Uint(tlv::Context(3), admin.value_or(adminNode));
      w.Uint(tlv::Context(4), 0xFFF1);
    });
    return NOCResult(a);
  }

  // Arms, asks for a CSR, adds the root and the NOC over a PASE session,
  // and completes over CASE: the new fabric's index.
  std::uint8_t Commission(Harness& h, std::uint64_t deviceNode) const {
    FakeSession s;
    dm::Ctx pase = PASE(0, &s);
    if (h.Arm(pase, 60) != "0") throw std::runtime_error("arm");
    const tlv::Bytes pub = CSR(h, pase);
    if (AddRoot(h, pase) != "SUCCESS") throw std::runtime_error("root");
    const std::string r = AddNOC(h, pase, pub, deviceNode);
    if (r.rfind("0 ", 0) != 0) throw std::runtime_error("AddNOC: " + r);
    if (h.Complete(CASE(s.bound, adminNode)) != "0") throw std::runtime_error("complete");
    return s.bound;
  }
};

inline constexpr std::uint64_t kAlphaAdmin = 0x1111, kBetaAdmin = 0x2222;

inline const Commissioner& Alpha() {
  static const Commissioner c("alpha", 0xA1, kAlphaAdmin);
  return c;
}
inline const Commissioner& Beta() {
  static const Commissioner c("beta", 0xB2, kBetaAdmin);
  return c;
}

// The saved state of a device commissioned by Alpha (fabric 1, device node
// 0xD1) and Beta (fabric 2, node 0xD2), each with its administrator's entry.
inline const State& TwoFabrics() {
  static const State s = [] {
    Harness h;
    Alpha().Commission(h, 0xD1);
    Beta().Commission(h, 0xD2);
    return h.saved.back();
  }();
  return s;
}

}  // namespace tandrel::device::testing
