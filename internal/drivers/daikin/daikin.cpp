#include "internal/drivers/daikin/daikin.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "internal/driver/device.h"
#include "internal/driver/lines.h"
#include "internal/driver/listing.h"
#include "internal/driver/maker.h"
#include "internal/driver/start.h"
#include "internal/driver/status.h"
#include "internal/drivers/daikin/hap.h"
#include "platform/log.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"
#include "platform/strings.h"

namespace brivanta::drivers::daikin {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kDiscoverWait = std::chrono::seconds(3);
constexpr std::uint16_t kDiscoverPort = 30000;
constexpr const char* kNote = "Adding a unit again updates its address.";

std::string nameOrID(const Config& c) { return c.Name.empty() ? c.ID : c.Name; }
std::string label(const Config& c) { return c.Name.empty() ? "Daikin " + c.Host : c.Name; }

Result<std::vector<std::string>> addLines(const platform::Context& ctx, const std::string& bridgeDir,
                                          const std::string& name, const std::string& ip, const daikinNet& net) {
  return driver::linesOf(linkDaikin(ctx, bridgeDir, name, ip, net), [](const Config& c) {
    return fmt::format("saved {} ({})", nameOrID(c), c.Host);
  });
}

Result<std::vector<std::string>> listLines(const accounts::Accounts& a) {
  return driver::listLinesOf<Config>(a, kName, [](const Config& c) {
    return fmt::format("{}  {}  {}  {}  {}", c.Name.empty() ? "Daikin" : c.Name, c.Host, c.ID,
                       c.Model.empty() ? "-" : c.Model, c.Firmware.empty() ? "-" : c.Firmware);
  });
}

}  // namespace

Result<std::vector<Config>> findDaikin(const platform::Context& ctx) {
  using platform::net::Addr;
  auto conn = platform::net::UDPConn::Listen(Addr{platform::net::IP::V4Any(), kDiscoverPort});
  if (!conn) conn = platform::net::UDPConn::Listen(Addr{platform::net::IP::V4Any(), 0});
  if (!conn) return Fail(conn.error());
  if (auto b = (*conn)->SetBroadcast(true); !b) {
    (void)(*conn)->Close();
    return Fail(b.error());
  }
  auto [found, err] = Discover(ctx, **conn, kDiscoverWait);
  (void)(*conn)->Close();
  if (err) return Fail(*err);
  return found;
}

Result<std::vector<Config>> linkDaikin(const platform::Context& ctx, const std::string& bridgeDir,
                                       const std::string& name, const std::string& address, const daikinNet& net) {
  const std::string ip = platform::TrimSpace(address);
  const std::string given = platform::TrimSpace(name);
  std::vector<Config> units;
  if (!ip.empty()) {
    if (auto checked = driver::checkIP(ip); !checked) return Fail(checked.error());
    auto c = Load(ctx, Client{.Host = ip, .Transport = net.HTTP});
    if (!c) {
      return Fail("No Daikin air conditioner answered at that address. Check it's on and on the same network.");
    }
    if (!given.empty()) c->Name = given;
    units.push_back(std::move(*c));
  } else {
    auto found = net.Find ? net.Find(ctx) : findDaikin(ctx);
    if (!found) return Fail(platform::Wrapf(found.error(), "couldn't look for Daikin units: {}", found.error().Text()));
    for (const Config& f : *found) {
      // Discovery gives the basic info alone: the load adds the features.
      auto c = Load(ctx, Client{.Host = f.Host, .Transport = net.HTTP});
      if (!c) continue;
      if (std::any_of(units.begin(), units.end(), [&](const Config& u) { return u.ID == c->ID; })) continue;
      units.push_back(std::move(*c));
    }
    if (units.empty()) {
      return Fail("no Daikin air conditioners answered; check they're on and on this network, or give the IP address");
    }
  }
  auto r = accounts::UpdateDriverList<Config>(
      bridgeDir, kName, [&](std::vector<Config> saved) -> Result<std::vector<Config>> {
        for (Config& u : units) {
          auto it = std::find_if(saved.begin(), saved.end(), [&](const Config& s) { return s.ID == u.ID; });
          if (it != saved.end() && given.empty() && !it->Name.empty()) u.Name = it->Name;
          if (u.Name.empty()) u.Name = "Daikin";
          if (it != saved.end()) {
            *it = u;
          } else {
            saved.push_back(u);
          }
        }
        return saved;
      });
  if (!r) return Fail(r.error());
  return units;
}

Result<void> runDaikin(const std::vector<std::string>& args, std::FILE*, std::FILE* out, const daikinNet& net) {
  const driver::addListCommand cmd{
      .Name = kName,
      .IPHelp = "with add: the unit's IP address; without it, every unit that answers is added",
      .NameHelp = "with add -ip: the unit's name in Home",
      .Add = [net](const platform::Context& ctx, const std::string& bridgeDir, const std::string& name,
                   const std::string& ip) { return addLines(ctx, bridgeDir, name, ip, net); },
      .List = listLines};
  return driver::runAddList(cmd, args, out);
}

ui::Integration daikinIntegration(const std::string& bridgeDir, const daikinNet& net) {
  ui::Integration in = driver::addressIntegration(
      {.ID = kName,
       .Name = "Daikin",
       .About = "Daikin air conditioners and heat pumps with a Wi-Fi adapter in the Home app, on your home network.",
       .IPLabel = "The unit's IP address",
       .IPHelp = "Leave it empty to look for Daikin units on your network",
       .NameHelp = "Only with an IP address; otherwise each keeps the name it has in Daikin's app",
       .Link = [bridgeDir, net](const platform::Context& ctx, const std::string& name,
                                const std::string& ip) -> Result<std::vector<std::string>> {
         return driver::linesOf(linkDaikin(ctx, bridgeDir, name, ip, net), [](const Config& c) {
           return nameOrID(c);
         });
       }});
  in.Status = driver::savedStatus(
      bridgeDir, driver::listCount<Config>(kName, "air conditioner", "air conditioners", " added"), kNote);
  return in;
}

driver::driverRun startDaikin(driver::driverEnv& env) {
  return driver::startSaved<Config, Device>(
      env, {.Maker = kName,
            .Shown = label,
            .Label = label,
            .Unfit = [](const Config& c) {
              return c.ID.empty() ? (c.Name.empty() ? c.Host : c.Name) + " has no MAC address" : "";
            },
            .Make = [&env](const Config& c) {
              return NewDevice(Client{.Host = c.Host}, *env.IDs, env.Logger, c, env.Clock);
            },
            .NoDevice = {}});
}

std::vector<ui::Account> accountLines(const accounts::Accounts& a) {
  return driver::accountLinesOf<Config>(a, kName,
                                        [](const Config& c) { return ui::Account{"Daikin", nameOrID(c), c.Host}; });
}

std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a) {
  return driver::savedEntriesOf<Config>(a, kName, [](const Config& c) { return driver::savedEntry{c.ID, label(c)}; });
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Daikin";
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runDaikin(args, in, out); };
  d.Start = startDaikin;
  d.Integration = [](const std::string& bridgeDir) { return daikinIntegration(bridgeDir); };
  d.Accounts = accountLines;
  d.Saved = savedEntries;
  return d;
}

}  // namespace brivanta::drivers::daikin
