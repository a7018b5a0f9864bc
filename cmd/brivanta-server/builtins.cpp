#include "cmd/brivanta-server/builtins.h"

#include <fmt/format.h>

#include "cmd/brivanta-server/commands.h"
#include "cmd/brivanta-server/options.h"
#include "internal/doorwatch/start.h"
#include "internal/driver/status.h"
#include "internal/drivers/hue/glue/card.h"
#include "internal/drivers/hue/glue/start.h"
#include "internal/virtual/cards.h"
#include "internal/virtual/states.h"

namespace brivanta {

using driver::builtinMaker;
using driver::cardField;

namespace {

namespace hueglue = drivers::hue::glue;

// The Hue card browses on the interface picked at start.
hueglue::hueNet programHueNet() {
  hueglue::hueNet n;
  if (lanInterface) n.Interface = lanInterface->name;
  return n;
}

std::pair<long, std::string> virtualCount(accounts::Accounts a) {
  const long n = static_cast<long>(a.Virtual.size());
  return {n, driver::plural(n, "virtual device", "virtual devices")};
}

std::pair<long, long> ringTally(const accounts::Accounts& a) {
  return {static_cast<long>(a.Ring.size()),
          driver::sumOf(a.Ring, [](const accounts::RingAccount& r) { return r.Items.size(); })};
}

ui::Integration hueFadeCard(const hueGlue& g, const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = "hue";
  in.Name = "Philips Hue light fade";
  in.About =
      "A slow fade for Philips Hue lights, from bright to dim or off over minutes or hours, which Apple Home can't "
      "do. Each fade is a switch in Home: in Brivanta a rule starts it with Start a fade. This doesn't add the Hue "
      "lights themselves: they come into Home through the Hue bridge, with the Hue app.";
  in.Action = "Continue";
  in.Card = "Make a Hue light fade";
  in.Local = true;
  in.Steps = {"Have the Hue bridge on, on the same network as this computer."};
  in.Drivers = {"hue"};
  if (g.FadeForm) in.Form = g.FadeForm(bridgeDir);
  if (g.Fade) in.Submit = g.Fade(bridgeDir);
  if (g.FadeStatus) in.Status = g.FadeStatus(bridgeDir);
  return in;
}

ui::Integration ringCard(const ringGlue& g, const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = "ring";
  in.Name = "Ring";
  in.About =
      "Cameras and doorbells (live view, motion, rings and recordings in the Home app), lights, the alarm and its "
      "sensors, and chimes. Sign in with the email and password you use in the Ring app, then the code Ring sends "
      "you. Ring then gives the helper a sign-in of its own, so your password isn't kept.";
  in.Drivers = {"ring"};
  in.Fields = {cardField("email", "Email", "email"), cardField("password", "Password", "password")};
  if (g.SignIn) in.Submit = g.SignIn(bridgeDir, cardField("code", "Verification code", "code"));
  return in;
}

}  // namespace

builtinMaker virtualBuiltin(virtualGlue g) {
  builtinMaker m;
  m.Row.Name = "virtual";
  m.Row.Start = g.Start;
  m.Row.Integration = [card = g.Card](const std::string& bridgeDir) {
    return driver::gluedCard(card, bridgeDir, "virtual", "Virtual switch or outlet");
  };
  m.Row.Saved = [](const accounts::Accounts& a) {
    std::vector<driver::savedEntry> out;
    for (const auto& v : a.Virtual) {
      out.push_back({v.ID, fmt::format("{} (virtual {})", v.Name, v.Kind.empty() ? "switch" : v.Kind)});
    }
    return out;
  };
  m.Row.Files = {"virtual-state.json"};
  m.CardPlace = 1;
  m.MoreCards = {[card = g.ManageCard](const std::string& bridgeDir) {
    return driver::gluedCard(card, bridgeDir, "virtual-manage", "Edit a virtual device");
  }};
  m.SavedPlace = 0;
  m.Drop = driver::dropAt<&accounts::Accounts::Virtual>;
  m.Status = [](const std::string& bridgeDir) {
    return driver::savedStatus(bridgeDir, virtualCount,
                               "Making one here always adds a new device; Edit a virtual device changes one, and "
                               "Remove devices takes one away.");
  };
  return m;
}

builtinMaker doorwatchBuiltin(doorwatchGlue g) {
  builtinMaker m;
  m.Row.Name = "doorwatch";
  m.Row.Brand = "Brivanta";
  m.Row.Start = g.Start;
  m.Row.Files = {"doorwatch.json"};
  return m;
}

builtinMaker hueBuiltin(hueGlue g) {
  builtinMaker m;
  m.Row.Name = "hue";
  m.Row.Brand = "Philips Hue";
  m.Row.Start = g.Start;
  m.Row.Integration = [g](const std::string& bridgeDir) { return hueFadeCard(g, bridgeDir); };
  m.Row.Files = {"hue.json", "hue-dials.json", "hue-cert.json"};
  m.CardPlace = 5;
  return m;
}

builtinMaker ringBuiltin(ringGlue g) {
  builtinMaker m;
  m.Row.Name = "ring";
  m.Row.Brand = "Ring";
  m.Row.Run = runRing;
  m.Row.Start = g.Start;
  m.Row.Integration = [g](const std::string& bridgeDir) { return ringCard(g, bridgeDir); };
  m.Row.Saved = [](const accounts::Accounts& a) {
    std::vector<driver::savedEntry> out;
    for (const auto& r : a.Ring) {
      out.push_back({r.Email, fmt::format("Ring account {} ({} devices)", r.Email, r.Items.size())});
    }
    return out;
  };
  m.Row.Linked = [](const accounts::Accounts& a, discover::Ours& o) {
    for (const auto& r : a.Ring) {
      o.Linked.insert("ring");
      if (!r.Items.empty()) o.Covered.insert("ring");
    }
  };
  m.CardPlace = 7;
  m.SavedPlace = 2;
  m.CameraPlace = 0;
  m.Drop = driver::dropAt<&accounts::Accounts::Ring>;
  m.Icon = "brands/ring.png";
  m.Status = [](const std::string& bridgeDir) {
    return driver::savedStatus(bridgeDir, driver::accountStatus(ringTally), driver::kAccountNote);
  };
  return m;
}

virtualGlue programVirtual() {
  virtualGlue g;
  g.Card = virtualdev::virtualIntegration;
  g.ManageCard = virtualdev::virtualManageIntegration;
  g.Start = [](driver::driverEnv& env) {
    return driver::driverRun{virtualdev::startVirtual(env.Ctx, env.Dir, *env.IDs, env.Logger, env.Accounts, env.Clock), {}};
  };
  return g;
}

doorwatchGlue programDoorwatch() {
  doorwatchGlue g;
  g.Start = [](driver::driverEnv& env) {
    return driver::driverRun{doorwatch::Start(env.Ctx, env.Dir, *env.IDs, *env.Health, env.Logger, env.Clock), {}};
  };
  return g;
}

hueGlue programHue() {
  hueGlue g;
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

ringGlue programRing() {
  // FIXME: Ring's sign-in and its devices in Home join here as they are
  // built; until then the card has no step and Ring brings nothing into Home.
  return {};
}

}  // namespace brivanta
