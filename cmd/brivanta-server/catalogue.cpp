#include "cmd/brivanta-server/catalogue.h"

#include <mutex>
#include <utility>

#include "internal/doorwatch/builtin.h"
#include "internal/drivers/flo/flo.h"
#include "internal/drivers/hue/glue/builtin.h"
#include "internal/drivers/rainbird/rainbird.h"
#include "internal/drivers/reolink/reolink.h"
#include "internal/drivers/ring/builtin.h"
#include "internal/drivers/simplisafe/simplisafe.h"
#include "internal/drivers/vesync/vesync.h"
#include "internal/drivers/wemo/wemo.h"
#include "internal/drivers/wled/wled.h"
#include "internal/virtual/builtin.h"

namespace brivanta {

std::vector<driver::builtinMaker> builtinMakers() {
  // The start-up's order, which is also the order their devices first get
  // accessory numbers in.
  return {
      drivers::rainbird::Builtin(),
      drivers::vesync::Builtin(),
      drivers::flo::Builtin(),
      drivers::simplisafe::Builtin(),
      virtualdev::Builtin(),
      drivers::hue::glue::Builtin(),
      doorwatch::Builtin(),
      drivers::ring::Builtin(),
      drivers::reolink::Builtin(),
  };
}

std::vector<driver::builtinMaker> builtinsWith(std::vector<driver::builtinMaker> replacements) {
  std::vector<driver::builtinMaker> list = builtinMakers();
  for (auto& r : replacements) {
    for (auto& m : list) {
      if (m.Row.Name == r.Row.Name) m = std::move(r);
    }
  }
  return list;
}

const std::vector<driver::builtinMaker>& programBuiltins() {
  static const std::vector<driver::builtinMaker> list = builtinMakers();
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
    // One line per maker, in ascending order of its Name.
    driver::registerDriver(drivers::wemo::Row());
    driver::registerDriver(drivers::wled::Row());
  });
}

std::vector<std::string> makerFiles(const std::vector<driver::builtinMaker>& builtins, const driver::driverTables& t) {
  std::vector<std::string> files;
  for (const auto& m : builtins) files.insert(files.end(), m.Row.Files.begin(), m.Row.Files.end());
  for (const auto& row : t.rows) files.insert(files.end(), row.Files.begin(), row.Files.end());
  return files;
}

}  // namespace brivanta
