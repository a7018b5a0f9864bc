#include "internal/drivers/rainbird/rainbird.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/accounts/accounts.h"
#include "internal/driver/status.h"
#include "internal/drivers/rainbird/account.h"
#include "internal/drivers/rainbird/commands.h"
#include "internal/drivers/rainbird/controller.h"
#include "internal/drivers/rainbird/hap.h"
#include "internal/drivers/rainbird/irrigation.h"
#include "internal/drivers/rainbird/web.h"
#include "platform/strings.h"

namespace brivanta::drivers::rainbird {

namespace {

constexpr const char* kName = "rainbird";

ui::Integration card(const glue& g, const std::string& bridgeDir) {
  using driver::cardField;
  ui::Integration in;
  in.ID = kName;
  in.Name = "Rain Bird";
  in.About =
      "A sprinkler controller with a LNK WiFi module: each zone as a valve in the Home app, to water and to see "
      "what's watering.";
  in.Action = "Connect to the controller";
  in.Local = true;
  in.Drivers = {kName};
  in.Fields = {
      cardField("addr", "The controller's address", "text",
                "Easier: tap Add beside the controller under Found on your network, and the helper fills this in. The "
                "Rain Bird app also shows it, in the controller's WiFi settings."),
      cardField("password", "The controller's password", "password",
                "The one set for the controller in the Rain Bird app, not your Rain Bird account's."),
  };
  if (g.Add) in.Submit = g.Add(bridgeDir);
  return in;
}

std::pair<long, std::string> count(accounts::Accounts a) {
  const long n = static_cast<long>(savedList(a).size());
  return {n, driver::plural(n, "controller", "controllers") + " in Home"};
}

// A controller of a saved entry, with the start-up's hooks.
std::shared_ptr<rainbirdController> newController(const RainBirdAccount& e, rainbirdHooks h) {
  auto c = std::make_shared<Controller>();
  c->C.Addr = e.Address;
  c->C.Password = e.Password;
  c->C.Scheme = e.Scheme;
  c->C.Pin = e.CertSHA256;
  c->C.Saved = h.Saved;
  c->C.Repin = h.Repin;
  c->Info.Serial = e.Serial;
  c->Info.Model.ID = static_cast<std::uint16_t>(e.Model);
  c->Info.Zones.assign(e.Zones.begin(), e.Zones.end());
  c->Logf = h.Logf;
  c->RelocateFn = h.Relocate;
  if (h.InfoSaved) {
    c->InfoSavedFn = [saved = h.InfoSaved](const Info& info) {
      saved(std::vector<std::int64_t>(info.Zones.begin(), info.Zones.end()));
    };
  }
  return c;
}

rainbirdDevice newDevice(rainbirdController& ctrl, bridge::IDs& ids, const std::string& name,
                         const std::vector<std::int64_t>& show, const platform::LogFunc& logf,
                         platform::TaskGroup& tasks) {
  auto* c = dynamic_cast<Controller*>(&ctrl);
  if (c == nullptr) return {};
  auto dev = NewDevice(c->shared_from_this(), ids, name, show, logf, tasks);
  if (!dev) {
    if (logf) logf(fmt::format("rainbird {}: {}", c->Info.Serial, dev.error().Text()));
    return {};
  }
  return {(*dev)->Accessory, [d = *dev] { d->Update(); }};
}

}  // namespace

std::string zoneList(const std::vector<std::int64_t>& zones) {
  if (zones.empty()) return "";
  if (zones.size() == 1) return fmt::format(", zone {}", zones[0]);
  return fmt::format(", zones {}", fmt::join(zones, ", "));
}

driver::builtinMaker Builtin() {
  glue g;
  g.Add = rainbirdIntegration;
  g.Start.UpdateRainBird = UpdateRainBird;
  g.Start.RainBird = newController;
  g.Start.RainBirdDevice = newDevice;
  g.Start.Irrigation = [](const platform::Context& ctx, const std::string& dir, const std::string& tz,
                          const std::map<std::string, std::shared_ptr<rainbirdController>>& cs,
                          const platform::LogFunc& logf, platform::TaskGroup& tasks) {
    return startIrrigation(ctx, dir, tz, cs, logf, tasks);
  };
  return Builtin(std::move(g));
}

driver::builtinMaker Builtin(glue g) {
  driver::builtinMaker m;
  driver::driver& row = m.Row;
  row.Name = kName;
  m.Commands = commands();
  // The controllers' watering follows the irrigation policy.
  m.SettingsFile = [](std::string_view maker, std::string_view) {
    return maker == "Rain Bird" ? std::string("irrigation.json") : std::string();
  };
  row.Brand = "Rain Bird";
  row.MACs = {"cc:7b:5c"};
  m.NamePlace = 0;
  row.Start = [parts = g.Start](driver::driverEnv& env) { return start(parts, env); };
  row.Integration = [g](const std::string& bridgeDir) { return card(g, bridgeDir); };
  row.Saved = [](const accounts::Accounts& a) {
    std::vector<driver::savedEntry> out;
    for (const auto& r : savedList(a)) {
      out.push_back({r.Serial + "/" + r.Address,
                     "Rain Bird " + (r.Name.empty() ? std::string("Sprinkler") : r.Name) + " at " + r.Address});
    }
    return out;
  };
  row.Linked = [](const accounts::Accounts& a, discover::Ours& o) {
    for (const auto& r : savedList(a)) {
      o.Linked.insert(kName);
      if (!r.MAC.empty()) o.Bridged.insert(platform::ToLowerASCII(r.MAC));
    }
  };
  row.Accounts = [](const accounts::Accounts& a) {
    std::vector<ui::Account> out;
    for (const auto& rb : savedList(a)) {
      out.push_back({"Rain Bird", rb.Name.empty() ? "Sprinkler" : rb.Name, rb.Address + zoneList(rb.Zones)});
    }
    return out;
  };
  row.Files = {"irrigation.json"};
  m.CardPlace = 10;
  m.SavedPlace = 6;
  m.AccountPlace = 0;
  m.SetUpCommand = "rainbird add";
  m.SetUpPlace = 0;
  driver::setList<RainBirdAccount>(m, 1);
  driver::setPages(
      m,
      {.List = [](const std::string&, const accounts::Accounts& a) { return rainbirdRefs(a); },
       .Page = [](const std::string&, const accounts::Accounts& a, const std::string& key) {
         return rainbirdPage(key, a);
       },
       .Save = rainbirdSave,
       .CameraRead = {},
       .CameraWrite = {}},
      3);
  m.Icon = "brands/rainbird.png";
  m.Status = [](const std::string& bridgeDir) {
    return driver::savedStatus(bridgeDir, count, "Controllers already saved are skipped; looking again only adds a new one.");
  };
  return m;
}

}  // namespace brivanta::drivers::rainbird
