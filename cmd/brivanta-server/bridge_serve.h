#pragma once
// The second half of the bridge start-up: publishing, listening, advertising
// and serving what the first half collected, and stopping it again.
//
// Thread-safety: serveBridge runs on the start-up's task.
// Lifetime: as startBridge's (bridge_start.h).
// Errors: the main bridge's publish or listen error, after the drivers'
// context was cancelled and their tasks awaited.
#include <memory>
#include <string>
#include <vector>

#include "cmd/brivanta-server/bridge_start.h"
#include "internal/bridge/bridge.h"
#include "internal/bridge/children.h"
#include "platform/context.h"

namespace brivanta {

// One bridge and the accessories the start-up placed on it.
struct placedBridge {
  std::shared_ptr<bridge::Bridge> b;
  bridge::Child conf;  // empty for the main bridge
  pellow::hap::AccessoryList accs;
};

// What the first half hands over: run has b, health, sources, ctx and accs
// filled; cancel ends run.ctx.
struct collected {
  placedBridge main;
  std::vector<placedBridge> children;  // in file order
  platform::CancelFunc cancel;
};

[[nodiscard]] platform::Result<void> serveBridge(bridgeRun& run, collected c, const bridgeDeps& deps,
                                                 const options& o, const platform::LogFunc& logf, errQueue& errs);

}  // namespace brivanta
