/*
 * Runs the commissioner's side, with step_ going 0, 1, 3, 5, done. Start sends the request,
 * response() turns the device's parameters into SPAKE2+ inputs and sends Pake1, pake2() verifies
 * the device and sends Pake3, and a success report finishes. The handlers advance step_ only after
 * everything that can fail; Handle passes their result through Settle, which ends a failed
 * handshake.
 */
#include "tandrel/pase/errors.h"
#include "tandrel/pase/handshake.h"
#include "tandrel/pase/transcript.h"

namespace tandrel::pase {

using internal::Err;

Step Initiator::Start() {
  if (step_ != 0) return Err(ErrUnexpected);
  if (SessionID == 0 || !Rand) return Err(platform::Error("pase: Initiator needs SessionID and Rand"));
  // Kept in a local until Marshal has succeeded, so that Start can be repeated after a failure.
  Random32 random{};
  if (auto r = Rand(random); !r) return Err(r.error());
  PBKDFParamRequest req;
  req.InitiatorRandom = random;
  req.InitiatorSessionID = SessionID;
  req.Params = Params ? *Params : DefaultParams;
  auto out = req.Marshal();
  if (!out) return Err(out.error());
  h_ = internal::NewTranscript();
  h_.Write(*out);
  random_ = random;
  session_ = pase::Session{};
  session_.LocalSessionID = SessionID;
  session_.Initiator = true;
  step_ = 1;
  return Step{Reply{kOpPBKDFParamRequest, std::move(*out)}, std::nullopt};
}

Step Initiator::Handle(std::uint8_t opcode, tlv::ByteView payload) {
  if (step_ == 0 || step_ == internal::kStepDone || step_ == internal::kStepFailed) return Err(ErrUnexpected);
  if (opcode == kOpStatusReport) {
    StatusReport r;
    // Success is accepted only at step 5; any other report, or one that does not decode, is final
    // and gets no reply.
    if (r.Unmarshal(payload) && step_ == 5 && r.Success()) {
      step_ = internal::kStepDone;
      return Step{};
    }
    step_ = internal::kStepFailed;
    return Err(internal::ReportError(payload));
  }
  Step s;
  if (step_ == 1 && opcode == kOpPBKDFParamResponse) {
    s = response(payload);
  } else if (step_ == 3 && opcode == kOpPake2) {
    s = pake2(payload);
  } else {
    s = Err(internal::UnexpectedOpcode(opcode));
  }
  return internal::Settle(std::move(s), step_);
}

Step Initiator::response(tlv::ByteView payload) {
  PBKDFParamResponse resp;
  if (auto r = resp.Unmarshal(payload); !r) return Err(r.error());
  if (resp.InitiatorRandom != random_) return Err(platform::Error("pase: response does not echo our random"));
  if (resp.ResponderSessionID == 0) return Err(platform::Error("pase: device chose session ID 0"));
  if (!resp.Salt) return Err(platform::Error("pase: response has no PBKDF parameters"));
  auto w = spake2p::ComputeW0W1(Passcode, *resp.Salt, resp.Iterations);
  if (!w) return Err(w.error());
  // Hashes the bytes as received, after the request sent by Start; a re-encoding could differ from
  // what the device hashed and change the context.
  h_.Write(payload);
  const platform::Sha256Digest context = h_.Sum();
  auto spake = spake2p::NewProverSession(context, {}, {}, w->w0, w->w1);
  // Wiped before spake is tested, so the secrets go on the error path too.
  platform::Wipe(w->w0);
  platform::Wipe(w->w1);
  if (!spake) return Err(spake.error());
  auto pa = spake->Share(Rand);
  if (!pa) return Err(pa.error());
  auto out = marshalOctets({*pa});
  if (!out) return Err(out.error());
  spake_ = std::move(*spake);
  session_.PeerSessionID = resp.ResponderSessionID;
  session_.PeerParams = resp.Params;
  step_ = 3;
  return Step{Reply{kOpPake1, std::move(*out)}, std::nullopt};
}

Step Initiator::pake2(tlv::ByteView payload) {
  Pake2 m;
  if (auto r = m.Unmarshal(payload); !r) return Err(r.error());
  auto ca = spake_->Finish(m.PB);
  if (!ca) return Err(ca.error());
  // Must precede the key derivation: a wrong passcode shows up here, and no keys are stored for an
  // unconfirmed device.
  if (auto r = spake_->Confirm(m.CB); !r) return Err(WrapBoth(ErrEstablishmentFailed, r.error()), FailureReport());
  auto keys = internal::SessionKeysOf(*spake_);
  if (!keys) return Err(keys.error());
  auto out = marshalOctets({*ca});
  if (!out) return Err(out.error());
  session_.Keys = *keys;
  step_ = 5;
  return Step{Reply{kOpPake3, std::move(*out)}, std::nullopt};
}

std::optional<pase::Session> Initiator::Session() const {
  if (step_ != internal::kStepDone) return std::nullopt;
  return session_;
}

}  // namespace tandrel::pase
