// The flo command. FIXME: the commands themselves.
#include "cmd/brivanta-server/commands.h"

namespace brivanta {

platform::Result<void> runFlo(const Args&, std::FILE*, std::FILE*) { return platform::Fail(notBuilt("flo")); }

}  // namespace brivanta
