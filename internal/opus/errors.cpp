#include "internal/opus/errors.h"

namespace brivanta::opus {

const platform::Error ErrFrameSize = platform::Error::Sentinel("opus: a frame is 320 samples");
const platform::Error ErrOverflow = platform::Error::Sentinel("opus: packet overflow");

}  // namespace brivanta::opus
