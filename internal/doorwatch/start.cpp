#include "internal/doorwatch/start.h"

#include <fmt/core.h>

#include <filesystem>

#include "internal/doorwatch/doorwatch.h"
#include "platform/plural.h"

namespace brivanta::doorwatch {

std::vector<std::shared_ptr<pellow::hap::Accessory>> Start(const platform::Context& ctx,
                                                                    const std::string& dir, bridge::IDs& ids,
                                                                    health::Registry& registry,
                                                                    const platform::LogFunc& logf,
                                                                    platform::Clock* clock) {
  auto log = [&logf](const std::string& line) {
    if (logf) logf(line);
  };
  auto cfg = Load((std::filesystem::path(dir) / "doorwatch.json").string());
  if (!cfg) {
    log(fmt::format("doorwatch: {}; no door reminders", cfg.error().Text()));
    return {};
  }
  if (!*cfg) return {};
  const std::size_t doors = (*cfg)->Doors.size();
  const std::string delay = (*cfg)->Delay;
  auto made = Reminders::New(std::move(**cfg), ids, logf, clock);
  if (!made) {
    // The accessories' numbers could not be saved: serving them with numbers
    // that may change would confuse Home more than leaving them out.
    log(fmt::format("doorwatch: {}; no door reminders", made.error().Text()));
    return {};
  }
  std::shared_ptr<Reminders> r = *made;
  std::vector<pellow::hap::Accessory*> accs;
  for (const auto& a : r->Accessories) accs.push_back(a.get());
  health::Driver& unit = registry.Add("doorwatch", "Door reminders", accs);
  // The registry owns the tick's task and, through it, the reminders.
  unit.Go(ctx, [r](platform::Context c) { r->Run(c); });
  unit.Ready();
  log(fmt::format("doorwatch: {}, reminders after {}", platform::Plural(doors, "door", "doors"), delay));
  return r->Accessories;
}

}  // namespace brivanta::doorwatch
