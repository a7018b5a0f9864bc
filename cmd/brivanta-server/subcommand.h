#pragma once
// The subcommands that run instead of the server (discovery, the makers'
// device commands, update, ui, demo, bridge pin, the Rain Bird commands), and
// the terminal prompts that the makers' commands share.
//
// Thread-safety: run on the main task before anything else starts.
// Errors: a subcommand's own error, or the dispatcher's: "unexpected
// arguments: %v", "-scheme is http or https", "-zones goes with rainbird
// add", "-addr is needed", "unknown command %q: bridge pin, rainbird probe,
// rainbird add, rainbird repin"; the prompts give "no password given".
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
// follow instead). A help request (-h) is handled without an error.
[[nodiscard]] SubcommandResult subcommand(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);
// The same with the makers' commands taken from tables.
[[nodiscard]] SubcommandResult subcommandWith(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                              const driver::driverTables& tables);

// Writes the prompt and reads one line without its trailing CR and LF
// characters (text before the end of input counts as a line). On a terminal
// what is typed is not shown. Only a read that gives nothing at all fails.
[[nodiscard]] platform::Result<std::string> readSecretLine(std::FILE* in, std::FILE* out, std::string_view prompt);
// readSecretLine, and an empty answer fails too.
[[nodiscard]] platform::Result<std::string> readPassword(std::FILE* in, std::FILE* out, std::string_view prompt);

}  // namespace brivanta
