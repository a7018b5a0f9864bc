// The HomeKit pairing codes for the command line. FIXME: the reports.
#include "cmd/brivanta-server/commands.h"

namespace brivanta {

platform::Result<void> bridgePin(std::FILE*, const std::string&) { return platform::Fail(notBuilt("bridge pin")); }

platform::Result<void> cameraPin(std::FILE*, const std::string&, const std::string&) {
  return platform::Fail(notBuilt("bridge pin -camera"));
}

}  // namespace brivanta
