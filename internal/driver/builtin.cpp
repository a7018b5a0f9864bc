/*
 * Holds the two values the program sets once at start, the built-in makers' names and the browse
 * interface, and the small builders their cards, forms and device pages share. The setters replace
 * the whole value without a lock, so they must run before any task reads it.
 */
#include "internal/driver/builtin.h"

#include <cctype>

namespace brivanta::driver {

namespace {

// A static inside the function is made at first use, so the order in which files initialize their
// globals doesn't matter.
std::vector<builtinName>& registeredNames() {
  static std::vector<builtinName> names;
  return names;
}

}  // namespace

void registerBuiltins(std::vector<builtinName> names) { registeredNames() = std::move(names); }

const std::vector<builtinName>& builtinNames() { return registeredNames(); }

ui::AddField cardField(std::string name, std::string label, std::string type, std::string help) {
  ui::AddField f;
  f.Name = std::move(name);
  f.Label = std::move(label);
  f.Type = std::move(type);
  f.Help = std::move(help);
  return f;
}

// With the prefix "acme: ", the error "acme: no key set" adds " No key set." to About.
void settingsMissing(ui::Integration& in, const platform::Error& why, std::string_view prefix) {
  std::string text = why.Text();
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  in.About += " " + text + ".";
  in.Fields.clear();
  in.Form = nullptr;
  // The lambda holds its own copy of why, as the card outlives this call.
  in.Submit = [why](const platform::Context&, int, const ui::FormValues&,
                    std::map<std::string, std::string>&) -> platform::Result<ui::Result> { return platform::Fail(why); };
}

ui::Field showInHome() {
  return {.Key = "show",
          .Label = "Show in Home",
          .Help =
              "Turned off, it leaves Home at the next restart, with its room and the automations that use it. "
              "Turned back on, Home shows it as a new accessory.",
          .Kind = "bool",
          .On = true,
          .Options = {}};
}

ui::Field formField(std::string key, std::string label, std::string kind, std::string help) {
  ui::Field f;
  f.Key = std::move(key);
  f.Label = std::move(label);
  f.Help = std::move(help);
  f.Kind = std::move(kind);
  return f;
}

// Row.Devices is a plain pointer into Pages, so the two must be set together.
void setPages(builtinMaker& m, driverDevices d, int place) {
  m.Pages = std::make_shared<const driverDevices>(std::move(d));
  m.Row.Devices = m.Pages.get();
  m.DevicePlace = place;
}

ui::Integration gluedCard(const cardMaker& make, const std::string& bridgeDir, std::string id, std::string name) {
  // Without glue the card still has its ID and name, but no fields or Submit.
  if (make) return make(bridgeDir);
  ui::Integration in;
  in.ID = std::move(id);
  in.Name = std::move(name);
  return in;
}

namespace {

std::string& browseName() {
  static std::string name;
  return name;
}

}  // namespace

void setBrowseInterface(std::string name) { browseName() = std::move(name); }

const std::string& browseInterface() { return browseName(); }

}  // namespace brivanta::driver
