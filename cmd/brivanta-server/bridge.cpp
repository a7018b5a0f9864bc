// The subcommand dispatcher and the terminal prompts.
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "cmd/brivanta-server/catalogue.h"
#include "cmd/brivanta-server/commands.h"
#include "internal/driver/driver.h"
#include "cmd/brivanta-server/subcommand.h"
#include "cmd/brivanta-server/update.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/term_echo.h"

namespace brivanta {

using platform::Errorf;
using platform::Fail;
using platform::Result;

platform::Error notBuilt(std::string_view what) { return driver::notBuilt(what); }

Result<std::string> readSecretLine(std::FILE* in, std::FILE* out, std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), out);
  std::fflush(out);
  std::string line;
  bool got = false;
  {
    // On a terminal the secret is not shown as it is typed.
    platform::NoEcho quiet(::fileno(in));
    for (int c; (c = std::fgetc(in)) != EOF;) {
      got = true;
      line.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
  }
  if (!got) return Fail("no password given");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

Result<std::string> readPassword(std::FILE* in, std::FILE* out, std::string_view prompt) {
  auto line = readSecretLine(in, out, prompt);
  if (!line) return line;
  if (line->empty()) return Fail("no password given");
  return line;
}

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

// "bridge pin" and the Rain Bird commands, which share one set of flags.
Result<void> twoWords(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
  const std::string command = args[0] + " " + args[1];
  platform::FlagSet fs("brivanta-server " + command, platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  const auto& addr = fs.String("addr", "", "the controller's IP address or host name");
  const auto& name = fs.String("name", "", "with add: the accessory's name in Home (default Sprinkler)");
  const auto& serial = fs.String("serial", "", "with repin: the controller's serial number (default: the only one)");
  const auto& scheme = fs.String("scheme", "", "with probe or add: http or https (default: try HTTPS, then HTTP)");
  const auto& zonesText = fs.String(
      "zones", "", "with add: the zones to show in Home, such as 1,2 (default: the ones saved before, or all)");
  const auto& camera = fs.String(
      "camera", "",
      "with bridge pin: a camera's name or Ring ID, for its QR code (cameras pair on their own, with the bridge's "
      "setup code)");
  if (auto p = parseFlags(fs, {args.begin() + 2, args.end()}); p.done) return p.err;
  if (!fs.Args().empty()) return unexpected(fs.Args());
  if (!scheme.empty() && scheme != "http" && scheme != "https") return Fail("-scheme is http or https");
  auto zones = parseZones(zonesText);
  if (!zones) return Fail(zones.error());
  if (!zones->empty() && command != "rainbird add") return Fail("-zones goes with rainbird add");
  const std::string bridgeDir = (std::filesystem::path(dir) / "bridge").string();

  if (command == "bridge pin") {
    if (!camera.empty()) return cameraPin(out, bridgeDir, camera);
    return bridgePin(out, bridgeDir, driver::programDrivers().KnownDrivers);
  }
  if (command == "rainbird probe" || command == "rainbird add") {
    if (addr.empty()) return Fail("-addr is needed");
    auto password = readPassword(in, out, "Rain Bird controller password: ");
    if (!password) return Fail(password.error());
    rainbirdClient client{addr, *password, scheme};
    auto info = probe(out, client);
    if (!info) return Fail(info.error());
    if (command == "rainbird probe") return {};
    return addRainBird(out, bridgeDir, client, name, *info, *zones);
  }
  if (command == "rainbird repin") return repin(out, bridgeDir, serial);
  return Fail(Errorf("unknown command {}: bridge pin, rainbird probe, rainbird add, rainbird repin",
                     platform::Quote(command)));
}

}  // namespace

SubcommandResult subcommandWith(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                const driver::driverTables& tables) {
  if (args.empty()) return {};
  const std::string& first = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (first == "discover") return {true, discoverCommand(rest, out)};
  if (const driver::builtinMaker* m = findBuiltin(programBuiltins(), first); m && m->Row.Run) {
    return {true, m->Row.Run(rest, in, out)};
  }
  if (first == "update") return {true, runUpdate(rest, out)};
  if (first == "ui") return {true, runUI(rest, out)};
  if (first == "demo") return {true, runDemo(rest, out)};
  if (const driver::driver* d = tables.row(first); d != nullptr && d->Run) return {true, d->Run(rest, in, out)};
  if ((first == "bridge" || first == "rainbird") && args.size() >= 2) return {true, twoWords(args, in, out)};
  return {};
}

SubcommandResult subcommand(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
  return subcommandWith(args, in, out, driver::programDrivers());
}

}  // namespace brivanta
