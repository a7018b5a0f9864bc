#pragma once
// run is the program's start-up: subcommands, options, the state directory and
// the log, then the setup code display or the server.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/error.h"

namespace brivanta {

[[nodiscard]] platform::Result<void> run(const std::vector<std::string>& args, std::FILE* out);

}  // namespace brivanta
