// The subcommand dispatcher and the terminal prompts.
#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "cmd/brivanta-server/catalogue.h"
#include "cmd/brivanta-server/commands.h"
#include "cmd/brivanta-server/options.h"
#include "internal/driver/builtin.h"
#include "internal/driver/driver.h"
#include "internal/driver/pin.h"
#include "cmd/brivanta-server/subcommand.h"
#include "cmd/brivanta-server/update.h"
#include "internal/ui/command.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace brivanta {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

Result<void> unexpected(const std::vector<std::string>& rest) {
  return Fail(Errorf("unexpected arguments: [{}]", fmt::join(rest, " ")));
}

// A flag parse's outcome as the dispatcher returns it: a help request ends
// the command without an error.
struct Parsed {
  bool done;
  Result<void> err;
};

Parsed parseFlags(platform::FlagSet& fs, const std::vector<std::string>& args) {
  auto r = fs.Parse(args);
  if (r) return {false, {}};
  if (platform::Is(r.error(), platform::ErrHelp)) return {true, {}};
  return {true, r};
}

Result<void> discoverCommand(const std::vector<std::string>& args, std::FILE* out) {
  platform::FlagSet fs("brivanta-server discover", platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory, to mark what's already this helper's");
  const auto& iface = fs.String(
      "iface", "", "network interface to listen on (default: the first Ethernet-like one with an IPv4 address)");
  const auto& json = fs.Bool("json", false, "print JSON");
  if (auto p = parseFlags(fs, args); p.done) return p.err;
  if (!fs.Args().empty()) return unexpected(fs.Args());
  return runDiscover(out, dir, iface, json);
}

bool helpFlag(std::string_view a) { return a == "-h" || a == "-help" || a == "--h" || a == "--help"; }

// "bridge -h" and "<maker> -h": the commands that start with that word and
// only the flags they take.
Result<void> twoWordsHelp(const std::string& first, std::FILE* out,
                          const std::vector<driver::builtinMaker>& builtins) {
  platform::FlagSet fs("brivanta-server " + first, platform::FileWriter(out));
  (void)fs.String("dir", ui::defaultDir(), "state directory");
  std::string what;
  if (first == "bridge") {
    // The flags of the makers that take part in "bridge pin".
    for (const auto& m : builtins) {
      if (m.Commands.Flags && m.Commands.InBridgePin) (void)m.Commands.Flags(fs);
    }
    what = "  brivanta-server bridge pin [flags]\n    \tprint the HomeKit bridge's setup code and QR code, and which "
           "child bridges and cameras take it too\n";
  } else if (const driver::builtinMaker* m = findBuiltin(builtins, first)) {
    if (m->Commands.Flags) (void)m->Commands.Flags(fs);
    what = fmt::format("  brivanta-server {} {} [flags]\n", first, fmt::join(m->Commands.Words, "|"));
  }
  std::fputs(fmt::format("Usage of brivanta-server {}:\n{}Flags:\n", first, what).c_str(), out);
  fs.PrintDefaults();
  return {};
}

// "bridge pin" and the built-in makers' two-word commands, which share one
// set of flags.
Result<void> twoWords(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                      const std::vector<driver::builtinMaker>& builtins, std::string_view program) {
  if (helpFlag(args[1])) return twoWordsHelp(args[0], out, builtins);
  const std::string command = args[0] + " " + args[1];
  platform::FlagSet fs("brivanta-server " + command, platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  std::vector<std::pair<const driver::builtinMaker*, driver::twoWordCommands::bound>> makers;
  for (const auto& m : builtins) {
    if (m.Commands.Flags) makers.emplace_back(&m, m.Commands.Flags(fs));
  }
  if (auto p = parseFlags(fs, {args.begin() + 2, args.end()}); p.done) return p.err;
  if (!fs.Args().empty()) return unexpected(fs.Args());
  for (const auto& [m, b] : makers) {
    if (auto r = b.Check(command); !r) return r;
  }
  const std::string bridgeDir = (std::filesystem::path(dir) / "bridge").string();

  if (command == "bridge pin") {
    if (auto r = needStateDir(dir); !r) return r;
    const std::string runLine = driver::bridgeRunLine(program, dir);
    for (const auto& [m, b] : makers) {
      if (!b.Pin) continue;
      if (auto own = b.Pin(bridgeDir, runLine, out)) return *own;
    }
    return driver::bridgePin(out, bridgeDir, driver::programDrivers().KnownDrivers, builtins, runLine);
  }
  std::string known = "bridge pin";
  for (const auto& [m, b] : makers) {
    const auto& words = m->Commands.Words;
    if (args[0] == m->Row.Name && std::find(words.begin(), words.end(), args[1]) != words.end()) {
      return b.Run(args[1], bridgeDir, in, out);
    }
    for (const std::string& w : words) known += fmt::format(", {} {}", m->Row.Name, w);
  }
  return Fail(Errorf("unknown command {}: {}", platform::Quote(command), known));
}

}  // namespace

SubcommandResult subcommandWith(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                const driver::driverTables& tables, std::string_view program) {
  if (args.empty()) return {};
  const std::string& first = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (first == "discover") return {true, discoverCommand(rest, out)};
  if (const driver::builtinMaker* m = findBuiltin(programBuiltins(), first); m && m->Row.Run) {
    return {true, m->Row.Run(rest, in, out)};
  }
  if (first == "update") return {true, runUpdate(rest, out)};
  if (first == "ui") return {true, ui::runUI(rest, out, program)};
  if (first == "demo") return {true, runDemo(rest, out)};
  if (const driver::driver* d = tables.row(first); d != nullptr && d->Run) return {true, d->Run(rest, in, out)};
  if (args.size() >= 2) {
    const driver::builtinMaker* m = findBuiltin(programBuiltins(), first);
    if (first == "bridge" || (m && !m->Commands.Words.empty())) return {true, twoWords(args, in, out, programBuiltins(), program)};
  }
  return {};
}

SubcommandResult subcommand(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                            std::string_view program) {
  return subcommandWith(args, in, out, driver::programDrivers(), program);
}

std::string commandsUsageWith(const driver::driverTables& tables) {
  std::string makers;
  const auto add = [&](std::string_view name, const std::vector<std::string>& words) {
    makers += fmt::format("{}{}{}{}", makers.empty() ? "" : ", ", name, words.empty() ? "" : " ",
                          fmt::join(words, "|"));
  };
  for (const auto& m : programBuiltins()) {
    if (m.Row.Run) {
      add(m.Row.Name, {});
    } else if (!m.Commands.Words.empty()) {
      add(m.Row.Name, m.Commands.Words);
    }
  }
  for (const auto& d : tables.rows) {
    if (d.Run) add(d.Name, {});
  }
  std::string b =
      "Commands, run instead of the helper (each one's -h lists its flags; -dir names the state directory):\n"
      "  brivanta-server ui code\n    \tprint the web page's one-time setup code, which its first visit asks for\n"
      "  brivanta-server ui reset\n    \tclear the web page's password, sign every browser out and print a new "
      "code\n"
      "  brivanta-server bridge pin\n    \tprint the HomeKit bridge's setup code and QR code\n"
      "  brivanta-server demo -out DIR\n    \twrite the web page's demo site, static files with made-up devices, to "
      "DIR\n"
      "  brivanta-server update -check\n    \tsay whether a newer version is out\n"
      "  brivanta-server discover\n    \tlist the devices found on the network\n";
  if (!makers.empty()) b += fmt::format("  the makers' commands: {}\n", makers);
  return b;
}

std::string commandsUsage() { return commandsUsageWith(driver::programDrivers()); }

}  // namespace brivanta
