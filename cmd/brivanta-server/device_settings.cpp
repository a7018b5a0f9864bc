// The device pages' provider and the pages of the Ring devices, the virtual
// devices and the Hue light fades.
#include "cmd/brivanta-server/device_settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cmd/brivanta-server/hue_web.h"
#include "cmd/brivanta-server/virtual.h"
#include "internal/drivers/hue/config.h"
#include "internal/ui/form.h"
#include "internal/virtual/virtual.h"
#include "platform/json.h"

namespace brivanta {

namespace {

using platform::json::OrderedJson;

std::string_view dsPrefix(std::string_view key) {
  const auto colon = key.find(':');
  return colon == std::string_view::npos ? key : key.substr(0, colon);
}

bool dsStarts(std::string_view key, std::string_view prefix) { return key.substr(0, prefix.size()) == prefix; }

std::string dsTrim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// --- Ring

const std::map<std::string, std::string, std::less<>>& ringKindLabels() {
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"security-panel", "Alarm"},
      {"contact", "Contact sensor"},
      {"motion", "Motion sensor"},
      {"flood", "Leak sensor"},
      {"light", "Light"},
      {"siren", "Siren"},
      {"smoke", "Smoke alarm"},
      {"co", "Carbon monoxide alarm"},
      {"smoke-co", "Smoke and carbon monoxide alarm"},
      {"switch", "Switch"},
      {"dimmer", "Dimmer"},
      {"lock", "Lock"},
      {"temperature", "Temperature sensor"},
      {"camera", "Camera"},
      {"chime", "Chime"},
      {"mode", "Modes"},
      {"intercom", "Intercom"},
  };
  return labels;
}

std::string ringText(const OrderedJson& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  return {};
}

bool ringFlag(const OrderedJson& item, const char* key) {
  const auto it = item.find(key);
  return it != item.end() && it->is_boolean() && it->get<bool>();
}

// "battery": none when absent (or not a bool).
std::optional<bool> ringBattery(const OrderedJson& item) {
  const auto it = item.find("battery");
  if (it == item.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string ringKey(const OrderedJson& item) {
  return "ring:" + ringText(item, "kind") + ":" + ringText(item, "id");
}

bool ringDoorbell(const OrderedJson& item) { return ringText(item, "kind") == "camera" && ringFlag(item, "doorbell"); }

// The account and item of key, first in file order; null when none.
std::pair<const accounts::RingAccount*, const OrderedJson*> ringFind(const accounts::Accounts& a,
                                                                     const std::string& key) {
  for (const auto& acct : a.Ring) {
    for (const auto& item : acct.Items) {
      if (item.is_object() && ringKey(item) == key) return {&acct, &item};
    }
  }
  return {nullptr, nullptr};
}

ui::Field ringShowField() {
  return {"show", "Show in Home",
          "Turned off, it leaves Home at the next restart, with its room and the automations that use it. Turned "
          "back on, Home shows it as a new accessory.",
          "bool", true, {}};
}

ui::Field ringBatteryField() {
  return {"save_battery", "Save the battery",
          "While it runs on its battery, Home shows a picture up to 10 minutes old instead of asking the camera for "
          "a new one every 10 seconds.",
          "bool", false, {}};
}

// Loads, changes and saves accounts.json under the accounts lock, applying
// change to the Ring account of that e-mail (in any case).
platform::Result<void> ringUpdate(const std::string& dir, const std::string& email,
                                  const std::function<void(accounts::RingAccount&)>& change) {
  auto lock = accounts::Lock::Take(dir);
  if (!lock) return platform::Fail(lock.error());
  auto a = accounts::Load(dir);
  if (!a) return platform::Fail(a.error());
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (auto& acct : a->Ring) {
    if (lower(acct.Email) != lower(email)) continue;
    change(acct);
    return accounts::Save(dir, *a);
  }
  return platform::Fail(platform::Errorf("no Ring account {} in {}", email, "accounts.json"));
}

struct ringCameraRef {
  std::shared_ptr<ringClient> client;
  std::int64_t id = 0;
};

platform::Result<ringCameraRef> ringCameraClient(const std::string& dir, const std::string& key,
                                                 const ringClients& clients) {
  auto a = accounts::Load(dir);
  if (!a) return platform::Fail(a.error());
  const auto [acct, item] = ringFind(*a, key);
  std::int64_t id = 0;
  bool ok = item != nullptr && ringText(*item, "kind") == "camera";
  if (ok) {
    const std::string text = ringText(*item, "id");
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    ok = !text.empty() && ec == std::errc() && end == text.data() + text.size();
  }
  if (!ok) return platform::Fail(platform::Errorf("no Ring camera {}", key));
  if (!clients) return platform::Fail(platform::Errorf("ring: this helper has no Ring connection"));
  auto c = clients(dir, acct->Email);
  if (!c) return platform::Fail(c.error());
  return ringCameraRef{std::move(*c), id};
}

ui::CameraSetting ringRow(const char* key, const char* group, const char* label, const char* help, bool on) {
  ui::CameraSetting s;
  s.Key = key;
  s.Group = group;
  s.Label = label;
  s.Help = help;
  s.Kind = "check";
  s.Value = on ? "1" : "0";
  return s;
}

ui::Field dsField(std::string key, std::string label, std::string help, std::string kind, bool on = false) {
  return {std::move(key), std::move(label), std::move(help), std::move(kind), on, {}};
}

// --- virtual devices

ui::Form virtualForm() {
  return {{dsField("name", "Name", "It stays the same device in Home, so automations that use it keep working.", "text"),
           dsField("seconds", "Turn off after this many seconds",
                   "Empty or 0 to stay on until something turns it off; at most 86400 (a day).", "int")},
          {}};
}

// --- Hue fades

constexpr std::string_view kHueFile = "hue.json";

std::string hueKey(const std::string& bridgeID, const std::string& fade) { return "hue:" + bridgeID + ":fade:" + fade; }

// hue.json as the helper reads it, defaults applied; none when missing or bad.
std::optional<drivers::hue::Config> hueLoaded(const std::string& dir) {
  auto c = drivers::hue::Load(dir + "/" + std::string(kHueFile));
  if (!c || !*c) return std::nullopt;
  return std::move(**c);
}

struct hueFadeFound {
  ui::Node* fade = nullptr;
  std::vector<std::string> lights;
};

// The fade object of key inside obj (hue.json as read once by the caller),
// and the light names; none when the document is no valid hue.json or the
// key names no fade.
std::optional<hueFadeFound> hueFadeAt(ui::Object& obj, const std::string& key) {
  const auto loaded = drivers::hue::Parse(ui::marshalSorted(obj));
  if (!loaded) return std::nullopt;
  std::string name;
  bool found = false;
  for (const auto& f : loaded->Fades) {
    if (hueKey(loaded->Hue.BridgeID, f.Name) == key) {
      name = f.Name;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  hueFadeFound out;
  const auto fades = obj.find("fades");
  if (fades == obj.end() || fades->second.kind != ui::Node::Kind::kArray) return std::nullopt;
  for (auto& f : fades->second.items) {
    if (f.kind != ui::Node::Kind::kObject) continue;
    const auto n = f.members.find("name");
    if (n != f.members.end() && n->second.kind == ui::Node::Kind::kString && n->second.text == name) {
      out.fade = &f;
      break;
    }
  }
  if (out.fade == nullptr) return std::nullopt;
  if (const auto lights = obj.find("lights");
      lights != obj.end() && lights->second.kind == ui::Node::Kind::kArray) {
    for (const auto& l : lights->second.items) {
      if (l.kind != ui::Node::Kind::kObject) continue;
      const auto n = l.members.find("name");
      if (n != l.members.end() && n->second.kind == ui::Node::Kind::kString) out.lights.push_back(n->second.text);
    }
  }
  return out;
}

ui::Form hueFadeForm(const std::vector<std::string>& lights) {
  ui::Form f;
  if (lights.size() >= 2) {
    ui::Field light = dsField("light", "Light", "", "choice");
    for (const auto& l : lights) light.Options.push_back({l, l, false});
    f.Fields.push_back(std::move(light));
  }
  const std::vector<ui::Field> fixed = {
      dsField("at", "Home turns it on at",
       "Such as 18:30. If Home misses it, the helper starts the fade itself, from where the ramp should be. Empty "
       "leaves it to Home.",
       "text"),
      dsField("catch_up", "Catch a missed start up for", "Empty for an hour after that time.", "duration"),
      dsField("fade", "Fade for", "Such as 45m.", "duration"),
      dsField("lead_in", "Lead-in", "The colour walk before the fade.", "duration"),
      dsField("hold", "Hold at the end", "", "duration"),
      dsField("start_brightness", "Start brightness %", "Empty for 100.", "number"),
      dsField("end_brightness", "End brightness %", "", "number"),
      dsField("start_kelvin", "Start colour temperature K", "", "number"),
      dsField("end_kelvin", "End colour temperature K", "", "number"),
      dsField("off_at_end", "Turn off at the end", "", "bool", false),
      dsField("stop_if_off", "Stop if a lamp is switched off by hand", "", "bool", true),
  };
  f.Fields.insert(f.Fields.end(), fixed.begin(), fixed.end());
  return f;
}

}  // namespace

// --- Ring

bool ringCameraRecord::SirenOn() const {
  if (SirenStatus.empty()) return false;
  auto j = platform::json::Parse(SirenStatus);
  if (!j || !j->is_object()) return false;
  const auto it = j->find("seconds");
  return it != j->end() && it->is_number() && it->get<double>() > 0;
}

std::pair<ui::DevicePage, bool> ringPage(const std::string& key, const accounts::Accounts& a) {
  const auto [acct, item] = ringFind(a, key);
  if (item == nullptr) return {ui::DevicePage{}, false};
  const std::string kind = ringText(*item, "kind");
  const bool camera = kind == "camera";
  const bool hidden = ringFlag(*item, "hidden");
  const auto battery = ringBattery(*item);
  ui::DevicePage p;
  p.Name = ringText(*item, "name");
  p.Maker = "Ring";
  if (ringDoorbell(*item)) {
    p.What = "Doorbell";
  } else if (const auto it = ringKindLabels().find(kind); it != ringKindLabels().end()) {
    p.What = it->second;
  } else {
    p.What = kind;
  }
  p.Add = "ring";
  p.Camera = camera;
  p.Facts.push_back({"Ring account", acct->Email});
  if (camera) p.Facts.push_back({"Battery", !battery ? "not known yet" : *battery ? "yes" : "no, it's wired"});
  if (hidden) p.Facts.push_back({"In Home", "no"});
  ui::Form form;
  form.Fields.push_back(ringShowField());
  const bool batteryField = camera && battery.value_or(true);
  if (batteryField) form.Fields.push_back(ringBatteryField());
  p.Form = std::move(form);
  ui::Object values;
  if (hidden) values["show"] = ui::Node::Bool(false);
  if (batteryField && ringFlag(*item, "save_battery")) values["save_battery"] = ui::Node::Bool(true);
  p.Values = std::move(values);
  return {std::move(p), true};
}

platform::Result<void> ringSave(const std::string& dir, const std::string& key, const ui::Object& values) {
  auto a = accounts::Load(dir);
  if (!a) return platform::Fail(a.error());
  const auto [acct, item] = ringFind(*a, key);
  if (item == nullptr) return platform::Fail(platform::Errorf("no Ring device {} in {}", key, "accounts.json"));
  auto boolOf = [&](const char* k) -> std::optional<bool> {
    const auto it = values.find(k);
    if (it == values.end() || it->second.kind != ui::Node::Kind::kBool) return std::nullopt;
    return it->second.boolean;
  };
  const bool hidden = boolOf("show") == std::optional<bool>(false);
  const bool saveBattery = boolOf("save_battery").value_or(false);
  bool found = false;
  auto r = ringUpdate(dir, acct->Email, [&](accounts::RingAccount& ra) {
    for (auto& it : ra.Items) {
      if (!it.is_object() || ringKey(it) != key) continue;
      found = true;
      it["hidden"] = hidden;
      if (ringText(it, "kind") == "camera") it["save_battery"] = saveBattery;
    }
  });
  if (!r) return r;
  if (!found) return platform::Fail(platform::Errorf("no Ring device {} in {}", key, "accounts.json"));
  return {};
}

platform::Result<std::vector<ui::CameraSetting>> ringCameraRead(const platform::Context& ctx, ringClient& c,
                                                                std::int64_t id) {
  auto cam = c.Camera(ctx, id);
  if (!cam) return platform::Fail(cam.error());
  auto motion = c.MotionDetection(ctx, id);
  if (!motion) return platform::Fail(motion.error());
  std::vector<ui::CameraSetting> out;
  out.push_back(ringRow("motion", "Motion", "Motion detection",
                        "Turned off, the camera doesn't record or tell you about motion, and Home's pictures of it "
                        "stop changing.",
                        *motion));
  if (!cam->LedStatus.empty()) {
    out.push_back(ringRow("light", "Light and siren", "Light on", "", cam->LedStatus == "\"on\""));
  }
  if (!cam->SirenStatus.empty() && cam->SirenStatus != "null") {
    out.push_back(ringRow("siren", "Light and siren", "Siren sounding", "Ring stops the siren by itself after a while.",
                          cam->SirenOn()));
  }
  return out;
}

platform::Result<std::pair<std::vector<ui::CameraSetting>, std::vector<std::string>>> ringCameraWrite(
    const platform::Context& ctx, ringClient& c, std::int64_t id, const std::map<std::string, std::string>& values) {
  auto before = ringCameraRead(ctx, c, id);
  if (!before) return platform::Fail(before.error());
  std::vector<std::string> problems;
  std::map<std::string, std::string> wrote;
  for (const auto& row : *before) {
    const auto v = values.find(row.Key);
    if (v == values.end() || (v->second != "0" && v->second != "1") || v->second == row.Value) continue;
    if (const auto was = values.find("was:" + row.Key); was != values.end() && was->second == v->second) continue;
    const bool on = v->second == "1";
    platform::Result<void> r;
    if (row.Key == "motion") {
      r = c.SetMotionDetection(ctx, id, on);
    } else if (row.Key == "light") {
      r = c.SetLight(ctx, id, on);
    } else if (row.Key == "siren") {
      r = c.SetSiren(ctx, id, on);
    } else {
      continue;
    }
    if (!r) {
      problems.push_back(fmt::format("{}: {}", row.Label, r.error().Text()));
    } else {
      wrote[row.Key] = v->second;
    }
  }
  auto after = ringCameraRead(ctx, c, id);
  if (!after) {
    problems.push_back("Couldn't read the camera again to check: " + after.error().Text());
    return std::pair{std::move(*before), std::move(problems)};
  }
  for (const auto& row : *after) {
    const auto w = wrote.find(row.Key);
    if (w != wrote.end() && w->second != row.Value) problems.push_back(row.Label + ": the camera kept its old value");
  }
  return std::pair{std::move(*after), std::move(problems)};
}

// --- virtual devices

std::pair<ui::DevicePage, bool> virtualPage(const std::string& key, const accounts::Accounts& a) {
  for (const auto& v : a.Virtual) {
    if ("virtual:" + v.ID != key) continue;
    ui::DevicePage p;
    p.Name = v.Name;
    p.Maker = "Brivanta";
    p.What = "Virtual " + v.Kind;
    p.Facts.push_back({"Shown as", "a " + v.Kind});
    p.Form = virtualForm();
    ui::Object values{{"name", ui::Node::String(v.Name)}};
    if (v.AutoOffSeconds > 0) values["seconds"] = ui::Node::Number(std::to_string(v.AutoOffSeconds));
    p.Values = std::move(values);
    return {std::move(p), true};
  }
  return {ui::DevicePage{}, false};
}

platform::Result<void> virtualSave(const std::string& dir, const std::string& key, const ui::Object& values) {
  auto lock = accounts::Lock::Take(dir);
  if (!lock) return platform::Fail(lock.error());
  auto a = accounts::Load(dir);
  if (!a) return platform::Fail(a.error());
  auto it = std::find_if(a->Virtual.begin(), a->Virtual.end(),
                         [&](const accounts::VirtualAccount& v) { return "virtual:" + v.ID == key; });
  if (it == a->Virtual.end()) {
    return platform::Fail(platform::Errorf("no virtual device {} in {}", key, "accounts.json"));
  }
  std::string name;
  if (const auto n = values.find("name"); n != values.end() && n->second.kind == ui::Node::Kind::kString) {
    name = dsTrim(n->second.text);
  }
  std::int64_t seconds = 0;
  if (const auto s = values.find("seconds"); s != values.end() && s->second.kind != ui::Node::Kind::kNull) {
    const std::string text = dsTrim(s->second.kind == ui::Node::Kind::kNumber ||
                                            s->second.kind == ui::Node::Kind::kString
                                        ? s->second.text
                                        : ui::marshal(s->second));
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || seconds < 0 || seconds > 86400) {
      return platform::Fail(platform::Errorf("choose a delay from 0 to 86400 seconds"));
    }
  }
  virtualdev::Config check;
  check.ID = it->ID;
  check.Name = name;
  check.Kind = it->Kind;
  check.AutoOff = std::chrono::seconds(seconds);
  if (!check.Validate()) return platform::Fail(platform::Errorf("give it a name of up to 64 letters"));
  it->Name = name;
  it->AutoOffSeconds = seconds;
  return accounts::Save(dir, *a);
}

// --- Hue fades

std::vector<ui::DeviceRef> hueFadeRefs(const std::string& dir) {
  std::vector<ui::DeviceRef> out;
  const auto c = hueLoaded(dir);
  if (!c) return out;
  for (const auto& f : c->Fades) out.push_back({hueKey(c->Hue.BridgeID, f.Name), f.Name, "Brivanta", "Hue Fade"});
  return out;
}

std::pair<ui::DevicePage, bool> hueFadePage(const std::string& dir, const std::string& key) {
  auto obj = hueFile(dir);
  if (!obj) return {ui::DevicePage{}, false};
  const auto at = hueFadeAt(*obj, key);
  if (!at) return {ui::DevicePage{}, false};
  const ui::Object& fade = at->fade->members;
  auto text = [&](const char* k) {
    const auto it = fade.find(k);
    return it != fade.end() && it->second.kind == ui::Node::Kind::kString ? it->second.text : std::string();
  };
  ui::DevicePage p;
  p.Name = text("name");
  p.Maker = "Brivanta";
  p.What = "Hue light fade";
  std::string inHome = "a switch; turning it on runs the fade from its start";
  if (const std::string when = text("at"); !when.empty()) {
    inHome += ", and the helper starts it itself if Home misses " + when;
  }
  p.Facts.push_back({"In Home", inHome});
  p.Actions.push_back({"Colours and the Hue bridge", "The colour path of each fade, the lights and the Hue bridge.",
                       "Light fades settings", "/files/hue.json"});
  ui::Form form = hueFadeForm(at->lights);
  ui::Object values;
  for (const auto& f : form.Fields) {
    if (const auto it = fade.find(f.Key); it != fade.end()) values[f.Key] = it->second;
  }
  p.Form = std::move(form);
  p.Values = std::move(values);
  return {std::move(p), true};
}

platform::Result<void> hueFadeSave(const std::string& dir, const std::string& key, const ui::Object& values) {
  // Under the one lock of hue.json, so a fade added from the Hue card at the
  // same time is not lost.
  return hueUpdate(dir, [&](ui::Object& obj) -> platform::Result<void> {
    const auto at = hueFadeAt(obj, key);
    if (!at) return platform::Fail(platform::Errorf("no light fade {} in {}", key, kHueFile));
    ui::Object& fade = at->fade->members;
    for (const auto& f : hueFadeForm(at->lights).Fields) {
      const auto v = values.find(f.Key);
      if (v != values.end() && v->second.kind != ui::Node::Kind::kNull) {
        fade[f.Key] = v->second;
      } else {
        fade.erase(f.Key);
      }
    }
    return {};
  });
}

// --- the provider

ui::DeviceSettings deviceSettings(std::string dir, const driverTables& drivers, ringClients clients) {
  ui::DeviceSettings d;
  const driverTables* t = &drivers;
  d.List = [dir, t] {
    std::vector<ui::DeviceRef> out;
    auto a = accounts::Load(dir);
    if (!a) return out;
    for (const auto& acct : a->Ring) {
      for (const auto& item : acct.Items) {
        if (!item.is_object()) continue;
        const std::string kind = ringText(item, "kind");
        std::string model = kind;
        if (kind == "camera") model = ringFlag(item, "doorbell") ? "Ring Doorbell" : "Ring Camera";
        out.push_back({ringKey(item), ringText(item, "name"), "Ring", model});
      }
    }
    for (const auto& v : a->Virtual) out.push_back({"virtual:" + v.ID, v.Name, "Brivanta", "Virtual " + v.Kind});
    auto fades = hueFadeRefs(dir);
    out.insert(out.end(), fades.begin(), fades.end());
    for (const auto& row : t->rows) {
      if (row.Devices == nullptr || !row.Devices->List) continue;
      auto more = row.Devices->List(*a);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  };
  d.Page = [dir, t](const std::string& key) -> std::pair<ui::DevicePage, bool> {
    auto a = accounts::Load(dir);
    if (!a) return {ui::DevicePage{}, false};
    if (const driver::driver* row = t->keyDriver(key)) {
      if (!row->Devices->Page) return {ui::DevicePage{}, false};
      return row->Devices->Page(*a, key);
    }
    const std::string_view prefix = dsPrefix(key);
    if (prefix == "hue") return hueFadePage(dir, key);
    if (prefix == "virtual") return virtualPage(key, *a);
    // The other makers' pages are not part of this program yet: their keys
    // name nothing here.
    if (dsStarts(key, "simplisafe:") || dsStarts(key, "flo:") || prefix == "vesync" || prefix == "rainbird") {
      return {ui::DevicePage{}, false};
    }
    return ringPage(key, *a);
  };
  d.Save = [dir, t](const std::string& key, const ui::Object& values) -> platform::Result<void> {
    if (const driver::driver* row = t->keyDriver(key)) {
      if (!row->Devices->Save) return platform::Fail(platform::Errorf("no device {}", key));
      return row->Devices->Save(dir, key, values);
    }
    if (dsStarts(key, "ring:")) return ringSave(dir, key, values);
    const std::string_view prefix = dsPrefix(key);
    if (prefix == "hue") return hueFadeSave(dir, key, values);
    if (prefix == "virtual") return virtualSave(dir, key, values);
    return platform::Fail(platform::Errorf("no device {}", key));
  };
  d.CameraRead = [dir, t, clients](const platform::Context& ctx,
                                   const std::string& key) -> platform::Result<std::vector<ui::CameraSetting>> {
    if (const driver::driver* row = t->keyDriver(key)) {
      if (!row->Devices->CameraRead) return platform::Fail(platform::Errorf("no camera settings for {}", key));
      return row->Devices->CameraRead(ctx, dir, key);
    }
    auto ref = ringCameraClient(dir, key, clients);
    if (!ref) return platform::Fail(ref.error());
    return ringCameraRead(ctx, *ref->client, ref->id);
  };
  d.CameraWrite = [dir, t, clients](const platform::Context& ctx, const std::string& key,
                                    const std::map<std::string, std::string>& values)
      -> platform::Result<std::pair<std::vector<ui::CameraSetting>, std::vector<std::string>>> {
    if (const driver::driver* row = t->keyDriver(key)) {
      if (!row->Devices->CameraWrite) return platform::Fail(platform::Errorf("no camera settings for {}", key));
      return row->Devices->CameraWrite(ctx, dir, key, values);
    }
    auto ref = ringCameraClient(dir, key, clients);
    if (!ref) return platform::Fail(ref.error());
    return ringCameraWrite(ctx, *ref->client, ref->id, values);
  };
  return d;
}

}  // namespace brivanta
