#pragma once
// Tuya's row of the driver table, and what it points to: the subcommand
// ("brivanta-server tuya add|list"), the add card, the start on the bridge
// (each saved entry a plug's Outlets or a Lightbulb under the health
// registry), the account lines and the remove page's entries. Adding, from
// the command line or the web form, is one step (linkTuya): the user brings
// the device ID and local key; the address comes from the devices'
// announcements when none is given; the protocol versions are tried; the
// first status tells a plug from a light, a plug's sockets and a light's
// data-point layout; the entry is merged into the "tuya" list by ID.
//
// The maker's settings live in the bridge folder's tuya.json (all optional):
// "port" (the devices' TCP port, 6668), "announcePorts" ([6666, 6667]) and
// "broadcastSeed" (the seed of the key framed announcements are encrypted
// under; without it they are not read, and adding without an address says
// so).
//
//   driver::registerDriver(drivers::tuya::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("give the device ID",
// "The device didn't accept that local key.", ...), tuya.json's, and
// accounts.json's.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/tuya/client.h"
#include "internal/drivers/tuya/discover.h"
#include "internal/drivers/tuya/hap.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::tuya {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "tuya";
// The settings file in the bridge folder.
inline constexpr const char* kSettingsFile = "tuya.json";

// tuya.json.
struct tuyaSettings {
  std::int64_t Port = kPort;                        // "port"
  std::vector<std::int64_t> AnnouncePorts{6666, 6667};  // "announcePorts"
  std::string BroadcastSeed{};                        // "broadcastSeed"
};
// The settings of bridgeDir; a missing file gives the defaults.
[[nodiscard]] platform::Result<tuyaSettings> loadSettings(const std::string& bridgeDir);

// What adding is given, by the subcommand's options or the web form.
struct tuyaAdd {
  std::string ID{}, Key{}, IP{}, Version{}, Kind{}, Name{};
};

// How adding reaches the network; empty members take the program's own.
struct tuyaNet {
  // The discovery step; empty: findTuya with the settings' ports and seed.
  std::function<platform::Result<heard>(const platform::Context&, const listenSettings&)> Find{};
  // The probes' dialer; empty: dialTCP.
  Dialer Dial{};
};

// Links one device and saves it; gives the entry as saved.
[[nodiscard]] platform::Result<Config> linkTuya(const platform::Context& ctx, const std::string& bridgeDir,
                                                const tuyaAdd& add, const tuyaNet& net = {});
// The sockets of a status: booleans at "1", "2", … "6" in a row; at least 1.
[[nodiscard]] std::int64_t tuyaSwitches(const DPs& status);
// How an entry shows in Home: "Light", "Outlet", or "<n> outlets".
[[nodiscard]] std::string tuyaShownAs(const Config& c);

// The subcommand: the words after "tuya". The local key is never an option:
// add asks for it without echo, or reads it from standard input with
// -key-stdin.
[[nodiscard]] platform::Result<void> runTuya(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                             const tuyaNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration tuyaIntegration(const std::string& bridgeDir, const tuyaNet& net = {});
// Starts every saved device; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startTuya(driver::driverEnv& env);
// One account line and one saved entry per saved device; none when the list
// does not decode.
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::tuya
