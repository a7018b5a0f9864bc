#pragma once
// The shared error values of the camera package, compared by identity.
//
// Thread-safety: constants.
#include "platform/error.h"

namespace brivanta::reolink {

// 401 to a request, 400 or 401 to sign-in, a refused HTTP sign-in.
extern const platform::Error ErrRefused;  // "reolink: the camera refused the password"
// No matching reply: wrapped as "%w command %d".
extern const platform::Error ErrNoAnswer;  // "reolink: the camera didn't answer"
// The camera signs in only through the maker's cloud account.
extern const platform::Error ErrCloudOnly;  // "reolink: the camera only signs in through a Reolink account"
// A request made before sign-in.
extern const platform::Error ErrNotSignedIn;  // "reolink: not signed in"

}  // namespace brivanta::reolink
