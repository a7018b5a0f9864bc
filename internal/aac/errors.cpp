#include "internal/aac/errors.h"

namespace brivanta::aac {

const platform::Error ErrCutShort = platform::Error::Sentinel("aac: ADTS frame cut short");
const platform::Error ErrNoSync = platform::Error::Sentinel("aac: no ADTS sync word");
const platform::Error ErrNotMono = platform::Error::Sentinel("aac: not mono AAC-LC");
const platform::Error ErrMalformed = platform::Error::Sentinel("aac: malformed frame");

}  // namespace brivanta::aac
