#include "internal/drivers/flo/flo.h"

#include <fmt/format.h>

#include "internal/discover/classify.h"
#include "internal/driver/status.h"
#include "internal/drivers/flo/account.h"
#include "internal/drivers/flo/link.h"
#include "platform/plural.h"

namespace brivanta::drivers::flo {

namespace {

constexpr const char* kName = "flo";

std::string text(const platform::json::OrderedJson& rec, const char* key) {
  const platform::json::OrderedJson* v = platform::json::Find(rec, key);
  return v && v->is_string() ? v->get<std::string>() : "";
}

ui::Integration card(const glue& g, const std::string& bridgeDir) {
  using driver::cardField;
  ui::Integration in;
  in.ID = kName;
  in.Name = "Moen Flo";
  in.About =
      "Smart Water Shutoffs and Water Detectors: leaks, water temperature, and the shutoff valve in the Home app. Use "
      "the email and password of the Moen Flo app.";
  ui::AddField valve = cardField("valve", "What the Home app may do to the shutoff valve", "select");
  valve.Value = "close-only";
  valve.Options = valveChoices();
  in.Fields = {cardField("email", "Email", "email"), cardField("password", "Password", "password"), std::move(valve)};
  if (g.Add) in.Submit = g.Add(bridgeDir);
  // A sign-in without the cloud's settings can only fail: the card says what
  // is missing before it asks for the password, and asks for nothing.
  if (auto ready = g.Ready ? g.Ready() : platform::Result<void>(); !ready) {
    driver::settingsMissing(in, ready.error(), "flo: ");
  }
  return in;
}

std::pair<long, long> tally(const accounts::Accounts& a) {
  const auto list = savedList(a);
  return {static_cast<long>(list.size()),
          driver::sumOf(list, [](const FloAccount& f) { return f.Devices.size(); })};
}

}  // namespace

driver::builtinMaker Builtin() {
  // The cloud's settings are read when each piece runs, so a program
  // started against a fake cloud (tests) reaches it everywhere.
  glue g;
  g.Add = [](const std::string& bridgeDir) { return floSubmit(bridgeDir, netFromEnvironment()); };
  g.Start = [](driver::driverEnv& env) { return startFlo(env, netFromEnvironment()); };
  g.Ready = [] { return checkSettings(SettingsFromEnvironment()); };
  return Builtin(std::move(g));
}

driver::builtinMaker Builtin(glue g) {
  driver::builtinMaker m;
  driver::driver& row = m.Row;
  row.Name = kName;
  row.Brand = "Moen";
  m.NamePlace = 2;
  row.Run = Run;
  row.Start = g.Start;
  row.Integration = [g](const std::string& bridgeDir) { return card(g, bridgeDir); };
  row.Saved = [](const accounts::Accounts& a) {
    std::vector<driver::savedEntry> out;
    for (const auto& f : savedList(a)) {
      out.push_back({f.Email, fmt::format("Moen Flo account {} ({})", f.Email, platform::Plural(f.Devices.size(), "device", "devices"))});
    }
    return out;
  };
  row.Linked = [](const accounts::Accounts& a, discover::Ours& o) {
    for (const auto& f : savedList(a)) {
      o.Linked.insert(kName);
      for (const auto& d : f.Devices) {
        const std::string mac = discover::MAC(text(d, "mac"));
        if (mac.empty()) continue;
        o.Bridged.insert(mac);
        o.Known[mac] = discover::Known{"Moen Flo", text(d, "name"), text(d, "model"),
                                       text(d, "type").starts_with("flo_device") ? "Smart Water Shutoff"
                                                                                 : "Water Detector",
                                       kName};
      }
    }
  };
  m.CardPlace = 6;
  m.SavedPlace = 4;
  m.AccountPlace = 1;
  m.SetUpCommand = "flo add";
  m.SetUpPlace = 3;
  row.Accounts = [](const accounts::Accounts& a) {
    std::vector<ui::Account> out;
    for (const auto& f : savedList(a)) {
      out.push_back({"Moen Flo", f.Email,
                     driver::plural(static_cast<long>(f.Devices.size()), "device", "devices") + ", valve " +
                         valveMode(f)});
    }
    return out;
  };
  driver::setList<FloAccount>(m, 4);
  driver::setPages(
      m,
      {.List = [](const std::string&, const accounts::Accounts& a) { return floRefs(a); },
       .Page = [](const std::string&, const accounts::Accounts& a, const std::string& key) { return floPage(key, a); },
       .Save = [](const std::string& d, const std::string& key, const ui::Object& values) -> platform::Result<void> {
         // Only a key with its colon names a Flo device.
         if (!key.starts_with("flo:")) return platform::Fail(platform::Errorf("no device {}", key));
         return floSave(d, key, values);
       },
       .CameraRead = {},
       .CameraWrite = {}},
      2);
  m.Icon = "brands/flo.png";
  m.Status = [](const std::string& bridgeDir) {
    return driver::savedStatus(bridgeDir, driver::accountStatus(tally), driver::kAccountNote);
  };
  return m;
}

platform::Result<void> Run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
  return runFlo(args, in, out, netFromEnvironment());
}

}  // namespace brivanta::drivers::flo
