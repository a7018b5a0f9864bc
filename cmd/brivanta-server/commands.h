#pragma once
// The commands of other parts of the program that the subcommand dispatcher
// runs: discovery (the makers' are in their rows) and the web page's demo
// command. Each takes the arguments after its own word(s); its error ends
// the process.
//
// FIXME: most of these are placeholders that say the part is not built yet;
// each part replaces its own with the real command.
//
// Thread-safety: run on the main task before anything else starts.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/brivanta-server/catalogue.h"
#include "platform/error.h"

namespace brivanta {

using Args = std::vector<std::string>;

// Listens 6 s on the interface and prints what it found (table or JSON).
[[nodiscard]] platform::Result<void> runDiscover(std::FILE* out, const std::string& dir, const std::string& iface,
                                                 bool json);

// Writes the demo site.
[[nodiscard]] platform::Result<void> runDemo(const Args& args, std::FILE* out);

// The error of a command whose part is not built yet.
[[nodiscard]] platform::Error notBuilt(std::string_view what);

}  // namespace brivanta
