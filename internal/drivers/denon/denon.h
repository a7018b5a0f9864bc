#pragma once
// The Denon and Marantz row of the driver table, and what it points to: the
// subcommand ("brivanta-server denon add|list"), the add card, the start on
// the bridge (each saved receiver a television under the health registry),
// the account lines, the remove page's entries and the marks on discovery's
// record. A receiver is linked from its typed address: probed for brand,
// model and MAC address, and merged into the "denon" list by MAC, else by
// address.
//
//   driver::registerDriver(drivers::denon::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock, taken after the probes.
// Errors: "type the receiver's IP address", "<quoted> isn't an IP address",
// "no Denon or Marantz receiver answers at <host>", accounts.json's.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/denon/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::denon {

inline constexpr const char* kName = "denon";

// One saved receiver, an element of the "denon" list.
struct denonAccount {
  std::string ID;             // "id"
  std::string Host;           // "host"
  std::string Name;           // "name", left out when empty
  std::string Brand;          // "brand", left out when empty
  std::string Model;          // "model", left out when empty
  std::string MAC;            // "mac", left out when empty
  std::vector<Input> Inputs;  // "inputs", left out when empty

  [[nodiscard]] std::string label() const;
  [[nodiscard]] static platform::Result<denonAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const denonAccount&, const denonAccount&) = default;
};

// How linking and the devices reach the receivers; unset: the defaults.
struct denonNet {
  Dialer Dial;
  const platform::http::Client* HTTP = nullptr;
};

// driver::checkHost with the receiver's text for an empty address; Dyson's
// add flow checks a fan's address with it too.
[[nodiscard]] platform::Result<std::string> checkDenonHost(const std::string& typed);
[[nodiscard]] std::string randomDenonID();
// The saved list with the fresh entry merged in; the entry as saved.
[[nodiscard]] std::pair<std::vector<denonAccount>, denonAccount> mergeDenon(std::vector<denonAccount> saved,
                                                                           denonAccount fresh, bool probed);
[[nodiscard]] platform::Result<denonAccount> linkDenon(const platform::Context& ctx, const std::string& bridgeDir,
                                                       const std::string& typedHost, const std::string& typedName,
                                                       const denonNet& net = {});
[[nodiscard]] platform::Result<void> runDenon(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                              const denonNet& net = {});
[[nodiscard]] ui::Integration denonIntegration(const std::string& bridgeDir, const denonNet& net = {});
[[nodiscard]] driver::driverRun startDenon(driver::driverEnv& env);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::denon
