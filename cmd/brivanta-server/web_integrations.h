#pragma once
// The add-a-device cards the web page offers, built once at start: eleven
// built-in cards in a fixed order, then one card per driver of the driver
// table that offers one, in table order. Built-in cards without a status line
// get the saved-accounts one, and cards without an icon get their brand's.
//
// A maker's glue that is not part of the program yet leaves its function in
// integrationGlue empty: its card is still listed with every text it shows,
// but has no add step (or, for a card the glue makes whole, only its id and
// name).
//
//   cfg.Integrations = webIntegrations(o.dir);
//
// Thread-safety: webIntegrations runs once, on the start-up's task; the
// functions the cards carry may run on any task. The driver tables must
// outlive the list.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cmd/brivanta-server/drivers.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta {

// One add step: (context, step number, posted values, values kept from
// earlier steps) → what to show next.
using addStep = std::function<platform::Result<ui::Result>(const platform::Context&, int, const ui::FormValues&,
                                                           std::map<std::string, std::string>&)>;

// One input of an add step, for the cards' own field lists.
[[nodiscard]] ui::AddField cardField(std::string name, std::string label, std::string type, std::string help = "");

// The makers' pieces of the built-in cards, each bound to the bridge folder
// it is given; any may be empty.
struct integrationGlue {
  // Cards a maker's glue makes whole.
  std::function<ui::Integration(const std::string& bridgeDir)> Reolink, Virtual, VirtualManage, Remove, Vesync;
  // Add steps of the cards described here.
  std::function<addStep(const std::string& bridgeDir)> AndroidTVApps, Flo, SimpliSafe, RainBird;
  // Ring's sign-in step; it asks for the code field next.
  std::function<addStep(const std::string& bridgeDir, const ui::AddField& code)> Ring;
  // The Hue fade card's form, add step and status line.
  std::function<std::function<std::vector<ui::AddField>()>(const std::string& bridgeDir)> HueFadeForm;
  std::function<addStep(const std::string& bridgeDir)> HueFade;
  std::function<std::function<std::string()>(const std::string& bridgeDir)> HueFadeStatus;
};

// The program's glue as far as it is built.
[[nodiscard]] integrationGlue programGlue();

// The cards for the helper whose state directory is dir.
[[nodiscard]] std::vector<ui::Integration> webIntegrations(const std::string& dir,
                                                           const integrationGlue& glue = programGlue(),
                                                           const driverTables& t = programDrivers());

}  // namespace brivanta
