#pragma once
// The session parameters a node announces in its handshakes (the handshake
// package's record) and the defaults used when the owner gives none. The
// retransmission timing falls back on the interval fields.
//
// Thread-safety: plain values.
#include "tandrel/pase/params.h"

namespace tandrel::transport {

using SessionParams = pase::SessionParams;

[[nodiscard]] constexpr SessionParams DefaultParams() { return pase::DefaultParams; }

}  // namespace tandrel::transport
