#include "cmd/brivanta-server/web_integrations.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "cmd/brivanta-server/remove_account.h"
#include "cmd/brivanta-server/status.h"
#include "internal/drivers/androidtv/clean_cmd.h"

namespace brivanta {

namespace {

// The places of the program's own cards among the built-in makers' cards.
constexpr int kRemovePlace = 3;
constexpr int kAndroidTVAppsPlace = 4;

ui::Integration androidTVAppsCard(const ownCards& own, const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = "androidtv-apps";
  in.Name = "Change a Google TV's apps and home screen";
  in.About =
      "Turn apps off or back on, switch between the Google TV home screen and Projectivy Launcher, and undo earlier "
      "changes. Apps are only turned off, never removed.";
  in.Kind = "setup";
  in.Action = "Connect";
  in.Local = true;
  in.Steps = {
      "On the TV, open Settings, System, Developer options and turn on USB debugging. (No Developer options? Open "
      "About and select Android TV OS build seven times first.)",
      "Choose Connect. If the TV asks to allow this computer, tick Always allow and choose Allow.",
      "Tick what to change. Nothing changes until you choose Continue.",
  };
  // Never a card of its own: the TV's device page opens it with the address.
  in.Shown = [] { return false; };
  in.Fields = {cardField("host", "The TV's address", "text")};
  if (own.AndroidTVApps) in.Submit = own.AndroidTVApps(bridgeDir);
  return in;
}

}  // namespace

ownCards programOwnCards() {
  ownCards own;
  own.Remove = [](const std::string& bridgeDir) { return removeIntegration(bridgeDir); };
  own.AndroidTVApps = [](const std::string& bridgeDir) { return drivers::androidtv::atvCleanStep(bridgeDir); };
  return own;
}

std::vector<ui::Integration> webIntegrations(const std::string& dir, const std::vector<driver::builtinMaker>& builtins,
                                             const ownCards& own, const driver::driverTables& t) {
  const std::string bridgeDir = (std::filesystem::path(dir) / "bridge").string();
  std::vector<std::pair<int, ui::Integration>> placed;
  for (const driver::builtinMaker& m : builtins) {
    if (m.CardPlace < 0 || !m.Row.Integration) continue;
    int place = m.CardPlace;
    placed.emplace_back(place, m.Row.Integration(bridgeDir));
    for (const auto& more : m.MoreCards) placed.emplace_back(++place, more(bridgeDir));
  }
  placed.emplace_back(kRemovePlace, driver::gluedCard(own.Remove, bridgeDir, "remove", "Remove devices"));
  placed.emplace_back(kAndroidTVAppsPlace, androidTVAppsCard(own, bridgeDir));
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<ui::Integration> list;
  for (auto& [place, in] : placed) list.push_back(std::move(in));
  for (const driver::driver& d : t.rows) {
    if (d.Integration) list.push_back(d.Integration(bridgeDir));
  }
  for (ui::Integration& in : list) {
    if (!in.Status) in.Status = builtinCardStatus(in.ID, bridgeDir, builtins);
    if (!in.Icon.empty()) continue;
    if (const driver::builtinMaker* m = findBuiltin(builtins, in.ID); m && !m->Icon.empty()) {
      in.Icon = m->Icon;
    } else if (t.row(in.ID) != nullptr) {
      in.Icon = "brands/" + in.ID + ".png";
    }
  }
  return list;
}

}  // namespace brivanta
