#pragma once
// The fixed errors of package transport, compared by identity with
// platform::Is.
//
// Thread-safety: constants.
#include "platform/error.h"

namespace tandrel::transport {

extern const platform::Error ErrNodeClosed;            // "transport: node closed"
extern const platform::Error ErrExchangeClosed;        // "transport: exchange closed"
extern const platform::Error ErrNoAck;                 // "transport: no acknowledgement"
extern const platform::Error ErrOutstanding;           // "transport: a reliable message is already outstanding on this exchange"
extern const platform::Error ErrGroupNoExchange;       // "transport: group messages have no exchange to reply on"
extern const platform::Error ErrUnexpectedProtocol;    // "transport: unexpected protocol"
extern const platform::Error ErrHandshakeInProgress;   // "transport: handshake already in progress"
extern const platform::Error ErrNoSessionID;           // "transport: no session ID left"
extern const platform::Error ErrUnexpectedHandshake;   // "transport: unexpected secure channel message"
extern const platform::Error ErrHandshakeTimedOut;     // "transport: handshake timed out"

}  // namespace tandrel::transport
