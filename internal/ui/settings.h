#pragma once
// The web settings kept in config.json of the state directory, and the
// effective values the program runs with once the file is laid over the
// command line. Options given on the command line are locked: the file never
// overrides them.
//
// Thread-safety: SaveCount serialises its read-modify-write of config.json
// with one lock for the package; LoadSettings takes none (files are replaced
// whole by a rename, so a reader sees the old or the new file).
// Errors: LoadSettings gives "config.json: <decoder message>" for a file that
// does not decode or holds a key it does not know; SaveCount gives
// "no count \"x\"" for an unknown kind; SaveKeys refuses a file that does not
// decode ("config.json: <decoder message>; fix or remove the file first")
// rather than replace it.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/helper/counts.h"
#include "platform/error.h"

namespace brivanta::ui {

// The option names given on the command line.
using Locked = std::map<std::string, bool>;

struct Values {
  std::string Name;
  std::string TimeZone;
  helper::Counts Counts;
  std::string Ntfy;
  std::string NtfyToken;
  bool Bridge = false;
  std::int64_t BridgePort = 0;
  bool Discover = false;
  std::int64_t CameraPicture = 0;
  bool CheckUpdates = false;
  std::int64_t HistoryHours = 0;

  // The problems, option name → message; empty when the values are good.
  // A HistoryHours of 0 passes (it means the default).
  [[nodiscard]] std::map<std::string, std::string> Check() const;
  // How far back the dashboard graphs reach: 48 hours for 0 or less, at
  // most a week.
  [[nodiscard]] std::chrono::hours History() const;

  bool operator==(const Values&) const = default;
};

// One of the eight further helper counts, as the settings form shows it.
struct MoreKind {
  std::string_view Flag;  // the option name
  std::string_view Label;
  std::string_view Hint;
  std::int64_t Max = 0;  // the lower bound is 0
  std::int64_t helper::Counts::* Of = nullptr;

  [[nodiscard]] std::int64_t& count(Values& v) const { return v.Counts.*Of; }
  [[nodiscard]] std::int64_t count(const Values& v) const { return v.Counts.*Of; }
};

// In the order the form shows them.
extern const std::array<MoreKind, 8> MoreKinds;

// What is wrong with a name for the helper, the one rule for every place that
// takes one (the settings page, the wizard, config.json, -name). The name is
// shown in Home, written to the log at start and given to peers as the Matter
// node's name, so a control character (C0 or DEL) is refused: a line break
// would forge a log line and a NUL would cut the name short at a peer.
enum class NameProblem { kNone, kLength, kControl };
[[nodiscard]] NameProblem CheckName(std::string_view name);

// config.json: every member optional; a present member stays present even
// when it is zero, false or empty.
struct Settings {
  std::optional<std::string> Name;
  std::optional<std::string> TimeZone;
  std::optional<std::int64_t> Timers, Alerts, Dates, Numbers, Modes, Counters, Started, Hooks, Weather, Compares,
      Sensors;
  std::optional<std::string> Ntfy;
  std::optional<std::string> NtfyToken;
  std::optional<bool> Bridge;
  std::optional<std::int64_t> BridgePort;
  std::optional<bool> Discover;
  std::optional<std::int64_t> CameraPicture;
  std::optional<bool> CheckUpdates;
  std::optional<std::int64_t> HistoryHours;

  // Lays the present members over v, leaving locked options alone.
  [[nodiscard]] Values Apply(const Locked& locked, Values v) const;
  // These settings with the keys of the given option names set from v
  // (present even when zero or empty); unknown names are skipped.
  [[nodiscard]] Settings with(const std::vector<std::string>& names, const Values& v) const;

  bool operator==(const Settings&) const = default;
};

// A missing file gives empty settings and no error.
[[nodiscard]] platform::Result<Settings> LoadSettings(const std::string& path);
// Writes the present members, indented by two blanks, owner-only.
[[nodiscard]] platform::Result<void> SaveSettings(const std::string& path, const Settings& s);
// Raises one count in dir's config.json, never lowers it.
[[nodiscard]] platform::Result<void> SaveCount(const std::string& dir, const std::string& kind, std::int64_t n);
// Writes the keys of names (less the locked ones) from v into dir's
// config.json, keeping every other key; a file that can't be read or decoded
// is left as it is and its error returned.
[[nodiscard]] platform::Result<void> SaveKeys(const std::string& dir, const Locked& locked,
                                              const std::vector<std::string>& names, const Values& v);

// The folder ".brivanta-server" in the user's home folder.
[[nodiscard]] std::string defaultDir();
// The app group's container folder for -group.
[[nodiscard]] platform::Result<std::string> groupDir(const std::string& group);

}  // namespace brivanta::ui
