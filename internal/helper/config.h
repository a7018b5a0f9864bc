#pragma once
// Config is what the helper is built with. The program core fills it once at
// start-up; every field may be left empty and takes its default in New.
//
// Thread-safety: a plain value; the helper calls its functions from several
// tasks (the tick, the Matter server, the settings API, short notice tasks).
// Lifetime: whatever the functions capture must outlive the helper.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/helper/counts.h"
#include "internal/helper/state.h"
#include "internal/helper/where.h"
#include "internal/helper/zigbee.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/tz.h"
#include "tandrel/dm/cluster.h"

namespace brivanta::helper {

// Makes the Groups cluster of one endpoint; identifying tells whether that
// endpoint's Identify cluster is identifying.
using GroupsFunc = std::function<std::shared_ptr<tandrel::dm::Cluster>(std::function<bool()> identifying)>;

// Hands a fired alert's text and time to the push-service client: true when
// the alert's schedule sends the notification later instead.
using PushFunc = std::function<platform::Result<bool>(const platform::Context& ctx, const std::string& text, Time fired)>;

struct Config : Counts {
  // The state read from state.json at start; none: start empty.
  std::optional<helper::State> State;
  // Receives an independent copy of the state after every change, outside
  // the helper's lock, one call at a time and never an older state after a
  // newer one; the change's caller waits for it and is told its error (the
  // change stays made: the saver is expected to keep retrying). It must not
  // call back into the helper.
  std::function<platform::Result<void>(helper::State)> OnSave;
  // The home's zone (date ranges); no zone: the system's.
  platform::Location Location;
  // How long a fired alert stays on; 0: 10 s.
  std::chrono::nanoseconds AlertHold{};
  // Prefix of every accessory's unique ID, at most 16 bytes.
  std::string UniqueID;
  // Needed when timers, alerts, numbers, modes or counters exist; without it
  // their endpoints carry no Groups cluster.
  GroupsFunc Groups;
  // Posts an alert's message to the ntfy topic; empty: no ntfy notices.
  std::function<platform::Result<void>(const platform::Context& ctx, const std::string& message)> Notify;
  // The push-service client's way in for alerts; empty: no push notices.
  PushFunc Push;
  std::string Version;
  std::function<helper::Where()> Where;
  // Receives a pairing code a home controller wrote for the web page; empty:
  // such writes are refused.
  std::function<void(const std::string& code)> OnPairCode;
  // Raises one accessory count and restarts the program; empty: growing is
  // refused.
  std::function<platform::Result<void>(const std::string& flag, std::int64_t count)> OnGrow;
  std::function<std::vector<ManifestZigbee>()> Zigbee;
  std::function<platform::Result<void>(const std::string& id, std::int64_t channel)> OnZigbee;
  // The clock, of which the helper reads the wall time; none: the system's.
  platform::Clock* Clock = nullptr;
  // A uniform random integer in 0 to n−1 (n > 0); empty: a plain generator.
  std::function<std::int64_t(std::int64_t n)> IntN;
  // From start-up to the press of the started button; 0: 60 s.
  std::chrono::nanoseconds StartedDelay{};
  // The logger; empty: messages are dropped.
  std::function<void(std::string_view)> Logf;
};

}  // namespace brivanta::helper
