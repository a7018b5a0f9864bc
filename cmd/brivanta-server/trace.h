#pragma once
// The secure-session trace of -trace: one log line per message the node
// sends or receives on a secure session (direction, peer, session, exchange,
// counter, flags) and a short description of its payload. Interaction-model
// payloads are shown by their shape only, never their text contents, and a
// payload that carries the home's location is not shown at all.
//
// Thread-safety: pure functions; the log function is called once per event.
#include "platform/log.h"
#include "tandrel/tlv/node.h"
#include "tandrel/transport/config.h"

namespace brivanta {

void trace(const platform::LogFunc& logf, const tandrel::transport::TraceEvent& ev);

// True when some element lists, among its siblings, the helper's settings
// cluster and one of its two location attributes.
[[nodiscard]] bool hasLocation(const tandrel::tlv::Node& n);

}  // namespace brivanta
