#pragma once
// What the makers that link one device by the address a user types share:
// the "<maker> add -host ... [-name ...]" and "<maker> list" commands, with
// the restart line an add ends with, and the add card with its "host" field
// and, where the maker takes one, its optional "name" field. The link itself,
// its checks and its save, are the maker's.
//
//   driver::hostAdd add{.Name = "acme", .HostHelp = "the hub's IP address",
//                       .NameHelp = "its name in Home (default: Acme Hub)",
//                       .Link = [](const platform::Context& ctx, const std::string& bridgeDir,
//                                  const std::string& host, const std::string& name) { ... },
//                       .List = [](const std::string& bridgeDir) { ... }};
//   return driver::runHostAdd(add, args, out);
//
// Thread-safety: runHostAdd runs on the main task; the card's Submit on the
// web server's, calling Link there; neither keeps state.
// Lifetime: the card's Submit holds a copy of the functions it was given.
// Errors: "<maker> add or <maker> list", the flag set's own and
// parseCommandFlags', "write: " and the system's reason when the output
// can't be written, and whatever Link and List give.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::driver {

// One such maker's commands.
struct hostAdd {
  std::string Name;      // the maker's command word ("acme")
  std::string HostHelp;  // the help of add's -host
  std::string NameHelp;  // the help of add's -name; empty: add takes no -name
  // How long an add may take, reaching the device and saving together.
  std::chrono::seconds Timeout{30};
  // Links what -host and -name say (-name "" where the maker takes none) and
  // gives what was saved ("saved Acme Hub at 192.168.1.20"): the line the
  // add prints before "; restart the helper to bring it into Home".
  std::function<platform::Result<std::string>(const platform::Context& ctx, const std::string& bridgeDir,
                                              const std::string& host, const std::string& name)>
      Link;
  // What list prints: its lines, each ended by "\n".
  std::function<platform::Result<std::string>(const std::string& bridgeDir)> List;
};

// Runs "<maker> add|list" over the words after the maker's name: add takes
// -dir, -host and (with NameHelp) -name, list only -dir; -h prints the usage
// and succeeds.
[[nodiscard]] platform::Result<void> runHostAdd(const hostAdd& c, const std::vector<std::string>& args,
                                                std::FILE* out);

// The add card of such a maker.
struct hostCard {
  std::string ID, Name, About;
  bool Named = false;  // whether it has the optional "name" field after "host"
  // Links what the form's host and name say ("" without the name field):
  // the lines shown as found.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context& ctx, const std::string& host,
                                                           const std::string& name)>
      Link;
};
// The card, local to the home network and for the driver ID; its Status is
// the caller's.
[[nodiscard]] ui::Integration hostIntegration(const hostCard& c);

}  // namespace brivanta::driver
