/*
 * Turns an address or a network search, with or without a typed token, into saved bridge entries,
 * and saved entries into running devices. The command and the web card both end in linkBond, which
 * gives driver::linkHub the callbacks that find, choose and pair; linkOne holds the whole exchange
 * with one bridge. startBond works from the saved list alone and never pairs, so an entry must be
 * complete when it is saved. Row ties these functions to the driver table.
 */
#include "internal/drivers/bond/bond.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "internal/accounts/accounts.h"
#include "internal/driver/browse.h"
#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/hub.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/status.h"
#include "internal/drivers/bond/hap.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"

namespace brivanta::drivers::bond {

using platform::Errorf;
using platform::Fail;
using platform::Result;

const char* const kUnplug =
    "Unplug your Bond Bridge and plug it back in, then add it again within 10 minutes. Or type the token from the "
    "Bond app (Settings, the bridge, Local token).";

namespace {

// Used by the add command only; the card's Link runs under the context it is given.
constexpr auto kAddLimit = std::chrono::seconds(60);
constexpr const char* kNoneAnswered =
    "no Bond Bridge answered; check it's on and on this network, or give its IP address";

std::string devices(std::size_t n) { return driver::plural(static_cast<long>(n), "device", "devices"); }

// The saved entry of the bridge at addr, paired with token or, without one,
// with the token it gives out.
Result<Config> linkOne(const platform::Context& ctx, const std::string& addr, const std::string& token,
                       const bondNet& net) {
  // The token starts empty because the version is read before one is known; the same client gets
  // its token further down.
  Client c{.Host = addr, .Token = "", .HTTP = net.HTTP};
  // Asking the version first separates a wrong address from a token problem: an address that
  // doesn't answer fails here, before a typed token is sent.
  if (auto v = c.Version(ctx); !v) {
    return Fail(platform::Wrapf(v.error(), "couldn't reach a Bond Bridge at {}: {}", addr, v.error().Text()));
  }
  // A typed token skips Pair, so a bridge that no longer gives out its token can still be added.
  // Whether the token is right shows only in Load.
  if (!token.empty()) {
    c.Token = token;
  } else {
    auto t = c.Pair(ctx);
    if (!t) {
      // Passed on without the address: linkBond names ErrLocked as its Withheld error, with
      // kUnplug as the text for it.
      if (platform::Is(t.error(), ErrLocked)) return Fail(t.error());
      return Fail(platform::Wrapf(t.error(), "couldn't get the Bond Bridge's token at {}: {}", addr, t.error().Text()));
    }
    c.Token = std::move(*t);
  }
  auto cfg = Load(ctx, c);
  if (!cfg) {
    // A refused token gets its own sentence, since the user can fix it; other failures keep their
    // cause in the text.
    if (platform::Is(cfg.error(), ErrRejected)) {
      return Fail(Errorf("the Bond Bridge at {} didn't take that token; check it in the Bond app", addr));
    }
    return Fail(platform::Wrapf(cfg.error(), "couldn't read the Bond Bridge's devices at {}: {}", addr,
                                cfg.error().Text()));
  }
  return cfg;
}

// Of the addresses found, one per bridge (the first that answers its
// version with a new ID), for a typed token that must go to one bridge only.
Result<std::vector<std::string>> distinctBridges(const platform::Context& ctx, const std::vector<std::string>& addrs,
                                                 const bondNet& net) {
  std::vector<std::string> ids, out;
  for (const std::string& a : addrs) {
    auto v = Client{.Host = a, .Token = "", .HTTP = net.HTTP}.Version(ctx);
    // An address that doesn't answer is skipped without an error, so the result can be empty. If
    // .10 and .11 are one bridge and .20 another, .10 and .20 remain, in the order found.
    if (!v || std::find(ids.begin(), ids.end(), v->BondID) != ids.end()) continue;
    ids.push_back(v->BondID);
    out.push_back(a);
  }
  return out;
}

// The empty string marks a type without a kind; foundLines leaves such devices out.
std::string kindOf(const std::string& type) {
  if (type == "CF") return "Fan";
  if (type == "LT") return "Light";
  if (type == "MS" || type == "MSD") return "Shade";
  if (type == "FP") return "Fireplace";
  if (type == "GX") return "Switch";
  return "";
}

}  // namespace

Result<std::vector<std::string>> findBond(const platform::Context& ctx) {
  // The search linkBond falls back on when net.Find is empty.
  return driver::browseAddresses(ctx, "_bond");
}

Result<std::vector<Config>> linkBond(const platform::Context& ctx, const std::string& bridgeDir,
                                     const std::string& ipText, const std::string& tokenText, const bondNet& net) {
  // The callbacks hold net by reference, so they must not be kept beyond this call.
  return driver::linkHub<Config, std::string>(
      ctx, bridgeDir, ipText, tokenText,
      {.Maker = kName,
       .ID = [](const Config& c) { return c.BondID; },
       .Pair = [&net](const platform::Context& c, const std::string& addr,
                      const std::string& token) { return linkOne(c, addr, token, net); },
       .Find = [&net](const platform::Context& c) { return net.Find ? net.Find(c) : findBond(c); },
       .LookFailed = "couldn't look for a Bond Bridge",
       .NoneAnswered = kNoneAnswered,
       .Withheld = &ErrLocked,
       .WithheldText = kUnplug,
       .Choose = [&net](const platform::Context& c, std::vector<std::string> addrs,
                        const std::string& token) -> Result<std::vector<std::string>> {
         // Without a typed token no secret is sent around, so all addresses pass, even two of the
         // same bridge; each bridge is asked for its own token.
         if (token.empty()) return addrs;
         // The token is one bridge's secret: it goes to that bridge alone.
         auto bridges = distinctBridges(c, addrs, net);
         if (!bridges) return Fail(bridges.error());
         // Counts bridges, not addresses: two addresses of one bridge pass, two bridges are an
         // error. An empty list is handed back as it is.
         if (bridges->size() > 1) {
           return Fail(Errorf("{} Bond Bridges answered; give the IP address of the one the token is for",
                              bridges->size()));
         }
         return bridges;
       }});
}

std::vector<std::string> foundLines(const std::vector<Config>& made) {
  std::vector<std::string> lines;
  for (const Config& c : made) {
    for (const DeviceConfig& d : c.Devices) {
      const std::string kind = kindOf(d.Type);
      // A saved device can be missing from the lines: a type such as "BD" has no kind.
      if (kind.empty()) continue;
      lines.push_back(fmt::format("{} ({})", d.Name.empty() ? d.ID : d.Name, kind));
    }
  }
  // Needed only when no device gave a line; it then names the first entry alone. With no entries
  // the result stays empty.
  if (lines.empty() && !made.empty()) lines.push_back("Bond Bridge " + made.front().BondID + " (no devices yet)");
  return lines;
}

Result<void> runBond(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, const bondNet& net) {
  // Must come first, since args[0] is read from here on.
  if (args.empty()) return Fail("bond add or bond list");
  platform::FlagSet fs("bond " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  // The options are held by reference because their values arrive only when parseCommandFlags
  // runs; a copy taken here would keep the default.
  const auto& ip = own.String("add", "ip", "",
                              "the bridge's IP address; without it, every bridge found on the network is "
                              "added");
  const auto& tokenStdin =
      own.Bool("add", "token-stdin", false,
               "read the bridge's Local token from the Bond app from standard input; without it, add asks "
               "for it, and with none the bridge must have been powered on in the last 10 minutes");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  // Neither an error nor a folder means there is nothing left to do, and the command ends well.
  if (!*parsed) return {};
  const std::string bridgeDir = std::move(**parsed);

  if (args[0] == "add") {
    // Checked before the token is asked for, so a mistyped address is reported without a prompt.
    if (auto typed = driver::checkTypedIP(ip); !typed) return Fail(typed.error());
    // The token never rides on the command line, where other users of the
    // machine and the shell's history would see it.
    auto token = driver::readFlagSecret(
        in, out, tokenStdin, "Local token from the Bond app (empty if the bridge was just plugged in): ");
    if (!token) return Fail(token.error());
    return driver::printAdded<Config>(
        out, bridgeDir, kAddLimit, [&](const platform::Context& ctx) { return linkBond(ctx, bridgeDir, ip, *token, net); },
        [](const Config& c) {
          return fmt::format("saved {} ({}, {})\n", c.BondID, c.Host, devices(c.Devices.size()));
        });
  }
  if (args[0] == "list") {
    return driver::printList<Config>(out, bridgeDir, kName, [](const Config& c) {
      std::string s = fmt::format("{}  {}  {}  {}\n", c.BondID, c.Host, c.Model.empty() ? "Bond Bridge" : c.Model,
                                  devices(c.Devices.size()));
      // Lists each saved device with its raw type, including those foundLines leaves out.
      for (const DeviceConfig& d : c.Devices) s += fmt::format("  {}  {}  {}\n", d.ID, d.Type, d.Name);
      return s;
    });
  }
  return Fail(Errorf("unknown command bond {}: add, list", args[0]));
}

// Link copies bridgeDir and net because the card is used after this function returns. The copy of
// net still holds a plain pointer in HTTP, so that client must outlive the card.
ui::Integration bondIntegration(const std::string& bridgeDir, const bondNet& net) {
  ui::Integration in = driver::hubIntegration(
      {.ID = kName,
       .Name = "Bond",
       .About = "Ceiling fans, shades and fireplaces on a Bond Bridge in the Home app, on your home network.",
       .Steps = {"Unplug your Bond Bridge and plug it back in.", "Then press Add within 10 minutes."},
       .IPLabel = "The bridge's IP address",
       .IPHelp = "Leave it empty to look for your Bond Bridge",
       .TokenField = "bond_token",
       .TokenHelp = "Only needed if adding fails: the Local token from the Bond app's bridge settings",
       .Link = [bridgeDir, net](const platform::Context& ctx, const std::string& ip,
                                const std::string& token) -> Result<std::vector<std::string>> {
         auto made = linkBond(ctx, bridgeDir, ip, token, net);
         if (!made) return Fail(made.error());
         return foundLines(*made);
       }});
  // Counts the saved bridges; with one it reads "Already set up: 1 Bond Bridge added." and then
  // the sentence below.
  in.Status = driver::savedStatus(bridgeDir, driver::listCount<Config>(kName, "Bond Bridge", "Bond Bridges", " added"),
                                  "Adding a bridge again updates its address and devices.");
  return in;
}

// One bad entry or device doesn't stop the others: each is logged and skipped. Only an unreadable
// list ends the start, with an empty run.
driver::driverRun startBond(driver::driverEnv& env) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  auto list = accounts::DriverList<Config>(env.Accounts, kName);
  if (!list) {
    logf(fmt::format("bond: {}", list.error().Text()));
    return run;
  }
  for (const Config& cfg : *list) {
    // Both are needed: the ID identifies the bridge and the token opens its devices. The log line
    // names the host, as the ID may be the part that is empty.
    if (cfg.BondID.empty() || cfg.Token.empty()) {
      logf(fmt::format("bond: the bridge at {} isn't fully saved; add it again", cfg.Host));
      continue;
    }
    // One client per bridge, shared by its devices; the shared pointer keeps it alive as long as
    // one of them holds it.
    auto client = std::make_shared<const Client>(Client{.Host = cfg.Host, .Token = cfg.Token, .HTTP = nullptr});
    for (const DeviceConfig& d : cfg.Devices) {
      auto dev = NewDevice(client, *env.IDs, env.Logger, cfg, d);
      if (!dev) {
        logf(fmt::format("bond: {}: {}", d.Name.empty() ? d.ID : d.Name, dev.error().Text()));
        continue;
      }
      // No error and no device means there is nothing to show for this one, so it is passed over
      // without a log line.
      if (!*dev) continue;
      (*dev)->Clock = env.Clock;
      // The clock is set before this call, which hands the device over to be run. A device without
      // a name goes by its ID, as in "Bond lt1".
      driver::supervise(env, run, kName, "Bond " + (d.Name.empty() ? d.ID : d.Name), *dev, (*dev)->Accessories);
    }
  }
  return run;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Bond";
  d.Services = {"_bond._tcp"};
  // Takes the default bondNet, so the command uses findBond and the program's own HTTP client.
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runBond(args, in, out); };
  d.Start = startBond;
  d.Integration = [](const std::string& bridgeDir) { return bondIntegration(bridgeDir); };
  d.Accounts = [](const accounts::Accounts& a) {
    return driver::accountLinesOf<Config>(a, kName,
                                          [](const Config& c) { return ui::Account{"Bond Bridge", c.BondID, c.Host}; });
  };
  d.Saved = [](const accounts::Accounts& a) {
    // Entries go by BondID here too, the same key that linkBond merges by, so a changed address
    // doesn't make a new entry.
    return driver::savedEntriesOf<Config>(
        a, kName, [](const Config& c) { return driver::savedEntry{c.BondID, "Bond Bridge " + c.BondID}; });
  };
  return d;
}

}  // namespace brivanta::drivers::bond
