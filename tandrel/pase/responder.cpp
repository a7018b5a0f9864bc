/*
 * Runs the answering side of PASE as a state machine: step_ goes from 0 to 2, 4 and kStepDone as
 * the request, Pake1 and Pake3 arrive, and each handler advances it only once its own work has
 * succeeded. The request handler creates the SPAKE2+ session that the two later steps use. It also
 * fills session_ with the IDs and peer parameters, and the keys join them last.
 */
#include "tandrel/pase/errors.h"
#include "tandrel/pase/handshake.h"
#include "tandrel/pase/transcript.h"

namespace tandrel::pase {

using internal::Err;

Step Responder::Handle(std::uint8_t opcode, tlv::ByteView payload) {
  // Returns without Settle, so a late message gets no reply and cannot turn a finished handshake
  // into a failed one.
  if (step_ == internal::kStepDone || step_ == internal::kStepFailed) return Err(ErrUnexpected);
  if (opcode == kOpStatusReport) {
    // Even a success report fails a responder: it never expects one.
    step_ = internal::kStepFailed;
    // Bypasses Settle, which would answer the peer's status report with a failure report.
    return Err(internal::ReportError(payload));
  }
  Step s;
  if (step_ == 0 && opcode == kOpPBKDFParamRequest) {
    s = request(payload);
  } else if (step_ == 2 && opcode == kOpPake1) {
    s = pake1(payload);
  } else if (step_ == 4 && opcode == kOpPake3) {
    s = pake3(payload);
  } else {
    s = Err(internal::UnexpectedOpcode(opcode));
  }
  return internal::Settle(std::move(s), step_);
}

Step Responder::request(tlv::ByteView payload) {
  if (!Verifier || !Rand || SessionID == 0) return Err(platform::Error("pase: Responder needs Verifier, SessionID and Rand"));
  if (Salt.size() < 16 || Salt.size() > 32 || Iterations < 1000 || Iterations > 100000) {
    return Err(platform::Error("pase: Responder salt or iteration count out of range"));
  }
  PBKDFParamRequest req;
  if (auto r = req.Unmarshal(payload); !r) return Err(r.error());
  if (req.PasscodeID != 0) return Err(platform::Errorf("pase: passcode ID {}, want {}", req.PasscodeID, 0));

  PBKDFParamResponse resp;
  resp.InitiatorRandom = req.InitiatorRandom;
  resp.ResponderSessionID = SessionID;
  resp.Params = Params ? *Params : DefaultParams;
  if (auto r = Rand(resp.ResponderRandom); !r) return Err(r.error());
  // An initiator that already has the salt and iteration count gets neither in the response.
  if (!req.HasPBKDFParameters) {
    resp.Iterations = Iterations;
    resp.Salt = Salt;
  }
  auto out = resp.Marshal();
  if (!out) return Err(out.error());

  platform::Sha256 h = internal::NewTranscript();
  // Hashes the bytes as received, not a re-encoding of req: decoding ignores unknown members, so a
  // re-encoding could lose some and change the context.
  h.Write(payload);
  h.Write(*out);
  const platform::Sha256Digest context = h.Sum();
  auto spake = spake2p::NewVerifierSession(context, {}, {}, *Verifier);
  if (!spake) return Err(spake.error());
  h_ = std::move(h);
  spake_ = std::move(*spake);
  session_ = pase::Session{};
  session_.LocalSessionID = SessionID;
  session_.PeerSessionID = req.InitiatorSessionID;
  session_.PeerParams = req.Params;
  step_ = 2;
  return Step{Reply{kOpPBKDFParamResponse, std::move(*out)}, std::nullopt};
}

Step Responder::pake1(tlv::ByteView payload) {
  Pake1 m;
  if (auto r = m.Unmarshal(payload); !r) return Err(r.error());
  auto pb = spake_->Share(Rand);
  if (!pb) return Err(pb.error());
  auto cb = spake_->Finish(m.PA);
  if (!cb) return Err(cb.error());
  auto out = marshalOctets({*pb, *cb});
  if (!out) return Err(out.error());
  step_ = 4;
  return Step{Reply{kOpPake2, std::move(*out)}, std::nullopt};
}

Step Responder::pake3(tlv::ByteView payload) {
  Pake3 m;
  if (auto r = m.Unmarshal(payload); !r) return Err(r.error());
  // Comes before the keys are derived, so a peer whose MAC does not match never gets session_
  // filled with keys.
  if (auto r = spake_->Confirm(m.CA); !r) return Err(WrapBoth(ErrEstablishmentFailed, r.error()), FailureReport());
  auto keys = internal::SessionKeysOf(*spake_);
  if (!keys) return Err(keys.error());
  session_.Keys = *keys;
  step_ = internal::kStepDone;
  return Step{SuccessReport(), std::nullopt};
}

std::optional<pase::Session> Responder::Session() const {
  // Before this step session_ may be partly filled, with IDs but no keys.
  if (step_ != internal::kStepDone) return std::nullopt;
  return session_;
}

}  // namespace tandrel::pase
