// The cost of saving a virtual switch's state as a HomeKit write does before
// it is answered: the whole file written and flushed to disk. Alone, each
// save is a file write of its own (WriteAlone); eight switches written at
// once, each by a task of its own as eight controller connections would,
// share writes (WriteEightAtOnce: "saves per write" says how many). The state
// folder is under BENCH_DIR (default /tmp), so the figures are those of that
// disk.
//
//   cmake --build build/release --target brivanta_virtual_bench && build/release/bench/brivanta_virtual_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/virtual/account.h"
#include "internal/virtual/states.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace brivanta;

// What the threads of one run share: made by the first thread before the
// timed loop, which the others wait for, and dropped by it after.
struct benchFolder {
  platform::testing::TempDir tmp;
  std::atomic<std::int64_t> writes{0};
  std::shared_ptr<virtualdev::virtualStates> states;
  benchFolder()
      : tmp("vbench", std::getenv("BENCH_DIR") != nullptr ? std::getenv("BENCH_DIR") : "/tmp") {
    std::vector<virtualdev::VirtualAccount> entries;
    for (int i = 0; i < 8; ++i) entries.push_back({.ID = "s" + std::to_string(i), .Name = "S", .Kind = "switch"});
    states = virtualdev::loadVirtualStates(tmp.path(), entries, [this](const std::string& path, std::string_view data) {
               ++writes;
               return virtualdev::writeFileAtomic(path, data);
             }).first;
  }
};

std::unique_ptr<benchFolder> folder;

void BM_Save(benchmark::State& state) {
  if (state.thread_index() == 0) folder = std::make_unique<benchFolder>();
  std::function<platform::Result<void>(const virtualdev::State&)> save;
  bool on = false;
  // The folder is there from the loop's start: no thread enters the loop
  // before every thread is ready, nor leaves it before all are done.
  for (auto _ : state) {
    if (!save) save = folder->states->saver("s" + std::to_string(state.thread_index()));
    on = !on;
    if (!save(virtualdev::State{.On = on, .OffAt = std::nullopt})) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  if (state.thread_index() == 0) {
    // Every thread makes as many saves as this one.
    const auto writes = static_cast<double>(folder->writes.load());
    if (writes > 0) {
      state.counters["saves per write"] = static_cast<double>(state.iterations()) * state.threads() / writes;
    }
    folder.reset();
  }
}
BENCHMARK(BM_Save)->Name("WriteAlone")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save)->Name("WriteEightAtOnce")->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
