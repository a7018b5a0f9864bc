#include "internal/drivers/govee/govee.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/commands.h"
#include "internal/driver/device.h"
#include "internal/driver/maker.h"
#include "internal/driver/status.h"
#include "internal/drivers/govee/hap.h"
#include "internal/setupcode/show.h"
#include "internal/ui/settings.h"
#include "platform/flag.h"
#include "platform/json_record.h"
#include "platform/log.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"
#include "platform/strings.h"

namespace brivanta::drivers::govee {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr const char* kGoveeNote = "Adding one again updates its address.";

constexpr json::Field<goveeAccount> kAccountFields[] = {
    {"id", &goveeAccount::ID},
    {"ip", &goveeAccount::IP},
    {"sku", &goveeAccount::SKU, json::Opt::kYes},
    {"name", &goveeAccount::Name, json::Opt::kYes},
};

// The process's hub: opened once, never closed (the lights of a running
// bridge and any later add share it), and never destroyed, as tasks may
// still use it while the program exits.
std::mutex hubMu;
Hub* sharedHub = nullptr;  // guarded by hubMu

Result<void> printGovee(std::FILE* out, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return setupcode::writeAll(out, text);
}

Result<Hub*> hubOf(const goveeNet& net) { return net.hub != nullptr ? Result<Hub*>(net.hub) : sharedGoveeHub(); }

}  // namespace

std::string goveeAccount::label() const {
  if (!Name.empty()) return Name;
  return platform::TrimSpace("Govee " + platform::TrimSpace(SKU));
}

Result<goveeAccount> goveeAccount::fromJSON(const json::OrderedJson& j) { return json::DecodeRecord(j, kAccountFields); }
json::OrderedJson goveeAccount::toJSON() const { return json::EncodeRecord(*this, kAccountFields); }

Result<Hub*> sharedGoveeHub() {
  std::lock_guard lk(hubMu);
  if (sharedHub != nullptr) return sharedHub;
  auto conn = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V4Any(), kListenPort});
  if (!conn) {
    return Fail(platform::Wrapf(conn.error(), "govee: can't listen on port {}: {}", kListenPort, conn.error().Text()));
  }
  sharedHub = Hub::New(std::move(*conn)).release();
  // Left unset, the next use tries again.
  if (sharedHub == nullptr) return Fail(platform::Error("govee: no task could be started to hear the lights"));
  return sharedHub;
}

Result<std::vector<goveeAccount>> linkGovee(const platform::Context& ctx, const std::string& bridgeDir,
                                            const std::string& ipText, const std::string& nameText,
                                            const goveeNet& net) {
  std::string ip = platform::TrimSpace(ipText);
  if (!ip.empty()) {
    auto parsed = platform::net::IP::Parse(ip);
    if (!parsed) return Fail(Errorf("{} isn't an IP address", platform::Quote(ip)));
    ip = parsed->String();
  }
  auto hub = hubOf(net);
  if (!hub) return Fail(hub.error());
  auto answers = (*hub)->Scan(ctx, ip, kScanWait);
  if (!answers) return Fail(answers.error());
  if (answers->empty()) {
    return Fail("no Govee light answered: turn on LAN control for it in the Govee app, or type its IP address");
  }
  const std::string name = answers->size() == 1 ? platform::TrimSpace(nameText) : std::string();
  std::vector<goveeAccount> results;
  auto r = accounts::UpdateDriverList<goveeAccount>(
      bridgeDir, kName, [&](std::vector<goveeAccount> saved) -> Result<std::vector<goveeAccount>> {
        for (const ScanReply& a : *answers) {
          goveeAccount e{a.Device, a.IP, a.SKU, name};
          auto same = std::find_if(saved.begin(), saved.end(), [&](const goveeAccount& s) { return s.ID == e.ID; });
          if (same != saved.end()) {
            if (e.Name.empty()) e.Name = same->Name;
            *same = e;
          } else {
            saved.push_back(e);
          }
          results.push_back(std::move(e));
        }
        return saved;
      });
  if (!r) return Fail(r.error());
  return results;
}

Result<void> runGovee(const std::vector<std::string>& args, std::FILE*, std::FILE* out, const goveeNet& net) {
  if (args.empty()) return Fail("govee add or govee list");
  platform::FlagSet fs("govee " + args[0], platform::FileWriter(out));
  const auto& dir = fs.String("dir", ui::defaultDir(), "state directory");
  driver::commandFlags own(fs, args);
  const auto& ip = own.String("add", "ip", "", "one light's IP address (default: scan the network)");
  const auto& name = own.String("add", "name", "", "its name in Home (default: Govee and its model)");
  auto parsed = driver::parseCommandFlags(fs, args, dir, {"add", "list"});
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return {};  // -h printed the usage
  const std::string bridgeDir = **parsed;

  if (args[0] == "add") {
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kAddTimeout);
    auto saved = linkGovee(ctx, bridgeDir, ip, name, net);
    cancel();
    if (!saved) return Fail(saved.error());
    std::vector<std::string> lines;
    for (const goveeAccount& e : *saved) lines.push_back(fmt::format("saved {} at {}", e.label(), e.IP));
    if (auto r = printGovee(out, lines); !r) return r;
    // The lights are saved: a closed output is no reason to say otherwise.
    (void)printGovee(out, {"restart the helper to bring them into Home"});
    return {};
  }
  if (args[0] == "list") {
    auto a = accounts::Load(bridgeDir);
    if (!a) return Fail(a.error());
    auto list = accounts::DriverList<goveeAccount>(*a, kName);
    if (!list) return Fail(list.error());
    std::vector<std::string> lines;
    for (const goveeAccount& e : *list) lines.push_back(fmt::format("{}  {}  govee:{}", e.label(), e.IP, e.ID));
    return printGovee(out, lines);
  }
  return Fail(Errorf("govee {}: want add or list", args[0]));
}

ui::Integration goveeIntegration(const std::string& bridgeDir, const goveeNet& net) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "Govee light";
  in.About = "Govee lights in the Home app: on and off, brightness and colour. First turn on LAN control for each "
             "light in the Govee app. The helper finds them on its own; type an IP address only if it doesn't.";
  in.Local = true;
  in.Drivers = {kName};
  in.Fields = {ui::AddField{.Name = "ip", .Label = "IP address", .Help = "", .Type = "text", .Options = {},
                            .Value = "", .Optional = true},
               ui::AddField{.Name = "name", .Label = "Name in the Home app", .Help = "", .Type = "text",
                            .Options = {}, .Value = "", .Optional = true}};
  in.Submit = [bridgeDir, net](const platform::Context& ctx, int, const ui::FormValues& posted,
                               std::map<std::string, std::string>&) -> Result<ui::Result> {
    auto first = [&posted](const std::string& key) { return driver::postedValue(posted, key); };
    auto saved = linkGovee(ctx, bridgeDir, first("ip"), first("name"), net);
    if (!saved) return Fail(saved.error());
    ui::Result r;
    for (const goveeAccount& e : *saved) r.Found.push_back(e.label() + " (light)");
    return r;
  };
  in.Status = driver::savedStatus(bridgeDir, driver::listCount<goveeAccount>(kName, "light", "lights"), kGoveeNote);
  return in;
}

driver::driverRun startGovee(driver::driverEnv& env, Hub* given) {
  const platform::LogFunc logf = driver::logTo(env);
  driver::driverRun run;
  const std::vector<goveeAccount> saved = driver::savedList<goveeAccount>(env, kName);
  if (saved.empty()) return run;
  auto hub = hubOf({.hub = given});
  if (!hub) {
    logf(hub.error().Text());
    return run;
  }
  for (const goveeAccount& e : saved) {
    auto dev = NewDevice(**hub, e.ID, e.IP, e.SKU, e.Name, *env.IDs, env.Logger, env.Clock);
    if (!dev) {
      logf(fmt::format("govee: {}: {}", e.label(), dev.error().Text()));
      continue;
    }
    driver::supervise(env, run, kName, e.label(), *dev, {(*dev)->Accessory});
  }
  return run;
}

std::vector<ui::Account> accountLines(const accounts::Accounts& a) {
  std::vector<ui::Account> out;
  auto list = accounts::DriverList<goveeAccount>(a, kName);
  if (!list) return out;
  for (const goveeAccount& e : *list) out.push_back({"Govee light", e.label(), e.IP});
  return out;
}

std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a) {
  std::vector<driver::savedEntry> out;
  auto list = accounts::DriverList<goveeAccount>(a, kName);
  if (!list) return out;
  for (const goveeAccount& e : *list) out.push_back({e.ID, e.label() + " (light)"});
  return out;
}

driver::driver Row() {
  driver::driver d;
  d.Name = kName;
  d.Brand = "Govee";
  d.Run = [](const std::vector<std::string>& args, std::FILE* in, std::FILE* out) { return runGovee(args, in, out); };
  d.Start = [](driver::driverEnv& env) { return startGovee(env); };
  d.Integration = [](const std::string& bridgeDir) { return goveeIntegration(bridgeDir); };
  d.Accounts = accountLines;
  d.Saved = savedEntries;
  return d;
}

}  // namespace brivanta::drivers::govee
