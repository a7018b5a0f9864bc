#pragma once
// run is the program's start-up: subcommands, options, the state directory and
// the log, then the setup code display or the server.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta {

// args are the command line without the program's name; program is how it was
// started (argv[0]), which the hints it prints name (see commandName).
[[nodiscard]] platform::Result<void> run(const std::vector<std::string>& args, std::FILE* out,
                                         std::string_view program = "brivanta-server");

}  // namespace brivanta
