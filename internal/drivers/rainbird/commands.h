#pragma once
// The Rain Bird commands ("rainbird probe", "rainbird add", "rainbird
// repin"), which share their flags with the other two-word commands, and
// their pieces. FIXME: the client, probe, the saved entry and repin;
// parseZones is complete.
//
// Thread-safety: run on the main task before anything else starts.
// Errors: the flags' rules give "-scheme is http or https", "-zones goes
// with rainbird add" (whichever two-word command is given) and parseZones's
// "-zones: %q is not a zone number"; probe and add give "-addr is needed"
// and the prompt's "no password given"; the rest give their part's error.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "platform/error.h"

namespace brivanta::drivers::rainbird {

// A Rain Bird controller reached at an address with its password, over the
// scheme given ("http", "https", or empty: HTTPS, then HTTP).
struct rainbirdClient {
  std::string address;
  std::string password;
  std::string scheme;
};
// What probe learnt of a controller.
struct rainbirdInfo {
  std::string serial;
  std::vector<int> zones;
};

// The zones of -zones ("1,3"): 1 to 32, sorted, each once; empty: none.
[[nodiscard]] platform::Result<std::vector<int>> parseZones(std::string_view text);
// Reads and prints a controller.
[[nodiscard]] platform::Result<rainbirdInfo> probe(std::FILE* out, rainbirdClient& client);
// Saves a probed controller in the accounts file, showing the given zones.
[[nodiscard]] platform::Result<void> addRainBird(std::FILE* out, const std::string& bridgeDir, rainbirdClient& client,
                                                 const std::string& name, const rainbirdInfo& info,
                                                 const std::vector<int>& show);
// Trusts a saved controller's current certificate.
[[nodiscard]] platform::Result<void> repin(std::FILE* out, const std::string& bridgeDir, const std::string& serial);

// The commands with their flags, for the maker's row.
[[nodiscard]] driver::twoWordCommands commands();

}  // namespace brivanta::drivers::rainbird
