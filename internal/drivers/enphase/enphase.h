#pragma once
// Enphase's row of the driver table, and what it points to: the subcommand
// ("brivanta-server enphase add|list"), the add card, the start on the bridge
// (each saved gateway one accessory under the health registry), the account
// lines, the remove page's entries and discovery's note that found gateways
// are brought in. Adding a gateway (linkEnphase), from the command line or
// the web form, takes its certificate pin (the one connection made without
// a pin check), reads its identity and firmware over the pinned connection,
// gets the first Enlighten token for firmware 7 and later, makes one trial
// read and only then saves it; at run time each renewed token is written
// back into accounts.json.
//
//   driver::registerDriver(drivers::enphase::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("type the gateway's IP
// address", "no Enphase gateway answers at <host>", ...), the client's and
// accounts.json's.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/enphase/client.h"
#include "internal/drivers/enphase/hap.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::enphase {

inline constexpr const char* kName = "enphase";

// One saved gateway, an entry of the "enphase" list in accounts.json.
struct enphaseAccount {
  std::string Serial;    // "serial": the entry's identity
  std::string Host;      // "host"
  std::string Name;      // "name", left out when empty
  std::string Firmware;  // "firmware", left out when empty
  std::string Pin;       // "pin", left out when empty
  std::string Email{};     // "email", left out when empty
  std::string Password{};  // "password", left out when empty
  std::string Token{};     // "token", left out when empty
  bool Consumption = false;  // "consumption", left out when false

  [[nodiscard]] static platform::Result<enphaseAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const enphaseAccount&, const enphaseAccount&) = default;
  // Its name, or "Enphase " and its serial.
  [[nodiscard]] std::string label() const;
};

// How the glue reaches gateways and the cloud; empty members take the
// program's own.
struct enphaseNet {
  // The pin fetch; empty: fetchGatewayPin.
  std::function<platform::Result<std::string>(const platform::Context&, const std::string& host)> PinFetch;
  // The gateway's client for a pin; empty: PinnedHTTP.
  std::function<std::shared_ptr<const platform::http::Client>(const std::string& pin)> Pinned;
  // The cloud's client and URLs; empty: cloudHTTP() and enlightenFromEnv().
  std::shared_ptr<const platform::http::Client> Cloud;
  std::optional<Enlighten> At;
};

// The address typed, trimmed, a leading "http://" or "https://" (any letter
// case) and a trailing "/" dropped: an IP address in canonical form, or a
// host name without ":", "/" and blanks that does not begin with "-".
[[nodiscard]] platform::Result<std::string> checkEnphaseHost(std::string_view text);
// CertPin of the certificate the gateway presents on port 443 of host; the
// handshake is cut off before anything is sent. connectTo routes it (tests).
[[nodiscard]] platform::Result<std::string> fetchGatewayPin(const platform::Context& ctx, const std::string& host,
                                                            std::vector<std::string> connectTo = {});
// Reads, checks and saves the gateway at host. A gateway saved with a pin
// (at host, or under the serial it reports) that shows no certificate now is
// refused: it is never read over plain HTTP, and its entry keeps its pin.
[[nodiscard]] platform::Result<enphaseAccount> linkEnphase(const platform::Context& ctx, const std::string& bridgeDir,
                                                           const std::string& host, const std::string& email,
                                                           const std::string& password, const std::string& name,
                                                           const enphaseNet& net = {});
// The client of a saved entry (its token not yet in place).
[[nodiscard]] std::unique_ptr<Client> clientOf(const enphaseAccount& a, const enphaseNet& net = {});

[[nodiscard]] platform::Result<void> runEnphase(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                                const enphaseNet& net = {});
[[nodiscard]] ui::Integration enphaseIntegration(const std::string& bridgeDir, const enphaseNet& net = {});
[[nodiscard]] driver::driverRun startEnphase(driver::driverEnv& env, const enphaseNet& net = {});
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::enphase
