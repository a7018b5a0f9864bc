// Bytes per second through the MPEG-TS demuxer: a 1080p H.264 and AAC stream
// made by ffmpeg, written in 1316-byte pieces (seven packets, a common
// message size), with a callback that only counts.
//   cmake --build build/run --target brivanta_mpegts_bench && build/run/bench/brivanta_mpegts_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/mpegts/demuxer.h"

namespace {

std::vector<std::uint8_t> stream() {
  const auto file = std::filesystem::temp_directory_path() / ("mpegts-bench-" + std::to_string(::getpid()) + ".ts");
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi "
                          "-i sine=sample_rate=48000 -t 4 -c:v libx264 -preset veryfast -g 30 -b:v 4M -c:a aac "
                          "-f mpegts " + file.string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(file, std::ios::binary);
  std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::filesystem::remove(file);
  return b;
}

void BM_Demux1080p(benchmark::State& state) {
  static const std::vector<std::uint8_t> ts = stream();
  if (ts.empty()) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  std::size_t frames = 0;
  for (auto _ : state) {
    brivanta::mpegts::Demuxer d;
    d.OnFrame = [&](bool, bool, std::uint32_t, brivanta::mpegts::ByteView b) { frames += b.size() > 0; };
    for (std::size_t i = 0; i < ts.size(); i += 1316) {
      d.Write(brivanta::mpegts::ByteView(ts).subspan(i, std::min<std::size_t>(1316, ts.size() - i)));
    }
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ts.size()));
}
BENCHMARK(BM_Demux1080p);

}  // namespace

BENCHMARK_MAIN();
