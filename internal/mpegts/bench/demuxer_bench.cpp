// Bytes per second through the MPEG-TS demuxer: a 1080p H.264 and AAC stream
// made by ffmpeg, written in 1316-byte pieces (seven packets, a common
// message size), with a callback that only counts. Beside it, ffmpeg's own
// CPU time for the same bytes (BM_FfmpegCopy: its demuxer and parsers,
// copying the packets to nowhere), so the two bytes_per_second figures
// compare CPU with CPU.
//   cmake --build build/run --target brivanta_mpegts_bench && build/run/bench/brivanta_mpegts_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
BENCHMARK(BM_Demux1080p)->Unit(benchmark::kMicrosecond);

// The CPU seconds (user and system) of a shell command and its children.
double childCPU(const std::string& cmd) {
  const auto seconds = [] {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double before = seconds();
  if (std::system(cmd.c_str()) != 0) return -1;
  return seconds() - before;
}

// ffmpeg reads the stream 10 and then 50 times over in one run; the
// difference over 40 is its CPU time for one pass, without its start-up and
// probing.
void BM_FfmpegCopy(benchmark::State& state) {
  static const std::vector<std::uint8_t> ts = stream();
  if (ts.empty()) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  const auto file = std::filesystem::temp_directory_path() / ("mpegts-bench-ffmpeg-" + std::to_string(::getpid()) + ".ts");
  {
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
  }
  const auto run = [&](int passes) {
    return childCPU("ffmpeg -hide_banner -loglevel error -nostdin -stream_loop " + std::to_string(passes - 1) + " -i " +
                    file.string() + " -map 0 -c copy -f null - >/dev/null 2>&1");
  };
  for (auto _ : state) {
    const double few = run(10), many = run(50);
    if (few < 0 || many < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime((many - few) / 40);
  }
  std::filesystem::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ts.size()));
}
BENCHMARK(BM_FfmpegCopy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
