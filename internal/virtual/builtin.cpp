/*
 * Assembles the built-in maker for virtual devices. The overload without arguments fills a glue
 * with the program's cards and start function and passes it to the other, which builds the row.
 * The saved entries, the count and the page list each come from savedList over the accounts handed
 * to them.
 */
#include "internal/virtual/builtin.h"

#include <utility>

#include <fmt/format.h>

#include "internal/driver/status.h"
#include "internal/virtual/account.h"
#include "internal/virtual/cards.h"
#include "internal/virtual/states.h"

namespace brivanta::virtualdev {

namespace {

std::pair<long, std::string> count(accounts::Accounts a) {
  const long n = static_cast<long>(savedList(a).size());
  return {n, driver::plural(n, "virtual device", "virtual devices")};
}

}  // namespace

driver::builtinMaker Builtin() {
  glue g;
  g.Card = virtualIntegration;
  g.ManageCard = virtualManageIntegration;
  // env.IDs is dereferenced here, so it must be set before Start runs.
  g.Start = [](driver::driverEnv& env) {
    return driver::driverRun{startVirtual(env.Ctx, env.Dir, *env.IDs, env.Logger, env.Accounts, env.Clock), {}};
  };
  return Builtin(std::move(g));
}

driver::builtinMaker Builtin(glue g) {
  driver::builtinMaker m;
  m.Row.Name = "virtual";
  m.NamePlace = 6;
  m.Row.Start = g.Start;
  // The card is captured by copy: g ends with this call, while the lambda lives on in the returned
  // maker.
  m.Row.Integration = [card = g.Card](const std::string& bridgeDir) {
    return driver::gluedCard(card, bridgeDir, "virtual", "Virtual switch or outlet");
  };
  m.Row.Saved = [](const accounts::Accounts& a) {
    std::vector<driver::savedEntry> out;
    for (const auto& v : savedList(a)) {
      // A record without a kind is told as a switch: "Hall" reads "Hall (virtual switch)".
      out.push_back({v.ID, fmt::format("{} (virtual {})", v.Name, v.Kind.empty() ? "switch" : v.Kind)});
    }
    return out;
  };
  m.Row.Files = {"virtual-state.json"};
  m.CardPlace = 1;
  m.Row.MoreCards = {[card = g.ManageCard](const std::string& bridgeDir) {
    return driver::gluedCard(card, bridgeDir, "virtual-manage", "Edit a virtual device");
  }};
  m.SavedPlace = 0;
  driver::setPages(
      m,
      {.List =
           [](const std::string&, const accounts::Accounts& a) {
             std::vector<ui::DeviceRef> out;
             for (const auto& v : savedList(a)) {
               // This key is matched again in virtualPage and virtualSave, which build the same
               // "virtual:" + ID; the three have to change together.
               out.push_back({"virtual:" + v.ID, v.Name, "Brivanta", "Virtual " + v.Kind});
             }
             return out;
           },
       .Page = [](const std::string&, const accounts::Accounts& a, const std::string& key) { return virtualPage(key, a); },
       .Save = virtualSave,
       .CameraRead = {},
       .CameraWrite = {}},
      5);
  driver::setList<VirtualAccount>(m, 0);
  m.Status = [](const std::string& bridgeDir) {
    return driver::savedStatus(bridgeDir, count,
                               "Making one here always adds a new device; Edit a virtual device changes one, and "
                               "Remove devices takes one away.");
  };
  return m;
}

}  // namespace brivanta::virtualdev
