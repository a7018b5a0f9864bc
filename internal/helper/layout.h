#pragma once
// The device types of the helper's endpoints and the description the node's
// add-endpoint operation takes.
//
// Thread-safety: plain values.
#include <cstdint>
#include <utility>
#include <vector>

#include "tandrel/dm/node.h"

namespace brivanta::helper {

inline constexpr tandrel::dm::DeviceType kAggregator{0x000E, 2}, kBridgedNode{0x0013, 3}, kPlugIn{0x010A, 3},
    kGenericSwitch{0x000F, 3}, kContactSensor{0x0015, 2}, kDimmableLight{0x0101, 3};

[[nodiscard]] inline tandrel::dm::Endpoint endpoint(std::int64_t id, std::vector<tandrel::dm::DeviceType> types,
                                                    std::int64_t parent) {
  tandrel::dm::Endpoint ep;
  ep.ID = static_cast<std::uint16_t>(id);
  ep.DeviceTypes = std::move(types);
  ep.Parent = static_cast<std::uint16_t>(parent);
  return ep;
}

}  // namespace brivanta::helper
