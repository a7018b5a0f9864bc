#include "internal/drivers/reolink/switches.h"

#include <utility>
#include <vector>

namespace brivanta::drivers::reolink {

hapcam::SecureSwitches savedSwitches(const ReolinkAccount& acc) {
  return {.Camera = !acc.CameraOff, .Global = !acc.GlobalOff, .Tier = !acc.TierOff};
}

std::function<platform::Result<void>(const hapcam::SecureSwitches&)> switchSaver(std::string dir,
                                                                                const ReolinkAccount& acc) {
  return [dir = std::move(dir), uid = acc.UID, serial = acc.Serial,
          name = acc.Name](const hapcam::SecureSwitches& now) -> platform::Result<void> {
    return accounts::UpdateDriverList<ReolinkAccount>(
        dir, "reolink", [&](std::vector<ReolinkAccount> list) -> platform::Result<std::vector<ReolinkAccount>> {
          for (ReolinkAccount& r : list) {
            if (uid.empty() ? r.UID.empty() && r.Serial == serial : r.UID == uid) {
              r.CameraOff = !now.Camera;
              r.GlobalOff = !now.Global;
              r.TierOff = !now.Tier;
              return list;
            }
          }
          return platform::Fail(platform::Error("reolink: camera " + name + " is no longer saved"));
        });
  };
}

}  // namespace brivanta::drivers::reolink
