#include "cmd/brivanta-server/catalogue.h"

#include <mutex>

namespace brivanta {

builtinGlue programGlue() {
  builtinGlue g;
  g.RainBird.Start.UpdateRainBird = accounts::UpdateRainBird;
  g.Virtual = programVirtual();
  g.Hue = programHue();
  g.Doorwatch = programDoorwatch();
  g.Ring = programRing();
  // FIXME: Rain Bird's controllers and add step, VeSync, Flo, SimpliSafe and
  // Reolink join their glue here as they are built; until then they bring
  // nothing into Home and their cards have no step.
  return g;
}

std::vector<driver::builtinMaker> builtinMakers(const builtinGlue& g) {
  // The start-up's order, which is also the order their devices first get
  // accessory numbers in.
  return {
      drivers::rainbird::Builtin(g.RainBird),
      drivers::vesync::Builtin(g.VeSync),
      drivers::flo::Builtin(g.Flo),
      drivers::simplisafe::Builtin(g.SimpliSafe),
      virtualdev::Builtin(g.Virtual),
      drivers::hue::glue::Builtin(g.Hue),
      doorwatch::Builtin(g.Doorwatch),
      drivers::ring::Builtin(g.Ring),
      drivers::reolink::Builtin(g.Reolink),
  };
}

const std::vector<driver::builtinMaker>& programBuiltins() {
  static const std::vector<driver::builtinMaker> list = builtinMakers(programGlue());
  return list;
}

const driver::builtinMaker* findBuiltin(const std::vector<driver::builtinMaker>& list, std::string_view name) {
  for (const auto& m : list) {
    if (m.Row.Name == name) return &m;
  }
  return nullptr;
}

void registerDrivers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // FIXME: no table-driven maker exists yet; each adds one line here, in
    // ascending order of its Name: driver::registerDriver(drivers::<maker>::Row());
  });
}

std::vector<std::string> makerFiles(const std::vector<driver::builtinMaker>& builtins, const driver::driverTables& t) {
  std::vector<std::string> files;
  for (const auto& m : builtins) files.insert(files.end(), m.Row.Files.begin(), m.Row.Files.end());
  for (const auto& row : t.rows) files.insert(files.end(), row.Files.begin(), row.Files.end());
  return files;
}

}  // namespace brivanta
