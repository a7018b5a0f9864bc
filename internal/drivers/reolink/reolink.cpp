#include "internal/drivers/reolink/reolink.h"

#include "internal/drivers/reolink/account.h"
#include "internal/drivers/reolink/cams.h"
#include "internal/drivers/reolink/cli.h"
#include "internal/drivers/reolink/flow.h"
#include "internal/drivers/reolink/recording.h"
#include "internal/drivers/reolink/settings_page.h"

namespace brivanta::drivers::reolink {

namespace {

constexpr const char* kName = "reolink";

}  // namespace

// The saved cameras come into Home each on a server of its own.
driver::builtinMaker Builtin() {
  glue g;
  g.Start = [](driver::driverEnv& env) { return driver::driverRun{.Cameras = startReolink(env)}; };
  g.Card = reolinkIntegration;
  return Builtin(std::move(g));
}

driver::builtinMaker Builtin(glue g) {
  driver::builtinMaker m;
  driver::driver& row = m.Row;
  row.Name = kName;
  m.NamePlace = 8;
  m.Bridged = false;  // bridges.json and matter.json never name it
  row.Run = Run;
  row.Start = g.Start;
  row.Files = {std::string(kMailPasswordFile)};
  row.Integration = [card = g.Card](const std::string& bridgeDir) {
    return driver::gluedCard(card, bridgeDir, kName, "Reolink camera");
  };
  row.Saved = [](const accounts::Accounts& a) {
    std::vector<driver::savedEntry> out;
    for (const auto& r : savedList(a)) {
      std::string label = "Reolink camera " + (r.Name.empty() ? std::string("Reolink") : r.Name);
      if (!r.Model.empty()) label += " (" + r.Model + ")";
      out.push_back({r.UID + "/" + r.Serial + "/" + r.Name, label});
    }
    return out;
  };
  m.CardPlace = 0;
  m.SavedPlace = 1;
  m.AccountPlace = 4;
  row.Accounts = [](const accounts::Accounts& a) {
    std::vector<ui::Account> out;
    for (const auto& c : savedList(a)) {
      std::string detail = c.Model;
      if (detail.empty()) detail = c.UID.empty() ? "camera" : "battery camera";
      out.push_back({"Reolink", c.Name.empty() ? "Reolink" : c.Name, std::move(detail)});
    }
    return out;
  };
  m.CameraPlace = 2;
  m.CameraSettings = cameraSettings;
  driver::setList<ReolinkAccount>(m, 5);
  m.Icon = "brands/reolink.png";
  return m;
}

platform::Result<void> Run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
  return runReolink(args, in, out);
}

}  // namespace brivanta::drivers::reolink
