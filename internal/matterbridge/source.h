#pragma once
// Source is one HomeKit accessory offered to the Matter bridge: the driver
// that made it, the HomeKit bridge it is published on and the accessory
// itself. The start-up fills one per accessory; the Matter bridge keeps only
// those whose driver matter.json lists.
//
// Thread-safety: a plain value; the accessory follows pellow::hap::Accessory's
// rules.
// Lifetime: the accessory is shared with the HomeKit server that publishes it.
#include <memory>
#include <string>

#include "pellow/hap/accessory.h"

namespace brivanta::matterbridge {

struct Source {
  std::string Driver;  // the name of the driver that made it, as matter.json lists drivers
  std::string Bridge;  // the HomeKit bridge that publishes Acc
  std::shared_ptr<pellow::hap::Accessory> Acc;
};

}  // namespace brivanta::matterbridge
