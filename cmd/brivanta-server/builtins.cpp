#include "cmd/brivanta-server/builtins.h"

#include "cmd/brivanta-server/commands.h"
#include "cmd/brivanta-server/options.h"
#include "internal/doorwatch/start.h"
#include "internal/drivers/hue/glue/card.h"
#include "internal/drivers/hue/glue/start.h"
#include "internal/virtual/cards.h"
#include "internal/virtual/states.h"

namespace brivanta {

namespace {

namespace hueglue = drivers::hue::glue;

// The Hue card browses on the interface picked at start.
hueglue::hueNet programHueNet() {
  hueglue::hueNet n;
  if (lanInterface) n.Interface = lanInterface->name;
  return n;
}

}  // namespace

virtualdev::glue programVirtual() {
  virtualdev::glue g;
  g.Card = virtualdev::virtualIntegration;
  g.ManageCard = virtualdev::virtualManageIntegration;
  g.Start = [](driver::driverEnv& env) {
    return driver::driverRun{virtualdev::startVirtual(env.Ctx, env.Dir, *env.IDs, env.Logger, env.Accounts, env.Clock), {}};
  };
  return g;
}

doorwatch::glue programDoorwatch() {
  doorwatch::glue g;
  g.Start = [](driver::driverEnv& env) {
    return driver::driverRun{doorwatch::Start(env.Ctx, env.Dir, *env.IDs, *env.Health, env.Logger, env.Clock), {}};
  };
  return g;
}

hueglue::builtinGlue programHue() {
  hueglue::builtinGlue g;
  g.FadeForm = [](const std::string& bridgeDir) {
    return std::function<std::vector<ui::AddField>()>(
        [card = hueglue::hueCard{.Dir = bridgeDir, .Net = programHueNet()}] { return card.Form(); });
  };
  g.Fade = [](const std::string& bridgeDir) -> driver::addStep {
    // The card goes by the keys posted; the step number and what earlier
    // steps kept don't matter to it.
    return [card = hueglue::hueCard{.Dir = bridgeDir, .Net = programHueNet()}](const platform::Context& ctx, int,
                                                         const ui::FormValues& posted,
                                                         std::map<std::string, std::string>&) {
      return card.Submit(ctx, posted);
    };
  };
  g.FadeStatus = [](const std::string& bridgeDir) {
    return std::function<std::string()>([card = hueglue::hueCard{.Dir = bridgeDir, .Net = programHueNet()}] { return card.Status(); });
  };
  g.Start = [](driver::driverEnv& env) {
    return driver::driverRun{hueglue::startHue(env.Ctx, env.Dir, env.TimeZone, *env.IDs, *env.Health, env.Logger), {}};
  };
  return g;
}

drivers::ring::glue programRing() {
  // FIXME: Ring's sign-in and its devices in Home join here as they are
  // built; until then the card has no step and Ring brings nothing into Home.
  drivers::ring::glue g;
  g.Run = runRing;
  return g;
}

}  // namespace brivanta
