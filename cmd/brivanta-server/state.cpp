#include "cmd/brivanta-server/state.h"

#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "cmd/brivanta-server/catalogue.h"
#include "internal/driver/driver.h"
#include "internal/state/temps.h"
#include "internal/ui/settings.h"

namespace brivanta {

void removeStaleTemps(const std::string& dir, const platform::LogFunc& logf) {
  std::vector<std::string> prefixes;
  for (const std::string& f : makerFiles()) prefixes.push_back(driver::tempPrefix(f));
  state::removeStaleTemps(dir, logf, prefixes);
}

void keepPairedCounts(options& o, const platform::LogFunc& logf) {
  const std::filesystem::path dir(o.dir);
  auto st = loadState((dir / "state.json").string());
  if (!st || st->fabricCount() == 0) return;
  auto settings = ui::LoadSettings((dir / "config.json").string());
  if (!settings) return;
  struct Pin {
    const char* name;
    std::int64_t pinned;
    std::int64_t& count;
    const std::optional<std::int64_t>& saved;
  };
  const Pin pins[] = {
      {"timers", 16, o.counts.Timers, settings->Timers},
      {"alerts", 8, o.counts.Alerts, settings->Alerts},
      {"dates", 4, o.counts.Dates, settings->Dates},
  };
  for (const Pin& p : pins) {
    if (o.set.count(p.name) || p.saved) continue;
    p.count = p.pinned;
    if (auto r = ui::SaveCount(o.dir, p.name, p.pinned); !r) {
      logf(fmt::format("keeping {} {}: {}", p.pinned, p.name, r.error().Text()));
    }
  }
}

}  // namespace brivanta
