#include "internal/drivers/elgato/elgato.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "internal/driver/browse.h"
#include "internal/driver/device.h"
#include "internal/driver/link.h"
#include "internal/driver/maker.h"
#include "internal/driver/status.h"
#include "internal/drivers/elgato/hap.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace brivanta::drivers::elgato {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr const char* kElgatoNote = "Adding a light again updates its address.";

std::string elgatoNameOrID(const Config& c) { return c.Name.empty() ? c.ID : c.Name; }
std::string elgatoNameOrIP(const Config& c) { return c.Name.empty() ? c.IP : c.Name; }

Result<std::vector<std::string>> elgatoAddLines(const platform::Context& ctx, const std::string& bridgeDir,
                                                const std::string& name, const std::string& ip, const elgatoNet& net) {
  auto saved = linkElgato(ctx, bridgeDir, name, ip, net);
  if (!saved) return Fail(saved.error());
  std::vector<std::string> lines;
  for (const Config& c : *saved) lines.push_back(fmt::format("saved {} ({}, {})", elgatoNameOrID(c), c.IP, c.Model));
  return lines;
}

Result<std::vector<std::string>> elgatoListLines(const accounts::Accounts& a) {
  auto list = accounts::DriverList<Config>(a, kName);
  if (!list) return Fail(list.error());
  std::vector<std::string> lines;
  for (const Config& c : *list) {
    lines.push_back(fmt::format("{}  {}  {}  {}", c.Name.empty() ? "Elgato" : c.Name, c.IP, c.ID,
                                c.Model.empty() ? "light" : c.Model));
  }
  return lines;
}

}  // namespace

Result<std::vector<std::string>> findElgato(const platform::Context& ctx) {
  return driver::browseAddresses(ctx, "_elg");
}

Result<Config> probeElgato(const platform::Context& ctx, const std::string& ip, const elgatoNet& net) {
  const Client c{.Host = ip, .HTTP = net.HTTP};
  auto info = c.AccessoryInfo(ctx);
  if (!info) {
    return Fail(platform::Wrapf(info.error(), "couldn't reach an Elgato light at {}: {}", ip, info.error().Text()));
  }
  Config cfg = FromInfo(ip, *info);
  if (cfg.ID.empty()) return Fail(Errorf("the device at {} didn't say its serial number; is it an Elgato light?", ip));
  auto lights = c.Lights(ctx);
  if (!lights) {
    return Fail(platform::Wrapf(lights.error(), "couldn't read the lights at {}: {}", ip, lights.error().Text()));
  }
  cfg.Lights = std::max<std::int64_t>(lights->NumberOfLights, static_cast<std::int64_t>(lights->List.size()));
  if (!lights->List.empty() && lights->List.front().Hue) cfg.Color = true;
  return cfg;
}

Result<std::vector<Config>> linkElgato(const platform::Context& ctx, const std::string& bridgeDir,
                                       const std::string& name, const std::string& ip, const elgatoNet& net) {
  return driver::linkAddress<Config>(
      ctx, bridgeDir, name, ip,
      {.Maker = kName,
       .Probe = [&net](const platform::Context& c, const std::string& addr) { return probeElgato(c, addr, net); },
       .Find = [&net](const platform::Context& c) { return net.Find ? net.Find(c) : findElgato(c); },
       .LookFailed = "couldn't look for Elgato lights",
       .NoneAnswered = "no Elgato lights answered; check they're on and on this network, or give the IP address"});
}

Result<void> runElgato(const std::vector<std::string>& args, std::FILE*, std::FILE* out, const elgatoNet& net) {
  const driver::addListCommand cmd{
      .Name = kName,
      .IPHelp = "with add: the light's IP address; without it, every light found on the network is added",
      .NameHelp = "with add -ip: the light's name in Home",
      .Add = [net](const platform::Context& ctx, const std::string& bridgeDir, const std::string& name,
                   const std::string& ip) { return elgatoAddLines(ctx, bridgeDir, name, ip, net); },
      .List = elgatoListLines,
      .Timeout = driver::kAddTimeout};
  return driver::runAddList(cmd, args, out);
}

ui::Integration elgatoIntegration(const std::string& bridgeDir, const elgatoNet& net) {
  ui::Integration in = driver::addressIntegration(
      {.ID = kName,
       .Name = "Elgato lights",
       .About = "Elgato Key Light, Ring Light and Light Strip in the Home app, on your home network.",
       .IPLabel = "The light's IP address",
       .IPHelp = "Leave it empty to look for Elgato lights on your network",
       .NameHelp = "Only with an IP address; the light's own name otherwise",
       .Link = [bridgeDir, net](const platform::Context& ctx, const std::string& name,
                                const std::string& ip) -> Result<std::vector<std::string>> {
         auto saved = linkElgato(ctx, bridgeDir, name, ip, net);
         if (!saved) return Fail(saved.error());
         std::vector<std::string> found;
         for (const Config& c : *saved) found.push_back(elgatoNameOrID(c) + " (Light)");
         return found;
       }});
  in.Status = driver::savedStatus(bridgeDir, driver::listCount(kName, "light", "lights", " added"), kElgatoNote);
  return in;
}

driver::driverRun startElgato(driver::driverEnv& env, const elgatoNet& net) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  for (const Config& c : driver::savedList<Config>(env, kName)) {
    if (c.ID.empty()) {
      logf(fmt::format("elgato: {} has no serial number saved; add it again", elgatoNameOrIP(c)));
      continue;
    }
    auto dev = NewDevice(Client{.Host = c.IP, .HTTP = net.HTTP}, *env.IDs, env.Logger, c, env.Clock);
    if (!dev) {
      logf(fmt::format("elgato: {}: {}", elgatoNameOrIP(c), dev.error().Text()));
      continue;
    }
    driver::supervise(env, run, kName, "Elgato " + elgatoNameOrIP(c), *dev, (*dev)->Accessories);
  }
  return run;
}

std::vector<ui::Account> accountLines(const accounts::Accounts& a) {
  std::vector<ui::Account> out;
  auto list = accounts::DriverList<Config>(a, kName);
  if (!list) return out;
  for (const Config& c : *list) out.push_back({"Elgato light", elgatoNameOrID(c), c.IP});
  return out;
}

std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a) {
  std::vector<driver::savedEntry> out;
  auto list = accounts::DriverList<Config>(a, kName);
  if (!list) return out;
  for (const Config& c : *list) out.push_back({c.ID, "Elgato " + elgatoNameOrIP(c)});
  return out;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Elgato";
  d.Services = {"_elg._tcp"};
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runElgato(args, in, out); };
  d.Start = [](driver::driverEnv& env) { return startElgato(env); };
  d.Integration = [](const std::string& bridgeDir) { return elgatoIntegration(bridgeDir); };
  d.Accounts = accountLines;
  d.Saved = savedEntries;
  return d;
}

}  // namespace brivanta::drivers::elgato
