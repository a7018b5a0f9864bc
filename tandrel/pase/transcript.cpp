/*
 * Supplies the PASE handshake with its transcript start, its session keys and its way of ending on
 * an error.
 */
#include "tandrel/pase/transcript.h"

#include "platform/random.h"
#include "tandrel/pase/errors.h"

namespace tandrel::pase::internal {

platform::Sha256 NewTranscript() {
  constexpr std::string_view kContext = "CHIP PAKE V1 Commissioning";
  platform::Sha256 h;
  h.Write({reinterpret_cast<const std::uint8_t*>(kContext.data()), kContext.size()});
  return h;
}

platform::Result<message::SessionKeys> SessionKeysOf(const spake2p::Session& s) {
  auto ke = s.Key();
  if (!ke) return platform::Fail(ke.error());
  auto keys = message::DeriveSessionKeys(*ke, {}, "SessionKeys");
  // Runs before the derivation result is looked at, so Ke is wiped on failure too.
  platform::Wipe(*ke);
  return keys;
}

platform::Error UnexpectedOpcode(std::uint8_t opcode) {
  return platform::Wrapf(ErrUnexpected, "{}: opcode {:#04x}", ErrUnexpected.Text(), opcode);
}

Step Settle(Step s, std::uint8_t& step) {
  if (!s.err) return s;
  step = kStepFailed;
  // Opcode 0 marks an empty reply; a report the step chose itself is kept.
  if (s.reply.Opcode == 0) s.reply = FailureReport();
  return s;
}

platform::Error ReportError(tlv::ByteView payload) {
  StatusReport r;
  if (!r.Unmarshal(payload)) return ErrMalformed;
  // Even a report of success ends up as ErrEstablishmentFailed here.
  return WrapBoth(ErrEstablishmentFailed, r.Error());
}

}  // namespace tandrel::pase::internal
