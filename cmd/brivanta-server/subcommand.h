#pragma once
// The subcommands that run instead of the server (discovery, the makers'
// device commands, update, ui, demo, bridge pin and the makers' two-word
// commands, which share its flags), and the terminal prompts that the makers'
// commands share.
//
// Thread-safety: run on the main task before anything else starts.
// Errors: a subcommand's own error, or the dispatcher's: "unexpected
// arguments: %v", "unknown command %q: bridge pin, " and every maker's
// two-word commands; the makers' flag rules give their own; the prompts give
// "no password given".
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/commands.h"
#include "platform/error.h"

namespace brivanta::driver {
struct driverTables;
}

namespace brivanta {

struct SubcommandResult {
  bool handled = false;  // the arguments named a subcommand, which ran
  platform::Result<void> err;
};

// Offers the command line (without the program's name) to the subcommands;
// handled is false when the first argument names none of them (options
// follow instead). A help request (-h) is handled without an error. program
// is the program as the user runs it (commandName), for the hints printed.
[[nodiscard]] SubcommandResult subcommand(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                          std::string_view program = "brivanta-server");
// The same with the makers' commands taken from tables.
[[nodiscard]] SubcommandResult subcommandWith(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                              const driver::driverTables& tables,
                                              std::string_view program = "brivanta-server");

// The usage of the commands above, which the options' -h writes after the
// options: the program's own, then the makers' from the catalogue and tables.
[[nodiscard]] std::string commandsUsage();
[[nodiscard]] std::string commandsUsageWith(const driver::driverTables& tables);

// The terminal prompts the makers' commands share.
using driver::readPassword;
using driver::readSecretLine;

}  // namespace brivanta
