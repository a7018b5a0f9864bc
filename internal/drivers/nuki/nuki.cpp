#include "internal/drivers/nuki/nuki.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "internal/accounts/accounts.h"
#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/hub.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/start.h"
#include "internal/driver/status.h"
#include "internal/drivers/nuki/hap.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/file.h"
#include "platform/flag.h"
#include "platform/http/client.h"
#include "platform/http/roots.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/strings.h"

namespace brivanta::drivers::nuki {

using platform::Errorf;
using platform::Fail;
using platform::Result;

const char* const kPressButton =
    "Press the button on your Nuki Bridge until its light turns on, then add it again within 30 seconds. If that "
    "doesn't work, turn on the bridge's HTTP API in the Nuki app (Manage bridge).";

namespace {

constexpr auto kAddLimit = std::chrono::seconds(60);
constexpr auto kFindLimit = std::chrono::seconds(5);
constexpr const char* kNoneAnswered =
    "no Nuki Bridge answered; check it's on and on this network, or give its IP address";

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? platform::TrimSpace(v) : std::string();
}

std::string devices(std::size_t n) { return driver::plural(static_cast<long>(n), "device", "devices"); }

std::string kindOf(std::int64_t type) {
  if (type == 2) return "Opener";
  if (type == 3) return "Smart Door";
  return "Smart Lock";
}

Result<Config> linkOne(const platform::Context& ctx, const std::string& addr, std::int64_t port,
                       const std::string& token, const nukiNet& net) {
  Client c{.Host = addr, .Port = port, .Token = token, .HTTP = net.HTTP};
  if (token.empty()) {
    auto t = c.Auth(ctx);
    if (!t) {
      if (platform::Is(t.error(), ErrNoToken)) return Fail(t.error());
      return Fail(platform::Wrapf(t.error(), "couldn't reach a Nuki Bridge at {}: {}", addr, t.error().Text()));
    }
    c.Token = std::move(*t);
  }
  auto cfg = Load(ctx, c);
  if (!cfg) {
    if (platform::Is(cfg.error(), ErrRejected)) {
      return Fail(Errorf("the Nuki Bridge at {} didn't take that token; check it in the Nuki app", addr));
    }
    return Fail(platform::Wrapf(cfg.error(), "couldn't read the Nuki Bridge's locks at {}: {}", addr,
                                cfg.error().Text()));
  }
  return cfg;
}

// A port the bridge can't have.
Result<void> checkPort(std::int64_t port) {
  if (port < 1 || port > 65535) return Fail(Errorf("{} isn't a port; the bridge's is usually {}", port, kDefaultPort));
  return {};
}

// What the add would refuse of a typed address and its port, told before
// the token is asked for.
Result<void> checkTypedTarget(const std::string& ip, std::int64_t port) {
  if (auto typed = driver::checkTypedIP(ip); !typed) return Fail(typed.error());
  if (platform::TrimSpace(ip).empty()) return {};
  return checkPort(port);
}

}  // namespace

bool nukiLocal(std::string_view text) {
  auto parsed = platform::net::IP::Parse(text);
  if (!parsed) return false;
  const platform::net::IP ip = parsed->Unmap();
  if (ip.IsLinkLocalUnicast()) return true;
  const auto b = ip.Bytes();
  if (ip.Is4()) {
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
  }
  return (b[0] & 0xFE) == 0xFC;
}

Result<std::vector<Found>> findNuki(const platform::Context& ctx) {
  const std::string host = envText("BRIVANTA_NUKI_FINDER");
  if (host.empty()) {
    return Fail("Nuki's bridge finder isn't set (BRIVANTA_NUKI_FINDER); give the bridge's IP address");
  }
  auto [c, cancel] = platform::WithTimeout(ctx, kFindLimit);
  Result<std::vector<Found>> r;
  if (const std::string roots = envText("BRIVANTA_NUKI_FINDER_ROOTS"); !roots.empty()) {
    const platform::http::Client own({.timeout = std::chrono::seconds(10),
                                      .tls = {.ca_pem = platform::http::TrustedRoots("BRIVANTA_NUKI_FINDER_ROOTS", roots),
                                              .pin_sha256 = {},
                                              .server_name = {}, .verify_cert = nullptr},
                                      .https_only = true, .max_redirects = 0,
                                      .proxy = platform::http::Proxy::kEnvironment, .connect_to = {}});
    r = Discover(c, host, &own);
  } else {
    r = Discover(c, host, nullptr);
  }
  cancel();
  return r;
}

Result<std::vector<Config>> linkNuki(const platform::Context& ctx, const std::string& bridgeDir,
                                     const std::string& ipText, std::int64_t port, const std::string& tokenText,
                                     const nukiNet& net) {
  return driver::linkHub<Config, Found>(
      ctx, bridgeDir, ipText, tokenText,
      {.Maker = kName,
       .ID = [](const Config& c) { return c.BridgeID; },
       .Pair = [&net](const platform::Context& c, const Found& f,
                      const std::string& token) { return linkOne(c, f.IP, f.Port, token, net); },
       .Find = [&net](const platform::Context& c) { return net.Find ? net.Find(c) : findNuki(c); },
       .LookFailed = "couldn't look for a Nuki Bridge",
       .NoneAnswered = kNoneAnswered,
       .Withheld = &ErrNoToken,
       .WithheldText = kPressButton,
       .At = [port](const std::string& ip) -> Result<Found> {
         if (auto p = checkPort(port); !p) return Fail(p.error());
         return Found{.ID = 0, .IP = ip, .Port = static_cast<std::uint16_t>(port)};
       },
       .Choose = [](const platform::Context&, std::vector<Found> found,
                    const std::string&) -> Result<std::vector<Found>> {
         // Only bridges on the home network are asked; the finder may name others.
         std::erase_if(found, [](const Found& f) { return !nukiLocal(f.IP); });
         return found;
       }});
}

std::vector<std::string> foundLocks(const std::vector<Config>& made) {
  std::vector<std::string> lines;
  for (const Config& c : made) {
    for (const DeviceConfig& d : c.Devices) {
      lines.push_back(fmt::format("{} ({})", d.Name.empty() ? std::to_string(d.ID) : d.Name, kindOf(d.Type)));
    }
  }
  if (lines.empty() && !made.empty()) lines.push_back("Nuki Bridge " + made.front().BridgeID + " (no locks yet)");
  return lines;
}

Result<void> runNuki(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, const nukiNet& net) {
  if (args.empty()) return Fail("nuki add or nuki list");
  platform::FlagSet fs("nuki " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& ip =
      own.String("add", "ip", "",
                 "the bridge's IP address; without it, every bridge Nuki's finder knows on this network is added");
  const auto& port = own.Int("add", "port", kDefaultPort,
                             own.Word().empty() ? "with add -ip: the bridge's HTTP API port"
                                                : "with -ip: the bridge's HTTP API port");
  const auto& tokenStdin =
      own.Bool("add", "token-stdin", false,
               "read the bridge's API token from the Nuki app from standard input; without it, add asks "
               "for it, and with none the bridge's button must have been pressed");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);

  if (args[0] == "add") {
    if (auto typed = checkTypedTarget(ip, port); !typed) return Fail(typed.error());
    // The token never rides on the command line, where other users of the
    // machine and the shell's history would see it.
    auto token =
        driver::readFlagSecret(in, out, tokenStdin, "API token from the Nuki app (empty after pressing the button): ");
    if (!token) return Fail(token.error());
    return driver::printAdded<Config>(
        out, bridgeDir, kAddLimit, [&](const platform::Context& ctx) { return linkNuki(ctx, bridgeDir, ip, port, *token, net); },
        [](const Config& c) {
          return fmt::format("saved {} ({}, {})\n", c.BridgeID, c.Host, devices(c.Devices.size()));
        });
  }
  if (args[0] == "list") {
    return driver::printList<Config>(out, bridgeDir, kName, [](const Config& c) {
      const std::int64_t p = c.Port >= 1 && c.Port <= 65535 ? c.Port : kDefaultPort;
      std::string s = fmt::format("{}  {}  Nuki Bridge {}  {}\n", c.BridgeID,
                                  platform::net::JoinHostPort(c.Host, static_cast<std::uint16_t>(p)), c.Firmware,
                                  devices(c.Devices.size()));
      for (const DeviceConfig& d : c.Devices) s += fmt::format("  {}  {}  {}\n", d.ID, kindOf(d.Type), d.Name);
      return s;
    });
  }
  return Fail(Errorf("unknown command nuki {}: add, list", args[0]));
}

ui::Integration nukiIntegration(const std::string& bridgeDir, const nukiNet& net) {
  ui::Integration in = driver::hubIntegration(
      {.ID = kName,
       .Name = "Nuki",
       .About = "Nuki Smart Locks and Openers on a Nuki Bridge in the Home app, on your home network.",
       .Steps = {"In the Nuki app, turn on the bridge's HTTP API (Manage bridge)",
                 "Press the button on the Nuki Bridge", "Then press Add within 30 seconds"},
       .IPLabel = "The bridge's IP address",
       .IPHelp = "Leave it empty to look for your Nuki Bridge",
       .TokenField = "nuki_token",
       .TokenHelp = "Only needed if adding fails: the API token shown in the Nuki app",
       .Link = [bridgeDir, net](const platform::Context& ctx, const std::string& ip,
                                const std::string& token) -> Result<std::vector<std::string>> {
         auto made = linkNuki(ctx, bridgeDir, ip, kDefaultPort, token, net);
         if (!made) return Fail(made.error());
         return foundLocks(*made);
       }});
  in.Status = driver::savedStatus(bridgeDir, driver::listCount<Config>(kName, "Nuki Bridge", "Nuki Bridges", " added"),
                                  "Adding a bridge again updates its address and locks.");
  return in;
}

driver::driverRun startNuki(driver::driverEnv& env) {
  return driver::startSaved<Config, Bridge>(
      env, {.Maker = kName,
            .Shown = [](const Config& cfg) { return cfg.BridgeID; },
            .Label = [](const Config& cfg) {
              const bool unnamed = cfg.Devices.empty() || cfg.Devices[0].Name.empty();
              return "Nuki " + (unnamed ? cfg.BridgeID : cfg.Devices[0].Name);
            },
            .Unfit = [](const Config& cfg) {
              return cfg.BridgeID.empty() || cfg.Token.empty()
                         ? fmt::format("the bridge at {} isn't fully saved; add it again", cfg.Host)
                         : "";
            },
            .Make = [&env](const Config& cfg) {
              auto client = std::make_shared<const Client>(
                  Client{.Host = cfg.Host, .Port = cfg.Port, .Token = cfg.Token, .HTTP = nullptr, .Clock = env.Clock});
              return NewBridge(client, *env.IDs, env.Logger, cfg, env.Clock);
            },
            .SkipEmpty = true});
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Nuki";
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runNuki(args, in, out); };
  d.Start = startNuki;
  d.Integration = [](const std::string& bridgeDir) { return nukiIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<Config>(a, kName,
                                          [](const Config& c) { return ui::Account{"Nuki Bridge", c.BridgeID, c.Host}; });
  };
  d.Saved = [](const accounts::Accounts& a) {
    return driver::savedEntriesOf<Config>(
        a, kName, [](const Config& c) { return driver::savedEntry{c.BridgeID, "Nuki Bridge " + c.BridgeID}; });
  };
  return d;
}

}  // namespace brivanta::drivers::nuki
