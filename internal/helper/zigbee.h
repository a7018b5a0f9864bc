#pragma once
// A Zigbee network that the program watches, as the companion app's manifest
// lists it: which network, its channel, where it may be moved, and whether a
// move is under way; and ZigbeeWatch, what watches a hub's networks for the
// helper, whichever maker's hub it is.
//
// Thread-safety: ManifestZigbee is a plain value; a ZigbeeWatch's methods may
// be called from any task.
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::helper {

struct ManifestZigbee {
  std::string Type;  // "zigbee"; set by the helper
  std::string ID;
  std::string Name;
  int Channel = 0;  // 0 while unknown
  std::vector<int> Channels;
  bool Changing = false;
};

// Watches the Zigbee networks of one hub: reads them now and then while Run
// runs, lists them for the manifest and moves one when the app asks.
class ZigbeeWatch {
 public:
  virtual ~ZigbeeWatch() = default;
  // Reads the hub until ctx ends.
  virtual void Run(const platform::Context& ctx) = 0;
  // The networks as last read; nothing before the first read.
  [[nodiscard]] virtual std::vector<ManifestZigbee> Networks() const = 0;
  // Moves the network id to channel; the hub's verdict, or an error naming
  // what went wrong.
  [[nodiscard]] virtual platform::Result<void> Move(const std::string& id, int channel) = 0;
};

}  // namespace brivanta::helper
