// Motion, wake and battery watch of the Reolink accessory.
// FIXME: not built yet: events change nothing, the loops return at once.
#include "internal/drivers/reolink/accessory.h"

namespace brivanta::drivers::reolink {

void Accessory::Push(const rl::Event&) {}

void Accessory::KeepAwake(const platform::Context&) {}

void Accessory::WatchBattery(const platform::Context&) {}

void Accessory::moving(platform::Clock::Duration) {}

void Accessory::motionOff() {}

void Accessory::tellRec(bool) {}

std::pair<bool, platform::Error> Accessory::alarms(const platform::Context&) {
  return {false, platform::Error("reolink: keeping awake isn't built yet")};
}

}  // namespace brivanta::drivers::reolink
