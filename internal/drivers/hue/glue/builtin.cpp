/*
 * Assembles the built-in maker for Hue: the fade card, the settings page for hue.json, the fade
 * pages and the driver start. Builtin() fills a builtinGlue with closures over the real card and
 * startHue, hands it to Builtin(builtinGlue), which builds the row, and then adds the Zigbee watch
 * and the lamp routes. Most of the row is functions taking the bridge folder, so reading the
 * folder and building cards wait until the program calls them.
 */
#include "internal/drivers/hue/glue/builtin.h"

#include <map>
#include <memory>
#include <utility>

#include "internal/drivers/hue/config.h"
#include "internal/drivers/hue/glue/card.h"
#include "internal/drivers/hue/glue/fade_page.h"
#include "internal/drivers/hue/glue/lamp_names.h"
#include "internal/drivers/hue/glue/lamp_pages.h"
#include "internal/drivers/hue/glue/start.h"
#include "internal/drivers/hue/zigbee/watch.h"
#include "internal/helper/zigbee.h"

namespace brivanta::drivers::hue::glue {

namespace {

// Fills in the fixed texts, then asks the glue for the card's live parts, passing the folder so
// that what comes back is already tied to it.
ui::Integration hueFadeCard(const builtinGlue& g, const std::string& bridgeDir) {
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
  // Calling an empty std::function throws, so each part is tested first; one the glue lacks stays
  // unset on the card.
  if (g.FadeForm) in.Form = g.FadeForm(bridgeDir);
  if (g.Fade) in.Submit = g.Fade(bridgeDir);
  if (g.FadeStatus) in.Status = g.FadeStatus(bridgeDir);
  return in;
}

ui::Form hueSettingsForm() {
  ui::Form f;
  f.Fields = {
      driver::formField("hue.bridge_ip", "Hue bridge address", "text"),
      driver::formField("hue.bridge_id", "Hue bridge ID", "text", "16 hex digits; checked before every fade."),
      driver::formField("hue.app_key", "Application key", "secret"),
      driver::formField("hue.timeout", "Request timeout", "duration", "Empty for 10s."),
  };
  ui::List lights{
      .Key = "lights",
      .Title = "Lights",
      .Item = "light",
      .Help = "Add a device, Make a Hue light fade, fills these in from the Hue bridge's rooms and lights; there's "
              "no need to type an ID.",
      .Fields =
          {
              driver::formField("name", "Name", "text", "What fades call it."),
              driver::formField("label", "Label", "text"),
              driver::formField("light_id", "Light ID", "text"),
              driver::formField("zone_id", "Zone ID", "text"),
              driver::formField("pace", "Pace between lamps", "duration", "Empty for 250ms."),
              driver::formField("expose", "Show in Home as a light", "bool",
                        "A bulb only: on, brightness, its colour and Adaptive Lighting, keyed on the light ID."),
          },
  };
  // Built apart from the list because On must be set on it before it is copied in; the other
  // fields go in just as formField returns them.
  ui::Field stopIfOff = driver::formField("stop_if_off", "Stop if a lamp is switched off by hand", "bool");
  stopIfOff.On = true;
  ui::List fades{
      .Key = "fades",
      .Title = "Fades",
      .Item = "fade",
      .Help = "Each is a switch in Home; turning it on runs the fade from its start. To make one, use Add a device, "
              "Make a Hue light fade.",
      .Fields =
          {
              driver::formField("name", "Name", "text",
                                "The switch's name in Home and its key: renaming a paired one makes a new switch."),
              driver::formField("light", "Light", "text", "A light's name above; empty when there's one light."),
              driver::formField("fade", "Fade for", "duration", "Such as 45m."),
              driver::formField("lead_in", "Lead-in", "duration", "The colour walk before the fade."),
              driver::formField("hold", "Hold at the end", "duration"),
              driver::formField("step", "Step", "duration", "Empty for 1m."),
              driver::formField("start_brightness", "Start brightness %", "number", "Empty for 100."),
              driver::formField("end_brightness", "End brightness %", "number"),
              driver::formField("min_brightness", "Lowest brightness %", "number", "Empty for 1."),
              driver::formField("start_kelvin", "Start colour temperature K", "number"),
              driver::formField("end_kelvin", "End colour temperature K", "number"),
              driver::formField("off_at_end", "Turn off at the end", "bool"),
              stopIfOff,
          },
  };
  // Lights come before fades, since the help of a fade's Light field points to "a light's name
  // above".
  f.Lists = {std::move(lights), std::move(fades)};
  return f;
}

// The settings page's entry for hue.json.
std::shared_ptr<const ui::ConfigFile> hueSettingsFile() {
  return std::make_shared<const ui::ConfigFile>(ui::ConfigFile{
      .Name = "hue.json",
      .Title = "Light fades",
      .About = "Slow fades for Philips Hue lights, through the Hue bridge. Each fade is a switch in Home, and turning "
               "it on runs the fade from its start; in Brivanta, a rule adds one with Start a fade. Bulbs marked to "
               "show in Home become lights with colour and Adaptive Lighting. It holds the Hue bridge's application "
               "key.",
      .Secrets = {"app_key"},
      .Check = [](std::string_view b) -> platform::Result<void> {
        // Runs the text through Parse and throws the result away: the page refuses what the parser
        // refuses, with the parser's own error.
        if (auto r = drivers::hue::Parse(b); !r) return platform::Fail(r.error());
        return {};
      },
      .Form = hueSettingsForm(),
      .Guard = hueLocked});
}

}  // namespace

driver::builtinMaker Builtin() {
  // The card browses on the interface the program picked at start.
  auto card = [](const std::string& bridgeDir) {
    // Runs when a folder is handed to one of the glue functions, not when Builtin() is called, so
    // the interface may be picked after the maker is built.
    hueNet net;
    net.Interface = driver::browseInterface();
    return hueCard{.Dir = bridgeDir, .Net = std::move(net)};
  };
  builtinGlue g;
  // The inner capture builds the card once, when the folder is given, and later calls of the
  // returned function reuse it. Form, Submit and Status each hold a hueCard of their own, so a
  // plain member set in one wouldn't be seen by the others. The closures aren't mutable, so the
  // card is const inside them and these three methods must be const.
  g.FadeForm = [card](const std::string& bridgeDir) {
    return std::function<std::vector<ui::AddField>()>([c = card(bridgeDir)] { return c.Form(); });
  };
  g.Fade = [card](const std::string& bridgeDir) -> driver::addStep {
    // The card goes by the keys posted; the step number and what earlier
    // steps kept don't matter to it.
    return [c = card(bridgeDir)](const platform::Context& ctx, int, const ui::FormValues& posted,
                                 std::map<std::string, std::string>&) { return c.Submit(ctx, posted); };
  };
  g.FadeStatus = [card](const std::string& bridgeDir) {
    return std::function<std::string()>([c = card(bridgeDir)] { return c.Status(); });
  };
  g.Start = [](driver::driverEnv& env) {
    // IDs and Health are dereferenced unchecked: the environment must have both set before Start
    // is called.
    return driver::driverRun{startHue(env.Ctx, env.Dir, env.TimeZone, *env.IDs, *env.Health, env.Logger), {}};
  };
  // Picks the overload below, which takes the glue; g is moved from and mustn't be used after
  // this.
  driver::builtinMaker m = Builtin(std::move(g));
  // Set after the shared part is built, so a maker made straight from a builtinGlue has neither
  // this watch nor the lamp routes.
  m.Row.Zigbee = [](const std::string& bridgeDir, const platform::LogFunc& logf) -> std::shared_ptr<helper::ZigbeeWatch> {
    return zigbee::NewWatch(bridgeDir, nullptr, logf);
  };
  // The lamp routes answer whether or not a bridge is set up at start.
  m.WebRoutes = [](const std::string& bridgeDir, const platform::LogFunc& logf) {
    return lampNamePages(hueLampNames(bridgeDir, logf));
  };
  return m;
}

driver::builtinMaker Builtin(builtinGlue g) {
  driver::builtinMaker m;
  m.SettingsFile = [](std::string_view maker, std::string_view model) {
    // Both names must match exactly. A dial accessory, with maker Brivanta but model "Hue Dial
    // Turns", gets the empty string and so no settings file.
    return maker == "Brivanta" && model == "Hue Fade" ? std::string("hue.json") : std::string();
  };
  m.Row.Name = "hue";
  m.Row.Brand = "Philips Hue";
  // Discovery names a Hue bridge it sees, but the bridge's lights come into
  // Home through the bridge itself, not through the helper.
  m.Row.Services = {"_hue._tcp"};
  m.Row.Found = discover::Role::kKnows;
  m.Row.Polls = false;
  m.NamePlace = 4;
  // Copied as it is, so an empty Start in the glue leaves the row's Start empty too.
  m.Row.Start = g.Start;
  // Captures g by value, because the lambda lives on in the returned maker after the parameter is
  // gone.
  m.Row.Integration = [g](const std::string& bridgeDir) { return hueFadeCard(g, bridgeDir); };
  // Three files belong to the driver, but the next line makes just hue.json editable. The dial
  // list is rewritten by FindDials when the bridge's dials change, so an edit there wouldn't last.
  m.Row.Files = {"hue.json", "hue-dials.json", "hue-cert.json"};
  m.Row.Editable = {hueSettingsFile()};
  m.CardPlace = 5;
  // The page functions are named here directly instead of coming from g, so a maker built around
  // fakes still lists, shows and saves fades through the real ones. The accounts argument is
  // ignored, as the list and the page need just the folder and the key.
  driver::setPages(
      m,
      {.List = [](const std::string& dir, const accounts::Accounts&) { return hueFadeRefs(dir); },
       .Page = [](const std::string& dir, const accounts::Accounts&,
                   const std::string& key) { return hueFadePage(dir, key); },
       .Save = hueFadeSave,
       .CameraRead = {},
       .CameraWrite = {}},
      6);
  return m;
}

}  // namespace brivanta::drivers::hue::glue
