#include "internal/ui/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::ui {
namespace {

using platform::Fail;
using platform::Result;
using platform::json::OrderedJson;

// One member of config.json: its key, the option that locks it, and where it
// lives in Settings.
struct Key {
  const char* key;
  const char* option;
  std::variant<std::optional<std::string> Settings::*, std::optional<std::int64_t> Settings::*,
               std::optional<bool> Settings::*>
      field;
};

// In the order the file is written.
const Key kKeys[] = {
    {"name", "name", &Settings::Name},
    {"tz", "tz", &Settings::TimeZone},
    {"timers", "timers", &Settings::Timers},
    {"alerts", "alerts", &Settings::Alerts},
    {"dates", "dates", &Settings::Dates},
    {"numbers", "numbers", &Settings::Numbers},
    {"modes", "modes", &Settings::Modes},
    {"counters", "counters", &Settings::Counters},
    {"started", "started", &Settings::Started},
    {"hooks", "hooks", &Settings::Hooks},
    {"weather", "weather", &Settings::Weather},
    {"compares", "compares", &Settings::Compares},
    {"sensors", "sensors", &Settings::Sensors},
    {"ntfy", "ntfy", &Settings::Ntfy},
    {"ntfy_token", "ntfy-token-file", &Settings::NtfyToken},
    {"bridge", "bridge", &Settings::Bridge},
    {"bridge_port", "bridge-port", &Settings::BridgePort},
    {"discover", "discover", &Settings::Discover},
    {"camera_picture_minutes", "camera-picture", &Settings::CameraPicture},
    {"check_updates", "check-updates", &Settings::CheckUpdates},
    {"history_hours", "history-hours", &Settings::HistoryHours},
};

const Key* FindKey(std::string_view name) {
  for (const Key& k : kKeys) {
    if (k.key == name) return &k;
  }
  return nullptr;
}

// The file's rules and texts: keys match without regard to ASCII letter case,
// an unknown key is refused, null leaves a member as it was.
const platform::json::Options kFileRules{
    .fold = platform::json::Fold::kASCII,
    .unknown = platform::json::Unknown::kRefuse,
    .report = platform::json::Report::kFirstMember,
    .null_document = false,
    .what = "Settings",
    .mismatch = "json: cannot unmarshal {kind} into Go struct field Settings.{key} of type {type}",
    .not_object = "json: cannot unmarshal {kind} into {what}",
    .unknown_field = "json: unknown field \"{key}\"",
    .kinds = {"number", "bool", "number", "string", "array", "object"},
};

Result<Settings> Decode(std::string_view text) {
  auto parsed = platform::json::Parse(text);
  if (!parsed) return Fail(parsed.error());
  Settings s;
  platform::json::Bindings fields;
  for (const Key& k : kKeys) {
    std::visit([&](auto field) { fields.push_back({k.key, &(s.*field)}); }, k.field);
  }
  if (auto r = platform::json::Decode(*parsed, fields, kFileRules); !r) return Fail(r.error());
  return s;
}

std::mutex g_settings_mu;  // serialises every read-modify-write of config.json

}  // namespace

Values Settings::Apply(const Locked& locked, Values v) const {
  auto free = [&](const char* option) { return !locked.count(option); };
  std::optional<std::string> name = Name;
  if (name && *name == "Tarnvik Helper") name = "Brivanta Helper";  // an earlier default name
  if (name && free("name")) v.Name = *name;
  if (TimeZone && free("tz")) v.TimeZone = *TimeZone;
  if (Timers && free("timers")) v.Counts.Timers = *Timers;
  if (Alerts && free("alerts")) v.Counts.Alerts = *Alerts;
  if (Dates && free("dates")) v.Counts.Dates = *Dates;
  if (Ntfy && free("ntfy")) v.Ntfy = *Ntfy;
  if (NtfyToken && free("ntfy-token-file")) v.NtfyToken = *NtfyToken;
  if (Bridge && free("bridge")) v.Bridge = *Bridge;
  if (BridgePort && free("bridge-port")) v.BridgePort = *BridgePort;
  if (Discover && free("discover")) v.Discover = *Discover;
  if (CameraPicture && free("camera-picture")) v.CameraPicture = *CameraPicture;
  if (CheckUpdates && free("check-updates")) v.CheckUpdates = *CheckUpdates;
  if (HistoryHours && free("history-hours")) v.HistoryHours = *HistoryHours;
  // The further counts exist only where the file or the command line asks.
  const std::pair<const char*, std::pair<const std::optional<std::int64_t>*, std::int64_t*>> more[] = {
      {"numbers", {&Numbers, &v.Counts.Numbers}},   {"modes", {&Modes, &v.Counts.Modes}},
      {"counters", {&Counters, &v.Counts.Counters}}, {"started", {&Started, &v.Counts.Started}},
      {"hooks", {&Hooks, &v.Counts.Hooks}},         {"weather", {&Weather, &v.Counts.Weather}},
      {"compares", {&Compares, &v.Counts.Compares}}, {"sensors", {&Sensors, &v.Counts.Sensors}},
  };
  for (const auto& [option, fields] : more) {
    if (free(option)) *fields.second = fields.first->value_or(0);
  }
  v.Ntfy = platform::TrimSpace(v.Ntfy);
  v.NtfyToken = platform::TrimSpace(v.NtfyToken);
  return v;
}

Result<Settings> LoadSettings(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) {
    if (platform::Is(text.error(), platform::ErrNotExist)) return Settings{};
    return Fail(text.error());
  }
  auto s = Decode(*text);
  if (!s) return Fail(platform::Errorf("config.json: {}", s.error().Text()));
  return s;
}

Result<void> SaveSettings(const std::string& path, const Settings& s) {
  OrderedJson j = OrderedJson::object();
  for (const Key& k : kKeys) {
    std::visit([&](auto field) {
      if (const auto& v = s.*field) j[k.key] = *v;
    }, k.field);
  }
  return platform::WriteFileAtomic(path, platform::json::Marshal(j, 2) + "\n",
                                   {.mode = 0600, .temp_prefix = ".config-", .sync_dir = false});
}

Result<void> SaveCount(const std::string& dir, const std::string& kind, std::int64_t n) {
  std::lock_guard lk(g_settings_mu);
  const std::string path = (std::filesystem::path(dir) / "config.json").string();
  auto s = LoadSettings(path);
  if (!s) return Fail(s.error());
  static const char* const kKinds[] = {"timers", "alerts", "dates",    "numbers",  "modes",  "counters",
                                       "started", "hooks", "weather", "compares", "sensors"};
  const Key* k = nullptr;
  for (const char* kind_name : kKinds) {
    if (kind == kind_name) k = FindKey(kind_name);
  }
  if (!k) return Fail(platform::Errorf("no count {}", platform::Quote(kind)));
  auto& field = s.value().*std::get<std::optional<std::int64_t> Settings::*>(k->field);
  if (field && *field >= n) return {};
  field = n;
  return SaveSettings(path, *s);
}

std::string defaultDir() {
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  if (h.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid())) h = pw->pw_dir ? pw->pw_dir : "";
  }
  return (std::filesystem::path(h) / ".brivanta-server").string();
}

Result<std::string> groupDir(const std::string& group) {
  if (group.empty() || group == "." || group == ".." || group.find_first_of("/\\") != std::string::npos) {
    return Fail(platform::Errorf("bad -group {}", platform::Quote(group)));
  }
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  if (h.empty()) {
    const passwd* pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) {
      return Fail(platform::Error("-group: can't find the home folder: $HOME is not defined"));
    }
    h = pw->pw_dir;
  }
  return (std::filesystem::path(h) / "Library" / "Group Containers" / group / "helper").string();
}

}  // namespace brivanta::ui
