#include "internal/drivers/wled/wled.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "internal/driver/builtin.h"
#include "internal/driver/merge.h"
#include "internal/driver/status.h"
#include "internal/drivers/wled/hap.h"
#include "internal/health/registry.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/log.h"
#include "platform/net/interfaces.h"
#include "platform/net/ip.h"
#include "platform/strings.h"
#include "tandrel/mdns/browse.h"

namespace brivanta::drivers::wled {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kBrowseWait = std::chrono::seconds(4);
constexpr auto kAddLimit = std::chrono::seconds(30);
constexpr const char* kNote = "Adding a light again updates its address.";

std::string nameOrID(const Config& c) { return c.Name.empty() ? c.ID : c.Name; }
std::string nameOrIP(const Config& c) { return c.Name.empty() ? c.IP : c.Name; }

Result<Config> probe(const platform::Context& ctx, const std::string& ip, const wledNet& net) {
  auto info = Client{.Host = ip, .HTTP = net.HTTP}.Info(ctx);
  if (!info) return Fail(platform::Wrapf(info.error(), "couldn't reach a WLED light at {}: {}", ip, info.error().Text()));
  if (ID(*info).empty()) return Fail(Errorf("the device at {} didn't say its MAC address; is it WLED?", ip));
  return FromInfo(ip, *info);
}

Result<void> writeText(std::FILE* out, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return Fail(Errorf("write: {}", std::strerror(errno)));
  }
  return {};
}

Result<void> addCommand(const std::string& bridgeDir, const std::string& name, const std::string& ip, std::FILE* out,
                        const wledNet& net) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kAddLimit);
  auto saved = linkWLED(ctx, bridgeDir, name, ip, net);
  cancel();
  if (!saved) return Fail(saved.error());
  std::string text;
  for (const Config& c : *saved) text += fmt::format("saved {} ({}, {})\n", nameOrID(c), c.IP, c.Model);
  if (auto r = writeText(out, text); !r) return r;
  return writeText(out, "restart brivanta-server -bridge to show them in Home\n");
}

Result<void> listCommand(const std::string& bridgeDir, std::FILE* out) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return Fail(a.error());
  auto list = accounts::DriverList<Config>(*a, kName);
  if (!list) return Fail(list.error());
  std::string text;
  for (const Config& c : *list) {
    text += fmt::format("{}  {}  {}  {} LEDs\n", c.Name.empty() ? "WLED" : c.Name, c.IP, c.ID, c.LEDs);
  }
  return writeText(out, text);
}

}  // namespace

std::vector<std::string> addressesOf(const std::vector<tandrel::mdns::Instance>& found) {
  std::vector<std::string> out;
  for (const auto& in : found) {
    const auto v4 = std::find_if(in.Addrs.begin(), in.Addrs.end(), [](const auto& ip) { return ip.Is4(); });
    if (v4 == in.Addrs.end()) continue;
    std::string addr = v4->String();
    if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(std::move(addr));
  }
  return out;
}

Result<std::vector<std::string>> findWLED(const platform::Context& ctx) {
  tandrel::mdns::Browser b;
  if (const std::string& name = driver::browseInterface(); !name.empty()) {
    if (auto ifi = platform::net::InterfaceByName(name)) b.Interface = std::move(*ifi);
  }
  auto found = b.Browse(ctx, kBrowseWait, {tandrel::mdns::Name{{"_wled", "_tcp", "local"}}});
  std::vector<std::string> addrs = found ? addressesOf(*found) : std::vector<std::string>{};
  if (addrs.empty() && !found) return Fail(found.error());
  return addrs;
}

Result<std::vector<Config>> linkWLED(const platform::Context& ctx, const std::string& bridgeDir,
                                     const std::string& name, const std::string& ipText, const wledNet& net) {
  const std::string ip = platform::TrimSpace(ipText);
  std::vector<Config> found;
  if (!ip.empty()) {
    if (ip.find('%') != std::string::npos || !platform::net::IP::Parse(ip)) {
      return Fail(Errorf("{} isn't an IP address like 192.168.1.20", platform::Quote(ip)));
    }
    auto c = probe(ctx, ip, net);
    if (!c) return Fail(c.error());
    if (std::string given = platform::TrimSpace(name); !given.empty()) c->Name = std::move(given);
    found.push_back(std::move(*c));
  } else {
    auto addrs = net.Find ? net.Find(ctx) : findWLED(ctx);
    if (!addrs) return Fail(platform::Wrapf(addrs.error(), "couldn't look for WLED lights: {}", addrs.error().Text()));
    for (const std::string& addr : *addrs) {
      auto c = probe(ctx, addr, net);
      if (!c) continue;
      if (std::any_of(found.begin(), found.end(), [&](const Config& f) { return f.ID == c->ID; })) continue;
      found.push_back(std::move(*c));
    }
    if (found.empty()) {
      return Fail("no WLED lights answered; check they're on and on this network, or give the IP address");
    }
  }
  if (auto r = driver::saveByID(bridgeDir, kName, found, [](const Config& c) { return c.ID; }); !r) {
    return Fail(r.error());
  }
  return found;
}

Result<void> runWLED(const std::vector<std::string>& args, std::FILE*, std::FILE* out, const wledNet& net) {
  if (args.empty()) return Fail("wled add or wled list");
  const std::string& word = args[0];
  platform::FlagSet fs(fmt::format("brivanta-server wled {}", word), platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  const auto& ip = fs.String(
      "ip", "", "with add: the controller's IP address; without it, every controller found on the network is added");
  const auto& name = fs.String("name", "", "with add -ip: the light's name in Home");
  if (auto r = fs.Parse({args.begin() + 1, args.end()}); !r) {
    if (platform::Is(r.error(), platform::ErrHelp)) return {};
    return r;
  }
  if (!fs.Args().empty()) return Fail(Errorf("unexpected arguments: [{}]", fmt::join(fs.Args(), " ")));
  const std::string bridgeDir = (std::filesystem::path(dir) / "bridge").string();
  if (word == "add") return addCommand(bridgeDir, name, ip, out, net);
  if (word == "list") return listCommand(bridgeDir, out);
  return Fail(Errorf("unknown command wled {}: add, list", word));
}

ui::Integration wledIntegration(const std::string& bridgeDir, const wledNet& net) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "WLED";
  in.About =
      "LED strips run by WLED as lights in the Home app: on and off, brightness and colour, on your home network.";
  in.Local = true;
  in.Fields = {driver::cardField("ip", "The light's IP address", "text",
                                 "Leave it empty to look for WLED lights on your network"),
               driver::cardField("name", "Name", "text", "Only with an IP address; WLED's own name otherwise")};
  // Both may be left empty: no address looks on the network, no name keeps
  // WLED's own.
  for (ui::AddField& f : in.Fields) f.Optional = true;
  in.Submit = [bridgeDir, net](const platform::Context& ctx, int, const ui::FormValues& posted,
                               std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto first = [&posted](const std::string& key) {
      auto it = posted.find(key);
      return it == posted.end() || it->second.empty() ? std::string() : it->second.front();
    };
    auto saved = linkWLED(ctx, bridgeDir, first("name"), first("ip"), net);
    if (!saved) return Fail(saved.error());
    ui::Result r;
    for (const Config& c : *saved) r.Found.push_back(nameOrID(c) + " (Light)");
    return r;
  };
  in.Status = driver::savedStatus(bridgeDir, driver::listCount(kName, "light", "lights", " added"), kNote);
  return in;
}

driver::driverRun startWLED(driver::driverEnv& env) {
  const platform::LogFunc logf = env.Logger ? env.Logger : platform::LogFunc([](std::string_view) {});
  driver::driverRun run;
  auto list = accounts::DriverList<Config>(env.Accounts, kName);
  if (!list) {
    logf(fmt::format("wled: {}", list.error().Text()));
    return run;
  }
  for (const Config& c : *list) {
    if (c.ID.empty()) {
      logf(fmt::format("wled: {} has no MAC address saved; add it again", nameOrIP(c)));
      continue;
    }
    auto dev = NewDevice(Client{.Host = c.IP, .HTTP = env.HTTP}, *env.IDs, env.Logger, c, env.Clock);
    if (!dev) {
      logf(fmt::format("wled: {}: {}", nameOrIP(c), dev.error().Text()));
      continue;
    }
    run.Accessories.push_back((*dev)->Accessory);
    health::Driver& unit = env.Health->Add(kName, "WLED " + nameOrIP(c), {(*dev)->Accessory.get()});
    (*dev)->Report = [&unit](const std::optional<platform::Error>& err) { unit.Report(err); };
    unit.Go(env.Ctx, [d = *dev](platform::Context ctx) { d->Run(ctx); });
  }
  return run;
}

std::vector<ui::Account> accountLines(const accounts::Accounts& a) {
  std::vector<ui::Account> out;
  auto list = accounts::DriverList<Config>(a, kName);
  if (!list) return out;
  for (const Config& c : *list) out.push_back({"WLED light", nameOrID(c), c.IP});
  return out;
}

std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a) {
  std::vector<driver::savedEntry> out;
  auto list = accounts::DriverList<Config>(a, kName);
  if (!list) return out;
  for (const Config& c : *list) out.push_back({c.ID, "WLED " + nameOrIP(c)});
  return out;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "WLED";
  d.Services = {"_wled._tcp"};
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runWLED(args, in, out); };
  d.Start = startWLED;
  d.Integration = [](const std::string& bridgeDir) { return wledIntegration(bridgeDir); };
  d.Accounts = accountLines;
  d.Saved = savedEntries;
  return d;
}

}  // namespace brivanta::drivers::wled
