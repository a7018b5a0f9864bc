// The device pages of the saved SimpliSafe systems, sensors and cameras.
#include <fmt/format.h>

#include "internal/driver/builtin.h"
#include "internal/drivers/simplisafe/glue.h"
#include "internal/drivers/simplisafe/hap.h"

namespace brivanta::drivers::simplisafe {

namespace {

using platform::Fail;
using platform::Result;

const std::map<int, std::string> kPageKinds = {
    {0, "Remote"},
    {1, "Keypad"},
    {2, "Keychain remote"},
    {3, "Panic button"},
    {4, "Motion sensor"},
    {5, "Door or window sensor"},
    {6, "Glass-break sensor"},
    {7, "Carbon monoxide alarm"},
    {8, "Smoke alarm"},
    {9, "Leak sensor"},
    {10, "Temperature sensor"},
    {13, "Siren"},
    {14, "Smoke and carbon monoxide alarm"},
    {16, "Lock"},
    {20, "Motion sensor"},
    {22, "Outdoor siren"},
    {253, "Lock keypad"},
};

std::string kindAbout(int type) {
  if (type == 0 || type == 1 || type == 2 || type == 253) {
    return "a button, pressed once when it disarms and twice when it arms, with its battery";
  }
  if (type == 3) return "a button, pressed when it sets off the alarm, with its battery";
  if (type == 13 || type == 22) return "a switch that's on while the alarm sounds, with its battery";
  return "";
}

std::string controlText(const std::string& mode) {
  if (mode == "arm-only") return "arm and lock; disarming and unlocking stay in SimpliSafe's app";
  if (mode == "read-only") return "only show them";
  return "arm, disarm, lock and unlock";
}

std::string systemName(const SavedSystem& s) { return s.Name.empty() ? "SimpliSafe" : s.Name; }
std::string cameraName(const SavedCamera& c) { return c.Name.empty() ? "SimpliSafe Camera" : c.Name; }
std::string cameraKey(const SavedSystem& s, const SavedCamera& c) { return Key(s.Serial) + ":camera:" + c.UUID; }

ui::Field batteryField() {
  return {.Key = "save_battery",
          .Label = "Save the battery",
          .Help =
              "Home shows a picture up to 10 minutes old instead of asking the camera for a new one every 10 "
              "seconds.",
          .Kind = "bool",
          .On = false,
          .Options = {}};
}

// What a key names: the entry, its system, and a sensor or camera (neither
// for the system itself).
struct found {
  SimpliSafeAccount entry;
  SavedSystem system;
  std::optional<Sensor> sensor;
  std::optional<SavedCamera> camera;
};

std::optional<found> simplisafeFind(const std::string& key, const accounts::Accounts& a) {
  for (const SimpliSafeAccount& e : savedList(a)) {
    for (const SavedSystem& s : e.systems()) {
      if (Key(s.Serial) == key) return found{e, s, std::nullopt, std::nullopt};
      for (const Sensor& x : s.Sensors) {
        if (simplisafeInHome(x) && SensorKey(s.Serial, x.Serial) == key) return found{e, s, x, std::nullopt};
      }
      for (const SavedCamera& c : s.Cameras) {
        if (!c.UUID.empty() && cameraKey(s, c) == key) return found{e, s, std::nullopt, c};
      }
    }
  }
  return std::nullopt;
}

std::optional<bool> boolOf(const ui::Object& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end() || it->second.kind != ui::Node::Kind::kBool) return std::nullopt;
  return it->second.boolean;
}

}  // namespace

bool simplisafeInHome(const Sensor& s) { return !s.Serial.empty() && !Kind(s.Type).empty(); }

std::vector<ui::DeviceRef> simplisafeRefs(const accounts::Accounts& a) {
  std::vector<ui::DeviceRef> out;
  for (const SimpliSafeAccount& e : savedList(a)) {
    for (const SavedSystem& s : e.systems()) {
      out.push_back({Key(s.Serial), systemName(s), "SimpliSafe", "SimpliSafe 3"});
      for (const Sensor& x : s.Sensors) {
        if (!simplisafeInHome(x)) continue;
        out.push_back(
            {SensorKey(s.Serial, x.Serial), x.Name.empty() ? Kind(x.Type) : x.Name, "SimpliSafe", Kind(x.Type)});
      }
      for (const SavedCamera& c : s.Cameras) {
        if (c.UUID.empty()) continue;
        std::string model = c.Doorbell ? "Video Doorbell Pro" : "SimpliCam";
        if (!c.Model.empty()) model += " " + c.Model;
        out.push_back({cameraKey(s, c), cameraName(c), "SimpliSafe", model});
      }
    }
  }
  return out;
}

ui::DevicePage simplisafeCameraPage(const SavedSystem& sys, const SavedCamera& cam) {
  ui::DevicePage p;
  p.Name = cameraName(cam);
  p.Maker = "SimpliSafe";
  p.What = cam.Doorbell ? "Video doorbell" : cam.Model == "SSOBCM4" ? "Outdoor camera" : "Camera";
  p.Facts = {{"SimpliSafe system", systemName(sys)}, {"Battery", cam.Battery ? "yes" : "no, it's wired"}};
  if (cam.Hidden) p.Facts.push_back({"In Home", "no"});
  ui::Form f;
  f.Fields = {driver::showInHome()};
  if (cam.Battery) f.Fields.push_back(batteryField());
  p.Form = f;
  ui::Object values;
  if (cam.Hidden) values["show"] = ui::Node::Bool(false);
  if (cam.Battery && cam.SaveBattery) values["save_battery"] = ui::Node::Bool(true);
  p.Values = values;
  p.Add = "simplisafe";
  return p;
}

std::pair<ui::DevicePage, bool> simplisafePage(const std::string& key, const accounts::Accounts& a) {
  auto f = simplisafeFind(key, a);
  if (!f) return {{}, false};
  const std::string control = controlText(f->entry.control().empty() ? "control" : f->entry.control());
  if (f->camera) return {simplisafeCameraPage(f->system, *f->camera), true};
  ui::DevicePage p;
  p.Maker = "SimpliSafe";
  p.Add = "simplisafe";
  if (f->sensor) {
    const Sensor& x = *f->sensor;
    p.Name = x.Name.empty() ? Kind(x.Type) : x.Name;
    p.What = kPageKinds.at(x.Type);
    p.Facts = {{"SimpliSafe system", systemName(f->system)}, {"Serial number", x.Serial}};
    if (x.Type == 16) p.Facts.push_back({"Home may", control});
    if (const std::string about = kindAbout(x.Type); !about.empty()) p.Facts.push_back({"Home shows it as", about});
    if (x.Hidden) p.Facts.push_back({"In Home", "no"});
    ui::Form form;
    form.Fields = {driver::showInHome()};
    p.Form = form;
    ui::Object values;
    if (x.Hidden) values["show"] = ui::Node::Bool(false);
    p.Values = values;
    return {p, true};
  }
  p.Name = systemName(f->system);
  p.What = "Alarm (the base station)";
  p.Facts = {{"Serial number", f->system.Serial},
             {"Home may", control},
             {"In Home", "always, as its sensors report through it"}};
  return {p, true};
}

Result<void> simplisafeSave(const std::string& bridgeDir, const std::string& key, const ui::Object& values) {
  auto a = accounts::Load(bridgeDir);
  if (!a) return Fail(a.error());
  auto f = simplisafeFind(key, *a);
  const auto gone = [&] { return platform::Errorf("no SimpliSafe device {} in {}", key, "accounts.json"); };
  if (!f) return Fail(gone());
  if (!f->sensor && !f->camera) {
    return Fail(platform::Errorf("the SimpliSafe alarm {} has no choices to save", f->system.Serial));
  }
  const auto show = boolOf(values, "show");
  const bool hidden = show ? !*show : false;
  const bool saveBattery = boolOf(values, "save_battery").value_or(false);
  bool matched = false;
  auto r = updateSimplisafe(bridgeDir, f->entry.UserID, [&](SimpliSafeAccount& e) {
    std::vector<SavedSystem> systems = e.systems();
    // A system that no longer reads is never written over.
    if (systems.size() != e.Systems.size()) return;
    for (SavedSystem& s : systems) {
      for (Sensor& x : s.Sensors) {
        if (SensorKey(s.Serial, x.Serial) == key) {
          x.Hidden = hidden;
          matched = true;
        }
      }
      for (SavedCamera& c : s.Cameras) {
        if (cameraKey(s, c) == key) {
          c.Hidden = hidden;
          c.SaveBattery = saveBattery && c.Battery;
          matched = true;
        }
      }
    }
    e.setSystems(systems);
  });
  if (!r) {
    if (platform::As<noAccount>(r.error())) return Fail(gone());
    return Fail(r.error());
  }
  if (!matched) return Fail(gone());
  return {};
}

}  // namespace brivanta::drivers::simplisafe
