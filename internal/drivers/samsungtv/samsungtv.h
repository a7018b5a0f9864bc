#pragma once
// Samsung's row of the driver table and what it points to: the saved TVs
// (the "samsungtv" list of accounts.json), asking a TV to allow the helper,
// the subcommand ("brivanta-server samsungtv add|list"), the add card, the
// account and remove-page lines, and the start of every saved TV under the
// health registry. TVs are added by address; nothing discovers them.
//
//   driver::registerDriver(drivers::samsungtv::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; accounts.json changes
// (tokens and pins granted while the bridge runs included) go through the
// accounts lock.
// Errors: the sentences below and accounts.json's.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/samsungtv/remote.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::drivers::samsungtv {

inline constexpr const char* kName = "samsungtv";
inline constexpr std::chrono::seconds kAllowLimit{30};
inline constexpr std::chrono::seconds kAddLimit{35};

// One saved TV.
struct samsungTV {
  std::string Name;   // "name", left out when empty
  std::string IP;     // "ip"
  std::string MAC;    // "mac": lower case, colons
  std::string Token;  // "token", left out when empty; never shown
  std::string Pin;    // "cert_sha256", left out when empty: the TLS certificate's digest

  [[nodiscard]] std::string label() const;
  [[nodiscard]] static platform::Result<samsungTV> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const samsungTV&, const samsungTV&) = default;
};

[[nodiscard]] platform::Result<samsungTV> checkSamsungTV(samsungTV tv);
[[nodiscard]] platform::Result<void> saveSamsungTV(const std::string& bridgeDir, const samsungTV& tv);
[[nodiscard]] platform::Result<void> saveSamsungTVToken(const std::string& bridgeDir, const std::string& mac,
                                                        const std::string& token);
[[nodiscard]] platform::Result<void> saveSamsungTVPin(const std::string& bridgeDir, const std::string& mac,
                                                      const std::string& pin);
// The TV's remote client, storing each token granted and the pin once taken.
[[nodiscard]] Remote samsungTVRemote(const std::string& bridgeDir, const samsungTV& tv, platform::LogFunc logf);
// Asks the TV to allow the helper (30 s at most); route, when set, reaches it.
[[nodiscard]] platform::Result<void> allowSamsungTV(const platform::Context& ctx, const std::string& bridgeDir,
                                                    const samsungTV& tv, const Dialer& route = {});

// The card's add: asks the TV to allow the helper (30 s at most), then saves
// it with the token and pin it granted. A TV that refuses (ErrNotAllowed)
// is not saved; one that doesn't answer is saved without a token, and the
// result is false: it asks the first time Home uses it.
[[nodiscard]] platform::Result<bool> addSamsungTV(const platform::Context& ctx, const std::string& bridgeDir,
                                                  const samsungTV& tv, const Dialer& route = {});

[[nodiscard]] platform::Result<void> runSamsungTV(const std::vector<std::string>& args, std::FILE* in,
                                                  std::FILE* out);
// route, when set, reaches the TVs the card adds.
[[nodiscard]] ui::Integration samsungTVIntegration(const std::string& bridgeDir, const Dialer& route = {});
[[nodiscard]] driver::driverRun startSamsungTV(driver::driverEnv& env);
[[nodiscard]] std::vector<ui::Account> samsungTVAccounts(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> samsungTVSaved(const accounts::Accounts& a);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::samsungtv
