// The reolink commands. FIXME: probe, dump, settings, bluetooth, secure-video.
#include "cmd/brivanta-server/commands.h"

namespace brivanta {

platform::Result<void> runReolink(const Args&, std::FILE*, std::FILE*) { return platform::Fail(notBuilt("reolink")); }

}  // namespace brivanta
