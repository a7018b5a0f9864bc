// The simplisafe command. FIXME: the commands themselves.
#include "cmd/brivanta-server/commands.h"

namespace brivanta {

platform::Result<void> runSimplisafe(const Args&, std::FILE*, std::FILE*) { return platform::Fail(notBuilt("simplisafe")); }

}  // namespace brivanta
