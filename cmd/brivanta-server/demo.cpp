// The demo site export. FIXME: the export itself.
#include "cmd/brivanta-server/commands.h"

namespace brivanta {

platform::Result<void> runDemo(const Args&, std::FILE*) { return platform::Fail(notBuilt("demo")); }

}  // namespace brivanta
