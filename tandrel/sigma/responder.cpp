/*
 * Answers a CASE handshake as the responder: Handle picks a handler by step_ and opcode, and the
 * handler returns the reply to send or a failure. In the full exchange onSigma1 moves step_ from 0
 * to 2 and onSigma3 from 2 to done. If tryResume accepts the peer's stored record instead, step_
 * becomes 3 and waits for the peer's success report. The transcript hash and the growing session
 * live in c_, while fabric_, both ephemeral public keys and resumptionID_ carry over from the
 * first message to the second.
 */
#include "platform/random.h"
#include "tandrel/cert/ecdsa.h"
#include "tandrel/pase/errors.h"
#include "tandrel/sigma/errors.h"
#include "tandrel/sigma/handshake.h"
#include "tandrel/sigma/step.h"

namespace tandrel::sigma {
pase::Step Responder::Handle(std::uint8_t opcode, ByteView payload) {
  // A message after the end gets an error but leaves step_ alone, so a finished session stays
  // readable through Session.
  if (step_ == kStepDone || step_ == kStepFailed) return fail(ErrUnexpected);
  if (opcode == pase::kOpStatusReport) {
    pase::StatusReport r;
    // A success report counts only at step 3, where the resumption reply is out and the peer has
    // the last word. At step 2 even a success report ends in failure, since no Sigma3 has proved
    // who the peer is.
    if (step_ == 3 && r.Unmarshal(payload) && r.Success()) {
      step_ = kStepDone;
      return pase::Step{};
    }
    // This path returns without settle, so it has to mark the failure itself.
    step_ = kStepFailed;
    return fail(peerStatus(payload));
  }
  pase::Step s;
  if (step_ == 0 && opcode == kOpSigma1) {
    s = onSigma1(payload);
  } else if (step_ == 2 && opcode == kOpSigma3) {
    s = onSigma3(payload);
  } else {
    s = fail(ErrUnexpected);
  }
  return settle(std::move(s), step_);
}

pase::Step Responder::onSigma1(ByteView payload) {
  if (!Rand) return fail(platform::Error("sigma: Responder needs Rand"));
  sigma1 m;
  if (auto r = m.unmarshal(payload); !r) return fail(r.error());
  fabric_.reset();
  for (const sigma::Fabric& f : Fabrics) {
    // Sigma1 does not name the fabric openly. The ID is recomputed for one fabric after another
    // with the initiator's random, and the first that equals the received ID is the fabric meant.
    const auto id = DestinationID(f.IPK, m.InitiatorRandom, f.Root.PublicKey, f.FabricID, f.NodeID);
    if (platform::ConstantTimeEqual(id, m.DestinationID)) {
      fabric_ = f;
      break;
    }
  }
  c_ = core{};
  c_.rand = Rand;
  // Resumption comes before the fabric_ check because it finds its fabric through the stored
  // record. Nullopt means go on with the full handshake; a Step, even a failed one, is the answer.
  if (auto resumed = tryResume(m)) return std::move(*resumed);
  if (!fabric_) return fail(ErrNoFabric, noFabricReport());

  // The transcript takes raw messages in the order sent, and each digest covers just what was
  // written before it. Moving a Write would change the derived keys, and the peer's would no
  // longer match.
  c_.hash.Write(payload);
  c_.session.LocalSessionID = SessionID;
  c_.session.PeerSessionID = m.InitiatorSessionID;
  c_.session.PeerParams = m.Params;
  c_.session.Fabric = *fabric_;

  if (auto r = c_.newEphemeral(); !r) return fail(r.error());
  if (auto r = c_.ecdh(m.InitiatorEphPubKey); !r) return fail(r.error());
  initiatorEph_ = m.InitiatorEphPubKey;
  ownEph_ = c_.eph->PublicKey();

  sigma2 out;
  out.ResponderSessionID = SessionID;
  out.ResponderEphPubKey = ownEph_;
  out.Params = Params;
  if (auto r = Rand(out.ResponderRandom); !r) return fail(r.error());
  const auto d1 = c_.digest();
  auto s2k = c_.derive(concat({fabric_->IPK, out.ResponderRandom, ownEph_, d1}), kS2KInfo);
  if (!s2k) return fail(s2k.error());

  // The signer's own ephemeral key goes first, which is why onSigma3 passes the same two keys the
  // other way round.
  auto tbs2 = tbs(fabric_->NOC, fabric_->ICAC, ownEph_, initiatorEph_);
  if (!tbs2) return fail(ErrMalformed);
  if (!fabric_->Key) return fail(platform::Error("sigma: fabric has no operational key"));
  auto sig = cert::SignRaw(*fabric_->Key, *tbs2);
  if (!sig) return fail(sig.error());
  if (auto r = Rand(resumptionID_); !r) return fail(r.error());
  tbe data{fabric_->NOC, fabric_->ICAC, *sig, resumptionID_};
  auto plain = data.marshal();
  if (!plain) return fail(plain.error());
  auto cipher = aead(*s2k);
  platform::Wipe(*s2k);
  if (!cipher) return fail(cipher.error());
  out.Encrypted2.resize(plain->size() + (*cipher)->Overhead());
  (*cipher)->Seal(out.Encrypted2, text(kSigma2Nonce), *plain, {});
  auto bytes = out.marshal();
  if (!bytes) return fail(bytes.error());
  c_.hash.Write(*bytes);
  step_ = 2;
  return pase::Step{pase::Reply{kOpSigma2, std::move(*bytes)}, std::nullopt};
}

pase::Step Responder::onSigma3(ByteView payload) {
  auto enc = sigma3Unmarshal(payload);
  if (!enc) return fail(enc.error());
  // This digest covers Sigma1 and Sigma2 only. Sigma3 is hashed further down, as its sender needed
  // this key before the message existed.
  const auto d2 = c_.digest();
  auto s3k = c_.derive(concat({fabric_->IPK, d2}), kS3KInfo);
  if (!s3k) return fail(s3k.error());
  auto cipher = aead(*s3k);
  platform::Wipe(*s3k);
  if (!cipher) return fail(cipher.error());
  Bytes plain(enc->size() - (*cipher)->Overhead());
  if (!(*cipher)->Open(plain, text(kSigma3Nonce), *enc, {})) {
    return fail(platform::Wrapf(ErrEstablishmentFailed, "{}: Sigma3 does not decrypt", ErrEstablishmentFailed.Text()));
  }
  tbe data;
  if (auto r = data.unmarshal(plain, false); !r) return fail(r.error());
  // The chain check must come before the signature check, which uses the public key it returns.
  // Without a CertClock, verifyPeer is given no time.
  auto peer =
      verifyPeer(*fabric_, data.NOC, data.ICAC, CertClock != nullptr ? std::optional(CertClock->Wall()) : std::nullopt);
  if (!peer) return fail(peer.error());
  auto tbs3 = tbs(data.NOC, data.ICAC, initiatorEph_, ownEph_);
  if (!tbs3) return fail(ErrMalformed);
  if (!cert::VerifyRaw(peer->PublicKey, *tbs3, data.Signature)) {
    return fail(platform::Wrapf(ErrEstablishmentFailed, "{}: Sigma3 signature", ErrEstablishmentFailed.Text()));
  }
  c_.hash.Write(payload);

  sigma::Resumption rec;
  rec.ID = resumptionID_;
  rec.Secret = c_.secret;
  rec.FabricIndex = fabric_->Index;
  rec.FabricID = fabric_->FabricID;
  rec.NodeID = fabric_->NodeID;
  if (auto r = c_.finish(fabric_->IPK); !r) return fail(r.error());
  c_.session.PeerNodeID = peer->NodeID().first;
  c_.session.PeerCATs = peer->Subject.CATs();
  rec.PeerNodeID = c_.session.PeerNodeID;
  rec.PeerCATs = c_.session.PeerCATs;
  c_.session.Resumption = std::move(rec);
  step_ = kStepDone;
  return pase::Step{pase::SuccessReport(), std::nullopt};
}

// Until the MIC is verified, every mismatch gives nullopt with fabric_ and c_ untouched, so
// onSigma1 can continue. After that, an error fails the handshake.
std::optional<pase::Step> Responder::tryResume(const sigma1& m) {
  if (!m.ResumptionID || !Resume) return std::nullopt;
  auto rec = Resume(*m.ResumptionID);
  if (!rec) return std::nullopt;
  const sigma::Fabric* found = nullptr;
  for (const sigma::Fabric& f : Fabrics) {
    // The index alone is not enough: if index 2 was given to another fabric since the record was
    // made, FabricID or NodeID differs and the record is not used.
    if (f.Index == rec->FabricIndex && f.FabricID == rec->FabricID && f.NodeID == rec->NodeID) found = &f;
  }
  if (found == nullptr) return std::nullopt;
  if (!checkResumeMIC(*m.InitiatorResumeMIC, rec->Secret, m.InitiatorRandom, *m.ResumptionID, kResume1Info,
                      kResume1Nonce)) {
    return std::nullopt;
  }
  sigma2Resume out;
  if (auto r = Rand(out.ResumptionID); !r) return fail(r.error());
  auto mic = resumeMIC(rec->Secret, m.InitiatorRandom, out.ResumptionID, kResume2Info, kResume2Nonce);
  if (!mic) return fail(mic.error());
  out.Sigma2ResumeMIC = *mic;
  out.ResponderSessionID = SessionID;
  out.Params = Params;
  // The salt holds the old ID that the initiator presented, not the new one in out.
  auto keys =
      message::DeriveSessionKeys(rec->Secret, concat({m.InitiatorRandom, *m.ResumptionID}), kResumeSessionInfo);
  if (!keys) return fail(keys.error());
  auto bytes = out.marshal();
  if (!bytes) return fail(bytes.error());

  sigma::Resumption renewed = *rec;
  renewed.ID = out.ResumptionID;
  // Everything that can fail is done by now, so the members change only when a reply is ready.
  fabric_ = *found;
  c_.session = sigma::Session{};
  c_.session.LocalSessionID = SessionID;
  c_.session.PeerSessionID = m.InitiatorSessionID;
  c_.session.PeerParams = m.Params;
  c_.session.Keys = *keys;
  c_.session.Fabric = *found;
  c_.session.PeerNodeID = rec->PeerNodeID;
  c_.session.PeerCATs = rec->PeerCATs;
  c_.session.Resumed = true;
  c_.session.Resumption = std::move(renewed);
  platform::Wipe(rec->Secret);
  step_ = 3;
  return pase::Step{pase::Reply{kOpSigma2Resume, std::move(*bytes)}, std::nullopt};
}

std::optional<sigma::Session> Responder::Session() const {
  // After a resumption c_.session is already filled at step 3, but it is held back until the
  // peer's success report arrives.
  if (step_ != kStepDone) return std::nullopt;
  return c_.session;
}

}  // namespace tandrel::sigma
