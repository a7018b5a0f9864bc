#include "internal/drivers/awair/awair.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "internal/driver/builtin.h"
#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/start.h"
#include "internal/driver/status.h"
#include "internal/drivers/awair/hap.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/strings.h"

namespace brivanta::drivers::awair {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kAddLimit = std::chrono::seconds(30);
constexpr const char* kNote = "Adding a monitor again updates its address.";

std::string nameOrID(const Config& c) { return c.Name.empty() ? c.ID : c.Name; }
std::string nameOrIP(const Config& c) { return c.Name.empty() ? c.IP : c.Name; }
std::int64_t level(const Config& c) { return c.CO2Alert == 0 ? kCO2Default : c.CO2Alert; }

}  // namespace

Result<Config> linkAwair(const platform::Context& ctx, const std::string& bridgeDir, const std::string& name,
                         const std::string& ipText, std::int64_t co2, const awairNet& net) {
  const std::string ip = platform::TrimSpace(ipText);
  if (ip.empty()) return Fail("give the monitor's IP address; it's in the Awair app under Local API, and in your router's list");
  if (auto checked = driver::checkIP(ip); !checked) return Fail(checked.error());
  auto info = Client{.Host = ip, .Transport = net.HTTP}.Info(ctx);
  if (!info) {
    return Fail(Errorf("No Awair answered at {}. Turn on Local API for it in the Awair app (Awair+ > Awair APIs > "
                       "Local API).",
                       ip));
  }
  if (platform::TrimSpace(info->UUID).empty()) {
    return Fail(Errorf("the device at {} didn't say its Awair ID; is it an Awair monitor?", ip));
  }
  Config c = FromInfo(ip, *info);
  if (std::string given = platform::TrimSpace(name); !given.empty()) c.Name = std::move(given);
  if (co2 != 0) c.CO2Alert = std::clamp(co2, kCO2Lowest, kCO2Highest);
  auto r = accounts::UpdateDriverList<Config>(bridgeDir, kName,
                                              [&](std::vector<Config> saved) -> Result<std::vector<Config>> {
                                                auto it = std::find_if(saved.begin(), saved.end(),
                                                                       [&](const Config& s) { return s.ID == c.ID; });
                                                if (it != saved.end()) {
                                                  if (co2 == 0) c.CO2Alert = it->CO2Alert;
                                                  *it = c;
                                                } else {
                                                  if (c.CO2Alert == 0) c.CO2Alert = kCO2Default;
                                                  saved.push_back(c);
                                                }
                                                return saved;
                                              });
  if (!r) return Fail(r.error());
  return c;
}

Result<void> runAwair(const std::vector<std::string>& args, std::FILE*, std::FILE* out, const awairNet& net) {
  if (args.empty()) return Fail("awair add -ip <ip> [-name n] [-co2 ppm] or awair list");
  platform::FlagSet fs("awair " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& ip = own.String("add", "ip", "", "the monitor's IP address");
  const auto& name = own.String("add", "name", "", "the monitor's name in Home");
  // 0 (not given) keeps a saved monitor's level, so adding it again at a new
  // address doesn't undo the level chosen before; a new monitor gets 1000.
  const auto& co2 = own.Int("add", "co2", 0,
                            fmt::format("the CO2 level in ppm that shows as high in Home ({} to {})",
                                       kCO2Lowest, kCO2Highest));
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};  // -h printed the usage
  const std::string bridgeDir = **parsed;
  if (args[0] == "add") {
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kAddLimit);
    auto c = linkAwair(ctx, bridgeDir, name, ip, co2, net);
    cancel();
    if (!c) return Fail(c.error());
    return setupcode::writeAll(out, fmt::format("saved {} ({}, {}): CO2 high at {} ppm\n{}\n", nameOrID(*c), c->IP,
                                                modelName(kind(c->ID)), level(*c),
                                                driver::restartHint(bridgeDir, "show it in Home")));
  }
  if (args[0] == "list") {
    auto text = driver::listText<Config>(bridgeDir, kName, [](const Config& c) {
      return fmt::format("{}  {}  {}  CO2 high at {} ppm\n", c.Name.empty() ? "Awair" : c.Name, c.IP, c.ID, level(c));
    });
    if (!text) return Fail(text.error());
    return setupcode::writeAll(out, *text);
  }
  return Fail(Errorf("unknown command awair {}: add, list", args[0]));
}

ui::Integration awairIntegration(const std::string& bridgeDir, const awairNet& net) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "Awair";
  in.About = "Awair air quality monitors in the Home app: air quality, temperature, humidity, CO2 and more, read on "
             "your home network.";
  in.Local = true;
  in.Steps = {"In the Awair app, open Awair+, then Awair APIs, then Local API, and turn it on for each monitor.",
              "The same screen shows the monitor's IP address: type it below."};
  in.Fields = {driver::cardField("ip", "The monitor's IP address", "text",
                                 "It's in the Awair app under Local API, and in your router's list of devices"),
               driver::cardField("name", "Name", "text", "Leave empty to use the monitor's model.")};
  in.Fields[1].Optional = true;
  in.Submit = [bridgeDir, net](const platform::Context& ctx, int, const ui::FormValues& posted,
                               std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto c = linkAwair(ctx, bridgeDir, driver::postedValue(posted, "name"), driver::postedValue(posted, "ip"), 0, net);
    if (!c) return Fail(c.error());
    const std::string model = modelName(kind(c->ID));
    ui::Result r;
    r.Found = {c->Name == model ? c->Name : c->Name + " (" + model + ")"};
    return r;
  };
  in.Status = driver::savedStatus(bridgeDir, driver::listCount<Config>(kName, "monitor", "monitors", " added"), kNote);
  return in;
}

driver::driverRun startAwair(driver::driverEnv& env) {
  return driver::startSaved<Config, Device>(
      env, {.Maker = kName,
            .Shown = nameOrIP,
            .Label = [](const Config& c) { return "Awair " + nameOrIP(c); },
            .Unfit = [](const Config& c) {
              return c.ID.empty() ? nameOrIP(c) + " has no Awair ID saved; add it again" : "";
            },
            .Make = [&env](const Config& c) {
              return NewDevice(Client{.Host = c.IP}, *env.IDs, env.Logger, c, env.Clock);
            },
            .NoDevice = {}});
}

std::vector<ui::Account> accountLines(const accounts::Accounts& a) {
  return driver::accountLinesOf<Config>(a, kName,
                                        [](const Config& c) { return ui::Account{"Awair monitor", nameOrID(c), c.IP}; });
}

std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a) {
  return driver::savedEntriesOf<Config>(
      a, kName, [](const Config& c) { return driver::savedEntry{c.ID, "Awair " + nameOrIP(c)}; });
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Awair";
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runAwair(args, in, out); };
  d.Start = startAwair;
  d.Integration = [](const std::string& bridgeDir) { return awairIntegration(bridgeDir); };
  d.Accounts = accountLines;
  d.Saved = savedEntries;
  return d;
}

}  // namespace brivanta::drivers::awair
