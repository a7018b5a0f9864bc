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
// A camera without usable mail alerts; wrapped with the reason.
extern const platform::Error ErrNoEmail;  // "reolink: the camera can't send email alerts"

}  // namespace brivanta::reolink
