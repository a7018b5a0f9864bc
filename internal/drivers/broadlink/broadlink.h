#pragma once
// Broadlink's row of the driver table, and what it points to: the
// subcommand ("brivanta-server broadlink add|learn|code|list"), the add
// card, the start on the bridge (each saved blaster a switch per code and
// its sensors, under the health registry), the account lines and the
// remove page's entries. Adding, from the command line or the web form,
// probes the device at the typed IP address and saves it in the
// "broadlink" list of accounts.json by MAC, keeping the codes it was
// taught; codes are taught ("learn") or typed ("code") only on the command
// line, and reach Home at the bridge's next start.
//
//   driver::registerDriver(drivers::broadlink::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock. A probe and a learning run
// outside it.
// Errors: the sentences of the command and the card ("broadlink add,
// learn, code or list", "\"x\" isn't an IP address like 192.168.1.20",
// "couldn't reach a Broadlink device at <ip>: <cause>", ...), the
// protocol's and accounts.json's.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/driver/driver.h"
#include "internal/drivers/broadlink/protocol.h"
#include "internal/drivers/broadlink/remote.h"
#include "internal/ui/integration.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::broadlink {

inline constexpr const char* kName = "broadlink";

// How the glue reaches the blasters: the exchange for an IP address (empty:
// UDP) and the clock learning waits on (null: the system's). Tests put an
// emulator and a fake clock in their place.
struct broadlinkNet {
  std::function<broadlink::Exchange(const std::string& ip)> Exchange;
  platform::Clock* Clock = nullptr;
};

// Probes the device at ip and saves it: a device saved before under the same
// MAC keeps its codes, and its sensors setting unless sensors says one.
// The name is the typed one, else the device's own.
[[nodiscard]] platform::Result<Config> linkBroadlink(const platform::Context& ctx, const std::string& bridgeDir,
                                                     const std::string& name, const std::string& ip,
                                                     std::optional<bool> sensors, const broadlinkNet& net = {});

// The saved blaster the device text names (its name ignoring case, its IP,
// or its MAC ignoring case); with no text, the only one saved.
[[nodiscard]] platform::Result<Config> pickBroadlink(const std::vector<Config>& list, const std::string& device);

// The change of the saved list that gives the blaster of that MAC the code.
[[nodiscard]] std::function<platform::Result<std::vector<Config>>(std::vector<Config>)> saveBroadlinkCode(
    std::string mac, Code code);

[[nodiscard]] platform::Result<void> runBroadlink(const std::vector<std::string>& args, std::FILE* in,
                                                  std::FILE* out);
[[nodiscard]] platform::Result<void> runBroadlinkWith(const std::vector<std::string>& args, std::FILE* out,
                                                      const broadlinkNet& net);

[[nodiscard]] ui::Integration broadlinkIntegration(const std::string& bridgeDir, const broadlinkNet& net = {});

[[nodiscard]] driver::driverRun startBroadlink(driver::driverEnv& env);
[[nodiscard]] driver::driverRun startBroadlinkWith(const broadlinkNet& net, driver::driverEnv& env);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::broadlink
