// The web page's ui command. FIXME: "ui code" and "ui reset".
#include "cmd/brivanta-server/commands.h"

namespace brivanta {

platform::Result<void> runUI(const Args&, std::FILE*) { return platform::Fail(notBuilt("ui")); }

}  // namespace brivanta
