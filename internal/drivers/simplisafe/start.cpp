// The saved SimpliSafe systems on the bridge.
#include <fmt/format.h>

#include "internal/driver/device.h"
#include "internal/drivers/simplisafe/events.h"
#include "internal/drivers/simplisafe/glue.h"
#include "internal/drivers/simplisafe/hap.h"
#include "internal/health/registry.h"
#include "platform/task_group.h"

namespace brivanta::drivers::simplisafe {

driver::driverRun startSimplisafe(driver::driverEnv& env, const Endpoints& cloud, const Dialer* dial) {
  driver::driverRun run;
  const platform::LogFunc logf = env.Logger;
  for (const SimpliSafeAccount& entry : driver::savedList<SimpliSafeAccount>(env, "simplisafe")) {
    auto c = accountClient(entry, env.Dir, logf, cloud, env.Clock);
    std::vector<std::shared_ptr<System>> systems;
    for (const SavedSystem& saved : entry.systems()) {
      auto sys = System::New({.client = c,
                              .control = entry.control().empty() ? "control" : entry.control(),
                              .ids = env.IDs,
                              .logf = logf,
                              .saved = saved,
                              .tasks = env.Tasks,
                              .clock = env.Clock});
      if (!sys) {
        if (logf) logf(fmt::format("simplisafe {}: {}", saved.Serial, sys.error().Text()));
        continue;
      }
      std::shared_ptr<System> s = *sys;
      run.Accessories.insert(run.Accessories.end(), s->Accessories.begin(), s->Accessories.end());
      systems.push_back(s);
      // FIXME: the system's cameras get servers of their own once the camera
      // accessories exist.
      if (env.Health == nullptr) continue;
      health::Driver& unit = env.Health->Add(
          "simplisafe", (saved.Name.empty() ? std::string("SimpliSafe") : saved.Name) + " " + saved.Serial,
          {s->Accessories.front().get()});
      s->Report = [&unit](const std::optional<platform::Error>& err) { unit.Report(err); };
      unit.Go(env.Ctx, [s](platform::Context ctx) { s->Run(ctx); });
    }
    if (systems.empty() || env.Tasks == nullptr) continue;
    const Dialer d = dial ? *dial : Dialer{};
    (void)env.Tasks->Go(
        "simplisafe event socket " + std::to_string(entry.UserID),
        [ctx = env.Ctx, c, d, systems, logf, clock = env.Clock] { ListenAll(ctx, *c, d, systems, logf, clock); });
  }
  return run;
}

}  // namespace brivanta::drivers::simplisafe
