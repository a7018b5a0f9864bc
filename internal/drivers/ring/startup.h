#pragma once
// Ring's start in the bridge: every saved Ring account becomes a running
// Account under the health registry, each of its cameras a HomeKit server of
// its own, and the account gets a push receiver when it shows a camera or
// has an intercom. Also the opening of one camera's own server, which
// `bridge pin` shares.
//
//   driver::driverRun run = ring::startRing(env);     // the bridge's start-up
//   auto b = ring::openCamera(dir, code, item);        // a camera's own server
//
// A failure of one account or camera is logged and costs only that one.
// A device saved under several accounts runs under the first in the file.
// Accounts, items, cameras and push receivers are fixed at start: devices
// added or hidden later take effect at the next start.
//
// Thread-safety: startRing, ringLearnBatteries and openCamera run on the
// bridge start-up's task; what they start runs on the registry's and the
// environment's tasks until env.Ctx ends.
// Lifetime: what env points to outlives the accounts started (driverEnv's
// promise).
// Errors: openCamera gives the bridge's errors unchanged.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/bridge/bridge.h"
#include "internal/driver/driver.h"
#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/items.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::drivers::ring {

class Account;  // hap_account.h

// How long the device list for the cameras' batteries may take.
inline constexpr std::chrono::seconds kBatteryListTime{20};

// What startRing reaches beyond the environment; tests put fakes in.
struct ringStartDeps {
  // The shared client of a saved account; empty: sharedRingClient.
  std::function<platform::Result<std::shared_ptr<Client>>(const std::string& dir, const std::string& email,
                                                          platform::LogFunc logf)>
      client;
  // Told of each account started, once its cameras and push receiver are
  // set and before it runs; may be empty.
  std::function<void(const std::shared_ptr<Account>&)> started;
};

// Starts every saved Ring account of env.Accounts (see the top of the file);
// gives the accounts' bridged accessories and the camera servers published.
[[nodiscard]] driver::driverRun startRing(driver::driverEnv& env, const ringStartDeps& deps = {});

// The camera's own HomeKit server in CameraDir(dir, item key), named after
// the item, with code as its setup code unless empty, category 18 for a
// doorbell and 17 otherwise. It publishes nothing.
[[nodiscard]] platform::Result<std::shared_ptr<bridge::Bridge>> openCamera(const std::string& dir,
                                                                          const std::string& code, const Item& item);

// The items with every camera's battery flag learned once from Ring's device
// list, and saved when any was new; the items unchanged when no camera lacks
// its flag (no request is made) or the list can't be had (logged).
[[nodiscard]] std::vector<Item> ringLearnBatteries(const platform::Context& ctx, const std::string& dir,
                                                   const std::string& email, std::vector<Item> items, Client& c,
                                                   const platform::LogFunc& logf);

// Item key → the e-mail of the account that keeps the device; one per
// startRing call.
using ringTaken = std::map<std::string, std::string>;

// The test of an item for the account of email: true (drop it, logged) when
// an earlier account keeps its key, else false after recording the key as
// this account's.
[[nodiscard]] std::function<bool(const Item&)> ringDropTaken(ringTaken& taken, platform::LogFunc logf,
                                                             std::string email);

}  // namespace brivanta::drivers::ring
