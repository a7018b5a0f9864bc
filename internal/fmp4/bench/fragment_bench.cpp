// Fragments per second for a 1080p H.264 stream: one second of 30 fps
// pictures per fragment (one group of pictures), as a recording writes them.
// The stream is made by ffmpeg (libx264, 1920x1080) when it is installed,
// else stood in for by pictures of typical sizes (150 KB key, 15 KB others).
//   cmake --build build/run --target brivanta_fmp4_bench && build/run/bench/brivanta_fmp4_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/fmp4/hevc.h"
#include "internal/fmp4/mp4.h"

namespace {

using namespace brivanta::fmp4;

// One inner vector of gops becomes one fragment; sps and pps are what the muxer is made from.
struct Stream {
  std::vector<std::uint8_t> sps, pps;
  std::vector<std::vector<AccessUnit>> gops;
  std::string source;
};

// Makes four groups of 30 pictures whose times run on from group to group, from 0 to 357000. A
// step of 3000 ticks is 1/30 s at 90 kHz.
Stream synthetic() {
  Stream s;
  s.source = "synthetic";
  // 1920x1088 baseline, cropped to 1080.
  s.sps = {0x67, 0x42, 0xC0, 0x28, 0xDA, 0x01, 0xE0, 0x08, 0x9F, 0x96, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xC8, 0xF1, 0x83, 0x2A};
  s.pps = {0x68, 0xCE, 0x3C, 0x80};
  std::uint32_t t = 0;
  for (int g = 0; g < 4; ++g) {
    std::vector<AccessUnit> gop;
    for (int i = 0; i < 30; ++i, t += 3000) {
      AccessUnit u;
      u.Time = t;
      u.Key = i == 0;
      // The fill byte doubles as the NAL header: 0x65 has type 5, an IDR slice, and 0x41 type 1.
      // The rest needs no valid slice data, because Fragment copies it unread.
      u.NALs.push_back(std::vector<std::uint8_t>(u.Key ? 150000 : 15000, u.Key ? 0x65 : 0x41));
      gop.push_back(std::move(u));
    }
    s.gops.push_back(std::move(gop));
  }
  return s;
}

Stream fromFFmpeg() {
  const auto file = std::filesystem::temp_directory_path() / ("fmp4-bench-" + std::to_string(::getpid()) + ".h264");
  // With no B pictures, coded order is display order, so times can simply count up by 3000. The
  // key interval of 30 gives one-second groups, and aud=1 adds the delimiters by which the loop
  // below separates pictures.
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 4 "
                          "-c:v libx264 -preset veryfast -bf 0 -g 30 -b:v 4M -x264-params aud=1 -f h264 " +
                          file.string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return synthetic();
  std::ifstream f(file, std::ios::binary);
  const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::filesystem::remove(file);
  Stream s;
  s.source = "ffmpeg libx264 1920x1080";
  AccessUnit cur;
  std::uint32_t t = 0;
  const auto flush = [&] {
    if (cur.NALs.empty()) return;
    // A key picture opens a new group; the second condition gives pictures before the first key
    // picture a group to go into.
    if (cur.Key || s.gops.empty()) s.gops.emplace_back();
    s.gops.back().push_back(std::move(cur));
    cur = AccessUnit{};
  };
  for (ByteView n : SplitAnnexB(b)) {
    if (n.empty()) continue;
    const unsigned type = n[0] & 0x1F;
    // A delimiter ends the picture before it. The flush must come first, because it resets cur and
    // would wipe the new time.
    if (type == 9) {
      flush();
      cur.Time = t;
      t += 3000;
      continue;
    }
    if (type == 7) s.sps.assign(n.begin(), n.end());
    if (type == 8) s.pps.assign(n.begin(), n.end());
    if (type == 5) cur.Key = true;
    cur.NALs.emplace_back(n.begin(), n.end());
  }
  flush();
  return s;
}

void BM_Fragment1080p(benchmark::State& state) {
  // Static, so the stream is encoded once even when the benchmark function is run several times.
  static const Stream s = fromFFmpeg();
  auto m = NewMuxer(s.sps, s.pps);
  if (!m) {
    state.SkipWithError(m.error().Text().c_str());
    return;
  }
  std::size_t bytes = 0, i = 0;
  for (auto _ : state) {
    const auto& gop = s.gops[i % s.gops.size()];
    // The groups repeat, so the next group's real time may lie behind this one. Deriving next from
    // the last picture keeps its duration at 3000.
    const std::uint32_t next = gop.back().Time + 3000;
    const Bytes f = m->Fragment(gop, next, {});
    bytes += f.size();
    benchmark::DoNotOptimize(f.data());
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(s.source + ", fragments of 30 pictures");
}
BENCHMARK(BM_Fragment1080p);

}  // namespace

BENCHMARK_MAIN();
