// The Blink device pages: every saved system and camera, its page, and
// saving a page's choices back into the account's entry.
#include <fmt/format.h>

#include "internal/driver/builtin.h"
#include "internal/drivers/blink/blink.h"
#include "internal/drivers/blink/link.h"

namespace brivanta::drivers::blink {

namespace {

using platform::Fail;
using platform::Result;

ui::Field saveBatteryField() {
  return {.Key = "save_battery",
          .Label = "Save the battery",
          .Help = "Home shows a picture up to 10 minutes old instead of waking the camera for a new one every 10 "
                  "seconds.",
          .Kind = "bool",
          .On = false,
          .Options = {}};
}

std::string networkName(const SavedNetwork& n) { return n.Name.empty() ? "Blink" : n.Name; }
std::string cameraName(const SavedCamera& c) { return c.Name.empty() ? "Blink camera" : c.Name; }

std::optional<bool> boolIn(const ui::Object& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end() || it->second.kind != ui::Node::Kind::kBool) return std::nullopt;
  return it->second.boolean;
}

std::vector<BlinkAccount> entriesOf(const accounts::Accounts& a) {
  return accounts::ListOf<BlinkAccount>(a, std::string(kListName));
}

}  // namespace

std::vector<ui::DeviceRef> blinkRefs(const accounts::Accounts& a) {
  std::vector<ui::DeviceRef> out;
  for (const BlinkAccount& e : entriesOf(a)) {
    for (const SavedNetwork& n : e.Networks) out.push_back({NetworkKey(n.ID), networkName(n), "Blink", "Blink system"});
    for (const SavedCamera& c : e.Cameras) {
      out.push_back({CameraKey(c.NetworkID, c.ID), cameraName(c), "Blink", std::string(ModelName(c.Kind))});
    }
  }
  return out;
}

std::pair<ui::DevicePage, bool> blinkPage(const std::string& key, const accounts::Accounts& a) {
  for (const BlinkAccount& e : entriesOf(a)) {
    for (const SavedNetwork& n : e.Networks) {
      if (NetworkKey(n.ID) != key) continue;
      ui::DevicePage p;
      p.Name = networkName(n);
      p.Maker = "Blink";
      p.What = "Blink system (its sync module and cameras)";
      p.Facts = {{"Blink account", e.Email}, {"Home may", "arm and disarm it"}};
      if (n.Hidden) p.Facts.push_back({"In Home", "no"});
      p.Form = ui::Form{.Fields = {driver::showInHome()}, .Lists = {}};
      ui::Object values;
      if (n.Hidden) values["show"] = ui::Node::Bool(false);
      p.Values = values;
      p.Add = "blink";
      return {p, true};
    }
    for (const SavedCamera& c : e.Cameras) {
      if (CameraKey(c.NetworkID, c.ID) != key) continue;
      ui::DevicePage p;
      p.Name = cameraName(c);
      p.Maker = "Blink";
      p.What = ModelName(c.Kind);
      p.Facts = {{"Blink account", e.Email}, {"Battery", c.Battery ? "yes" : "no, it's wired"}};
      if (c.Hidden) p.Facts.push_back({"In Home", "no"});
      ui::Form f;
      f.Fields = {driver::showInHome()};
      if (c.Battery) f.Fields.push_back(saveBatteryField());
      p.Form = f;
      ui::Object values;
      if (c.Hidden) values["show"] = ui::Node::Bool(false);
      if (c.SaveBattery) values["save_battery"] = ui::Node::Bool(true);
      p.Values = values;
      p.Add = "blink";
      return {p, true};
    }
  }
  return {ui::DevicePage{}, false};
}

Result<void> blinkSave(const std::string& bridgeDir, const std::string& key, const ui::Object& values) {
  const auto show = boolIn(values, "show");
  const bool hidden = show ? !*show : false;
  const bool saveBattery = boolIn(values, "save_battery").value_or(false);
  auto r = accounts::UpdateDriverList<BlinkAccount>(
      bridgeDir, std::string(kListName),
      [&](std::vector<BlinkAccount> list) -> Result<std::vector<BlinkAccount>> {
        // A system or camera shared with another saved account is listed in
        // each entry; all of them take the choice.
        bool matched = false;
        for (BlinkAccount& e : list) {
          for (SavedNetwork& n : e.Networks) {
            if (NetworkKey(n.ID) != key) continue;
            n.Hidden = hidden;
            matched = true;
          }
          for (SavedCamera& c : e.Cameras) {
            if (CameraKey(c.NetworkID, c.ID) != key) continue;
            c.Hidden = hidden;
            c.SaveBattery = saveBattery && c.Battery;
            matched = true;
          }
        }
        if (!matched) return Fail(platform::Errorf("no Blink device {}", key));
        return list;
      });
  return r;
}

}  // namespace brivanta::drivers::blink
