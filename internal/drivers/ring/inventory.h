#pragma once
// The device choice of a Ring account: one Item for each thing that becomes
// an accessory (a camera or doorbell with its light and siren, a chime, an
// intercom, a location's mode, every supported device behind a location's
// hub), listed from Ring's cloud when the user adds or refreshes the account.
//
//   auto items = ring::Discover(ctx, client);   // sorted by key
//
// KindOf is the one table of supported hub devices. Discover opens each hub
// location's socket for as long as it takes the hubs to list their devices
// (30 s at most per location); no socket outlives the call.
//
// Thread-safety: KindOf, Inventory, Extras and sortItems are pure; Discover
// runs in its caller's task and uses the client as any other user would.
// Errors: Discover gives the device list's error as it is, and "ring
// location <id>: <cause>" or "ring location <id>: no devices from its hub"
// when a hub location lists nothing; no partial list.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/ring/devices.h"
#include "internal/drivers/ring/items.h"
#include "internal/drivers/ring/location.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::ring {

class Client;

// The kind of a hub device, or empty when it is not supported (or disabled).
[[nodiscard]] std::string KindOf(const LocDevice& d);

// Whether a kind is a hub device's, reached through its location's socket.
[[nodiscard]] bool hubKind(std::string_view kind);

// The chimes, then each camera with its light and siren, then the supported
// hub devices of each location, sorted by key.
[[nodiscard]] std::vector<Item> Inventory(const std::vector<Camera>& cameras, const std::vector<Chime>& chimes,
                                          const std::map<std::string, std::vector<LocDevice>>& hubs);

// An item for each intercom, then a mode item for each location whose mode
// can be switched, named after the location ("Ring Mode" without a name).
[[nodiscard]] std::vector<Item> Extras(const std::vector<Camera>& intercoms,
                                       const std::map<std::string, LocationMode>& modes,
                                       const std::map<std::string, std::string>& names);

// Orders items by key, in byte order.
void sortItems(std::vector<Item>& items);

struct DiscoverOptions {
  // How hub sockets are reached; none: the client's cloud's (SocketOf).
  std::optional<SocketOptions> Socket;
  platform::Clock* clock = nullptr;  // the hub waits; null: the system's
};

// Every device of the account as items, sorted by key.
[[nodiscard]] platform::Result<std::vector<Item>> Discover(const platform::Context& ctx,
                                                           const std::shared_ptr<Client>& c,
                                                           const DiscoverOptions& o = {});

}  // namespace brivanta::drivers::ring
