#include "cmd/brivanta-server/web_integrations.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "cmd/brivanta-server/options.h"
#include "cmd/brivanta-server/remove_account.h"
#include "cmd/brivanta-server/status.h"
#include "internal/drivers/hue/glue/card.h"
#include "internal/virtual/cards.h"

namespace brivanta {

ui::AddField cardField(std::string name, std::string label, std::string type, std::string help) {
  ui::AddField f;
  f.Name = std::move(name);
  f.Label = std::move(label);
  f.Type = std::move(type);
  f.Help = std::move(help);
  return f;
}

namespace {

// A card the glue makes, or only its id and name while the glue is missing.
ui::Integration gluedCard(const std::function<ui::Integration(const std::string&)>& make, const std::string& bridgeDir,
                     std::string id, std::string name) {
  if (make) return make(bridgeDir);
  ui::Integration in;
  in.ID = std::move(id);
  in.Name = std::move(name);
  return in;
}

addStep boundStep(const std::function<addStep(const std::string&)>& make, const std::string& bridgeDir) {
  return make ? make(bridgeDir) : addStep();
}

ui::Integration androidTVAppsCard(const integrationGlue& glue, const std::string& bridgeDir) {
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
  in.Submit = boundStep(glue.AndroidTVApps, bridgeDir);
  return in;
}

ui::Integration hueFadeCard(const integrationGlue& glue, const std::string& bridgeDir) {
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
  if (glue.HueFadeForm) in.Form = glue.HueFadeForm(bridgeDir);
  in.Submit = boundStep(glue.HueFade, bridgeDir);
  if (glue.HueFadeStatus) in.Status = glue.HueFadeStatus(bridgeDir);
  return in;
}

ui::Integration floCard(const integrationGlue& glue, const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = "flo";
  in.Name = "Moen Flo";
  in.About =
      "Smart Water Shutoffs and Water Detectors: leaks, water temperature, and the shutoff valve in the Home app. Use "
      "the email and password of the Moen Flo app.";
  ui::AddField valve = cardField("valve", "What the Home app may do to the shutoff valve", "select");
  valve.Value = "close-only";
  valve.Options = {
      {"close-only", "Shut the water off (turning it back on stays in the Moen app)"},
      {"control", "Shut it off and turn it back on"},
      {"read-only", "Only show it"},
  };
  in.Fields = {cardField("email", "Email", "email"), cardField("password", "Password", "password"), std::move(valve)};
  in.Submit = boundStep(glue.Flo, bridgeDir);
  return in;
}

ui::Integration ringCard(const integrationGlue& glue, const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = "ring";
  in.Name = "Ring";
  in.About =
      "Cameras and doorbells (live view, motion, rings and recordings in the Home app), lights, the alarm and its "
      "sensors, and chimes. Sign in with the email and password you use in the Ring app, then the code Ring sends "
      "you. Ring then gives the helper a sign-in of its own, so your password isn't kept.";
  in.Drivers = {"ring"};
  in.Fields = {cardField("email", "Email", "email"), cardField("password", "Password", "password")};
  if (glue.Ring) in.Submit = glue.Ring(bridgeDir, cardField("code", "Verification code", "code"));
  return in;
}

ui::Integration simplisafeCard(const integrationGlue& glue, const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = "simplisafe";
  in.Name = "SimpliSafe";
  in.About =
      "SimpliSafe 3 alarms: arm and disarm from the Home app, with the entry, motion, glass-break, smoke, carbon "
      "monoxide, water and temperature sensors, the smart lock, keypads, remotes, panic buttons, sirens and cameras.";
  in.Action = "Start signing in";
  ui::AddField control = cardField("control", "What the Home app may do", "select");
  control.Value = "control";
  control.Options = {
      {"control", "Arm, disarm, lock and unlock"},
      {"arm-only", "Only arm and lock (disarming and unlocking stay in the SimpliSafe app)"},
      {"read-only", "Only show it"},
  };
  in.Fields = {std::move(control)};
  in.Submit = boundStep(glue.SimpliSafe, bridgeDir);
  return in;
}

ui::Integration rainbirdCard(const integrationGlue& glue, const std::string& bridgeDir) {
  ui::Integration in;
  in.ID = "rainbird";
  in.Name = "Rain Bird";
  in.About =
      "A sprinkler controller with a LNK WiFi module: each zone as a valve in the Home app, to water and to see "
      "what's watering.";
  in.Action = "Connect to the controller";
  in.Local = true;
  in.Drivers = {"rainbird"};
  in.Fields = {
      cardField("addr", "The controller's address", "text",
               "Easier: tap Add beside the controller under Found on your network, and the helper fills this in. The "
               "Rain Bird app also shows it, in the controller's WiFi settings."),
      cardField("password", "The controller's password", "password",
               "The one set for the controller in the Rain Bird app, not your Rain Bird account's."),
  };
  in.Submit = boundStep(glue.RainBird, bridgeDir);
  return in;
}

// The icon of a built-in card, or empty.
std::string_view builtinIcon(std::string_view id) {
  static constexpr std::pair<std::string_view, std::string_view> icons[] = {
      {"reolink", "brands/reolink.png"},       {"flo", "brands/flo.png"},
      {"ring", "brands/ring.png"},             {"simplisafe", "brands/simplisafe.png"},
      {"vesync", "brands/vesync.png"},         {"rainbird", "brands/rainbird.png"},
  };
  for (const auto& [k, v] : icons) {
    if (k == id) return v;
  }
  return {};
}

namespace hueglue = drivers::hue::glue;

// The Hue card browses on the interface picked at start.
hueglue::hueNet programHueNet() {
  hueglue::hueNet n;
  if (lanInterface) n.Interface = lanInterface->name;
  return n;
}

}  // namespace

integrationGlue programGlue() {
  integrationGlue g;
  g.Remove = [](const std::string& bridgeDir) { return removeIntegration(bridgeDir); };
  g.Virtual = [](const std::string& bridgeDir) { return virtualdev::virtualIntegration(bridgeDir); };
  g.VirtualManage = [](const std::string& bridgeDir) { return virtualdev::virtualManageIntegration(bridgeDir); };
  g.HueFadeForm = [](const std::string& bridgeDir) {
    return std::function<std::vector<ui::AddField>()>(
        [card = hueglue::hueCard{.Dir = bridgeDir, .Net = programHueNet()}] { return card.Form(); });
  };
  g.HueFade = [](const std::string& bridgeDir) -> addStep {
    // The card goes by the keys posted; the step number and what earlier
    // steps kept don't matter to it.
    return [card = hueglue::hueCard{.Dir = bridgeDir, .Net = programHueNet()}](
               const platform::Context& ctx, int, const ui::FormValues& posted,
               std::map<std::string, std::string>&) { return card.Submit(ctx, posted); };
  };
  g.HueFadeStatus = [](const std::string& bridgeDir) {
    return std::function<std::string()>(
        [card = hueglue::hueCard{.Dir = bridgeDir, .Net = programHueNet()}] { return card.Status(); });
  };
  return g;
}

std::vector<ui::Integration> webIntegrations(const std::string& dir, const integrationGlue& glue,
                                             const driverTables& t) {
  const std::string bridgeDir = (std::filesystem::path(dir) / "bridge").string();
  std::vector<ui::Integration> list;
  list.push_back(gluedCard(glue.Reolink, bridgeDir, "reolink", "Reolink camera"));
  list.push_back(gluedCard(glue.Virtual, bridgeDir, "virtual", "Virtual switch or outlet"));
  list.push_back(gluedCard(glue.VirtualManage, bridgeDir, "virtual-manage", "Edit a virtual device"));
  list.push_back(gluedCard(glue.Remove, bridgeDir, "remove", "Remove devices"));
  list.push_back(androidTVAppsCard(glue, bridgeDir));
  list.push_back(hueFadeCard(glue, bridgeDir));
  list.push_back(floCard(glue, bridgeDir));
  list.push_back(ringCard(glue, bridgeDir));
  list.push_back(simplisafeCard(glue, bridgeDir));
  list.push_back(gluedCard(glue.Vesync, bridgeDir, "vesync", "Levoit (VeSync)"));
  list.push_back(rainbirdCard(glue, bridgeDir));

  for (const driver& d : t.rows) {
    if (d.Integration) list.push_back(d.Integration(bridgeDir));
  }
  for (ui::Integration& in : list) {
    if (!in.Status) in.Status = builtinCardStatus(in.ID, bridgeDir);
    if (!in.Icon.empty()) continue;
    if (auto icon = builtinIcon(in.ID); !icon.empty()) {
      in.Icon = icon;
    } else if (t.row(in.ID) != nullptr) {
      in.Icon = "brands/" + in.ID + ".png";
    }
  }
  return list;
}

}  // namespace brivanta
