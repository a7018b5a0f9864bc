#include "internal/irrigation/runner.h"

#include <fmt/format.h>

namespace brivanta::irrigation {

using platform::Fail;
using platform::Result;

namespace {

constexpr auto kCheckLimit = std::chrono::seconds(90);

}  // namespace

std::chrono::system_clock::time_point Next(std::chrono::system_clock::time_point t, const platform::Location& loc) {
  using namespace std::chrono;
  const seconds off = platform::OffsetAt(loc, t);
  const auto wall = t + off;
  auto at = floor<hours>(wall) + minutes(35) - off;
  while (at <= t) at += hours(1);
  return at;
}

Result<void> Runner::Check(const platform::Context& parent) {
  using namespace std::chrono;
  auto [ctx, cancel] = platform::WithTimeout(parent, kCheckLimit);
  const bool apply = !Policy.DryRun;
  const auto now = clock().Wall();
  auto w = FetchWeather(ctx, HTTP, Policy, WeatherBase);
  if (!w) return Fail(w.error());
  const auto wall = now + platform::OffsetAt(Loc, now);
  const unsigned month = static_cast<unsigned>(year_month_day(floor<days>(wall)).month());
  auto d = Decide(Policy, *w, now, month);
  if (!d) return Fail(d.error());
  logf(fmt::format("irrigation{}: forecast ET0 {:.2f} mm/day, next-24h rain at >={:.0f}% {:.2f} mm; rain delay {}",
                   apply ? "" : " (dry run)", d->ET0DailyMM, Policy.RainProbability, d->RainMM, d->Delay));
  const Decision decision = *d;
  const platform::LogFunc lf = [this](std::string_view l) { logf(std::string(l)); };
  return Target->Maintain(ctx, [&](Schedule& s) -> Result<void> {
    const auto at = clock().Wall();
    if (auto ok = s.SyncClock(ctx, at, platform::OffsetAt(Loc, at), apply, lf); !ok) return ok;
    if (auto [changed, err] = s.Configure(ctx, decision.Program, Backup, apply, lf); err) return Fail(*err);
    auto delay = s.RainDelay(ctx);
    if (!delay) return Fail(delay.error());
    if (decision.Delay && *delay == 0) {
      if (apply) {
        if (auto ok = s.SetRainDelay(ctx, 1); !ok) return ok;
        logf("irrigation: one-day rain delay set and read back");
      } else {
        logf("irrigation: would set a one-day rain delay");
      }
    }
    // A rain delay is never shortened or cleared here.
    if (*delay >= 1) logf(fmt::format("irrigation: rain delay of {} days left as it is", *delay));
    return {};
  });
}

void Runner::Run(const platform::Context& ctx) {
  auto due = clock().Now() + std::chrono::minutes(1);
  for (;;) {
    if (!clock().SleepUntil(ctx, due)) return;
    if (ctx.Done()) return;
    if (auto r = Check(ctx); !r) {
      if (Target->isRunning(r.error())) {
        logf("irrigation: water is running; the schedule waits for the next check");
      } else if (!ctx.Done()) {
        logf(r.error().Text() + "; the controller keeps its last schedule");
      }
    }
    const auto wall = clock().Wall();
    due = clock().Now() + (Next(wall, Loc) - wall);
  }
}

}  // namespace brivanta::irrigation
