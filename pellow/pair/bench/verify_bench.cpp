// Pair verify on the accessory's side: every controller runs it on each new
// connection, so its cost is paid for every connection the server accepts.
// Only the accessory's two Handle calls are timed; the controller's share is
// done with the timer paused.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "pellow/pair/testdata/controller.h"
#include "pellow/pair/verify.h"

namespace {

using namespace pellow;

void BM_PairVerifyAccessory(benchmark::State& state) {
  testing::MemStore store;
  testing::Controller c("E1A2C3D4-0000-4000-8000-0123456789AB");
  if (!store.AddPairing(pair::Pairing{c.id, c.ltpk, true})) std::abort();
  c.accessoryID = store.AccessoryID();
  c.accessoryLtpk = store.PublicKey();
  for (auto _ : state) {
    state.PauseTiming();
    const auto m1 = c.VerifyM1();
    state.ResumeTiming();

    pair::Verify v = pair::NewVerify(store);
    auto m2 = v.Handle(m1);

    state.PauseTiming();
    if (!c.ReadVerifyM2(m2.Body)) std::abort();
    const auto m3 = c.VerifyM3(c.VerifyM3Sub());
    state.ResumeTiming();

    auto m4 = v.Handle(m3);
    if (!m4.Keys) std::abort();
    benchmark::DoNotOptimize(m4);
  }
}
BENCHMARK(BM_PairVerifyAccessory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
