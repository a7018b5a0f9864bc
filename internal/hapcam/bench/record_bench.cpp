// One Secure Video recording of a 1080p30 H.264 camera with AAC sound, the
// whole path from the camera's RTP packets to the fragments handed to the
// data stream: the feed's reorder buffer and depacketizer, the recording
// loop, the fragmented-MP4 muxer. Each iteration is one 1 s fragment (one
// group of pictures of the clip and its sound). Reports fragments per second
// and the process's CPU time per minute of recording, so that
// bench/record_vs_ffmpeg.sh can set it beside `ffmpeg -c copy` to fragmented
// MP4 of the same input.
//
// The input is $BRIVANTA_RECORD_INPUT/video.h264 (Annex B with access unit
// delimiters, a key frame a second) and sound.aac (ADTS); without it the
// bench makes 10 s of each with ffmpeg in a temporary folder.
//
//   cmake --build build/release --target brivanta_hapcam_record_bench && build/release/bench/brivanta_hapcam_record_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/hapcam/recorder.h"
#include "internal/hapcam/testdata/recording.h"
#include "pellow/hap/value.h"
#include "platform/task_group.h"
#include "platform/testing/node_peer.h"

namespace {

using namespace brivanta::hapcam;
namespace fs = std::filesystem;
namespace hds = pellow::hds;

double processCPU() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The clip, made once.
const testing::Clip* input() {
  static const testing::Clip* clip = [] () -> const testing::Clip* {
    fs::path dir;
    if (const char* d = std::getenv("BRIVANTA_RECORD_INPUT")) {
      dir = d;
    } else {
      dir = brivanta::fmp4::testing::FreshDir("record-bench-");
      const std::string cmd =
          "cd '" + dir.string() +
          "' && ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 "
          "-c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -b:v 4M -g 30 -bf 0 "
          "-bsf:v h264_metadata=aud=insert -f h264 video.h264 && ffmpeg -hide_banner -loglevel error -nostdin "
          "-f lavfi -i sine=frequency=440:sample_rate=16000 -t 10 -c:a aac -ac 1 -b:a 24k -f adts sound.aac";
      if (platform::testing::Shell(cmd) != 0) return nullptr;
    }
    auto* c = new testing::Clip(testing::ReadClip(dir / "video.h264", dir / "sound.aac"));
    if (c->units.empty()) return nullptr;
    return c;
  }();
  return clip;
}

// What the recording sent, for the bench to wait on.
struct sent {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t pieces = 0, bytes = 0;  // guarded by mu
};

void BM_Record1080p(benchmark::State& state) {
  const testing::Clip* clip = input();
  if (clip == nullptr) {
    state.SkipWithError("no input: set BRIVANTA_RECORD_INPUT or install ffmpeg");
    return;
  }
  auto src = std::make_shared<testing::RecordingSource>();
  auto cam = Camera::New(src, {}, {});
  cam->Name = "Bench";
  auto rec = EnableRecording(cam, {});
  (void)rec->Management->Char("209")->OnWriteValue(testing::written(testing::SelectedRecording(1000)));
  (void)rec->Management->Char("226")->OnWrite(pellow::hap::Value{std::int64_t{1}});
  rec->Management->Char("226")->Update(std::int64_t{1});

  sent out;
  auto [ctx, stop] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  (void)tasks.Go("bench recording", [&, ctx = ctx] {
    (void)rec->handler().Record(ctx, [&](const hds::Fragment& f) -> platform::Result<void> {
      std::lock_guard lk(out.mu);
      ++out.pieces;
      out.bytes += f.Data.size();
      out.cv.notify_all();
      return {};
    });
  });
  if (!src->WaitLive()) {
    state.SkipWithError("the feed did not start");
    return;
  }
  Sink sink = src->Sinks();

  // The camera's packets, made once: the driver's work is not measured.
  std::vector<std::vector<RtpPacket>> packets;
  std::uint16_t seq0 = 0;
  for (const auto& u : clip->units) packets.push_back(testing::Packetize(u, 0, seq0));

  // Plays one group of pictures (from its key frame to the next) and its
  // sound; the key frame closes the fragment of the group before.
  std::uint16_t seq = 0;
  std::size_t sound = 0;
  std::uint64_t frame = 0;
  auto playGroup = [&] {
    do {
      const auto t = static_cast<std::uint32_t>(frame * 3000);
      for (; sound * 5760 <= t; ++sound) {
        sink.AAC(clip->sound[sound % clip->sound.size()], static_cast<std::uint32_t>(sound * 5760));
      }
      for (RtpPacket p : packets[frame % packets.size()]) {
        p.Timestamp = t;
        p.SequenceNumber = seq++;
        sink.Video(std::move(p));
      }
      ++frame;
    } while (frame % 30 != 0);
  };
  auto waitPieces = [&](std::uint64_t n) {
    std::unique_lock lk(out.mu);
    return out.cv.wait_for(lk, std::chrono::seconds(10), [&] { return out.pieces >= n; });
  };
  playGroup();  // the initialisation segment
  if (!waitPieces(1)) {
    state.SkipWithError("no initialisation segment");
    return;
  }
  std::uint64_t want = 1;
  std::uint64_t bytes0 = 0;
  {
    std::lock_guard lk(out.mu);
    bytes0 = out.bytes;
  }
  const double cpu0 = processCPU();
  for (auto _ : state) {
    playGroup();
    if (!waitPieces(++want)) {
      state.SkipWithError("a fragment did not come");
      break;
    }
  }
  const double cpu = processCPU() - cpu0;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lk(out.mu);
    bytes = out.bytes - bytes0;
  }
  stop();
  tasks.Wait();
  rec->Close();

  const auto n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["fragments_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  // Every iteration is one second of recording; all of the process's tasks
  // count (the feed's, the recording's and the player's).
  state.counters["cpu_ms_per_min"] = n > 0 ? cpu / n * 60 * 1000 : 0;
}
BENCHMARK(BM_Record1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
