#pragma once
// The subcommands that run instead of the server (discovery, the makers'
// device commands, update, ui, demo, bridge pin, rainbird ...).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/error.h"

namespace brivanta {

struct SubcommandResult {
  bool handled = false;  // the arguments named a subcommand, which ran
  platform::Result<void> err;
};

// Offers the command line to the subcommands; handled is false when the first
// argument names none of them (options follow instead).
[[nodiscard]] SubcommandResult subcommand(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);

}  // namespace brivanta
