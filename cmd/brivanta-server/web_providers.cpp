#include "cmd/brivanta-server/web_providers.h"

#include <fmt/format.h>

#include <variant>

#include "cmd/brivanta-server/bridge_start.h"
#include "internal/drivers/hue/glue/card.h"
#include "cmd/brivanta-server/status.h"
#include "internal/accounts/accounts.h"
#include "internal/bridge/bridge.h"
#include "internal/bridge/children.h"
#include "internal/doorwatch/doorwatch.h"
#include "internal/drivers/hue/config.h"
#include "internal/health/registry.h"
#include "internal/irrigation/policy.h"
#include "internal/matterbridge/config.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"
#include "platform/tz.h"

namespace brivanta {

namespace {

ui::Field textField(std::string key, std::string label, std::string kind, std::string help = "") {
  ui::Field f;
  f.Key = std::move(key);
  f.Label = std::move(label);
  f.Help = std::move(help);
  f.Kind = std::move(kind);
  return f;
}

ui::Form hueForm() {
  ui::Form f;
  f.Fields = {
      textField("hue.bridge_ip", "Hue bridge address", "text"),
      textField("hue.bridge_id", "Hue bridge ID", "text", "16 hex digits; checked before every fade."),
      textField("hue.app_key", "Application key", "secret"),
      textField("hue.timeout", "Request timeout", "duration", "Empty for 10s."),
  };
  ui::List lights{
      .Key = "lights",
      .Title = "Lights",
      .Item = "light",
      .Help = "Add a device, Make a Hue light fade, fills these in from the Hue bridge's rooms and lights; there's "
              "no need to type an ID.",
      .Fields =
          {
              textField("name", "Name", "text", "What fades call it."),
              textField("label", "Label", "text"),
              textField("light_id", "Light ID", "text"),
              textField("zone_id", "Zone ID", "text"),
              textField("pace", "Pace between lamps", "duration", "Empty for 250ms."),
              textField("expose", "Show in Home as a light", "bool",
                        "A bulb only: on, brightness, its colour and Adaptive Lighting, keyed on the light ID."),
          },
  };
  ui::Field stopIfOff = textField("stop_if_off", "Stop if a lamp is switched off by hand", "bool");
  stopIfOff.On = true;
  ui::List fades{
      .Key = "fades",
      .Title = "Fades",
      .Item = "fade",
      .Help = "Each is a switch in Home; turning it on runs the fade from its start. To make one, use Add a device, "
              "Make a Hue light fade.",
      .Fields =
          {
              textField("name", "Name", "text",
                        "The switch's name in Home and its key: renaming a paired one makes a new switch."),
              textField("light", "Light", "text", "A light's name above; empty when there's one light."),
              textField("fade", "Fade for", "duration", "Such as 45m."),
              textField("lead_in", "Lead-in", "duration", "The colour walk before the fade."),
              textField("hold", "Hold at the end", "duration"),
              textField("step", "Step", "duration", "Empty for 1m."),
              textField("start_brightness", "Start brightness %", "number", "Empty for 100."),
              textField("end_brightness", "End brightness %", "number"),
              textField("min_brightness", "Lowest brightness %", "number", "Empty for 1."),
              textField("start_kelvin", "Start colour temperature K", "number"),
              textField("end_kelvin", "End colour temperature K", "number"),
              textField("off_at_end", "Turn off at the end", "bool"),
              stopIfOff,
          },
  };
  f.Lists = {std::move(lights), std::move(fades)};
  return f;
}

ui::Form doorwatchForm() {
  ui::Form f;
  f.Fields = {
      textField("delay", "Reminder after", "duration",
                "How long a door stays open before its reminder, such as 30m. At least a minute."),
      textField("doors", "Doors", "lines",
                "One per line. \"Garage\" makes Garage Timer and Garage Left Open in Home, keyed on the name: "
                "renaming a paired door makes new accessories."),
  };
  return f;
}

ui::Form bridgesForm(const std::string& names) {
  ui::Form f;
  f.Lists = {ui::List{
      .Key = "bridges",
      .Title = "Child bridges",
      .Item = "bridge",
      .Help = "Drivers: " + names + ". Each may be on one bridge at most; the rest stay on the main bridge.",
      .Fields =
          {
              textField("name", "Name", "text", "Its name in Home and its folder: renaming it makes a new bridge."),
              textField("port", "TCP port", "int", "Empty for any free port."),
              textField("drivers", "Drivers", "lines", "One per line."),
          },
  }};
  return f;
}

ui::Form matterForm(const std::string& names) {
  ui::Form f;
  f.Fields = {textField("drivers", "Drivers", "lines", "One per line, from: " + names + ".")};
  return f;
}

ui::Form irrigationForm() {
  ui::Form f;
  f.Fields = {
      textField("dry_run", "Dry run: log what it would change, change nothing", "bool"),
      textField("serial", "Rain Bird serial", "text", "Empty when there's only one."),
      textField("timezone", "Controller's time zone", "text", "Such as America/Los_Angeles; empty for the helper's."),
      textField("latitude", "Latitude", "number"),
      textField("longitude", "Longitude", "number"),
      textField("rain_mm", "Rain that skips watering (mm)", "number"),
      textField("rain_probability", "Rain chance that counts (%)", "number"),
      textField("baseline_weekly_minutes", "Weekly minutes at the reference ET₀", "number"),
      textField("reference_daily_et0_mm", "Reference daily ET₀ (mm)", "number"),
      textField("min_weekly_minutes", "Fewest weekly minutes", "number"),
      textField("max_weekly_minutes", "Most weekly minutes", "number"),
      textField("start_minute", "Start, minutes after midnight", "int"),
      textField("evening_start_minute", "Evening start, minutes after midnight", "int", "Empty for none."),
      textField("extra_shoulder_day", "Extra day in the shoulder months", "bool"),
  };
  return f;
}

// A characteristic's value as plain text.
std::string valueText(const pellow::hap::Value& v) {
  struct visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return fmt::format("{}", i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(visitor{}, v);
}

// "1 device", "0 devices", "3 devices".
std::string deviceCount(std::size_t n) { return plural(static_cast<long>(n), "device", "devices"); }

// A Flo account's saved valve mode, "close-only" when none is saved.
std::string valveMode(const accounts::FloAccount& f) {
  if (f.Valve.is_string()) {
    std::string mode = f.Valve.get<std::string>();
    if (!mode.empty()) return mode;
  }
  return "close-only";
}

}  // namespace

platform::Result<void> checkIrrigation(std::string_view bytes) {
  auto fail = [](const platform::Error& e) { return platform::Fail(platform::Wrap(e, "irrigation.json")); };
  auto p = irrigation::Parse(bytes);
  if (!p) return fail(p.error());
  if (auto r = p->Validate(); !r) return fail(r.error());
  if (!p->TimeZone.empty()) {
    if (auto loc = platform::LoadLocation(p->TimeZone); !loc) return fail(loc.error());
  }
  return {};
}

std::vector<std::shared_ptr<const ui::ConfigFile>> configFiles(const driver::driverTables& t) {
  const std::string names = fmt::format("{}", fmt::join(t.KnownDrivers, ", "));
  // The checks keep their own copy of the names: the list is built once,
  // with the table as it stands then.
  const std::vector<std::string> known = t.KnownDrivers;
  std::vector<std::shared_ptr<const ui::ConfigFile>> files;
  auto add = [&files](ui::ConfigFile f) { files.push_back(std::make_shared<const ui::ConfigFile>(std::move(f))); };

  add({.Name = "hue.json",
       .Title = "Light fades",
       .About = "Slow fades for Philips Hue lights, through the Hue bridge. Each fade is a switch in Home, and turning "
                "it on runs the fade from its start; in Brivanta, a rule adds one with Start a fade. Bulbs marked to "
                "show in Home become lights with colour and Adaptive Lighting. It holds the Hue bridge's application "
                "key.",
       .Secrets = {"app_key"},
       .Check = [](std::string_view b) -> platform::Result<void> {
         if (auto r = drivers::hue::Parse(b); !r) return platform::Fail(r.error());
         return {};
       },
       .Form = hueForm(),
       .Guard = drivers::hue::glue::hueLocked});
  add({.Name = "doorwatch.json",
       .Title = "Door reminders",
       .About = "A Timer, Left Open and Ready accessory for each door; Home's automations start the timers and send "
                "the reminders.",
       .Secrets = {},
       .Check = [](std::string_view b) -> platform::Result<void> {
         if (auto r = doorwatch::Parse(b); !r) return platform::Fail(r.error());
         return {};
       },
       .Form = doorwatchForm()});
  add({.Name = "bridges.json",
       .Title = "Child bridges",
       .About = "Bridges of their own for some drivers, each paired in Home on its own with the main bridge's code. "
                "Moving a driver here (or back) makes its accessories new to Home: add them again and fix their "
                "automations.",
       .Secrets = {},
       .Check = [known](std::string_view b) -> platform::Result<void> {
         if (auto r = bridge::ParseChildren(b, known); !r) return platform::Fail(r.error());
         return {};
       },
       .Form = bridgesForm(names)});
  add({.Name = "matter.json",
       .Title = "Matter bridge",
       .About = "Shows these drivers' contact, motion, leak and temperature sensors, switches, outlets and lights on "
                "the helper's Matter bridge too, for Google Home, Alexa or SmartThings. If Apple Home has both the "
                "HomeKit bridge and the helper, it shows them twice. Endpoint numbers are kept in matter-ids.json. "
                "Restart to apply.",
       .Secrets = {},
       .Check = [known](std::string_view b) -> platform::Result<void> {
         if (auto r = matterbridge::Parse(b, known); !r) return platform::Fail(r.error());
         return {};
       },
       .Form = matterForm(names)});
  add({.Name = "irrigation.json",
       .Title = "Irrigation",
       .About = "The policy that lets the helper fit a Rain Bird's program A, clock and rain delay to the weather. "
                "Without it, the helper never changes a schedule. Use \"dry_run\": true to see what it would do "
                "first.",
       .Secrets = {},
       .Check = checkIrrigation,
       .Form = irrigationForm()});
  return files;
}

std::string zoneList(const std::vector<std::int64_t>& zones) {
  if (zones.empty()) return "";
  if (zones.size() == 1) return fmt::format(", zone {}", zones[0]);
  return fmt::format(", zones {}", fmt::join(zones, ", "));
}

std::vector<ui::Account> accountList(const std::string& bridgeDir, const driver::driverTables& t) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return {ui::Account{.Kind = "Error", .Name = a.error().Text(), .Detail = ""}};
  std::vector<ui::Account> out;
  for (const auto& rb : a->RainBird) {
    out.push_back({"Rain Bird", rb.Name.empty() ? "Sprinkler" : rb.Name, rb.Address + zoneList(rb.Zones)});
  }
  for (const auto& f : a->Flo) {
    out.push_back({"Moen Flo", f.Email, deviceCount(f.Devices.size()) + ", valve " + valveMode(f)});
  }
  for (const auto& v : a->VeSync) out.push_back({"VeSync", v.Email, deviceCount(v.Devices.size())});
  for (const auto& r : a->Ring) out.push_back({"Ring", r.Email, deviceCount(r.Items.size())});
  for (const auto& c : a->Reolink) {
    std::string detail = c.Model;
    if (detail.empty()) detail = c.UID.empty() ? "camera" : "battery camera";
    out.push_back({"Reolink", c.Name.empty() ? "Reolink" : c.Name, std::move(detail)});
  }
  for (const driver::driver& d : t.rows) {
    if (!d.Accounts) continue;
    auto lines = d.Accounts(*a);
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
  return out;
}

std::vector<ui::Device> deviceList(bridge::Bridge& b, const pellow::hap::AccessoryList& accs) {
  std::vector<ui::Device> out;
  for (const auto& acc : accs) {
    if (!acc) continue;
    auto info = acc->Service("3E");
    if (!info) continue;
    auto text = [&info](std::string_view type) {
      auto c = info->Char(type);
      return c ? valueText(c->Value()) : std::string();
    };
    out.push_back({.Key = b.Key(acc->AID), .Name = text("23"), .Maker = text("20"), .Model = text("21")});
  }
  return out;
}

std::optional<ui::BridgeStatus> bridgeStatus(const bridgeRun* run) {
  if (run == nullptr || !run->b) return std::nullopt;
  ui::BridgeStatus st;
  st.Port = run->port;
  st.Paired = run->b->Paired();
  st.Devices = deviceList(*run->b, run->devices);
  for (const childServed& c : run->children) {
    st.Children.push_back(
        {.Name = c.b->Server().Name, .Port = c.port, .Paired = c.b->Paired(), .Devices = deviceList(*c.b, c.devices)});
  }
  for (const served& c : run->cams) {
    st.Cameras.push_back({.Key = c.key, .Name = c.b->Server().Name, .Port = c.port, .Paired = c.b->Paired()});
  }
  st.Drivers = health::List(run->health.get());
  return st;
}

}  // namespace brivanta
