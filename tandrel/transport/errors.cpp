/*
 * Gives each fixed transport failure its single definition, so an error handed up through several
 * calls still matches its sentinel.
 */
#include "tandrel/transport/errors.h"

namespace tandrel::transport {

const platform::Error ErrNodeClosed = platform::Error::Sentinel("transport: node closed");
const platform::Error ErrExchangeClosed = platform::Error::Sentinel("transport: exchange closed");
const platform::Error ErrNoAck = platform::Error::Sentinel("transport: no acknowledgement");
const platform::Error ErrOutstanding =
    platform::Error::Sentinel("transport: a reliable message is already outstanding on this exchange");
const platform::Error ErrGroupNoExchange =
    platform::Error::Sentinel("transport: group messages have no exchange to reply on");
const platform::Error ErrUnexpectedProtocol = platform::Error::Sentinel("transport: unexpected protocol");
const platform::Error ErrHandshakeInProgress = platform::Error::Sentinel("transport: handshake already in progress");
// handleHandshake singles this one out with platform::Is, so that its drop line carries the bare
// reason without a second "transport: " prefix.
const platform::Error ErrNoSessionID = platform::Error::Sentinel("transport: no session ID left");
const platform::Error ErrUnexpectedHandshake =
    platform::Error::Sentinel("transport: unexpected secure channel message");
// endHandshake reports this both when the limit runs out and when an idle attempt is evicted.
const platform::Error ErrHandshakeTimedOut = platform::Error::Sentinel("transport: handshake timed out");

}  // namespace tandrel::transport
