#pragma once
// What the glue of a maker reached on the home network shares: the
// "<maker> add|list" subcommand (its flags, its messages, the restart line),
// the add card with its two optional fields and the check of a typed IP
// address. The save of what an add found is merge.h's.
//
//   driver::addListCommand c{.Name = "acme", .IPHelp = ..., .NameHelp = ...,
//                            .Add = addAcme, .List = listAcme};
//   return driver::runAddList(c, args, out);
//
// Thread-safety: runAddList runs on the main task; the rest keep no state.
// Errors: "<maker> add or <maker> list", "unexpected arguments: [<words>]",
// "unknown command <maker> <word>: add, list", "write: " and the system's
// reason when the output can't be written, the flag set's own, and
// whatever Add and List give; checkIP gives "<quoted text> isn't an IP
// address like 192.168.1.20"; the card's Submit gives Link's.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::driver {

// How long "<maker> add" may take for discovery, probing and saving together.
inline constexpr std::chrono::seconds kAddTimeout{30};

// One maker's "add" and "list".
struct addListCommand {
  std::string Name;      // the maker's subcommand word ("acme")
  std::string IPHelp;    // the help of -ip
  std::string NameHelp;  // the help of -name
  // Links what -name and -ip say and gives one "saved ..." line per entry.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context& ctx, const std::string& bridgeDir,
                                                           const std::string& name, const std::string& ip)>
      Add;
  // One line per saved entry of the loaded record.
  std::function<platform::Result<std::vector<std::string>>(const accounts::Accounts& a)> List;
  // How long an add may take for discovery, probing and saving together.
  std::chrono::seconds Timeout = kAddTimeout;
};

// Runs "<maker> add|list" over the words after the maker's name: add takes
// -dir, -ip and -name, list only -dir. Add prints its lines and then
// "restart <the command that runs the bridge> to show them in Home"; -h,
// after the maker's name or a command, prints the usage and succeeds.
[[nodiscard]] platform::Result<void> runAddList(const addListCommand& c, const std::vector<std::string>& args,
                                                std::FILE* out);

// The add card of such a maker: its two fields, "ip" and "name", may both be
// left empty (no address looks on the network, no name keeps the device's
// own), and its Submit shows what Link gives as the devices found.
struct addressCard {
  std::string ID, Name, About;
  std::string IPLabel, IPHelp, NameHelp;
  // Links what the form's name and ip say: one line per device saved.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context& ctx, const std::string& name,
                                                           const std::string& ip)>
      Link;
};
// The card, local to the home network; its Status is the caller's.
[[nodiscard]] ui::Integration addressIntegration(const addressCard& c);

// The first value a card's form posted under key; "" when it posted none.
[[nodiscard]] std::string postedValue(const ui::FormValues& posted, const std::string& key);

// The trimmed text, when it is an IP address (v4 or v6).
[[nodiscard]] platform::Result<std::string> checkIP(std::string_view text);
// checkIP's refusal of a typed address, when one was typed: an add checks
// it before it asks for a secret, so a bad address is told first.
[[nodiscard]] platform::Result<void> checkTypedIP(std::string_view text);

}  // namespace brivanta::driver
