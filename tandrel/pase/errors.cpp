#include "tandrel/pase/errors.h"

namespace tandrel::pase {

const platform::Error ErrMalformed = platform::Error::Sentinel("pase: malformed message");
const platform::Error ErrEstablishmentFailed = platform::Error::Sentinel("pase: session establishment failed");
const platform::Error ErrUnexpected = platform::Error::Sentinel("pase: unexpected message");

platform::Error WrapBoth(const platform::Error& a, const platform::Error& b) {
  return platform::Error::Wrapping(a.Text() + ": " + b.Text(), platform::Error::Join({a, b}));
}

}  // namespace tandrel::pase
