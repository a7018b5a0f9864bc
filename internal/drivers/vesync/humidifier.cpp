/*
 * Matches a device type to a row of a fixed model table, and that row then steers everything else:
 * its family picks the JSON keys for status and commands, its mode map translates mode texts. The
 * command builders only assemble a method and its data, and Humidifier::Send passes them to the
 * client. A status read runs the other way, from the client through DecodeStatus and then ModeOf,
 * so callers see the program's mode names.
 */
#include "internal/drivers/vesync/humidifier.h"

#include <fmt/format.h>

#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::vesync {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// In table order: the order decides which prefix wins.
const std::vector<Model>& models() {
  // Built once, on the first call. The two zeros before the prefixes are MinRH and MaxRH left
  // unset, which ModelFor fills in on the copy it returns. A name may stand in two rows: LV600S is
  // family 1 for LUH-A602S and family 2 for LUH-A603S, so a name alone doesn't tell the family.
  static const std::vector<Model> all = {
      {"Classic300S", 1, {{"auto", "auto"}, {"sleep", "sleep"}, {"manual", "manual"}}, 9, 0, 0, {"Classic300S", "LUH-A601S"}},
      {"Classic200S", 1, {{"auto", "auto"}, {"manual", "manual"}}, 9, 0, 0, {"Classic200S"}},
      {"Dual200S", 1, {{"auto", "auto"}, {"manual", "manual"}}, 2, 0, 0, {"Dual200S", "LUH-D301S"}},
      {"LV600S", 1, {{"auto", "auto"}, {"sleep", "sleep"}, {"manual", "manual"}}, 9, 0, 0, {"LUH-A602S"}},
      {"LV600S", 2, {{"auto", "humidity"}, {"sleep", "sleep"}, {"manual", "manual"}}, 9, 0, 0, {"LUH-A603S"}},
      {"OasisMist", 1, {{"auto", "auto"}, {"sleep", "sleep"}, {"manual", "manual"}}, 9, 0, 0, {"LUH-O451S", "LUH-O601S"}},
      {"OasisMist 1000S", 2, {{"auto", "auto"}, {"sleep", "sleep"}, {"manual", "manual"}}, 9, 0, 0, {"LUH-M101S"}},
      {"Superior 6000S", 2, {{"auto", "autoPro"}, {"sleep", "sleep"}, {"manual", "manual"}}, 9, 0, 0, {"LEH-S601S", "LEH-S602S"}},
      {"Sprout", 2, {{"auto", "autoPro"}, {"sleep", "sleep"}, {"manual", "manual"}}, 2, 0, 0, {"LEH-B381S"}},
  };
  return all;
}

}  // namespace

// Searches the map backwards, by value: with {"auto", "autoPro"} the device's "autoPro" gives
// "auto". A text that no entry holds, such as "turbo", comes back unchanged rather than as an
// error.
std::string Model::ModeOf(const std::string& device) const {
  for (const auto& [ours, theirs] : Modes) {
    if (theirs == device) return ours;
  }
  return device;
}

std::optional<Model> ModelFor(std::string_view deviceType) {
  // Both sides are upper-cased, so "luh-a603s-weu" becomes "LUH-A603S-WEU" and matches the prefix
  // "LUH-A603S"; the region suffix plays no part.
  const std::string type = platform::ToUpperASCII(deviceType);
  for (const Model& m : models()) {
    for (const std::string& p : m.prefixes) {
      if (type.starts_with(platform::ToUpperASCII(p))) {
        // A copy, because the limits are filled in below and the shared table must stay as it is.
        Model out = m;
        // Zero means the row sets no humidity limits of its own, and the model then gets 30 to 80.
        // A row with its own MinRH must also give its MaxRH, since neither is touched then.
        if (out.MinRH == 0) {
          out.MinRH = 30;
          out.MaxRH = 80;
        }
        return out;
      }
    }
  }
  return std::nullopt;
}

// Keys missing from raw leave the defaults of Status in place, while a value of the wrong type
// fails the whole decode. Mode stays in the device's own words here; Humidifier::Status translates
// it.
Result<Status> DecodeStatus(int family, const nlohmann::json& raw) {
  Status s;
  if (family == 1) {
    std::optional<std::int64_t> autoTarget;
    bool config = false;
    if (auto r = json::Decode(raw, {{"enabled", &s.On},
                                    {"humidity", &s.Humidity},
                                    {"mist_virtual_level", &s.Mist},
                                    {"mode", &s.Mode},
                                    {"water_lacks", &s.WaterLacks},
                                    {"water_tank_lifted", &s.TankLifted},
                                    {"target_humidity", &s.Target}});
        !r) {
      return Fail(r.error());
    }
    if (const json::Json* c = json::Find(raw, "configuration"); c != nullptr && c->is_object()) {
      if (auto r = json::Decode(*c, {{"auto_target_humidity", &autoTarget}}); !r) return Fail(r.error());
      config = true;
    }
    // The configuration's target wins over the top-level one unless it is absent or 0: 45 outside
    // and 55 inside give 55, 45 outside and 0 inside give 45.
    if (config && autoTarget.value_or(0) != 0) s.Target = *autoTarget;
    return s;
  }
  if (family == 2) {
    std::int64_t power = 0, lacks = 0, lifted = 0;
    if (auto r = json::Decode(raw, {{"powerSwitch", &power},
                                    {"humidity", &s.Humidity},
                                    {"targetHumidity", &s.Target},
                                    {"virtualLevel", &s.Mist},
                                    {"workMode", &s.Mode},
                                    {"waterLacksState", &lacks},
                                    {"waterTankLifted", &lifted}});
        !r) {
      return Fail(r.error());
    }
    // This family sends its flags as numbers, and 1 alone counts as true: a powerSwitch of 2 reads
    // as off.
    s.On = power == 1;
    s.WaterLacks = lacks == 1;
    s.TankLifted = lifted == 1;
    return s;
  }
  return Fail(Errorf("vesync: unknown family {}", family));
}

Command PowerCommand(const Model& m, bool on) {
  if (m.Family == 2) return {"setSwitch", {{"powerSwitch", on ? 1 : 0}, {"switchIdx", 0}}};
  return {"setSwitch", {{"enabled", on}, {"id", 0}}};
}

// The percentage goes out as given; MinRH and MaxRH aren't applied here.
Command TargetCommand(const Model& m, int percent) {
  if (m.Family == 2) return {"setTargetHumidity", {{"targetHumidity", percent}}};
  return {"setTargetHumidity", {{"target_humidity", percent}}};
}

// Takes the device's own mode text, a value of Model.Modes and not its key: "humidity", not
// "auto", for the family 2 LV600S.
Command ModeCommand(const Model& m, const std::string& deviceMode) {
  if (m.Family == 2) return {"setHumidityMode", {{"workMode", deviceMode}}};
  return {"setHumidityMode", {{"mode", deviceMode}}};
}

Command MistCommand(const Model& m, int level) {
  // The method name hangs on the model's name and the data on its family, so renaming that table
  // row would change the command sent.
  const std::string method = m.Name == "OasisMist 1000S" ? "virtualLevel" : "setVirtualLevel";
  if (m.Family == 2) return {method, {{"levelIdx", 0}, {"virtualLevel", level}, {"levelType", "mist"}}};
  return {method, {{"id", 0}, {"level", level}, {"type", "mist"}}};
}

Result<Status> Humidifier::Status(const platform::Context& ctx) const {
  nlohmann::json raw;
  if (auto r = C->Bypass(ctx, Device, "getHumidifierStatus", nullptr, &raw); !r) return Fail(r.error());
  // An empty object would decode without error into a Status full of defaults, which looks like a
  // humidifier that is off at 0 % humidity. It has to be refused before decoding.
  if (raw.is_null() || (raw.is_object() && raw.empty())) return Fail("vesync: the humidifier sent an empty status");
  auto s = DecodeStatus(Model.Family, raw);
  if (!s) return Fail(s.error());
  s->Mode = Model.ModeOf(s->Mode);
  return s;
}

Result<void> Humidifier::Send(const platform::Context& ctx, const std::string& method, const nlohmann::json& data) const {
  return C->Bypass(ctx, Device, method, &data, nullptr);
}

}  // namespace brivanta::drivers::vesync
