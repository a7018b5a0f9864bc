#pragma once
// Network discovery tied to the running helper: what already belongs to it
// (ours: its Matter fabrics, its HomeKit servers, its saved accounts and
// devices, all read from the state directory), the discover subcommand, and
// the background discoverer of serve.
//
// Thread-safety: ours and runDiscover keep no state.
// Errors: runDiscover gives the interface's or the scan's error.
#include <cstdio>
#include <memory>
#include <string>

#include "cmd/brivanta-server/commands.h"  // runDiscover, the discover subcommand's work
#include "cmd/brivanta-server/catalogue.h"
#include "internal/driver/driver.h"
#include "internal/discover/discoverer.h"
#include "internal/discover/entry.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/interfaces.h"

namespace brivanta {

// What already belongs to this helper, from the state directory; never fails
// (what cannot be read adds nothing).
[[nodiscard]] discover::Ours ours(const std::string& stateDir, const driver::driverTables& t = driver::programDrivers(),
                                 const std::vector<driver::builtinMaker>& builtins = programBuiltins());

// The background discoverer of the helper whose state is in stateDir: scans
// listen on ifi for discover::kWait, and what is ours is read at each scan.
[[nodiscard]] std::unique_ptr<discover::Discoverer> newDiscoverer(const std::string& stateDir,
                                                                  platform::net::Interface ifi,
                                                                  platform::LogFunc logf);

}  // namespace brivanta
