/*
 * Runs the initiating side of a certificate-authenticated key exchange as a state machine on
 * step_. Start sends Sigma1 and moves step_ from 0 to 1. Handle then takes either Sigma2, which is
 * answered with Sigma3 and leads to step 3, or Sigma2Resume, which ends the handshake at once. At
 * step 3 a successful status report finishes it. The transcript hash and the session being built
 * live in c_, so messages must enter the hash in the order they cross the wire, and Session gives
 * nothing until step_ is done.
 */
#include "platform/random.h"
#include "tandrel/cert/ecdsa.h"
#include "tandrel/pase/errors.h"
#include "tandrel/sigma/errors.h"
#include "tandrel/sigma/handshake.h"
#include "tandrel/sigma/step.h"

namespace tandrel::sigma {
namespace {

// A record fits when it was made on this fabric, as this node, with this peer.
bool fits(const sigma::Resumption& r, const sigma::Fabric& f, std::uint64_t peer) {
  return r.FabricIndex == f.Index && r.FabricID == f.FabricID && r.NodeID == f.NodeID && r.PeerNodeID == peer;
}

}  // namespace

// Builds everything in a local core and moves it into c_ last, so no early return leaves a
// half-filled handshake there.
pase::Step Initiator::Start() {
  if (step_ != 0) return fail(ErrUnexpected);
  if (!Rand || !Fabric.Key) return fail(platform::Error("sigma: Initiator needs Rand and a Fabric with its Key"));
  core c;
  c.rand = Rand;
  c.session.LocalSessionID = SessionID;
  c.session.Initiator = true;
  c.session.Fabric = Fabric;
  c.session.PeerNodeID = PeerNodeID;
  if (auto r = c.newEphemeral(); !r) return fail(r.error());
  Random32 random{};
  if (auto r = Rand(random); !r) return fail(r.error());

  sigma1 m;
  m.InitiatorRandom = random;
  m.InitiatorSessionID = SessionID;
  m.DestinationID = DestinationID(Fabric.IPK, random, Fabric.Root.PublicKey, Fabric.FabricID, PeerNodeID);
  m.InitiatorEphPubKey = c.eph->PublicKey();
  m.Params = Params;
  // A record that does not fit is dropped, not reported: the handshake goes on in full, and Handle
  // will then refuse a Sigma2Resume.
  if (Resume && !fits(*Resume, Fabric, PeerNodeID)) Resume.reset();
  if (Resume) {
    auto mic = resumeMIC(Resume->Secret, random, Resume->ID, kResume1Info, kResume1Nonce);
    if (!mic) return fail(mic.error());
    m.ResumptionID = Resume->ID;
    m.InitiatorResumeMIC = *mic;
  }
  auto bytes = m.marshal();
  if (!bytes) return fail(bytes.error());
  c.hash.Write(*bytes);
  c_ = std::move(c);
  ourPub_ = m.InitiatorEphPubKey;
  random_ = random;
  step_ = 1;
  return pase::Step{pase::Reply{kOpSigma1, std::move(*bytes)}, std::nullopt};
}

pase::Step Initiator::Handle(std::uint8_t opcode, ByteView payload) {
  if (step_ == 0 || step_ == kStepDone || step_ == kStepFailed) return fail(ErrUnexpected);
  if (opcode == pase::kOpStatusReport) {
    // Before Sigma3 is out, a report can only end the handshake in failure, even one that says
    // success.
    if (step_ != 3) {
      step_ = kStepFailed;
      return fail(peerStatus(payload));
    }
    pase::StatusReport r;
    if (!r.Unmarshal(payload)) {
      step_ = kStepFailed;
      return fail(ErrMalformed);
    }
    if (r.Success()) {
      step_ = kStepDone;
      return pase::Step{};
    }
    step_ = kStepFailed;
    return fail(pase::WrapBoth(ErrEstablishmentFailed, r.Error()));
  }
  pase::Step s;
  // A responder may answer a resumption request with a plain Sigma2, so this branch does not look
  // at Resume.
  if (step_ == 1 && opcode == kOpSigma2) {
    s = onSigma2(payload);
  } else if (step_ == 1 && opcode == kOpSigma2Resume && Resume) {
    s = onSigma2Resume(payload);
  } else {
    s = fail(ErrUnexpected);
  }
  return settle(std::move(s), step_);
}

pase::Step Initiator::onSigma2(ByteView payload) {
  sigma2 m;
  if (auto r = m.unmarshal(payload); !r) return fail(r.error());
  if (auto r = c_.ecdh(m.ResponderEphPubKey); !r) return fail(r.error());
  // Taken before payload enters the hash: d1 covers Sigma1 alone, because S2K seals part of Sigma2
  // and so cannot depend on it.
  const auto d1 = c_.digest();
  auto s2k = c_.derive(concat({Fabric.IPK, m.ResponderRandom, m.ResponderEphPubKey, d1}), kS2KInfo);
  if (!s2k) return fail(s2k.error());
  auto open = aead(*s2k);
  platform::Wipe(*s2k);
  if (!open) return fail(open.error());
  // unmarshal has refused fewer than 17 bytes, so taking off the 16-byte tag cannot wrap; 17 bytes
  // leave a plaintext of one.
  Bytes plain(m.Encrypted2.size() - (*open)->Overhead());
  if (!(*open)->Open(plain, text(kSigma2Nonce), m.Encrypted2, {})) {
    return fail(platform::Wrapf(ErrEstablishmentFailed, "{}: Sigma2 does not decrypt", ErrEstablishmentFailed.Text()));
  }
  tbe data;
  if (auto r = data.unmarshal(plain, true); !r) return fail(r.error());
  auto peer =
      verifyPeer(Fabric, data.NOC, data.ICAC, CertClock != nullptr ? std::optional(CertClock->Wall()) : std::nullopt);
  if (!peer) return fail(peer.error());
  // A valid chain only proves membership of the fabric; the peer must also be the very node asked
  // for.
  if (const auto node = peer->NodeID().first; node != PeerNodeID) {
    return fail(platform::Wrapf(ErrEstablishmentFailed, "{}: responder is node {:016X}",
                                ErrEstablishmentFailed.Text(), node));
  }
  // The signer's own ephemeral key comes first, so the responder's leads here and ours leads in
  // tbs3.
  auto tbs2 = tbs(data.NOC, data.ICAC, m.ResponderEphPubKey, ourPub_);
  if (!tbs2) return fail(ErrMalformed);
  if (!cert::VerifyRaw(peer->PublicKey, *tbs2, data.Signature)) {
    return fail(platform::Wrapf(ErrEstablishmentFailed, "{}: Sigma2 signature", ErrEstablishmentFailed.Text()));
  }
  // Sigma2 must be in the hash before d2 is taken, as S3K is bound to Sigma1 and Sigma2 together.
  c_.hash.Write(payload);
  c_.session.PeerSessionID = m.ResponderSessionID;
  c_.session.PeerParams = m.Params;
  c_.session.PeerCATs = peer->Subject.CATs();

  auto tbs3 = tbs(Fabric.NOC, Fabric.ICAC, ourPub_, m.ResponderEphPubKey);
  if (!tbs3) return fail(ErrMalformed);
  auto sig = cert::SignRaw(*Fabric.Key, *tbs3);
  if (!sig) return fail(sig.error());
  auto plain3 = tbe{Fabric.NOC, Fabric.ICAC, *sig, std::nullopt}.marshal();
  if (!plain3) return fail(plain3.error());
  const auto d2 = c_.digest();
  auto s3k = c_.derive(concat({Fabric.IPK, d2}), kS3KInfo);
  if (!s3k) return fail(s3k.error());
  auto seal = aead(*s3k);
  platform::Wipe(*s3k);
  if (!seal) return fail(seal.error());
  Bytes enc(plain3->size() + (*seal)->Overhead());
  (*seal)->Seal(enc, text(kSigma3Nonce), *plain3, {});
  auto bytes = sigma3Marshal(enc);
  if (!bytes) return fail(bytes.error());
  c_.hash.Write(*bytes);

  sigma::Resumption rec;
  // Present for certain, since data was decoded with needResumptionID set.
  rec.ID = *data.ResumptionID;
  rec.Secret = c_.secret;
  rec.FabricIndex = Fabric.Index;
  rec.FabricID = Fabric.FabricID;
  rec.NodeID = Fabric.NodeID;
  rec.PeerNodeID = PeerNodeID;
  rec.PeerCATs = c_.session.PeerCATs;
  c_.session.Resumption = std::move(rec);
  if (auto r = c_.finish(Fabric.IPK); !r) return fail(r.error());
  // The keys exist now, but Session holds them back until the responder reports success.
  step_ = 3;
  return pase::Step{pase::Reply{kOpSigma3, std::move(*bytes)}, std::nullopt};
}

pase::Step Initiator::onSigma2Resume(ByteView payload) {
  sigma2Resume m;
  if (auto r = m.unmarshal(payload); !r) return fail(r.error());
  if (!checkResumeMIC(m.Sigma2ResumeMIC, Resume->Secret, random_, m.ResumptionID, kResume2Info, kResume2Nonce)) {
    return fail(platform::Wrapf(ErrEstablishmentFailed, "{}: Sigma2Resume MIC", ErrEstablishmentFailed.Text()));
  }
  // The salt takes the old ID, the one sent in Sigma1; the new ID in m is kept for the next
  // resumption.
  auto keys = message::DeriveSessionKeys(Resume->Secret, concat({random_, Resume->ID}), kResumeSessionInfo);
  if (!keys) return fail(keys.error());
  sigma::Resumption renewed = *Resume;
  renewed.ID = m.ResumptionID;
  c_.session.PeerSessionID = m.ResponderSessionID;
  c_.session.PeerParams = m.Params;
  c_.session.Keys = *keys;
  // No certificate is exchanged on this path, so the CATs come from the record.
  c_.session.PeerCATs = renewed.PeerCATs;
  c_.session.Resumed = true;
  c_.session.Resumption = std::move(renewed);
  platform::Wipe(c_.secret);
  step_ = kStepDone;
  return pase::Step{pase::SuccessReport(), std::nullopt};
}

std::optional<sigma::Session> Initiator::Session() const {
  if (step_ != kStepDone) return std::nullopt;
  return c_.session;
}

}  // namespace tandrel::sigma
