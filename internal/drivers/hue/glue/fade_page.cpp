/*
 * Lists the fades of hue.json, builds the page that edits one of them and merges the submitted
 * values back. The list comes from the typed config, while the page and the save work on the raw
 * JSON tree, so keys the form doesn't know stay as they are. Page and save find the fade through
 * the same lookup by key and build the form from the same light names, so the fields shown are the
 * fields written. The save does its lookup and merge inside hueUpdate's callback.
 */
#include "internal/drivers/hue/glue/fade_page.h"

#include <optional>
#include <utility>

#include "internal/drivers/hue/config.h"
#include "internal/drivers/hue/glue/card.h"
#include "internal/ui/form.h"

namespace brivanta::drivers::hue::glue {

namespace {

constexpr std::string_view kHueFile = "hue.json";

// Bridge ID B1 and fade Evening give "hue:B1:fade:Evening". Keys are rebuilt and compared whole,
// not split, so a colon in a name does no harm. A renamed fade gets a new key.
std::string hueKey(const std::string& bridgeID, const std::string& fade) { return "hue:" + bridgeID + ":fade:" + fade; }

// hue.json as the helper reads it, defaults applied; none when missing or bad.
std::optional<drivers::hue::Config> hueLoaded(const std::string& dir) {
  auto c = drivers::hue::Load(dir + "/" + std::string(kHueFile));
  if (!c || !*c) return std::nullopt;
  return std::move(**c);
}

// fade points into the object handed to hueFadeAt and is good only while that object lives and its
// fades array keeps its elements in place. The light names are copies.
struct hueFadeFound {
  ui::Node* fade = nullptr;
  std::vector<std::string> lights;
};

// The fade object of key inside obj (hue.json as read once by the caller),
// and the light names; none when the document is no valid hue.json or the
// key names no fade.
std::optional<hueFadeFound> hueFadeAt(ui::Object& obj, const std::string& key) {
  // The bridge ID and names are taken from the parsed config, as in hueFadeRefs, so a key from the
  // list matches here whatever form the parser gives them.
  const auto loaded = drivers::hue::Parse(ui::marshalSorted(obj));
  if (!loaded) return std::nullopt;
  std::string name;
  bool found = false;
  for (const auto& f : loaded->Fades) {
    // The bridge ID is the same for each fade, so equal keys mean equal names and going on after a
    // match changes nothing.
    if (hueKey(loaded->Hue.BridgeID, f.Name) == key) {
      name = f.Name;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  hueFadeFound out;
  // The second search, by name in the raw tree, is what yields a node that can be edited in place.
  // The first object with that exact name wins.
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
  // Lights are optional: without the array the fade is still found, and the empty list just leaves
  // the lamp choice out of the form.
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
  // With one light or none there is nothing to choose: the form has its 11 fixed fields, and a
  // save leaves a "light" key in the file untouched. Lights Desk and Floor make it 12 fields, the
  // choice first.
  if (lights.size() >= 2) {
    ui::Field light = ui::Field{"light", "Light", "", "choice", false, {}};
    for (const auto& l : lights) light.Options.push_back({l, l, false});
    f.Fields.push_back(std::move(light));
  }
  // The first string of each field is also its key in the fade object, used to read and to write;
  // changing one cuts the field off from values already stored.
  const std::vector<ui::Field> fixed = {
      ui::Field{"at", "Home turns it on at",
       "Such as 18:30. If Home misses it, the helper starts the fade itself, from where the ramp should be. Empty "
       "leaves it to Home.",
       "text", false, {}},
      ui::Field{"catch_up", "Catch a missed start up for", "Empty for an hour after that time.", "duration", false, {}},
      ui::Field{"fade", "Fade for", "Such as 45m.", "duration", false, {}},
      ui::Field{"lead_in", "Lead-in", "The colour walk before the fade.", "duration", false, {}},
      ui::Field{"hold", "Hold at the end", "", "duration", false, {}},
      ui::Field{"start_brightness", "Start brightness %", "Empty for 100.", "number", false, {}},
      ui::Field{"end_brightness", "End brightness %", "", "number", false, {}},
      ui::Field{"start_kelvin", "Start colour temperature K", "", "number", false, {}},
      ui::Field{"end_kelvin", "End colour temperature K", "", "number", false, {}},
      ui::Field{"off_at_end", "Turn off at the end", "", "bool", false, {}},
      ui::Field{"stop_if_off", "Stop if a lamp is switched off by hand", "", "bool", true, {}},
  };
  f.Fields.insert(f.Fields.end(), fixed.begin(), fixed.end());
  return f;
}

}  // namespace

std::vector<ui::DeviceRef> hueFadeRefs(const std::string& dir) {
  std::vector<ui::DeviceRef> out;
  const auto c = hueLoaded(dir);
  // A file that is missing or doesn't load gives an empty list; the caller isn't told why.
  if (!c) return out;
  for (const auto& f : c->Fades) out.push_back({hueKey(c->Hue.BridgeID, f.Name), f.Name, "Brivanta", "Hue Fade"});
  return out;
}

std::pair<ui::DevicePage, bool> hueFadePage(const std::string& dir, const std::string& key) {
  auto obj = hueFile(dir);
  if (!obj) return {ui::DevicePage{}, false};
  // The result points into obj, so obj has to stay alive until the values are copied out below.
  const auto at = hueFadeAt(*obj, key);
  if (!at) return {ui::DevicePage{}, false};
  const ui::Object& fade = at->fade->members;
  // Empty for a key that is absent or not a string, so the page needs no check of its own.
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
    // Values come from the raw fade, so a default filled in by the parser isn't shown as if the
    // file stated it.
    if (const auto it = fade.find(f.Key); it != fade.end()) values[f.Key] = it->second;
  }
  p.Form = std::move(form);
  p.Values = std::move(values);
  return {std::move(p), true};
}

// The values stand for the whole form: a field that is absent or null is erased from the fade, so
// a partial set clears the rest. Values with fade "45m" and hold null set fade and remove hold,
// at, catch_up and the others. Keys outside the form, such as name, are ignored.
platform::Result<void> hueFadeSave(const std::string& dir, const std::string& key, const ui::Object& values) {
  // Under the one lock of hue.json, so a fade added from the Hue card at the
  // same time is not lost.
  return hueUpdate(dir, [&](ui::Object& obj) -> platform::Result<void> {
    // Looked up in the object hueUpdate passes in, since a pointer from an earlier read would lead
    // into another tree.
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

}  // namespace brivanta::drivers::hue::glue
