// Network discovery's command. FIXME: the listening and the printing.
#include "cmd/brivanta-server/commands.h"

namespace brivanta {

platform::Result<void> runDiscover(std::FILE*, const std::string&, const std::string&, bool) {
  return platform::Fail(notBuilt("discover"));
}

}  // namespace brivanta
