#include "internal/drivers/rainbird/web.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "internal/accounts/accounts.h"
#include "internal/drivers/rainbird/account.h"
#include "internal/drivers/rainbird/commands.h"
#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::rainbird {

using platform::Fail;
using platform::Result;

std::function<Result<Info>(const platform::Context&, Client&)> readController =
    [](const platform::Context& ctx, Client& c) { return c.GetInfo(ctx); };

namespace {

using FlowState = std::map<std::string, std::string>;

std::string first(const ui::FormValues& v, const std::string& k) {
  auto it = v.find(k);
  return it == v.end() || it->second.empty() ? std::string() : it->second.front();
}

std::string nameOr(const std::string& n) { return n.empty() ? "Sprinkler" : n; }

std::string infoJSON(const Info& info) {
  platform::json::OrderedJson supports = platform::json::OrderedJson::object();
  for (const auto& [code, yes] : info.Supports) supports[std::to_string(code)] = yes;
  platform::json::OrderedJson j = {{"Model", {{"ID", info.Model.ID}, {"Major", info.Model.Major}, {"Minor", info.Model.Minor}}},
                                   {"Serial", info.Serial},
                                   {"Firmware", info.Firmware},
                                   {"Zones", info.Zones},
                                   {"Supports", supports}};
  return platform::json::Marshal(j);
}

Result<Info> infoOf(const std::string& text) {
  auto j = platform::json::Parse(text);
  if (!j || !j->is_object()) return Fail("rainbird: the flow lost the controller's description");
  Info info;
  try {
    info.Model.ID = (*j)["Model"]["ID"].get<std::uint16_t>();
    info.Model.Major = (*j)["Model"]["Major"].get<std::uint8_t>();
    info.Model.Minor = (*j)["Model"]["Minor"].get<std::uint8_t>();
    info.Serial = (*j)["Serial"].get<std::string>();
    info.Firmware = (*j)["Firmware"].get<std::string>();
    info.Zones = (*j)["Zones"].get<std::vector<int>>();
    for (const auto& [k, v] : (*j)["Supports"].items()) info.Supports[static_cast<std::uint8_t>(std::stoi(k))] = v.get<bool>();
  } catch (const std::exception&) {
    return Fail("rainbird: the flow lost the controller's description");
  }
  return info;
}

Result<ui::Result> look(const platform::Context& ctx, const std::string& dir, const ui::FormValues& form, FlowState& st) {
  const std::string addr = platform::TrimSpace(first(form, "addr"));
  if (addr.empty() || addr.find('/') != std::string::npos || addr.find(' ') != std::string::npos) {
    return Fail("type the controller's address, such as 192.168.1.20");
  }
  auto a = accounts::Load(dir);
  if (!a) return Fail(a.error());
  const auto saved = savedList(*a);
  for (const auto& e : saved) {
    if (e.Address == addr) {
      return Fail(platform::Errorf("the helper has this Rain Bird already ({}): it's in the Home app", nameOr(e.Name)));
    }
  }
  Client c;
  c.Addr = addr;
  c.Password = first(form, "password");
  c.Saved = [&st](const std::string& scheme, const std::string& pin) {
    st["scheme"] = scheme;
    st["pin"] = pin;
  };
  auto info = readController(ctx, c);
  if (!info) {
    const platform::Error& e = info.error();
    if (platform::Is(e, ErrLockout) || e.Text().find("is the password right") != std::string::npos) {
      return Fail("the controller refused the password; it's the one set for the controller in the Rain Bird app");
    }
    if (platform::Is(e, ErrBusy)) {
      return Fail("the controller is busy: close the Rain Bird app (and any other sprinkler app), wait a minute and try "
                  "again");
    }
    if (platform::As<UnreachableError>(e) != nullptr) {
      return Fail("no Rain Bird answered at that address: check it's on and on your WiFi, close the Rain Bird app, "
                  "and try again");
    }
    return Fail(platform::Wrapf(e, "couldn't read the controller: {}", e.Text()));
  }
  for (const auto& e : saved) {
    if (e.Serial == info->Serial) {
      return Fail(platform::Errorf("the helper has this Rain Bird already ({}), saved at another address", nameOr(e.Name)));
    }
  }
  if (info->Zones.empty()) return Fail("the controller says it has no zones");
  st["addr"] = addr;
  st["password"] = c.Password;
  st["info"] = infoJSON(*info);
  if (!st.contains("scheme")) st["scheme"] = c.CurrentScheme();
  if (!st.contains("pin")) st["pin"] = c.CurrentPin();
  ui::Result r;
  r.Prompt = fmt::format("Found a Rain Bird {} with {} zones.", info->Model.Name(), info->Zones.size());
  ui::AddField name = driver::cardField("name", "Its name in the Home app", "text");
  name.Value = "Sprinkler";
  ui::AddField zones = driver::cardField("zones", "Zones to show in the Home app", "checks",
                                         "Leave out a zone with nothing on it.");
  for (int z : info->Zones) zones.Options.push_back({std::to_string(z), fmt::format("Zone {}", z), true});
  r.Fields = std::vector<ui::AddField>{name, zones};
  return r;
}

Result<ui::Result> save(const std::string& dir, const ui::FormValues& form, FlowState& st) {
  auto info = infoOf(st["info"]);
  if (!info) return Fail(info.error());
  std::vector<int> picked;
  if (auto it = form.find("zones"); it != form.end()) {
    for (const std::string& v : it->second) {
      int z = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), z);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size() ||
          std::find(info->Zones.begin(), info->Zones.end(), z) == info->Zones.end()) {
        return Fail(platform::Errorf("the controller has no zone {}", platform::Quote(v)));
      }
      if (std::find(picked.begin(), picked.end(), z) == picked.end()) picked.push_back(z);
    }
  }
  if (picked.empty()) return Fail("pick at least one zone to show in the Home app");
  std::sort(picked.begin(), picked.end());
  std::optional<std::vector<int>> show;
  if (picked.size() != info->Zones.size()) show = picked;
  Client c;
  c.Addr = st["addr"];
  c.Password = st["password"];
  c.Scheme = st["scheme"];
  c.Pin = st["pin"];
  const std::string name = platform::TrimSpace(first(form, "name"));
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) return Fail("rainbird: no /dev/null to write to");
  auto r = addRainBird(sink, dir, c, name, *info, show);
  std::fclose(sink);
  if (!r) return Fail(r.error());
  ui::Result done;
  for (int z : info->Zones) {
    if (std::find(picked.begin(), picked.end(), z) != picked.end()) {
      done.Found.push_back(fmt::format("{}, zone {}", nameOr(name), z));
    }
  }
  return done;
}

}  // namespace

std::vector<ui::DeviceRef> rainbirdRefs(const accounts::Accounts& a) {
  std::vector<ui::DeviceRef> out;
  for (const auto& e : savedList(a)) {
    out.push_back({"rainbird:" + e.Serial, nameOr(e.Name), "Rain Bird", Model{static_cast<std::uint16_t>(e.Model)}.Name()});
  }
  return out;
}

std::pair<ui::DevicePage, bool> rainbirdPage(const std::string& key, const accounts::Accounts& a) {
  for (const auto& e : savedList(a)) {
    if ("rainbird:" + e.Serial != key) continue;
    ui::DevicePage p;
    p.Name = nameOr(e.Name);
    p.Maker = "Rain Bird";
    p.What = "Sprinkler controller " + Model{static_cast<std::uint16_t>(e.Model)}.Name();
    p.Facts = {{"Serial number", e.Serial}, {"Address", e.Address}};
    p.Actions = {{"Watering by the weather",
                  "Lets the helper fit the controller's program A, clock and rain delay to the forecast. Without "
                  "these settings it never changes a schedule.",
                  "Weather settings", "/files/irrigation.json"}};
    if (!e.Zones.empty()) {
      ui::Form f;
      ui::Object values;
      for (std::int64_t z : e.Zones) {
        const std::string k = fmt::format("zone_{}", z);
        f.Fields.push_back({k, fmt::format("Zone {} in Home", z), "", "bool", true, {}});
        const bool shown =
            e.ShowZones.empty() || std::find(e.ShowZones.begin(), e.ShowZones.end(), z) != e.ShowZones.end();
        values[k] = ui::Node::Bool(shown);
      }
      f.Fields.back().Help =
          "A zone turned off leaves Home at the next restart, with the automations that water it. Turned back on, "
          "Home shows it again.";
      p.Form = std::move(f);
      p.Values = std::move(values);
    }
    return {std::move(p), true};
  }
  return {{}, false};
}

Result<void> rainbirdSave(const std::string& bridgeDir, const std::string& key, const ui::Object& values) {
  std::optional<RainBirdAccount> entry;
  {
    auto lock = accounts::Lock::Take(bridgeDir);
    if (!lock) return Fail(lock.error());
    auto a = accounts::Load(bridgeDir);
    if (!a) return Fail(a.error());
    for (const auto& e : savedList(*a)) {
      if ("rainbird:" + e.Serial == key) entry = e;
    }
  }
  if (!entry) return Fail(platform::Errorf("no Rain Bird {} in accounts.json", key));
  std::vector<std::int64_t> kept;
  for (std::int64_t z : entry->Zones) {
    auto it = values.find(fmt::format("zone_{}", z));
    const bool off = it != values.end() && it->second.kind == ui::Node::Kind::kBool && !it->second.boolean;
    if (!off) kept.push_back(z);
  }
  if (!entry->Zones.empty() && kept.empty()) return Fail("keep at least one zone in Home");
  if (kept.size() == entry->Zones.size()) kept.clear();
  return UpdateRainBird(bridgeDir, entry->Serial, [&](RainBirdAccount& e) { e.ShowZones = kept; });
}

driver::addStep rainbirdIntegration(const std::string& bridgeDir) {
  return [bridgeDir](const platform::Context& ctx, int step, const ui::FormValues& form, FlowState& st) {
    return step == 0 ? look(ctx, bridgeDir, form, st) : save(bridgeDir, form, st);
  };
}

}  // namespace brivanta::drivers::rainbird
