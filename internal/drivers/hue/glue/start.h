#pragma once
// The bridge start-up's glue for the Hue accessories of hue.json: a switch per
// fade, a lightbulb per exposed lamp and two buttons per dial of the bridge,
// each group under the health registry (kind "hue").
//
// Thread-safety: startHue runs on the bridge start-up's task.
// Lifetime: the fades, bulbs and dial follower live in their health units (or
// their own tasks, for the fades), which run until ctx ends; the registry
// keeps what they use.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/bridge/ids.h"
#include "internal/drivers/hue/config.h"
#include "internal/drivers/hue/light/slog.h"
#include "internal/drivers/hue/light/transport.h"
#include "internal/health/registry.h"
#include "internal/lights/backend.h"
#include "internal/lights/store.h"
#include "pellow/hap/accessory.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/log.h"

namespace brivanta::drivers::hue::glue {

// How long start-up waits for the bridge to tell a lamp's capabilities, and
// to list the dials, before it goes on without.
inline constexpr std::chrono::seconds kHueCapsLimit{5};
inline constexpr std::chrono::seconds kHueDialsLimit{10};

// What tests change of the Hue start-up.
struct hueHooks {
  // Every bridge request goes through it when set; otherwise each client
  // reaches the bridge itself, pinned through the pin file beside hue.json.
  std::shared_ptr<const drivers::hue::light::BridgeTransport> transport{};
  // The fades' and the dial follower's waits; null: the system clock.
  platform::Clock* clock = nullptr;
  // Start-up's waits for the bridge, on real time.
  std::chrono::seconds capsLimit = kHueCapsLimit;
  std::chrono::seconds dialsLimit = kHueDialsLimit;
};

// The Hue accessories of dir's hue.json, in the order fades, lightbulbs,
// dials: none without the file, and none (with one line) when it is bad. tz:
// the zone fade times are read in; empty for the system's.
[[nodiscard]] std::vector<std::shared_ptr<pellow::hap::Accessory>> startHue(
    const platform::Context& ctx, const std::string& dir, const std::string& tz, bridge::IDs& ids,
    health::Registry& registry, const platform::LogFunc& logf, const hueHooks& hooks = {});

// The lightbulbs of the lamps hue.json marks "expose", each a health unit
// "Hue <shown name>" whose run polls the lamp.
[[nodiscard]] std::vector<std::shared_ptr<pellow::hap::Accessory>> startHueBulbs(
    const platform::Context& ctx, const std::string& dir, const drivers::hue::Config& cfg, bridge::IDs& ids,
    health::Registry& registry, const platform::LogFunc& logf, const drivers::hue::light::Slog& slog,
    const hueHooks& hooks = {});

// What a bulb can do: asked within limit and kept in store; when it doesn't
// answer, what it could do last time, else dimmable only.
[[nodiscard]] lights::Caps bulbCaps(const platform::Context& ctx, const std::string& key, lights::Backend& bulb,
                                    lights::Store& store, const platform::LogFunc& logf,
                                    std::chrono::seconds limit = kHueCapsLimit);

// The dials' button accessories (unless hue.json says "dials": false), with
// the unit "Hue dial turns" following their turns.
[[nodiscard]] std::vector<std::shared_ptr<pellow::hap::Accessory>> startHueDials(
    const platform::Context& ctx, const std::string& dir, const drivers::hue::Config& cfg, bridge::IDs& ids,
    health::Registry& registry, const platform::LogFunc& logf, const drivers::hue::light::Slog& slog,
    const hueHooks& hooks = {});

}  // namespace brivanta::drivers::hue::glue
