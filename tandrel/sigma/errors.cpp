/*
 * Defines the four fixed errors that handshake steps wrap; the handshake tests compare whole error
 * texts, so rewording one here breaks them.
 */
#include "tandrel/sigma/errors.h"

namespace tandrel::sigma {

const platform::Error ErrMalformed = platform::Error::Sentinel("sigma: malformed message");
const platform::Error ErrUnexpected = platform::Error::Sentinel("sigma: unexpected message");
const platform::Error ErrEstablishmentFailed = platform::Error::Sentinel("sigma: session establishment failed");
const platform::Error ErrNoFabric = platform::Error::Sentinel("sigma: no fabric matches the destination");

}  // namespace tandrel::sigma
