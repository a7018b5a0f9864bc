#pragma once
// ratgdo's row of the driver table, and what it points to: the subcommand
// ("brivanta-server ratgdo add|list"), the add card, the start on the bridge
// (each saved board a garage door opener under the health registry), the
// account lines, the remove page's entries and the marks on discovery's
// record. Adding, from the command line or the web form, is one step
// (linkRatgdo): check the address, listen to the board's event stream to
// learn what it has, and merge the board into the "ratgdo" list of
// accounts.json by MAC address (or by address where one side has none). A
// running bridge does not pick up what was added; both paths say to restart.
//
//   driver::registerDriver(drivers::ratgdo::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock, taken after the probe.
// Errors: the sentences of the command and the card ("type the ratgdo's IP
// address", "the ratgdo wants its web password; type it and try again", "no
// ratgdo garage door answers at <host>", ...) and accounts.json's.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/ui/integration.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::ratgdo {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "ratgdo";

// One saved board, an element of the "ratgdo" list.
struct ratgdoAccount {
  std::string ID;        // "id": the MAC without colons, or 12 random hexadecimal digits
  std::string Host;      // "host": as checkRatgdoHost gives it
  std::string Name;      // "name", left out when empty: "Garage Door" then
  std::string MAC;       // "mac", left out when empty: aa:bb:cc:dd:ee:ff
  std::string Password;  // "password", left out when empty; a secret
  std::string Firmware;  // "firmware", left out when empty
  std::vector<std::string> Features;  // "features", left out when empty

  [[nodiscard]] static platform::Result<ratgdoAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const ratgdoAccount&, const ratgdoAccount&) = default;
};

// How adding reaches the board; empty members take the program's own.
struct ratgdoNet {
  const platform::http::Client* HTTP = nullptr;  // the probe's HTTP client
  platform::Clock* Clock = nullptr;              // the probe's waits
};

// The trimmed address when it is an IP address (in its canonical form) or
// a plain host name: driver::checkHost with the board's text for an empty
// address.
[[nodiscard]] platform::Result<std::string> checkRatgdoHost(const std::string& typed);
// The password saved with a board at exactly host, or "".
[[nodiscard]] std::string savedRatgdoPassword(const std::string& bridgeDir, const std::string& host);
// 12 random lower-case hexadecimal digits.
[[nodiscard]] std::string randomRatgdoID();
// The list with the board put in: in place of the same board, else at the
// end with a fresh ID; typed tells whether the name and password were given.
// at, when given, is set to the board's place in the list.
[[nodiscard]] std::vector<ratgdoAccount> mergeRatgdo(std::vector<ratgdoAccount> saved, ratgdoAccount board,
                                                     bool nameTyped, bool passwordTyped, std::size_t* at = nullptr);

// Probes the board at host and saves it; gives the entry saved.
[[nodiscard]] platform::Result<ratgdoAccount> linkRatgdo(const platform::Context& ctx, const std::string& bridgeDir,
                                                         const std::string& host, const std::string& name,
                                                         const std::string& password, const ratgdoNet& net = {});

// The subcommand: the words after "ratgdo".
[[nodiscard]] platform::Result<void> runRatgdo(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                               const ratgdoNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration ratgdoIntegration(const std::string& bridgeDir, const ratgdoNet& net = {});
// Starts every saved board; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startRatgdo(driver::driverEnv& env);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::ratgdo
