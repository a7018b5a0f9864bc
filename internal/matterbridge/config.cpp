/*
 * Turns matter.json into the list of drivers whose accessories go on the Matter bridge. Load reads
 * the file and hands its text to Parse, which decodes it and then checks the names in order
 * against the caller's list, stopping at the first bad one. Errors about the content start with
 * the file name, while read errors are passed on unchanged.
 */
#include "internal/matterbridge/config.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::matterbridge {

const std::string_view kDescription =
    "Shows these drivers' contact, motion, leak, temperature and humidity sensors, switches, outlets, lights, "
    "door locks, thermostats and water valves on the helper's Matter bridge too, for Google Home, Alexa or "
    "SmartThings. If Apple Home has both the HomeKit bridge and the helper, it shows them twice. Endpoint numbers "
    "are kept in matter-ids.json. Restart to apply.";

namespace {

constexpr std::string_view kConfigFile = "matter.json";

}  // namespace

platform::Result<Config> Parse(std::string_view data, std::span<const std::string> known) {
  auto doc = platform::json::Parse(data);
  if (!doc) return platform::Fail(platform::Wrap(doc.error(), kConfigFile));
  Config cfg;
  platform::json::Options opts;
  // Refusing unknown keys makes a misspelt "drivers" an error instead of a silently ignored entry.
  opts.unknown = platform::json::Unknown::kRefuse;
  if (auto d = platform::json::Decode(*doc, {{"drivers", &cfg.Drivers}}, opts); !d) {
    return platform::Fail(platform::Wrap(d.error(), kConfigFile));
  }
  for (std::size_t i = 0; i < cfg.Drivers.size(); ++i) {
    const std::string& name = cfg.Drivers[i];
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return platform::Fail(fmt::format("{}: no driver {}", kConfigFile, platform::Quote(name)));
    }
    // Searches only the names before this one, so in hue, virtual, hue the entry at index 2 fails.
    if (std::find(cfg.Drivers.begin(), cfg.Drivers.begin() + static_cast<std::ptrdiff_t>(i), name) !=
        cfg.Drivers.begin() + static_cast<std::ptrdiff_t>(i)) {
      return platform::Fail(fmt::format("{}: {} listed twice", kConfigFile, name));
    }
  }
  return cfg;
}

platform::Result<std::optional<Config>> Load(const std::filesystem::path& dir, std::span<const std::string> known) {
  auto data = platform::ReadFile((dir / kConfigFile).string());
  if (!data) {
    // Only a missing file means the bridge is off; other read failures must stay errors.
    if (platform::Is(data.error(), platform::ErrNotExist)) return std::optional<Config>{};
    return platform::Fail(data.error());
  }
  auto cfg = Parse(*data, known);
  if (!cfg) return platform::Fail(cfg.error());
  return std::optional<Config>{std::move(*cfg)};
}

}  // namespace brivanta::matterbridge
