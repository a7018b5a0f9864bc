// The vesync command. FIXME: the commands themselves.
#include "cmd/brivanta-server/commands.h"

namespace brivanta {

platform::Result<void> runVesync(const Args&, std::FILE*, std::FILE*) { return platform::Fail(notBuilt("vesync")); }

}  // namespace brivanta
