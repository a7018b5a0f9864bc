// The cost of a HomeKit write to a virtual switch, from its write handler to
// its answer, with its state saved as the bridge saves it: written behind
// (WriteBehind: recorded at once, the file written within the window) and
// written through (WriteThrough: the whole file written and flushed to disk
// before the answer, as every write once did). The state folder is under
// BENCH_DIR (default /tmp), so the figures are those of that disk.
//
//   cmake --build build/release --target brivanta_virtual_bench && build/release/bench/brivanta_virtual_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "internal/accounts/accounts.h"
#include "internal/virtual/account.h"
#include "internal/virtual/states.h"
#include "platform/task_group.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace brivanta;

class benchIDs final : public bridge::IDs {
 public:
  platform::Result<std::uint64_t> AID(std::string_view key) override {
    auto [it, added] = aids.try_emplace(std::string(key), aids.size() + 2);
    return it->second;
  }
  platform::Result<std::uint64_t> Block(std::string_view, std::string_view) override { return 1; }
  std::int64_t Setting(std::string_view, std::int64_t def) override { return def; }
  platform::Result<void> SetSetting(std::string_view, std::int64_t) override { return {}; }
  std::map<std::string, std::uint64_t> aids;
};

void write(benchmark::State& state, bool behind) {
  const char* base = std::getenv("BENCH_DIR");
  platform::testing::TempDir tmp("vbench", base != nullptr ? base : "/tmp");
  benchIDs ids;
  accounts::Accounts accts;
  if (!accounts::SetDriverList<virtualdev::VirtualAccount>(
          accts, "virtual",
          {{.ID = "porch", .Name = "Porch", .Kind = "switch", .AutoOffSeconds = 0},
           {.ID = "hall", .Name = "Hall", .Kind = "switch", .AutoOffSeconds = 0}})) {
    state.SkipWithError("the switches could not be listed");
    return;
  }
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  auto accs = virtualdev::startVirtual(ctx, tmp.path(), ids, {}, accts, nullptr, behind ? &tasks : nullptr);
  if (accs.size() != 2) {
    state.SkipWithError("the switches were not made");
    return;
  }
  auto power = accs[0]->Services.at(1)->Char("25");
  bool on = false;
  for (auto _ : state) {
    on = !on;
    if (!power->OnWrite(on)) {
      state.SkipWithError("the write failed");
      break;
    }
  }
  cancel();
  tasks.Wait();
}

void BM_WriteBehind(benchmark::State& state) { write(state, true); }
void BM_WriteThrough(benchmark::State& state) { write(state, false); }
BENCHMARK(BM_WriteBehind)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteThrough)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
