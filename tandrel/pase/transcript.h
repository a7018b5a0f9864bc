#pragma once
// Pieces the two PASE sides share (internal to package pase): the SPAKE2+
// context string, the session keys from a confirmed SPAKE2+ run, and the way
// a failed step is finished.
#include <string_view>

#include "platform/error.h"
#include "platform/hash.h"
#include "tandrel/message/keys.h"
#include "tandrel/pase/handshake.h"
#include "tandrel/spake2p/session.h"

namespace tandrel::pase::internal {

// A fresh transcript hash that has taken the context string.
[[nodiscard]] platform::Sha256 NewTranscript();

// DeriveSessionKeys(Ke, no salt, "SessionKeys") from a confirmed run; the copy
// of Ke is wiped.
[[nodiscard]] platform::Result<message::SessionKeys> SessionKeysOf(const spake2p::Session& s);

// A failed step, with its own reply or none.
[[nodiscard]] inline Step Err(platform::Error err, Reply reply = {}) { return Step{std::move(reply), std::move(err)}; }

// "pase: unexpected message: opcode 0x22".
[[nodiscard]] platform::Error UnexpectedOpcode(std::uint8_t opcode);

// Ends a dispatched step: a failure is final, and one without a reply of its
// own answers with the failure report.
[[nodiscard]] Step Settle(Step s, std::uint8_t& step);

// What a received status report ends the handshake with.
[[nodiscard]] platform::Error ReportError(tlv::ByteView payload);

inline constexpr std::uint8_t kStepDone = 6;
inline constexpr std::uint8_t kStepFailed = 7;

}  // namespace tandrel::pase::internal
