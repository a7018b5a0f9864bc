#pragma once
// Config is matter.json: which drivers' HomeKit accessories are shown a
// second time as bridged devices of the program's Matter node.
//
// Thread-safety: Parse and Load keep no state.
// Errors: "matter.json: <decoder error>", "matter.json: no driver \"x\"",
// "matter.json: x listed twice"; Load gives read errors as they are.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::matterbridge {

struct Config {
  std::vector<std::string> Drivers;  // "drivers"
};

// What the file editor shows beside matter.json.
extern const std::string_view kDescription;

// Checks data strictly: "drivers" is the only key, and every name is in known
// (exact comparison) and listed once. An empty list is a bridge without
// devices.
[[nodiscard]] platform::Result<Config> Parse(std::string_view data, std::span<const std::string> known);

// Reads and parses dir/matter.json; none when the file does not exist (the
// Matter bridge is off).
[[nodiscard]] platform::Result<std::optional<Config>> Load(const std::filesystem::path& dir,
                                                           std::span<const std::string> known);

}  // namespace brivanta::matterbridge
