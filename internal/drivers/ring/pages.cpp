// The device pages of the saved Ring devices and the Ring cameras' settings.
#include "internal/drivers/ring/pages.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/driver/builtin.h"
#include "internal/drivers/ring/items.h"
#include "internal/drivers/ring/shared.h"
#include "platform/json.h"

namespace brivanta::drivers::ring {

namespace {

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

ui::Field ringBatteryField() {
  return {"save_battery", "Save the battery",
          "While it runs on its battery, Home shows a picture up to 10 minutes old instead of asking the camera for "
          "a new one every 10 seconds.",
          "bool", false, {}};
}

// The client and numeric ID of the Ring camera of key.
struct ringCameraRef {
  std::shared_ptr<ringClient> client;
  std::int64_t id = 0;
};

platform::Result<ringCameraRef> ringCameraClient(const std::string& dir, const std::string& key,
                                                 const ringClients& clients) {
  auto a = accounts::Load(dir);
  if (!a) return platform::Fail(a.error());
  const auto saved = savedList(*a);
  const auto [acct, entry] = FindItem(saved, key);
  const std::optional<Item> item = entry != nullptr ? DecodeItem(*entry) : std::nullopt;
  std::int64_t id = 0;
  bool ok = item && item->Camera();
  if (ok) {
    const std::string& text = item->ID;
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

}  // namespace

bool ringCameraRecord::SirenOn() const {
  if (SirenStatus.empty()) return false;
  auto j = platform::json::Parse(SirenStatus);
  if (!j || !j->is_object()) return false;
  const auto it = j->find("seconds");
  return it != j->end() && it->is_number() && it->get<double>() > 0;
}

std::vector<ui::DeviceRef> ringRefs(const accounts::Accounts& a) {
  std::vector<ui::DeviceRef> out;
  for (const auto& acct : savedList(a)) {
    for (const auto& entry : acct.Items) {
      const auto item = DecodeItem(entry);
      if (!item) continue;
      std::string model = item->Kind;
      if (item->Camera()) model = item->Doorbell ? "Ring Doorbell" : "Ring Camera";
      out.push_back({item->Key(), item->Name, "Ring", model});
    }
  }
  return out;
}

std::pair<ui::DevicePage, bool> ringPage(const std::string& key, const accounts::Accounts& a) {
  const auto saved = savedList(a);
  const auto [acct, entry] = FindItem(saved, key);
  if (entry == nullptr) return {ui::DevicePage{}, false};
  const Item item = *DecodeItem(*entry);
  const bool camera = item.Camera();
  ui::DevicePage p;
  p.Name = item.Name;
  p.Maker = "Ring";
  if (camera && item.Doorbell) {
    p.What = "Doorbell";
  } else if (const auto it = ringKindLabels().find(item.Kind); it != ringKindLabels().end()) {
    p.What = it->second;
  } else {
    p.What = item.Kind;
  }
  p.Add = "ring";
  p.Camera = camera;
  p.Facts.push_back({"Ring account", acct->Email});
  if (camera) {
    p.Facts.push_back({"Battery", !item.Battery ? "not known yet" : *item.Battery ? "yes" : "no, it's wired"});
  }
  if (item.Hidden) p.Facts.push_back({"In Home", "no"});
  ui::Form form;
  form.Fields.push_back(driver::showInHome());
  const bool batteryField = camera && item.Battery.value_or(true);
  if (batteryField) form.Fields.push_back(ringBatteryField());
  p.Form = std::move(form);
  ui::Object values;
  if (item.Hidden) values["show"] = ui::Node::Bool(false);
  if (batteryField && item.SaveBattery) values["save_battery"] = ui::Node::Bool(true);
  p.Values = std::move(values);
  return {std::move(p), true};
}

platform::Result<void> ringSave(const std::string& dir, const std::string& key, const ui::Object& values) {
  auto a = accounts::Load(dir);
  if (!a) return platform::Fail(a.error());
  const auto saved = savedList(*a);
  const auto [acct, entry] = FindItem(saved, key);
  if (entry == nullptr) return platform::Fail(platform::Errorf("no Ring device {} in {}", key, "accounts.json"));
  auto boolOf = [&](const char* k) -> std::optional<bool> {
    const auto it = values.find(k);
    if (it == values.end() || it->second.kind != ui::Node::Kind::kBool) return std::nullopt;
    return it->second.boolean;
  };
  const bool hidden = boolOf("show") == std::optional<bool>(false);
  const bool saveBattery = boolOf("save_battery").value_or(false);
  bool found = false;
  auto r = updateRing(dir, acct->Email, [&](RingAccount& ra) {
    for (auto& e : ra.Items) {
      const auto item = DecodeItem(e);
      if (!item || item->Key() != key) continue;
      found = true;
      e["hidden"] = hidden;
      if (item->Camera()) e["save_battery"] = saveBattery;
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

platform::Result<std::vector<ui::CameraSetting>> ringCameraSettings(const platform::Context& ctx,
                                                                    const std::string& dir, const std::string& key,
                                                                    const ringClients& clients) {
  auto ref = ringCameraClient(dir, key, clients);
  if (!ref) return platform::Fail(ref.error());
  return ringCameraRead(ctx, *ref->client, ref->id);
}

platform::Result<std::pair<std::vector<ui::CameraSetting>, std::vector<std::string>>> ringCameraSettingsWrite(
    const platform::Context& ctx, const std::string& dir, const std::string& key, const ringClients& clients,
    const std::map<std::string, std::string>& values) {
  auto ref = ringCameraClient(dir, key, clients);
  if (!ref) return platform::Fail(ref.error());
  return ringCameraWrite(ctx, *ref->client, ref->id, values);
}

}  // namespace brivanta::drivers::ring
