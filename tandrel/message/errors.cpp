/*
 * Defines the single instance of each fixed error that the package returns; callers match them by
 * identity, while tests also compare the texts.
 */
#include "tandrel/message/errors.h"

namespace tandrel::message {

const platform::Error ErrTruncated = platform::Error::Sentinel("message: truncated");
const platform::Error ErrUnsupportedVersion = platform::Error::Sentinel("message: unsupported version");
const platform::Error ErrCounterExhausted = platform::Error::Sentinel("message: message counter exhausted");
const platform::Error ErrNotSynchronised = platform::Error::Sentinel("message: peer counter not synchronised");
// Encrypted traffic also gets this for counters behind the window, whose earlier arrival can no
// longer be checked.
const platform::Error ErrDuplicate = platform::Error::Sentinel("message: duplicate message counter");
const platform::Error ErrKeySize = platform::Error::Sentinel("message: keys must be 16 bytes");
const platform::Error ErrPrivacyOnGroupsOnly =
    platform::Error::Sentinel("message: privacy is supported on group sessions only");

}  // namespace tandrel::message
