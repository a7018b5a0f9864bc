// The ring command. FIXME: the commands themselves.
#include "cmd/brivanta-server/commands.h"

namespace brivanta {

platform::Result<void> runRing(const Args&, std::FILE*, std::FILE*) { return platform::Fail(notBuilt("ring")); }

}  // namespace brivanta
