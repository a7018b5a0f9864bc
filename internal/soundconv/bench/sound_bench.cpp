// The converter's cost per second of camera sound: 48 kHz AAC-LC from ffmpeg
// through decoding, resampling and Opus encoding. The counter rtf is the
// real-time factor, processing time over sound time (below 1 keeps up; 0.01
// means one second of sound takes 10 ms).
//
//   cmake --build build/release --target brivanta_soundconv_bench && build/release/bench/brivanta_soundconv_bench
#include <benchmark/benchmark.h>

#include <chrono>

#include "internal/aac/testing/adts.h"
#include "internal/soundconv/sound.h"

namespace {

using namespace brivanta;

void BM_Convert48kHz(benchmark::State& state) {
  const auto stream = aac::testing::FfmpegADTS(
      "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.05*(random(0)-0.5):s=48000:d=10\"", "-ac 1 -c:a aac -b:a 64k");
  const auto frames = aac::testing::SplitADTS(stream);
  if (frames.empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  std::size_t packets = 0;
  double busy = 0;
  for (auto _ : state) {
    auto sound = soundconv::New([&packets](std::vector<std::uint8_t> p) {
      benchmark::DoNotOptimize(p.data());
      ++packets;
    });
    if (!sound) {
      state.SkipWithError("converter could not start");
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : frames) {
      if (!(*sound)->Frame(f)) {
        state.SkipWithError("a frame failed");
        return;
      }
    }
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double soundSeconds = static_cast<double>(frames.size()) * 1024 / 48000 * static_cast<double>(state.iterations());
  state.counters["rtf"] = busy / soundSeconds;
  state.counters["packets"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert48kHz)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
