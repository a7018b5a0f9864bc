#pragma once
// MQTT's row of the driver table, and what it points to: the subcommand
// ("brivanta-server mqtt add|add-thing|remove-thing|list"), the add card,
// the start on the bridge (each saved broker one Broker under one health
// entry) and the account lines and remove page's entries. What is saved is
// a broker, not a device: one entry per broker address in the "mqtt" list of
// accounts.json, holding the broker's things. Nothing here talks to the
// broker; adding one only checks its address and saves it. A running
// bridge does not pick up what was added; every path says to restart.
//
//   driver::registerDriver(drivers::mqtt::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("type the broker's IP
// address", "no broker \"x\"; see mqtt list", ...), a thing's Check, and
// accounts.json's.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/mqtt/thing.h"
#include "internal/ui/integration.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::mqtt {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "mqtt";

// One saved broker.
struct mqttAccount {
  std::string ID;        // "id": 12 lower-case hex digits
  std::string Host;      // "host": "host:port" as checkMQTTHost gives it; the identity
  std::string Name;      // "name", left out when empty
  std::string User;      // "user", left out when empty
  std::string Password;  // "password", left out when empty; only in the owner-only file
  std::vector<Thing> Things;  // "things", left out when empty: in the order added

  // The Name, or "MQTT broker " + Host.
  [[nodiscard]] std::string label() const;
  [[nodiscard]] static platform::Result<mqttAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const mqttAccount&, const mqttAccount&) = default;
};

// 6 secure random bytes as 12 lower-case hex digits: broker and thing IDs.
[[nodiscard]] platform::Result<std::string> randomMQTTID();

// The broker's address as "host:port" (port 1883 when none is given, an
// IPv6 host in brackets), from what a user typed, "mqtt://" allowed.
[[nodiscard]] platform::Result<std::string> checkMQTTHost(std::string_view text);

// Saves the broker at host: a new entry, or the one saved at the same
// normalised address with its ID and things kept, its name kept unless a
// new one is given, and the user name replaced; the password is replaced
// too, unless it is left empty for the same user name, which keeps the
// saved one. Gives the entry as saved.
[[nodiscard]] platform::Result<mqttAccount> linkMQTT(const std::string& bridgeDir, std::string_view host,
                                                     std::string_view name, std::string_view user,
                                                     const std::string& password);
// Adds the thing to the broker whose ID or host is broker, or replaces the
// thing of the same name (in any case) keeping its ID; gives it as saved.
[[nodiscard]] platform::Result<Thing> addMQTTThing(const std::string& bridgeDir, const std::string& broker,
                                                   Thing thing);
// Removes every thing of the broker named thing (in any case) or with that ID.
[[nodiscard]] platform::Result<void> removeMQTTThing(const std::string& bridgeDir, const std::string& broker,
                                                     const std::string& thing);

// The subcommand: the words after "mqtt".
[[nodiscard]] platform::Result<void> runMQTT(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration mqttIntegration(const std::string& bridgeDir);
// Starts every saved broker that has things; gives their accessories.
[[nodiscard]] driver::driverRun startMQTT(driver::driverEnv& env);
// The start over a list already read.
[[nodiscard]] driver::driverRun startMQTTList(driver::driverEnv& env, const std::vector<mqttAccount>& brokers);
// One account line and one saved entry per saved broker; none when the list
// does not decode.
[[nodiscard]] std::vector<ui::Account> mqttAccountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> mqttSavedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::mqtt
