#include "cmd/brivanta-server/makers.h"

#include <fmt/format.h>

namespace brivanta {

makers programMakers() {
  makers m;
  // FIXME: Rain Bird, VeSync, Flo, SimpliSafe, Hue, Ring and Reolink join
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
