// E-mail arming and the camera settings of the Reolink accessory.
// FIXME: not built yet: the settings operations fail.
#include "internal/drivers/reolink/accessory.h"

namespace brivanta::drivers::reolink {

namespace {
platform::Error settingsNotBuilt() { return platform::Error("reolink: camera settings aren't built yet"); }
}  // namespace

platform::Result<std::vector<rl::Setting>> Accessory::Settings(const platform::Context&) {
  return platform::Fail(settingsNotBuilt());
}

platform::Result<SettingsChange> Accessory::SetSettings(const platform::Context&,
                                                        const std::map<std::string, std::string>&,
                                                        std::chrono::system_clock::time_point) {
  return platform::Fail(settingsNotBuilt());
}

}  // namespace brivanta::drivers::reolink
