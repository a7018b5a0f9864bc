// The access decision runs for every path of every request: a device with
// five fabrics of four ACL entries each, asked for the last entry of the last
// fabric and for a subject no entry allows.
#include <benchmark/benchmark.h>

#include "tandrel/device/testdata/fixture.h"

namespace {

namespace dt = tandrel::device::testing;
using namespace tandrel;
using namespace tandrel::device;

State FiveFabrics() {
  State s = dt::TwoFabrics();
  s.ACL.clear();
  for (std::uint8_t i = 0; i < 5; ++i) {
    FabricState f = s.Fabrics[i % 2];
    f.Index = static_cast<std::uint8_t>(i + 1);
    if (i >= 2) s.Fabrics.push_back(f);
    for (std::uint64_t e = 0; e < 4; ++e) {
      s.ACL.push_back({f.Index, 3, 2, {0x100 + e, 0xFFFFFFFD00010001}, {{0x0006, std::nullopt, std::nullopt}}});
    }
  }
  return s;
}

void BM_AllowedLastEntry(benchmark::State& state) {
  dt::Harness h(FiveFabrics());
  const dm::Subject s{dm::AuthMode::kCASE, 5, 0x103, {}};
  for (auto _ : state) benchmark::DoNotOptimize(h.dev->Allowed(s, 1, 0x0006, dm::Privilege::kOperate));
}
BENCHMARK(BM_AllowedLastEntry);

void BM_AllowedDenied(benchmark::State& state) {
  dt::Harness h(FiveFabrics());
  const dm::Subject s{dm::AuthMode::kCASE, 5, 0x999, {0x00020001}};
  for (auto _ : state) benchmark::DoNotOptimize(h.dev->Allowed(s, 1, 0x0008, dm::Privilege::kView));
}
BENCHMARK(BM_AllowedDenied);

}  // namespace

BENCHMARK_MAIN();
