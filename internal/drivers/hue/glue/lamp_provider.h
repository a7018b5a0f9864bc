#pragma once
// What the companion app's Hue lamp routes (lamp_pages.h) work on: the lamps
// of the Hue bridge set up in hue.json, renamed and switched. The program
// builds it once at start (none when hue.json was not valid then); every
// function reads hue.json again, so a new address or key is used at once.
//
// Thread-safety: the functions may be called from several request tasks at
// once.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::hue::glue {

// One lamp as the bridge lists it.
struct HueName {
  std::string ID;    // the bridge's device resource carrying the lamp
  std::string Name;  // the device's name on the bridge
  std::string Room;  // the room holding the device; empty: none
};

// What a switch request did.
struct HueSwitched {
  int Rooms = 0;  // rooms or zones switched whole, one command each
  int Lamps = 0;  // single-lamp commands for the rest
  std::map<std::string, std::string> Failed;  // requested id → error text
};

struct HueNames {
  std::function<platform::Result<std::vector<HueName>>(const platform::Context&)> List;
  // The bridge at the configured address is the configured bridge.
  std::function<platform::Result<void>(const platform::Context&)> Check;
  std::function<platform::Result<void>(const platform::Context&, const std::string& id, const std::string& name)>
      Rename;
  // The pause between two renames of one request.
  std::chrono::milliseconds Pace{150};
  std::function<platform::Result<HueSwitched>(const platform::Context&, const std::vector<std::string>& ids, bool on)>
      Switch;
};

}  // namespace brivanta::drivers::hue::glue
