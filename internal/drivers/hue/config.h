#pragma once
// hue.json in the bridge folder: which Hue bridge the program talks to, and
// (read by the fades, bulbs and dials) the lamps and fades configured on it.
//
// FIXME: only the "hue" section is read and checked; "lights", "fades" and
// "dials" are accepted as they stand until the fade configuration is built.
//
// Thread-safety: a Config is not changed after Parse returns it.
// Errors: every failure of Parse reads "hue.json: <cause>": a decoding error,
// an unknown key, a bad duration text ("duration must be a string like
// \"25s\": ..."), "hue needs bridge_ip and app_key", "hue.bridge_id must be
// the bridge's 16 hex digits; it's the accessories' identity in Home".
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/drivers/hue/light/hue.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::hue {

struct Bridge {
  std::string BridgeIP;                 // "bridge_ip"
  std::string BridgeID;                 // "bridge_id", kept in upper case
  std::string AppKey;                   // "app_key"; a secret, never logged
  std::chrono::nanoseconds Timeout{0};  // "timeout"; 10 s when zero or absent
};

struct Config {
  Bridge Hue;
  // Not read yet (see above).
  platform::json::Json Lights;
  platform::json::Json Fades;
  std::optional<bool> Dials;

  // A bridge client for the configured bridge.
  [[nodiscard]] light::Hue BridgeClient(platform::LogFunc log,
                                        std::shared_ptr<const platform::http::Client> transport) const;
};

// The configuration in the file at path; none (and no error) when it is missing.
[[nodiscard]] platform::Result<std::optional<Config>> Load(const std::string& path);
[[nodiscard]] platform::Result<Config> Parse(std::string_view text);

}  // namespace brivanta::drivers::hue
