#pragma once
// The commands of other parts of the program that the subcommand dispatcher
// runs: discovery (the makers' are in their rows) and the web page's demo
// command. Each takes the arguments after its own word(s); its error ends
// the process.
//
// Thread-safety: run on the main task before anything else starts.
#include <cstdio>
#include <string>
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

}  // namespace brivanta
