#include "internal/drivers/hue/glue/builtin.h"

namespace brivanta::drivers::hue::glue {

namespace {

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
  if (g.FadeForm) in.Form = g.FadeForm(bridgeDir);
  if (g.Fade) in.Submit = g.Fade(bridgeDir);
  if (g.FadeStatus) in.Status = g.FadeStatus(bridgeDir);
  return in;
}

}  // namespace

driver::builtinMaker Builtin(builtinGlue g) {
  driver::builtinMaker m;
  m.Row.Name = "hue";
  m.Row.Brand = "Philips Hue";
  m.Row.Start = g.Start;
  m.Row.Integration = [g](const std::string& bridgeDir) { return hueFadeCard(g, bridgeDir); };
  m.Row.Files = {"hue.json", "hue-dials.json", "hue-cert.json"};
  m.CardPlace = 5;
  return m;
}

}  // namespace brivanta::drivers::hue::glue
