// The interaction-model server over loopback UDP, as a controller sees it:
//   ReadAll         a wildcard read of every attribute of a node of 20
//                   endpoints (several chunks, each acknowledged);
//   ReportOneChange one attribute changed on a node of 20 endpoints with a
//                   wildcard subscription, until its report is answered.
#include <benchmark/benchmark.h>

#include "tandrel/server/bench/lights.h"

namespace {

using namespace tandrel;

// A light's worth of clusters on each of 20 endpoints.
struct Fixture : bench::Lights {
  Fixture() : bench::Lights(20) {}
};

const server::testing::Paths kAll = {.attrs = {server::testing::Attr(std::nullopt, std::nullopt, std::nullopt)}};

void ReadAll(benchmark::State& state) {
  Fixture f;
  std::size_t chunks = 0, reports = 0;
  for (auto _ : state) {
    auto r = f.client->Read(kAll);
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    chunks = r->size();
    reports = 0;
    for (const auto& c : *r) reports += c.Attrs.size();
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["attributes"] = static_cast<double>(reports);
}
BENCHMARK(ReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReportOneChange(benchmark::State& state) {
  Fixture f;
  if (auto p = f.client->Subscribe(kAll, 0, 3600); !p) {
    state.SkipWithError(p.error().Text().c_str());
    return;
  }
  std::uint64_t v = 0;
  for (auto _ : state) {
    f.lights[7]->SetUint(0, ++v);
    auto r = f.client->NextReport();
    if (!r || r->Attrs.size() != 1) {
      state.SkipWithError("no report of the one change");
      break;
    }
  }
}
BENCHMARK(ReportOneChange)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
