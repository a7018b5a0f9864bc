#pragma once
// The bridge start-up's glue for the door reminders of doorwatch.json: their
// accessories, with the reminders' tick as one unit of the health registry
// (kind "doorwatch").
//
// Thread-safety: Start runs on the bridge start-up's task.
// Lifetime: the reminders live in their health unit, which runs until ctx
// ends; the registry keeps what they use.
#include <memory>
#include <string>
#include <vector>

#include "internal/bridge/ids.h"
#include "internal/health/registry.h"
#include "pellow/hap/accessory.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/log.h"

namespace brivanta::doorwatch {

// Starts the door reminders of dir's doorwatch.json and gives their
// accessories: none without the file, and none (with one log line) when it is
// bad or its numbers cannot be saved. clock null: the system clock.
[[nodiscard]] std::vector<std::shared_ptr<pellow::hap::Accessory>> Start(
    const platform::Context& ctx, const std::string& dir, bridge::IDs& ids, health::Registry& registry,
    const platform::LogFunc& logf, platform::Clock* clock = nullptr);

}  // namespace brivanta::doorwatch
