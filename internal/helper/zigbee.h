#pragma once
// A Zigbee network that the program watches, as the companion app's manifest
// lists it: which network, its channel, where it may be moved, and whether a
// move is under way.
//
// Thread-safety: a plain value.
#include <string>
#include <vector>

namespace brivanta::helper {

struct ManifestZigbee {
  std::string Type;  // "zigbee"; set by the helper
  std::string ID;
  std::string Name;
  int Channel = 0;  // 0 while unknown
  std::vector<int> Channels;
  bool Changing = false;
};

}  // namespace brivanta::helper
