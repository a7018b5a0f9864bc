#include "cmd/brivanta-server/makers.h"

#include "internal/accounts/accounts.h"
#include "internal/doorwatch/start.h"
#include "internal/drivers/hue/glue/start.h"
#include "internal/virtual/states.h"

namespace brivanta {

makers programMakers() {
  makers m;
  m.UpdateRainBird = accounts::UpdateRainBird;
  m.Virtual = [](const platform::Context& ctx, const std::string& dir, bridge::IDs& ids, const platform::LogFunc& logf,
                 const accounts::Accounts& accts) {
    return virtualdev::startVirtual(ctx, dir, ids, logf, accts);
  };
  m.Doorwatch = [](const platform::Context& ctx, const std::string& dir, bridge::IDs& ids, health::Registry& reg,
                   const platform::LogFunc& logf) { return doorwatch::Start(ctx, dir, ids, reg, logf); };
  m.Hue = [](const platform::Context& ctx, const std::string& dir, const std::string& tz, bridge::IDs& ids,
             health::Registry& reg, const platform::LogFunc& logf) {
    return drivers::hue::glue::startHue(ctx, dir, tz, ids, reg, logf);
  };
  // FIXME: Rain Bird, VeSync, Flo, SimpliSafe, Ring and Reolink join
  // here as their glue is built; until then they bring nothing into Home.
  return m;
}

void waitIrrigation(const irrigationDone& done, const platform::LogFunc& logf, platform::Clock& clock) {
  if (!done) return;
  // Sleep succeeds only when the whole minute passed without the end.
  if (clock.Sleep(*done, std::chrono::minutes(1))) {
    if (logf) logf("irrigation: still writing the controller after a minute; stopping anyway");
  }
}

std::string macOf(const std::string&) { return ""; }

}  // namespace brivanta
