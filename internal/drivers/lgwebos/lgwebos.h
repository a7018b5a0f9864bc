#pragma once
// LG's row of the driver table and what it points to: the saved TVs (the
// "lgwebos" list of accounts.json), pairing a TV by hand (linkLG: its IP and
// MAC address, the prompt on its screen), the subcommand
// ("brivanta-server lgwebos add|list"), the add card, the account and
// remove-page lines, and the start of every saved TV under the health
// registry. Nothing discovers LG TVs.
//
//   driver::registerDriver(drivers::lgwebos::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; accounts.json changes
// go through the accounts lock, taken inside the client's lock when a TV
// hands out a new key (never the other way round).
// Errors: the sentences below ("lgwebos add or lgwebos list", "-ip and -mac
// are needed", "the TV's prompt wasn't accepted; try again and choose Accept
// on the TV", ...), and accounts.json's.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/lgwebos/ssap.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::lgwebos {

inline constexpr const char* kName = "lgwebos";

// One saved TV.
struct lgAccount {
  std::string ID;         // "id": the MAC address's 12 lower-case hex digits
  std::string Name;       // "name", left out when empty
  std::string IP;         // "ip"
  std::string MAC;        // "mac": as entered, trimmed, lower case
  std::string ClientKey;  // "client_key", left out when empty
  std::string CertPin;    // "cert_sha256", left out when empty: the TLS certificate's digest

  [[nodiscard]] static platform::Result<lgAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const lgAccount&, const lgAccount&) = default;
};

// The TV's ID from its MAC address.
[[nodiscard]] platform::Result<std::string> lgID(std::string_view mac);
// Pairs with the TV (its prompt) and saves the entry, replacing one of the
// same ID in place.
[[nodiscard]] platform::Result<lgAccount> linkLG(const platform::Context& ctx, const std::string& bridgeDir,
                                                 const std::string& name, const std::string& ip, const Dialer& dial,
                                                 const std::string& mac);
// The change that gives the entry id a new client key and pin (a pin only
// when not empty); fails when the entry is gone.
[[nodiscard]] std::function<platform::Result<std::vector<lgAccount>>(std::vector<lgAccount>)> saveLGKey(
    std::string id, std::string key, std::string pin = {});

[[nodiscard]] platform::Result<void> runLGWebOS(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);
[[nodiscard]] ui::Integration lgIntegration(const std::string& bridgeDir);
[[nodiscard]] driver::driverRun startLGWebOS(driver::driverEnv& env);
[[nodiscard]] std::vector<ui::Account> lgAccounts(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> lgSaved(const accounts::Accounts& a);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::lgwebos
