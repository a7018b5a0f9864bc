#include "internal/drivers/simplisafe/simplisafe.h"

#include "internal/driver/status.h"
#include "internal/drivers/simplisafe/account.h"
#include "internal/drivers/simplisafe/glue.h"

namespace brivanta::drivers::simplisafe {

namespace {

constexpr const char* kName = "simplisafe";

ui::Integration card(const glue& g, const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = kName;
  in.Name = "SimpliSafe";
  in.About =
      "SimpliSafe 3 alarms: arm and disarm from the Home app, with the entry, motion, glass-break, smoke, carbon "
      "monoxide, water and temperature sensors, the smart lock, keypads, remotes, panic buttons, sirens and cameras.";
  in.Action = "Start signing in";
  ui::AddField control = driver::cardField("control", "What the Home app may do", "select");
  control.Value = "control";
  control.Options = {
      {"control", "Arm, disarm, lock and unlock"},
      {"arm-only", "Only arm and lock (disarming and unlocking stay in the SimpliSafe app)"},
      {"read-only", "Only show it"},
  };
  in.Fields = {std::move(control)};
  if (g.Add) in.Submit = g.Add(bridgeDir);
  return in;
}

std::pair<long, long> tally(const accounts::Accounts& a) {
  const auto list = savedList(a);
  return {static_cast<long>(list.size()),
          driver::sumOf(list, [](const SimpliSafeAccount& s) {
            return driver::sumOf(s.Systems, [](const platform::json::OrderedJson& sys) {
              return 1 + SimpliSafeAccount::sensorCount(sys);
            });
          })};
}

}  // namespace

driver::builtinMaker Builtin() {
  // The cloud's addresses are read when each piece runs, so a program
  // started against a fake cloud (tests) reaches it everywhere.
  glue g;
  g.Add = [](const std::string& bridgeDir) { return simplisafeSubmit(bridgeDir, EndpointsFromEnvironment()); };
  g.Start = [](driver::driverEnv& env) { return startSimplisafe(env, EndpointsFromEnvironment()); };
  return Builtin(std::move(g));
}

driver::builtinMaker Builtin(glue g) {
  driver::builtinMaker m;
  driver::driver& row = m.Row;
  row.Name = kName;
  row.Brand = "SimpliSafe";
  m.NamePlace = 7;
  row.Run = Run;
  row.Start = g.Start;
  row.Integration = [g](const std::string& bridgeDir) { return card(g, bridgeDir); };
  row.Saved = [](const accounts::Accounts& a) {
    std::vector<driver::savedEntry> out;
    for (const auto& s : savedList(a)) out.push_back({std::to_string(s.UserID), "SimpliSafe account"});
    return out;
  };
  row.Linked = [](const accounts::Accounts& a, discover::Ours& o) {
    if (!savedList(a).empty()) o.Linked.insert(kName);
  };
  m.CardPlace = 8;
  m.SavedPlace = 3;
  m.CameraPlace = 1;
  driver::setPages(
      m,
      {.List = [](const std::string&, const accounts::Accounts& a) { return simplisafeRefs(a); },
       .Page = [](const std::string&, const accounts::Accounts& a, const std::string& key) {
         return simplisafePage(key, a);
       },
       .Save = [](const std::string& d, const std::string& key, const ui::Object& values) -> platform::Result<void> {
         // Only a key with its colon names a SimpliSafe system.
         if (!key.starts_with("simplisafe:")) return platform::Fail(platform::Errorf("no device {}", key));
         return simplisafeSave(d, key, values);
       },
       .CameraRead = {},
       .CameraWrite = {}},
      1);
  driver::setList<SimpliSafeAccount>(m, 6);
  m.Icon = "brands/simplisafe.png";
  m.Status = [](const std::string& bridgeDir) {
    return driver::savedStatus(bridgeDir, driver::accountStatus(tally), driver::kAccountNote);
  };
  return m;
}

platform::Result<void> Run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
  return runSimplisafe(args, in, out, EndpointsFromEnvironment());
}

}  // namespace brivanta::drivers::simplisafe
