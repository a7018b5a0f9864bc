/*
 * Defines the one closed-channel sentinel that all Chan instantiations share.
 */
#include "platform/chan.h"

namespace platform {

const Error ErrChanClosed = Error::Sentinel("channel closed");

}  // namespace platform
