// The cost of the helper's once-a-second tick with 49 of every accessory,
// as the server runs it (the wall clock moving a second per tick), in the
// computer's own zone and in a named one. An idle tick should cost next to
// nothing: the date ranges are evaluated only when the day can change. The
// NewDay variants move the clock a day per tick, so every tick evaluates
// them all: what each tick cost when it always did.
//
//   cmake --build build/release --target brivanta_helper_bench && build/release/bench/brivanta_helper_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

#include "internal/helper/dates.h"
#include "internal/helper/helper.h"
#include "platform/testing/fake_clock.h"
#include "platform/tz.h"
#include "tandrel/dm/node.h"

namespace {

using namespace brivanta;
using namespace std::chrono_literals;

void tick(benchmark::State& state, const char* zone, std::chrono::seconds step) {
  platform::testing::FakeClock clock;
  helper::Config cfg;
  static_cast<helper::Counts&>(cfg) = helper::Counts{.Timers = 49, .Alerts = 49, .Dates = 49, .Numbers = 49,
                                                     .Modes = 9, .Counters = 24, .Started = 1};
  cfg.Clock = &clock;
  cfg.Logf = [](std::string_view) {};
  cfg.OnSave = [](helper::State) -> platform::Result<void> { return {}; };
  cfg.UniqueID = "bench";
  auto loc = platform::LoadLocation(zone);
  if (!loc) throw std::runtime_error(loc.error().Text());
  cfg.Location = *loc;
  auto h = helper::Helper::New(std::move(cfg));
  if (!h) throw std::runtime_error(h.error().Text());
  tandrel::dm::Node node;
  auto added = (*h)->Add([&](const tandrel::dm::Endpoint& ep, std::vector<std::shared_ptr<tandrel::dm::Cluster>> cs) {
    return node.AddEndpoint(ep, std::move(cs));
  }, clock.Wall());
  if (!added) throw std::runtime_error(added.error().Text());
  for (std::int64_t n = 1; n <= 49; ++n) {
    if (auto r = (*h)->Get<helper::DateKind>().SetDates(n, 101 + n % 28, 1201, clock.Wall()); !r) {
      throw std::runtime_error(r.error().Text());
    }
  }
  for (auto _ : state) {
    clock.SetWall(clock.Wall() + step);
    (*h)->Tick(clock.Wall());
  }
}

void BM_TickSystemZone(benchmark::State& state) { tick(state, "Local", 1s); }
void BM_TickNamedZone(benchmark::State& state) { tick(state, "Europe/Berlin", 1s); }
void BM_TickNewDaySystemZone(benchmark::State& state) { tick(state, "Local", 24h); }
void BM_TickNewDayNamedZone(benchmark::State& state) { tick(state, "Europe/Berlin", 24h); }
BENCHMARK(BM_TickSystemZone);
BENCHMARK(BM_TickNamedZone);
BENCHMARK(BM_TickNewDaySystemZone);
BENCHMARK(BM_TickNewDayNamedZone);

}  // namespace

BENCHMARK_MAIN();
