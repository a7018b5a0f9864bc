#include "pellow/hds/recording.h"

namespace pellow::hds {

const platform::Error ErrStreamEnded = platform::Error::Sentinel("hds: the recording stream ended");

}  // namespace pellow::hds
