// The memory a chunked read holds, against the size of its report: a
// wildcard read of nodes of 10 to 400 endpoints over loopback UDP, each
// chunk acknowledged and dropped by the controller as it comes.
//   PeakHeldPerRead  peak_KiB: the most heap in use during the read above
//                    what was in use before it (the controller holds one
//                    chunk at a time, so the rest is the server's);
//                    kept_KiB: what the read left in use;
//                    report_KiB and chunks: what was sent.
// The heap is counted by replacing operator new and delete, so the counters
// are zero in the sanitised build, which keeps its own allocator.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "tandrel/server/bench/lights.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define READ_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define READ_BENCH_SANITIZED 1
#endif

namespace {

std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};

}  // namespace

#if !defined(READ_BENCH_SANITIZED)
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const auto now = inUse.fetch_add(size) + size;
  auto was = peak.load(std::memory_order_relaxed);
  while (now > was && !peak.compare_exchange_weak(was, now, std::memory_order_relaxed)) {
  }
  return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
// What this operator new took from malloc goes back to free; g++ sees a
// pointer from operator new reach free where this is inlined, and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  inUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
#endif

namespace {

using namespace tandrel;

// A dimmable light's clusters on each of n endpoints.
struct Bench : bench::Lights {
  explicit Bench(std::uint16_t n) : bench::Lights(n) {}
  // The test transport keeps a line and a trace of every message, which is
  // not what is measured.
  void Forget() const {
    for (auto* side : {dev, ctl}) {
      std::lock_guard lk(side->mu);
      std::vector<std::string>().swap(side->logs);
      std::vector<transport::TraceEvent>().swap(side->traces);
    }
  }
};

void PeakHeldPerRead(benchmark::State& state) {
  Bench n(static_cast<std::uint16_t>(state.range(0)));
  const auto request = server::testing::ReadRequest(
      {.attrs = {server::testing::Attr(std::nullopt, std::nullopt, std::nullopt)}});
  const auto ack = server::testing::StatusResponse(tandrel::im::Status::kSuccess);
  std::int64_t held = 0, kept = 0;
  std::size_t bytes = 0, chunks = 0;
  for (auto _ : state) {
    const auto before = inUse.load();
    peak.store(before);
    bytes = chunks = 0;
    auto ex = n.client->Start(tandrel::im::Opcode::kReadRequest, request);
    if (!ex) {
      state.SkipWithError(ex.error().Text().c_str());
      break;
    }
    for (;;) {
      auto m = server::testing::Client::Next(*ex);
      if (!m) {
        state.SkipWithError(m.error().Text().c_str());
        break;
      }
      ++chunks;
      bytes += m->Payload.size();
      n.Forget();
      auto r = server::testing::DecodeReport(m->Payload);
      if (!r || !r->More) break;
      if (auto s = ex->Send(0x0001, 0x01, ack); !s) {
        state.SkipWithError(s.error().Text().c_str());
        break;
      }
    }
    ex->Close();
    held = std::max(held, peak.load() - before);
    kept = inUse.load() - before;
  }
  state.counters["peak_KiB"] = static_cast<double>(held) / 1024;
  state.counters["kept_KiB"] = static_cast<double>(kept) / 1024;
  state.counters["report_KiB"] = static_cast<double>(bytes) / 1024;
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(PeakHeldPerRead)->Arg(10)->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
