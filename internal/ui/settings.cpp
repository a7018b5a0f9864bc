/*
 * Reads, merges, checks and writes the settings in config.json; the table kKeys ties JSON keys to
 * Settings members for both decoding and writing. On load, the text is decoded into a Settings of
 * optionals, which Apply lays over a Values; Check then tells which values are out of bounds. To
 * save, SaveCount and SaveKeys take g_settings_mu, read the file, change some members and pass the
 * result to SaveSettings. The functions with, Apply and Check go by option names rather than JSON
 * keys, so a new setting needs an entry in the table and in those functions too.
 */
#include "internal/ui/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"
#include "platform/tz.h"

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
  // The alternative held here also fixes the member's type: std::visit compiles its lambda once
  // for each of the three, and std::get on the wrong one throws.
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

// Matches the exact spelling only; the case folding of kFileRules applies to keys read from the
// file. The pointer leads into the static table, so it stays valid, and is null for a name that
// isn't there.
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

// Works in two steps, syntax first and then the members, and the first failure ends it. The
// bindings point into the local s, so s has to stay in place until the decoder is done; it is
// returned only on success, so callers never see a half-filled Settings.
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

std::string configPath(const std::string& dir) { return (std::filesystem::path(dir) / "config.json").string(); }

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An ntfy topic URL: http or https, a host, and a path that is more than
// slashes. Control characters, blanks and broken escapes don't parse.
bool topicURL(std::string_view u) {
  // The bytes are compared as unsigned: with a signed char, the bytes of UTF-8 text would be
  // negative and fall under the test for blanks.
  for (std::size_t i = 0; i < u.size(); ++i) {
    const auto c = static_cast<unsigned char>(u[i]);
    if (c <= ' ' || c == 0x7f) return false;
    // The length test comes first so that the two digits exist before they are read: in "a%2" the
    // escape starts at 1 and 1 + 2 reaches the size 3, so it is refused; "a%20" has size 4 and
    // goes on to the digit tests.
    if (c == '%' && (i + 2 >= u.size() || !hexDigit(u[i + 1]) || !hexDigit(u[i + 2]))) return false;
  }
  const auto colon = u.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = u.substr(0, colon);
  if (!platform::EqualFoldASCII(scheme, "https") && !platform::EqualFoldASCII(scheme, "http")) return false;
  std::string_view rest = u.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // The host part ends at the first slash, question mark or hash. Without any of them end is npos,
  // substr takes all that is left, and the test for a path further down refuses the URL.
  const auto end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // A colon starts a port only when no closing bracket follows it. In "[::1]:80" the last colon
  // does, and "[::1]" remains; in "[::1]" alone the last colon belongs to the IPv6 address and
  // nothing is cut.
  if (const auto port = host.rfind(':'); port != std::string_view::npos && host.find(']', port) == std::string_view::npos) {
    host = host.substr(0, port);
  }
  if (host.empty()) return false;
  if (end == std::string_view::npos || rest[end] != '/') return false;
  std::string_view path = rest.substr(end);
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return !path.empty();
}

}  // namespace

// Max is both the bound that Values::Check enforces and the number in its message. Each Flag has
// to be spelled as in with, Apply and the list in SaveCount, since those find the count by that
// string.
const std::array<MoreKind, 8> MoreKinds = {{
    {"modes", "House modes", "Each has up to 8 states, such as Home, Away and Night.", 9, &helper::Counts::Modes},
    {"numbers", "Numbers", "A number you set, such as a target temperature; Home shows it as a light's brightness.",
     49, &helper::Counts::Numbers},
    {"counters", "Counters", "For \u201cthe 3rd time within 10 minutes\u201d.", 24, &helper::Counts::Counters},
    {"started", "Power back", "1 adds a button pressed a minute after the helper starts.", 1, &helper::Counts::Started},
    {"hooks", "Web addresses", "Each is a button that anything on the home network can press.", 49,
     &helper::Counts::Hooks},
    {"weather", "Weather",
     "1 adds the outside temperature, \u201crain soon\u201d and \u201cfrost tonight\u201d. The app sets where you live.", 1,
     &helper::Counts::Weather},
    {"compares", "Comparisons", "For \u201cwarmer inside than outside\u201d.", 49, &helper::Counts::Compares},
    {"sensors", "Made-up sensors", "Such as the average of three rooms, or how long the heater has run today.", 49,
     &helper::Counts::Sensors},
}};

// The length is in bytes, so an accented letter in UTF-8 counts as two. It is tested first: a name
// of 33 bytes that also holds a tab gives kLength.
NameProblem CheckName(std::string_view name) {
  if (name.empty() || name.size() > 32) return NameProblem::kLength;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return NameProblem::kControl;
  }
  return NameProblem::kNone;
}

// Runs through all the settings instead of stopping at the first problem, so a form can show every
// message at once. Each option gets at most one message.
std::map<std::string, std::string> Values::Check() const {
  std::map<std::string, std::string> bad;
  switch (CheckName(Name)) {
    case NameProblem::kNone:
      break;
    case NameProblem::kLength:
      bad["name"] = "The name is 1 to 32 bytes.";
      break;
    case NameProblem::kControl:
      bad["name"] = "The name can't hold control characters such as a line break or a tab.";
      break;
  }
  // An empty zone passes. "Local" is refused by name before the lookup, so the answer doesn't
  // depend on whether the lookup would accept it.
  if (!TimeZone.empty() && (TimeZone == "Local" || !platform::LoadLocation(TimeZone))) {
    bad["tz"] = "Not a time zone this computer knows, such as America/Los_Angeles.";
  }
  const std::pair<const char*, std::int64_t> base[] = {
      {"timers", Counts.Timers}, {"alerts", Counts.Alerts}, {"dates", Counts.Dates}};
  for (const auto& [option, n] : base) {
    if (n < 0 || n > 49) bad[option] = "0 to 49.";
  }
  for (const MoreKind& k : MoreKinds) {
    const std::int64_t n = k.count(*this);
    if (n < 0 || n > k.Max) bad[std::string(k.Flag)] = fmt::format("0 to {}.", k.Max);
  }
  if (!Ntfy.empty() && !topicURL(Ntfy)) bad["ntfy"] = "A topic URL such as https://ntfy.sh/my-home-alerts.";
  if (!NtfyToken.empty()) {
    // The form of the token is judged before the need for a topic, so a token with a line break
    // and no topic gives "Not a token." A token of 512 bytes still passes.
    if (NtfyToken.size() > 512 || NtfyToken.find_first_of("\r\n") != std::string::npos) {
      bad["ntfy-token-file"] = "Not a token.";
    } else if (Ntfy.empty()) {
      bad["ntfy-token-file"] = "A token needs a topic URL.";
    }
  }
  if (BridgePort < 0 || BridgePort > 65535) {
    bad["bridge-port"] = "0 to 65535; 0 picks a free port at each start, which Home doesn't like.";
  }
  if (CameraPicture < 0 || CameraPicture > 60) bad["camera-picture"] = "0 to 60 minutes.";
  if (HistoryHours < 0 || HistoryHours > 168) bad["history-hours"] = "1 to 168 hours (a week).";
  return bad;
}

// Bounds the value itself, so it gives a usable span even for values that Check refuses: -5 gives
// 48 hours and 1000 gives 168. The template argument of min is spelled out because the literal 168
// is an int and the two types would not deduce.
std::chrono::hours Values::History() const {
  if (HistoryHours <= 0) return std::chrono::hours(48);
  return std::chrono::hours(std::min<std::int64_t>(HistoryHours, 168));
}

// Works on a copy and assigns plain values to optionals, which is what makes a zero or empty value
// present. Nothing is checked here: an out-of-range number is taken over as it is.
Settings Settings::with(const std::vector<std::string>& names, const Values& v) const {
  Settings s = *this;
  for (const std::string& n : names) {
    if (n == "name") s.Name = v.Name;
    else if (n == "tz") s.TimeZone = v.TimeZone;
    else if (n == "timers") s.Timers = v.Counts.Timers;
    else if (n == "alerts") s.Alerts = v.Counts.Alerts;
    else if (n == "dates") s.Dates = v.Counts.Dates;
    else if (n == "numbers") s.Numbers = v.Counts.Numbers;
    else if (n == "modes") s.Modes = v.Counts.Modes;
    else if (n == "counters") s.Counters = v.Counts.Counters;
    else if (n == "started") s.Started = v.Counts.Started;
    else if (n == "hooks") s.Hooks = v.Counts.Hooks;
    else if (n == "weather") s.Weather = v.Counts.Weather;
    else if (n == "compares") s.Compares = v.Counts.Compares;
    else if (n == "sensors") s.Sensors = v.Counts.Sensors;
    else if (n == "ntfy") s.Ntfy = v.Ntfy;
    else if (n == "ntfy-token-file") s.NtfyToken = v.NtfyToken;
    else if (n == "bridge") s.Bridge = v.Bridge;
    else if (n == "bridge-port") s.BridgePort = v.BridgePort;
    else if (n == "discover") s.Discover = v.Discover;
    else if (n == "camera-picture") s.CameraPicture = v.CameraPicture;
    else if (n == "check-updates") s.CheckUpdates = v.CheckUpdates;
    else if (n == "history-hours") s.HistoryHours = v.HistoryHours;
  }
  return s;
}

// The v passed in supplies the value wherever the file is silent or the option is locked, except
// for the further counts at the end.
Values Settings::Apply(const Locked& locked, Values v) const {
  // Being in the map is what locks an option; the bool stored with it is not looked at.
  auto free = [&](const char* option) { return !locked.count(option); };
  // A copy, so the replaced name reaches the returned Values while this Settings keeps what the
  // file said.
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
    // Unlike the options above, an absent member overwrites v with 0: a Numbers of 4 in v becomes
    // 0 unless "numbers" is locked or the file has its own count.
    if (free(option)) *fields.second = fields.first->value_or(0);
  }
  // Runs after the merge, so locked values are trimmed as well. Check would refuse a topic URL
  // with a blank left at either end.
  v.Ntfy = platform::TrimSpace(v.Ntfy);
  v.NtfyToken = platform::TrimSpace(v.NtfyToken);
  return v;
}

// Only a file that doesn't exist counts as empty. Any other read error is passed on as it is,
// without the "config.json: " that decoding errors get.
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

// Takes no lock itself: SaveCount and SaveKeys call it while holding g_settings_mu, and locking a
// std::mutex twice in one thread is undefined.
Result<void> SaveSettings(const std::string& path, const Settings& s) {
  OrderedJson j = OrderedJson::object();
  for (const Key& k : kKeys) {
    std::visit([&](auto field) {
      // Tests presence, not the value: a stored false or 0 is written, and an absent member leaves
      // no key at all rather than a null.
      if (const auto& v = s.*field) j[k.key] = *v;
    }, k.field);
  }
  // Mode 0600 matters because the file can hold the ntfy token.
  return platform::WriteFileAtomic(path, platform::json::Marshal(j, 2) + "\n",
                                   {.mode = 0600, .temp_prefix = ".config-", .sync_dir = false});
}

// The lock spans the load and the save; if it were released between them, a key saved by another
// thread in the meantime would be lost.
Result<void> SaveCount(const std::string& dir, const std::string& kind, std::int64_t n) {
  std::lock_guard lk(g_settings_mu);
  const std::string path = configPath(dir);
  auto s = LoadSettings(path);
  if (!s) return Fail(s.error());
  // Narrows the choice to the counts. FindKey also knows keys such as "bridge", whose member is a
  // bool, and the std::get below would throw on it.
  static const char* const kKinds[] = {"timers", "alerts", "dates",    "numbers",  "modes",  "counters",
                                       "started", "hooks", "weather", "compares", "sensors"};
  const Key* k = nullptr;
  for (const char* kind_name : kKinds) {
    if (kind == kind_name) k = FindKey(kind_name);
  }
  if (!k) return Fail(platform::Errorf("no count {}", platform::Quote(kind)));
  // A reference into s, so the assignment below changes the Settings that is then saved.
  auto& field = s.value().*std::get<std::optional<std::int64_t> Settings::*>(k->field);
  // With 8 stored and 5 asked for, this returns without touching the file. An absent count is
  // always written, even for an n of 0.
  if (field && *field >= n) return {};
  field = n;
  return SaveSettings(path, *s);
}

Result<void> SaveKeys(const std::string& dir, const Locked& locked, const std::vector<std::string>& names,
                     const Values& v) {
  std::lock_guard lk(g_settings_mu);
  const std::string path = configPath(dir);
  // Stays empty when there is no file yet, so the new file holds just the keys being saved.
  Settings s;
  if (auto text = platform::ReadFile(path); text) {
    // A file that does not decode may hold what someone wrote by hand: it is
    // theirs to mend, never replaced by the keys of one form.
    auto decoded = Decode(*text);
    if (!decoded) return Fail(platform::Errorf("config.json: {}; fix or remove the file first", decoded.error().Text()));
    s = std::move(*decoded);
  } else if (!platform::Is(text.error(), platform::ErrNotExist)) {
    // Going on after a failed read would write a file without the keys that could not be seen.
    return Fail(text.error());
  }
  // Locked names are dropped here because with knows nothing of locks; what the file says for them
  // is kept. The file is written even when no name is left.
  std::vector<std::string> free;
  for (const std::string& n : names) {
    if (!locked.count(n)) free.push_back(n);
  }
  return SaveSettings(path, s.with(free, v));
}

// $HOME wins, and an empty one counts as unset; the user's passwd entry comes next. When neither
// gives a folder, the result is a path relative to the working directory.
std::string defaultDir() {
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  if (h.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid())) h = pw->pw_dir ? pw->pw_dir : "";
  }
  return (std::filesystem::path(h) / ".brivanta-server").string();
}

// The group becomes a single path component, so separators and the two dot names are refused: ".."
// would step out of "Group Containers". Unlike defaultDir, this fails when no home folder is
// found.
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
