/*
 * Builds the driver row of the door reminders. Builtin() puts the real Start into a glue and hands
 * it to Builtin(glue), which fills in the row and its editable settings file; that file's check
 * runs the same Parse that Load uses.
 */
#include "internal/doorwatch/builtin.h"

#include <memory>
#include <utility>

#include "internal/doorwatch/doorwatch.h"
#include "internal/doorwatch/start.h"

namespace brivanta::doorwatch {

namespace {

ui::Form doorSettingsForm() {
  ui::Form f;
  // These names are the keys Parse accepts; it refuses unknown ones, so form and parser have to
  // change together.
  f.Fields = {
      driver::formField("delay", "Reminder after", "duration",
                        "How long a door stays open before its reminder, such as 30m. At least a minute."),
      driver::formField("doors", "Doors", "lines",
                        "One per line. \"Garage\" makes Garage Timer and Garage Left Open in Home, keyed on the name: "
                        "renaming a paired door makes new accessories."),
  };
  return f;
}

// The settings page's entry for doorwatch.json.
std::shared_ptr<const ui::ConfigFile> doorSettingsFile() {
  return std::make_shared<const ui::ConfigFile>(ui::ConfigFile{
      .Name = "doorwatch.json",
      .Title = "Door reminders",
      .About = "A Timer, Left Open and Ready accessory for each door; Home's automations start the timers and send "
               "the reminders.",
      .Secrets = {},
      .Check = [](std::string_view b) -> platform::Result<void> {
        if (auto r = Parse(b); !r) return platform::Fail(r.error());
        return {};
      },
      .Form = doorSettingsForm()});
}

}  // namespace

driver::builtinMaker Builtin() {
  glue g;
  g.Start = [](driver::driverEnv& env) {
    // IDs and Health are dereferenced here, so the environment must carry both before the row is
    // started.
    return driver::driverRun{Start(env.Ctx, env.Dir, *env.IDs, *env.Health, env.Logger, env.Clock), {}};
  };
  return Builtin(std::move(g));
}

driver::builtinMaker Builtin(glue g) {
  driver::builtinMaker m;
  m.SettingsFile = [](std::string_view maker, std::string_view model) {
    // The pair repeats the Manufacturer and Model that makeAccessory writes into each accessory's
    // information; any other pair gets an empty file name.
    return maker == "Brivanta" && model == "Door Reminder" ? std::string("doorwatch.json") : std::string();
  };
  m.Row.Name = "doorwatch";
  m.Row.Brand = "Brivanta";
  m.Row.Polls = false;  // its reminders run on a timer
  m.NamePlace = 5;
  m.Row.Start = g.Start;
  m.Row.Files = {"doorwatch.json"};
  m.Row.Editable = {doorSettingsFile()};
  return m;
}

}  // namespace brivanta::doorwatch
