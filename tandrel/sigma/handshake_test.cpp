/*
 * Runs both sides of CASE against each other in memory and checks how each ends. World issues
 * certificates under one root, NewPair sets up a controller and a device on the same fabric, and
 * Drive carries each reply to the other side until one has nothing to send. Failure cases edit the
 * pair before the run or a message on its way, then compare error texts and the opcodes sent. The
 * resumption tests first run a full handshake and feed the records it leaves into a second pair.
 * Seeded randomness makes the runs repeatable.
 */
#include "tandrel/sigma/handshake.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/hex.h"
#include "platform/testing/fake_clock.h"
#include "tandrel/cert/testdata/issue.h"
#include "tandrel/pase/errors.h"
#include "tandrel/sigma/errors.h"

namespace tandrel::sigma {
namespace {

namespace td = cert::testdata;

// Every fabric record is built from this one epoch key. Controller and device also share root and
// fabric ID, so they derive the same IPK, without which the destination ID in Sigma1 would match
// nothing.
const Bytes kEpoch = platform::HexDecode("4a71cd6fa9a75d8b4f9e3a5c1ddf7e12").value();

// SHA-256 of a seed and a counter: a fixed stream per side.
platform::RandomReader Seeded(std::string seed) {
  // The counter is shared by all copies of the returned function, so a copied reader goes on in
  // the stream and does not repeat bytes already given out.
  auto n = std::make_shared<std::uint32_t>(0);
  return [seed, n](std::span<std::uint8_t> out) -> platform::Result<void> {
    // Each block of up to 32 bytes uses one counter value. A request for 40 bytes takes two: 32
    // bytes from the first digest and 8 from the second, whose rest is dropped.
    for (std::size_t off = 0; off < out.size(); off += 32) {
      const auto d = platform::Sha256Sum(td::Key(seed + std::to_string((*n)++)).Scalar());
      std::copy_n(d.begin(), std::min<std::size_t>(32, out.size() - off), out.begin() + off);
    }
    return {};
  };
}

// One root and ICA (neither names a fabric, so NOCs of several fabrics chain
// to them) and the fabrics of the nodes they issue.
class World {
 public:
  World() {
    root_ = td::SelfSign(td::RootBody(root_key_, 1, std::nullopt), root_key_);
    ica_ = td::Issue(td::ICABody(ica_key_, 2, std::nullopt), root_, root_key_);
  }

  // A node's fabric record; change edits the NOC body before it is issued.
  sigma::Fabric Fabric(const std::string& name, std::uint64_t node, std::uint64_t fabric, std::uint8_t index,
                       const std::vector<std::uint32_t>& cats = {},
                       const std::function<void(cert::Cert&)>& change = nullptr) const {
    const auto key = td::Key(name);
    cert::Cert noc = td::NodeBody(key, node, fabric, cats);
    // The edit has to come before Issue, so that the signature covers it; edited afterwards, the
    // NOC would fail its chain check and not the check a test is after.
    if (change) change(noc);
    noc = td::Issue(noc, ica_, ica_key_);
    // NewFabric checks chain and key, so a record starts out consistent. Tests that need a
    // mismatch overwrite fields of the finished record.
    auto f = NewFabric(root_.Marshal().value(), ByteView(ica_.Marshal().value()), noc.Marshal().value(), key, kEpoch);
    EXPECT_TRUE(f) << f.error().Text();
    f->Index = index;
    return *f;
  }

 private:
  platform::EcPrivateKey root_key_ = td::Key("world root");
  platform::EcPrivateKey ica_key_ = td::Key("world ica");
  cert::Cert root_, ica_;
};

constexpr std::uint64_t kFabric = 0xFAB000000000001D;
constexpr std::uint64_t kDevice = 0xDEDEDEDE00010001;
constexpr std::uint64_t kController = 0x00000000000001B6;

// An unset error means that side reported none. Since messages are recorded after tampering, they
// show what the receiver got, not what the sender made.
struct Outcome {
  std::optional<platform::Error> initiator, responder;
  std::vector<std::uint8_t> opcodes;  // every message sent, in order
  std::vector<pase::Reply> messages;
};

// Runs a handshake to its end; tamper may change any message in flight.
Outcome Drive(Initiator& i, Responder& r, const std::function<void(pase::Reply&)>& tamper = nullptr) {
  Outcome o;
  // When Start fails, nothing was sent and the opcode list stays empty.
  pase::Step s = i.Start();
  if (s.err) {
    o.initiator = s.err;
    return o;
  }
  pase::Reply msg = s.reply;
  // Start's message goes to the responder and the direction flips after each one. A full run sends
  // 0x30, 0x31, 0x32 and 0x40, and the empty answer to the last ends the loop. The limit of 8
  // stops two sides that would keep answering each other.
  for (bool to_responder = true; msg.Opcode != 0 && o.opcodes.size() < 8; to_responder = !to_responder) {
    if (tamper) tamper(msg);
    o.opcodes.push_back(msg.Opcode);
    o.messages.push_back(msg);
    pase::Step st = to_responder ? r.Handle(msg.Opcode, msg.Payload) : i.Handle(msg.Opcode, msg.Payload);
    // An error does not end the loop, because the failing side's reply must still reach the other
    // side for that one to fail as well.
    if (st.err) (to_responder ? o.responder : o.initiator) = st.err;
    msg = st.reply;
  }
  return o;
}

// The two sides of a handshake between the controller and the device.
struct Pair {
  Initiator i;
  Responder r;
};

// The two sides differ in session ID, fabric index and CATs, so a test notices when a session
// mixes up its own values with the peer's.
Pair NewPair(const World& w) {
  Pair p;
  p.i.Fabric = w.Fabric("controller", kController, kFabric, 1, {0x00010001, 0x00020001});
  p.i.PeerNodeID = kDevice;
  p.i.SessionID = 11;
  p.i.Rand = Seeded("initiator");
  p.r.Fabrics = {w.Fabric("device", kDevice, kFabric, 3)};
  p.r.SessionID = 22;
  p.r.Rand = Seeded("responder");
  return p;
}

pase::StatusReport ReportOf(const pase::Reply& m) {
  pase::StatusReport r;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns a report.
  EXPECT_EQ(m.Opcode, pase::kOpStatusReport);
  EXPECT_TRUE(r.Unmarshal(m.Payload));
  return r;
}

TEST(Handshake, FullBothSidesAgree) {
  const World w;
  for (bool params : {false, true}) {
    SCOPED_TRACE(params ? "with parameters" : "without parameters");
    Pair p = NewPair(w);
    if (params) {
      p.i.Params = pase::DefaultParams;
      // Seven different values, so that two fields swapped in encoding or decoding would show in
      // the comparison of PeerParams.
      p.r.Params = pase::SessionParams{1, 2, 3, 4, 5, 6, 7};
    }
    const Outcome o = Drive(p.i, p.r);
    ASSERT_FALSE(o.initiator) << o.initiator->Text();
    ASSERT_FALSE(o.responder) << o.responder->Text();
    EXPECT_EQ(o.opcodes, (std::vector<std::uint8_t>{0x30, 0x31, 0x32, 0x40}));
    auto is = p.i.Session();
    auto rs = p.r.Session();
    ASSERT_TRUE(is && rs);
    EXPECT_EQ(is->Keys.I2R, rs->Keys.I2R);
    EXPECT_EQ(is->Keys.R2I, rs->Keys.R2I);
    EXPECT_EQ(is->Keys.AttestationChallenge, rs->Keys.AttestationChallenge);
    // Guards against one key for both directions, which the equality checks above would let
    // through.
    EXPECT_NE(is->Keys.I2R, is->Keys.R2I);
    EXPECT_EQ(is->SendKey(), rs->ReceiveKey());
    EXPECT_TRUE(is->Initiator);
    EXPECT_FALSE(rs->Initiator);
    EXPECT_FALSE(is->Resumed || rs->Resumed);
    EXPECT_EQ(is->LocalSessionID, 11);
    EXPECT_EQ(is->PeerSessionID, 22);
    EXPECT_EQ(rs->LocalSessionID, 22);
    EXPECT_EQ(rs->PeerSessionID, 11);
    EXPECT_EQ(is->PeerNodeID, kDevice);
    EXPECT_EQ(rs->PeerNodeID, kController);
    EXPECT_EQ(rs->PeerCATs, (std::vector<std::uint32_t>{0x00010001, 0x00020001}));
    EXPECT_TRUE(is->PeerCATs.empty());
    EXPECT_EQ(rs->Fabric.Index, 3);
    EXPECT_EQ(rs->Fabric.NodeID, kDevice);
    // Holds in both rounds: without parameters each side must see an unset optional, not a set of
    // defaults.
    EXPECT_EQ(is->PeerParams, p.r.Params);
    EXPECT_EQ(rs->PeerParams, p.i.Params);
    ASSERT_TRUE(is->Resumption && rs->Resumption);
    EXPECT_EQ(is->Resumption->ID, rs->Resumption->ID);
    EXPECT_EQ(is->Resumption->Secret, rs->Resumption->Secret);
    EXPECT_EQ(rs->Resumption->FabricIndex, 3);
    EXPECT_EQ(rs->Resumption->NodeID, kDevice);
    EXPECT_EQ(rs->Resumption->PeerNodeID, kController);
    EXPECT_EQ(rs->Resumption->PeerCATs, rs->PeerCATs);
    EXPECT_EQ(is->Resumption->FabricIndex, 1);
    EXPECT_EQ(is->Resumption->PeerNodeID, kDevice);

    // Both sides are finished: later messages are refused without a reply.
    for (pase::Step s : {p.r.Handle(0x30, o.messages[0].Payload), p.i.Handle(0x40, o.messages[3].Payload),
                         p.i.Start()}) {
      // Start is among the refused calls, so an Initiator cannot be used for a second handshake.
      // The empty reply means that a late or repeated message draws no status report from a
      // finished side.
      ASSERT_TRUE(s.err);
      EXPECT_TRUE(platform::Is(*s.err, ErrUnexpected));
      EXPECT_EQ(s.reply.Opcode, 0);
    }
  }
}

// The device opens CASE to the controller (as it does to reach subscribers
// again): the same fabrics in the other roles.
TEST(Handshake, RolesReversed) {
  const World w;
  Initiator i;
  i.Fabric = w.Fabric("device", kDevice, kFabric, 3);
  i.PeerNodeID = kController;
  i.SessionID = 5;
  i.Rand = Seeded("device as initiator");
  Responder r;
  r.Fabrics = {w.Fabric("controller", kController, kFabric, 1, {0x00010001, 0x00020001})};
  r.SessionID = 6;
  r.Rand = Seeded("controller as responder");
  const Outcome o = Drive(i, r);
  ASSERT_FALSE(o.initiator || o.responder);
  ASSERT_TRUE(i.Session() && r.Session());
  EXPECT_EQ(i.Session()->Keys.I2R, r.Session()->Keys.I2R);
  EXPECT_EQ(i.Session()->Keys.R2I, r.Session()->Keys.R2I);
  // The controller now answers, so its CATs appear in the initiator's session; in the test above
  // they appear in the responder's.
  EXPECT_EQ(i.Session()->PeerCATs, (std::vector<std::uint32_t>{0x00010001, 0x00020001}));
  EXPECT_EQ(r.Session()->PeerNodeID, kDevice);
}

TEST(Handshake, FirstMatchingFabricIsUsed) {
  const World w;
  Pair p = NewPair(w);
  sigma::Fabric second = p.r.Fabrics[0];
  second.Index = 9;
  // The list becomes fabric 0x77 with index 5, then the matching record with index 3, then its
  // copy with index 9. Index 3 at the end shows that the search passes over a record that does not
  // match, even with the same node ID, and stops at the first that does.
  p.r.Fabrics.insert(p.r.Fabrics.begin(), w.Fabric("elsewhere", kDevice, 0x77, 5));
  p.r.Fabrics.push_back(second);
  const Outcome o = Drive(p.i, p.r);
  ASSERT_FALSE(o.initiator || o.responder);
  EXPECT_EQ(p.r.Session()->Fabric.Index, 3);
}

// Each case runs one handshake with one thing wrong and names how both sides
// end: the error text and, when a side sends a failure, its status report.
TEST(Handshake, Failures) {
  const World w;
  const std::string failed = "sigma: session establishment failed";
  // How the general failure report reads at the side that receives it; the side that found the
  // fault has its own text.
  const std::string report_2 = "pase: status general=1 protocol=0x0 code=0x0002";
  struct Case {
    const char* name;
    std::function<void(Pair&)> setup;
    std::function<void(pase::Reply&)> tamper;
    std::string initiator;  // error texts; empty: none
    std::string responder;
    std::vector<std::uint8_t> opcodes;
    std::uint16_t last_code;  // protocol code of the last status report
  };
  // The opcodes tell which step refused. With 0x30, 0x40 the responder refused Sigma1; with 0x30,
  // 0x31, 0x40 the initiator refused Sigma2; with all four the responder refused Sigma3. The last
  // code is 1 when no fabric matched and 2 for the other failures.
  const Case cases[] = {
      {"no fabric at the responder", [](Pair& p) { p.r.Fabrics.clear(); }, nullptr,
       "sigma: no fabric matches the destination: pase: status general=1 protocol=0x0 code=0x0001",
       "sigma: no fabric matches the destination",
       {0x30, 0x40},
       1},
      {"initiator NOC on another fabric",
       [&](Pair& p) {
         // The NOC is truly issued for fabric 0x02. Only the record's FabricID and IPK are changed
         // to the device's, so Sigma1 finds its destination and the mismatch comes out when the
         // responder reads the NOC from Sigma3. The chain itself holds, as both fabrics share the
         // root.
         sigma::Fabric f = w.Fabric("controller", kController, 0x02, 1);
         f.FabricID = kFabric;  // addressed to the device's fabric
         f.IPK = p.r.Fabrics[0].IPK;
         p.i.Fabric = f;
       },
       nullptr, failed + ": " + report_2, "sigma: peer is on fabric 0000000000000002", {0x30, 0x31, 0x32, 0x40}, 2},
      {"responder is another node",
       [](Pair& p) { p.r.Fabrics[0].NodeID = kDevice + 1, p.i.PeerNodeID = kDevice + 1; }, nullptr,
       failed + ": responder is node DEDEDEDE00010001", failed + ": " + report_2, {0x30, 0x31, 0x40}, 2},
      {"responder signs with another key", [](Pair& p) { p.r.Fabrics[0].Key = td::Key("not the NOC key"); },
       nullptr, failed + ": Sigma2 signature", failed + ": " + report_2, {0x30, 0x31, 0x40}, 2},
      {"initiator signs with another key", [](Pair& p) { p.i.Fabric.Key = td::Key("not the NOC key"); }, nullptr,
       failed + ": " + report_2, failed + ": Sigma3 signature", {0x30, 0x31, 0x32, 0x40}, 2},
      {"Sigma2 changed in flight", nullptr,
       [](pase::Reply& m) {
         if (m.Opcode != kOpSigma2) return;
         sigma2 s;
         ASSERT_TRUE(s.unmarshal(m.Payload));
         // The change is made on the decoded message and encoded again, so Sigma2 still parses and
         // the failure falls on decryption, not on ErrMalformed.
         s.Encrypted2[3] ^= 1;
         m.Payload = s.marshal().value();
       },
       failed + ": Sigma2 does not decrypt", failed + ": " + report_2, {0x30, 0x31, 0x40}, 2},
      {"Sigma3 changed in flight", nullptr,
       [](pase::Reply& m) {
         // The flipped byte must lie inside the encrypted field and leave the message decodable,
         // since the expected error comes from decryption. The second byte from the end does that.
         if (m.Opcode == kOpSigma3) m.Payload[m.Payload.size() - 2] ^= 1;
       },
       failed + ": " + report_2, failed + ": Sigma3 does not decrypt", {0x30, 0x31, 0x32, 0x40}, 2},
      {"different IPKs", [](Pair& p) { p.i.Fabric.IPK[0] ^= 1; }, nullptr,
       "sigma: no fabric matches the destination: pase: status general=1 protocol=0x0 code=0x0001",
       "sigma: no fabric matches the destination", {0x30, 0x40}, 1},
      {"Sigma1 that does not decode", nullptr,
       [](pase::Reply& m) {
         if (m.Opcode == kOpSigma1) m.Payload.resize(10);
       },
       failed + ": " + report_2, "sigma: malformed message", {0x30, 0x40}, 2},
      {"ephemeral key off the curve", nullptr,
       [](pase::Reply& m) {
         if (m.Opcode != kOpSigma1) return;
         sigma1 s;
         ASSERT_TRUE(s.unmarshal(m.Payload));
         // Byte 64 is the last of the Y coordinate. Length and leading byte stay right, so only
         // the curve check in core::ecdh can refuse the key.
         s.InitiatorEphPubKey[64] ^= 1;
         m.Payload = s.marshal().value();
       },
       failed + ": " + report_2, "sigma: malformed message", {0x30, 0x40}, 2},
      {"Sigma2_Resume without an offer", nullptr,
       [](pase::Reply& m) {
         // Only the opcode changes. The initiator offered no record, so it must refuse by opcode,
         // before the payload could give ErrMalformed.
         if (m.Opcode == kOpSigma2) m.Opcode = kOpSigma2Resume;
       },
       "sigma: unexpected message", failed + ": " + report_2, {0x30, 0x33, 0x40}, 2},
      {"Sigma1 answered by Sigma1", nullptr,
       [](pase::Reply& m) {
         if (m.Opcode == kOpSigma2) m.Opcode = kOpSigma1;
       },
       "sigma: unexpected message", failed + ": " + report_2, {0x30, 0x30, 0x40}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each case, since setup edits it and each side serves only one handshake.
    Pair p = NewPair(w);
    if (c.setup) c.setup(p);
    const Outcome o = Drive(p.i, p.r, c.tamper);
    EXPECT_EQ(o.initiator ? o.initiator->Text() : "", c.initiator);
    EXPECT_EQ(o.responder ? o.responder->Text() : "", c.responder);
    EXPECT_EQ(o.opcodes, c.opcodes);
    if (!o.messages.empty()) {
      // ReportOf also checks that the last message is a status report, so every case here has to
      // end with one.
      EXPECT_EQ(ReportOf(o.messages.back()).ProtocolCode, c.last_code);
    }
    EXPECT_FALSE(p.i.Session());
    EXPECT_FALSE(p.r.Session());
  }
}

TEST(Handshake, ErrorKinds) {
  const World w;
  Pair p = NewPair(w);
  p.r.Fabrics.clear();
  Outcome o = Drive(p.i, p.r);
  ASSERT_TRUE(o.initiator && o.responder);
  // The initiator learns this kind from the wire: peerStatus turns protocol code 1 into
  // ErrNoFabric and keeps the report as the cause.
  EXPECT_TRUE(platform::Is(*o.initiator, ErrNoFabric));
  EXPECT_TRUE(platform::Is(*o.responder, ErrNoFabric));

  Pair q = NewPair(w);
  q.r.Fabrics[0].Key = td::Key("not the NOC key");
  o = Drive(q.i, q.r);
  ASSERT_TRUE(o.initiator);
  EXPECT_TRUE(platform::Is(*o.initiator, ErrEstablishmentFailed));
}

TEST(Handshake, ExpiredCertificatesNeedAClock) {
  const World w;
  // The certificates run out 10 after their start while the clock stands at 100 past
  // td::kNotBefore. NewFabric checks no validity period, so records with such certificates can
  // still be built.
  auto expired = [](cert::Cert& c) { c.NotAfter = c.NotBefore + 10; };
  platform::testing::FakeClock later(cert::EpochTime(td::kNotBefore + 100));
  struct Case {
    const char* name;
    bool initiator_clock, responder_clock;
    std::string initiator, responder;
  };
  const std::string failed = "sigma: session establishment failed: pase: status general=1 protocol=0x0 code=0x0002";
  const Case cases[] = {
      {"no clocks", false, false, "", ""},
      {"responder clock", false, true, failed, "cert: outside its validity period: node certificate"},
      {"initiator clock", true, false, "cert: outside its validity period: node certificate", failed},
  };
  // Both NOCs have expired in every case, but only a side with a clock minds, and it judges the
  // other side's certificate. The side without one just receives the failure report.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = NewPair(w);
    p.i.Fabric = w.Fabric("controller", kController, kFabric, 1, {}, expired);
    p.r.Fabrics = {w.Fabric("device", kDevice, kFabric, 3, {}, expired)};
    if (c.initiator_clock) p.i.CertClock = &later;
    if (c.responder_clock) p.r.CertClock = &later;
    const Outcome o = Drive(p.i, p.r);
    EXPECT_EQ(o.initiator ? o.initiator->Text() : "", c.initiator);
    EXPECT_EQ(o.responder ? o.responder->Text() : "", c.responder);
  }
}

TEST(Handshake, StatusReportsOutOfTurn) {
  const World w;
  // A default report stands for success, which is wrong at each point where the cases below send
  // it.
  const Bytes success = pase::StatusReport{}.Marshal();
  const Bytes no_fabric = pase::StatusReport{1, 0, 1, {}}.Marshal();
  struct Case {
    const char* name;
    bool to_responder;
    int advance;  // messages exchanged before the report
    Bytes report;
    std::string want;
  };
  // The fixed part of a status report takes 2 + 4 + 2 = 8 bytes, so the reports of 7 bytes fall
  // one short.
  const Case cases[] = {
      {"success to a fresh responder", true, 0, success, "sigma: unexpected message"},
      {"success to a responder awaiting Sigma3", true, 1, success, "sigma: unexpected message"},
      {"success to an initiator awaiting Sigma2", false, 0, success, "sigma: unexpected message"},
      {"no fabric to an initiator awaiting Sigma2", false, 0, no_fabric,
       "sigma: no fabric matches the destination: pase: status general=1 protocol=0x0 code=0x0001"},
      {"short report to an initiator awaiting Sigma2", false, 0, Bytes(7), "sigma: malformed message"},
      {"short report to an initiator awaiting the end", false, 1, Bytes(7), "sigma: malformed message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = NewPair(w);
    pase::Step s = p.i.Start();
    // With advance 1 the responder has answered Sigma1 and waits for Sigma3. For an initiator case
    // Sigma2 is delivered too, so that it waits for the final report; its Sigma3 goes nowhere.
    if (c.advance > 0) {
      pase::Step s2 = p.r.Handle(s.reply.Opcode, s.reply.Payload);
      if (!c.to_responder) {
        ASSERT_FALSE(p.i.Handle(s2.reply.Opcode, s2.reply.Payload).err);
      }
    }
    pase::Step got = c.to_responder ? p.r.Handle(0x40, c.report) : p.i.Handle(0x40, c.report);
    ASSERT_TRUE(got.err);
    EXPECT_EQ(got.err->Text(), c.want);
    // Answering a report with a report could set two failed sides replying to each other.
    EXPECT_EQ(got.reply.Opcode, 0) << "no reply to a status report";
  }
  // An initiator refuses messages before Start.
  Pair p = NewPair(w);
  pase::Step early = p.i.Handle(kOpSigma2, Bytes{});
  ASSERT_TRUE(early.err);
  EXPECT_TRUE(platform::Is(*early.err, ErrUnexpected));
  EXPECT_EQ(early.reply.Opcode, 0);
}

// Full handshake, then a second one that offers the records both sides kept.
struct Resumed {
  Pair first;
  Session initiator, responder;  // of the first handshake
};

Resumed FirstHandshake(const World& w) {
  Resumed r{NewPair(w), {}, {}};
  const Outcome o = Drive(r.first.i, r.first.r);
  EXPECT_FALSE(o.initiator || o.responder);
  r.initiator = *r.first.i.Session();
  r.responder = *r.first.r.Session();
  return r;
}

// A pair for the second handshake that keeps the first one's records.
Pair SecondPair(const World& w, const Resumed& first) {
  Pair p = NewPair(w);
  // Fresh seeds give new randoms and ephemeral keys. With the old ones, the checks that keys and
  // record ID differ from the first handshake would prove nothing.
  p.i.Rand = Seeded("initiator again");
  p.r.Rand = Seeded("responder again");
  p.i.Resume = first.initiator.Resumption;
  // The lookup captures its own copy of the record and knows just that one ID, like a store with a
  // single entry.
  const sigma::Resumption kept = *first.responder.Resumption;
  p.r.Resume = [kept](const ResumptionID16& id) -> std::optional<sigma::Resumption> {
    if (id == kept.ID) return kept;
    return std::nullopt;
  };
  return p;
}

TEST(Resumption, ResumesFromStoredRecords) {
  const World w;
  const Resumed first = FirstHandshake(w);
  Pair p = SecondPair(w, first);
  p.r.Params = pase::SessionParams{9, 9, 9, 9, 9, 9, 9};
  const Outcome o = Drive(p.i, p.r);
  ASSERT_FALSE(o.initiator || o.responder);
  // The closing status report comes from the initiator here, whereas in a full handshake the
  // responder sends it.
  EXPECT_EQ(o.opcodes, (std::vector<std::uint8_t>{0x30, 0x33, 0x40}));
  auto is = p.i.Session();
  auto rs = p.r.Session();
  ASSERT_TRUE(is && rs);
  EXPECT_TRUE(is->Resumed && rs->Resumed);
  EXPECT_EQ(is->Keys.I2R, rs->Keys.I2R);
  EXPECT_EQ(is->Keys.R2I, rs->Keys.R2I);
  EXPECT_EQ(is->Keys.AttestationChallenge, rs->Keys.AttestationChallenge);
  EXPECT_NE(is->Keys.I2R, first.initiator.Keys.I2R);
  EXPECT_EQ(is->PeerSessionID, 22);
  EXPECT_EQ(rs->PeerSessionID, 11);
  EXPECT_EQ(is->PeerParams, p.r.Params);
  // No certificates are exchanged when resuming, so the peer's node ID and CATs have to come from
  // the kept record.
  EXPECT_EQ(rs->PeerNodeID, kController);
  EXPECT_EQ(rs->PeerCATs, (std::vector<std::uint32_t>{0x00010001, 0x00020001}));
  EXPECT_EQ(rs->Fabric.Index, 3);
  ASSERT_TRUE(is->Resumption && rs->Resumption);
  EXPECT_EQ(is->Resumption->ID, rs->Resumption->ID);
  EXPECT_NE(is->Resumption->ID, first.initiator.Resumption->ID);
  // Resuming renews the record's ID but carries its secret over; the session keys still differ
  // from the first session's.
  EXPECT_EQ(is->Resumption->Secret, first.initiator.Resumption->Secret);
  EXPECT_EQ(rs->Resumption->Secret, first.responder.Resumption->Secret);
  EXPECT_EQ(rs->Resumption->PeerCATs, first.responder.Resumption->PeerCATs);

  // The responder's lookup now only knows the renewed record: the old ID
  // finds nothing and the handshake runs in full.
  Pair again = SecondPair(w, first);
  // The initiator of this pair still offers the first record, whose ID the renewed one has
  // replaced.
  const sigma::Resumption renewed = *rs->Resumption;
  again.r.Resume = [renewed](const ResumptionID16& id) -> std::optional<sigma::Resumption> {
    if (id == renewed.ID) return renewed;
    return std::nullopt;
  };
  const Outcome full = Drive(again.i, again.r);
  ASSERT_FALSE(full.initiator || full.responder);
  EXPECT_EQ(full.opcodes, (std::vector<std::uint8_t>{0x30, 0x31, 0x32, 0x40}));
  EXPECT_FALSE(again.i.Session()->Resumed);
}

TEST(Resumption, FallsBackOrRefuses) {
  const World w;
  const Resumed first = FirstHandshake(w);
  const std::vector<std::uint8_t> full = {0x30, 0x31, 0x32, 0x40};
  const std::vector<std::uint8_t> resumed = {0x30, 0x33, 0x40};
  struct Case {
    const char* name;
    std::function<void(Pair&)> setup;
    std::function<void(pase::Reply&)> tamper;
    std::vector<std::uint8_t> opcodes;
    bool offered;  // Sigma1 carried resumption fields
  };
  // A record that is unknown, or whose MIC does not fit, leads to the full handshake and not to an
  // error. When the initiator's own record is for another fabric or peer, Sigma1 carries no offer
  // at all. With the device's fabric replaced, neither record nor destination fits and Sigma1 is
  // refused.
  const Case cases[] = {
      {"unknown record", [](Pair& p) { p.r.Resume = [](const ResumptionID16&) { return std::nullopt; }; }, nullptr,
       full, true},
      {"no lookup", [](Pair& p) { p.r.Resume = nullptr; }, nullptr, full, true},
      // A wrong MIC must come from the initiator itself: a Sigma1 changed in
      // flight would also change the transcript.
      {"MIC made with another secret", [](Pair& p) { p.i.Resume->Secret[0] ^= 1; }, nullptr, full, true},
      {"responder's fabric was replaced",
       [&](Pair& p) { p.r.Fabrics = {w.Fabric("device", kDevice, kFabric + 1, 3)}; }, nullptr,
       {0x30, 0x40}, true},
      {"initiator's record is for another fabric ID", [](Pair& p) { p.i.Resume->FabricID ^= 1; }, nullptr, full,
       false},
      {"initiator's record is for another peer", [](Pair& p) { p.i.Resume->PeerNodeID ^= 1; }, nullptr, full,
       false},
      {"destination matches no fabric, the record's fabric resumes",
       [](Pair& p) { p.r.Fabrics[0].IPK[0] ^= 1; }, nullptr, resumed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = SecondPair(w, first);
    if (c.setup) c.setup(p);
    const Outcome o = Drive(p.i, p.r, c.tamper);
    EXPECT_EQ(o.opcodes, c.opcodes);
    sigma1 s;
    ASSERT_TRUE(s.unmarshal(o.messages[0].Payload));
    // Read from the Sigma1 that was sent, which tells an offer the responder turned down from one
    // never made, as both give the same four opcodes.
    EXPECT_EQ(s.ResumptionID.has_value(), c.offered);
    // Leaves out the refused run of two messages; every longer run here has to establish a session
    // on both sides.
    if (o.opcodes.back() == 0x40 && o.opcodes.size() > 2) {
      EXPECT_FALSE(o.initiator || o.responder);
      ASSERT_TRUE(p.i.Session() && p.r.Session());
      EXPECT_EQ(p.i.Session()->Resumed, c.opcodes == resumed);
    }
  }
}

TEST(Resumption, WrongSigma2ResumeMIC) {
  const World w;
  const Resumed first = FirstHandshake(w);
  Pair p = SecondPair(w, first);
  const Outcome o = Drive(p.i, p.r, [](pase::Reply& m) {
    if (m.Opcode != kOpSigma2Resume) return;
    sigma2Resume s;
    ASSERT_TRUE(s.unmarshal(m.Payload));
    // Only the last of the 16 MIC bytes changes, so the message decodes and the MIC check alone
    // can refuse it.
    s.Sigma2ResumeMIC[15] ^= 1;
    m.Payload = s.marshal().value();
  });
  // The opcodes equal those of a successful resumption, since 0x40 carries success and failure
  // alike. That is why the errors and protocol code 2 are checked as well.
  EXPECT_EQ(o.opcodes, (std::vector<std::uint8_t>{0x30, 0x33, 0x40}));
  ASSERT_TRUE(o.initiator && o.responder);
  EXPECT_EQ(o.initiator->Text(), "sigma: session establishment failed: Sigma2Resume MIC");
  EXPECT_EQ(o.responder->Text(),
            "sigma: session establishment failed: pase: status general=1 protocol=0x0 code=0x0002");
  EXPECT_EQ(ReportOf(o.messages.back()).ProtocolCode, 2);
  // The responder must have no session either: having sent Sigma2_Resume is not enough until the
  // initiator reports success.
  EXPECT_FALSE(p.i.Session() || p.r.Session());
}

}  // namespace
}  // namespace tandrel::sigma
