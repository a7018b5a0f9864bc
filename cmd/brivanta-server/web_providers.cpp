/*
 * Gathers what the web pages draw from three sources: the driver tables, the saved accounts and
 * the running bridge. configFiles builds each editable file with its check and form, and copies
 * the driver names into both, so a file works on without the table. accountList loads the accounts
 * once per call and hands the same copy to each maker's own function. bridgeStatus takes a
 * snapshot of the main bridge, its children and its cameras, with deviceList turning accessories
 * into rows. Makers and drivers add their files and lines through their table rows, so this code
 * needs no case for any of them.
 */
#include "cmd/brivanta-server/web_providers.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "cmd/brivanta-server/bridge_start.h"
#include "cmd/brivanta-server/status.h"
#include "internal/accounts/accounts.h"
#include "internal/bridge/bridge.h"
#include "internal/bridge/children.h"
#include "internal/health/registry.h"
#include "internal/irrigation/policy.h"
#include "internal/matterbridge/config.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"
#include "platform/tz.h"

namespace brivanta {

namespace {

// The keys are the JSON names in the saved file, not labels, so changing one changes which setting
// the form edits. An item here stands for one object of the array, as in {"bridges": [{"name":
// "Cams", "drivers": ["lifx"]}]}.
ui::Form bridgesForm(const std::string& names) {
  ui::Form f;
  f.Lists = {ui::List{
      .Key = "bridges",
      .Title = "Child bridges",
      .Item = "bridge",
      .Help = "Drivers: " + names + ". Each may be on one bridge at most; the rest stay on the main bridge.",
      .Fields =
          {
              driver::formField("name", "Name", "text",
                                 "Its name in Home and its folder: renaming it makes a new bridge."),
              driver::formField("port", "TCP port", "int", "Empty for any free port."),
              driver::formField("drivers", "Drivers", "lines", "One per line."),
          },
  }};
  return f;
}

// Unlike the bridges form this one has no list: "drivers" sits at the top of the file, as in
// {"drivers": ["lifx", "virtual"]}.
ui::Form matterForm(const std::string& names) {
  ui::Form f;
  f.Fields = {driver::formField("drivers", "Drivers", "lines", "One per line, from: " + names + ".")};
  return f;
}

// The form gives labels and kinds but no limits; the bounds are enforced by checkIrrigation when
// the text is checked. ConfigFilesTest counts these fields, so adding or removing one changes its
// expected 14.
ui::Form irrigationForm() {
  ui::Form f;
  f.Fields = {
      driver::formField("dry_run", "Dry run: log what it would change, change nothing", "bool"),
      driver::formField("serial", "Rain Bird serial", "text", "Empty when there's only one."),
      driver::formField("timezone", "Controller's time zone", "text",
                         "Such as America/Los_Angeles; empty for the helper's."),
      driver::formField("latitude", "Latitude", "number"),
      driver::formField("longitude", "Longitude", "number"),
      driver::formField("rain_mm", "Rain that skips watering (mm)", "number"),
      driver::formField("rain_probability", "Rain chance that counts (%)", "number"),
      driver::formField("baseline_weekly_minutes", "Weekly minutes at the reference ET₀", "number"),
      driver::formField("reference_daily_et0_mm", "Reference daily ET₀ (mm)", "number"),
      driver::formField("min_weekly_minutes", "Fewest weekly minutes", "number"),
      driver::formField("max_weekly_minutes", "Most weekly minutes", "number"),
      driver::formField("start_minute", "Start, minutes after midnight", "int"),
      driver::formField("evening_start_minute", "Evening start, minutes after midnight", "int", "Empty for none."),
      driver::formField("extra_shoulder_day", "Extra day in the shoulder months", "bool"),
  };
  return f;
}

// A characteristic's value as plain text.
std::string valueText(const pellow::hap::Value& v) {
  // std::visit needs an overload that fits each alternative of Value. The separate bool overload
  // makes true read "true" rather than 1, and an unset value gives the same empty text as a
  // missing characteristic.
  struct visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return fmt::format("{}", i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(visitor{}, v);
}

}  // namespace

// The steps run from syntax to meaning and stop at the first refusal, so the user sees one cause
// at a time. Parse has to succeed before the policy behind p may be read.
platform::Result<void> checkIrrigation(std::string_view bytes) {
  auto fail = [](const platform::Error& e) { return platform::Fail(platform::Wrap(e, "irrigation.json")); };
  auto p = irrigation::Parse(bytes);
  if (!p) return fail(p.error());
  if (auto r = p->Validate(); !r) return fail(r.error());
  // An empty zone is a valid choice, meaning the helper's own, so it is not looked up. A name such
  // as "Mars/Olympus" passes the parser and the bounds and is refused only here.
  if (!p->TimeZone.empty()) {
    if (auto loc = platform::LoadLocation(p->TimeZone); !loc) return fail(loc.error());
  }
  return {};
}

std::vector<std::shared_ptr<const ui::ConfigFile>> configFiles(const driver::driverTables& t,
                                                               const std::vector<driver::builtinMaker>& builtins) {
  // Used for the help texts alone: the names ring and hue become "ring, hue". The checks need the
  // separate names, hence the vector beside it.
  const std::string names = fmt::format("{}", fmt::join(t.KnownDrivers, ", "));
  // The checks keep their own copy of the names: the list is built once,
  // with the table as it stands then.
  const std::vector<std::string> known = t.KnownDrivers;
  std::vector<std::shared_ptr<const ui::ConfigFile>> files;
  auto add = [&files](ui::ConfigFile f) { files.push_back(std::make_shared<const ui::ConfigFile>(std::move(f))); };

  // The built-in makers' files in the catalogue's order, then the core's.
  for (const auto& m : builtins) files.insert(files.end(), m.Row.Editable.begin(), m.Row.Editable.end());
  add({.Name = "bridges.json",
       .Title = "Child bridges",
       .About = "Bridges of their own for some drivers, each paired in Home on its own with the main bridge's code. "
                "Moving a driver here (or back) makes its accessories new to Home: add them again and fix their "
                "automations.",
       .Secrets = {},
       .Check = [known](std::string_view b) -> platform::Result<void> {
         // The parsed bridges are dropped, since a check only accepts or refuses. The error goes
         // on unwrapped because the parser's text already starts with the file's name, unlike the
         // irrigation causes that checkIrrigation has to prefix.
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
  // A row without editable files adds nothing, so with such rows alone the list ends at
  // irrigation.json.
  for (const driver::driver& row : t.rows) files.insert(files.end(), row.Editable.begin(), row.Editable.end());
  return files;
}

std::vector<ui::Account> accountList(const std::string& bridgeDir, const driver::driverTables& t,
                                     const std::vector<driver::builtinMaker>& builtins) {
  auto a = accounts::Load(bridgeDir);
  // The reason goes in Name, so the page shows why there are no accounts instead of an empty list.
  // A file that doesn't exist is no error: it loads as no accounts and gives no lines.
  if (!a) return {ui::Account{.Kind = "Error", .Name = a.error().Text(), .Detail = ""}};
  std::vector<ui::Account> out;
  // The built-in makers' lines in the order the list has always had, then
  // the table's rows' lines in table order.
  std::vector<const driver::builtinMaker*> listed;
  for (const auto& m : builtins) {
    // A negative place keeps a maker out of the list, and one without an Accounts function has
    // nothing to call. The pointers refer into builtins, which must stay unchanged until the lines
    // are made.
    if (m.AccountPlace >= 0 && m.Row.Accounts) listed.push_back(&m);
  }
  // Stable, so makers with equal places keep the catalogue's order: places 2, 0, 2 come out as 0,
  // 2, 2 with the earlier 2 still first.
  std::ranges::stable_sort(listed, {}, &driver::builtinMaker::AccountPlace);
  auto add = [&out, &a](const driver::driver& d) {
    auto lines = d.Accounts(*a);
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  };
  for (const driver::builtinMaker* m : listed) add(m->Row);
  for (const driver::driver& d : t.rows) {
    if (d.Accounts) add(d);
  }
  return out;
}

// The accessories must belong to b, because their keys are looked up there by accessory ID; a
// child's list therefore goes with the child's own bridge.
std::vector<ui::Device> deviceList(bridge::Bridge& b, const pellow::hap::AccessoryList& accs, deviceDetail detail) {
  std::vector<ui::Device> out;
  out.reserve(accs.size());
  // The services and characteristics are fixed once published, so they are
  // read through the pointers the accessory holds: the dashboard asks on
  // every draw, and a shared pointer copied for each one costs atomic counts
  // that every page task contends for.
  for (const auto& acc : accs) {
    if (!acc) continue;
    // These are HomeKit's short type numbers: 3E is the accessory information service, and within
    // it 23 is the name, 20 the manufacturer and 21 the model.
    const auto& info = acc->Service("3E");
    if (!info) continue;
    auto text = [&info](std::string_view type) {
      const auto& c = info->Char(type);
      return c ? valueText(c->Value()) : std::string();
    };
    // Names alone save the key lookup and two characteristic reads per accessory. Accessories are
    // skipped before this point, so both details give the same number of rows in the same order.
    if (detail == deviceDetail::kNames) {
      out.push_back({.Name = text("23")});
      continue;
    }
    out.push_back({.Key = b.Key(acc->AID), .Name = text("23"), .Maker = text("20"), .Model = text("21")});
  }
  return out;
}

std::optional<ui::BridgeStatus> bridgeStatus(const bridgeRun* run, deviceDetail detail) {
  // A run can exist without a bridge in it; both cases give no status, and the code below may then
  // use run->b freely.
  if (run == nullptr || !run->b) return std::nullopt;
  ui::BridgeStatus st;
  st.Port = run->port;
  st.Paired = run->b->Paired();
  st.Devices = deviceList(*run->b, run->devices, detail);
  // Children get the same detail as the main bridge, so a names-only page stays cheap for them
  // too.
  for (const childServed& c : run->children) {
    st.Children.push_back({.Name = c.b->Server().Name, .Port = c.port, .Paired = c.b->Paired(),
                           .Devices = deviceList(*c.b, c.devices, detail)});
  }
  // A camera is shown as a server of its own, with its key and port but no device rows.
  for (const served& c : run->cams) {
    st.Cameras.push_back({.Key = c.key, .Name = c.b->Server().Name, .Port = c.port, .Paired = c.b->Paired()});
  }
  st.Drivers = health::List(run->health.get());
  return st;
}

}  // namespace brivanta
