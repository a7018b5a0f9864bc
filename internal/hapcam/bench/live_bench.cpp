// A live view's send path for a 1080p 30 fps H.264 camera: each camera
// packet's header rewritten, sealed with SRTP and sent as one datagram to a
// Home on loopback. Reports packets per second through one view, and the
// share of one CPU core a typical 1080p30 stream (4 Mbit/s in 1200-byte
// payloads, about 417 packets a second) takes.
//
//   cmake --build build/release --target brivanta_hapcam_bench && build/release/bench/brivanta_hapcam_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "internal/hapcam/camera.h"
#include "internal/hapcam/session.h"
#include "internal/hapcam/testdata/home.h"
#include "pellow/camera/formats.h"

namespace {

using namespace brivanta::hapcam;
namespace pc = pellow::camera;

constexpr double kStreamPackets = 4'000'000.0 / 8 / 1200;  // packets per second of a 1080p30 stream

void BM_LiveVideo1080p30(benchmark::State& state) {
  const auto suite = static_cast<std::uint8_t>(state.range(0));
  auto src = std::make_shared<testing::FakeSource>();
  auto cam = Camera::New(src, {}, {});
  testing::FakeHome home(suite);
  auto r = setupView(cam, testing::written(home.SetupValue()));
  testing::Selection sel;
  sel.width = 1920;
  sel.height = 1080;
  sel.fps = 30;
  sel.kbps = 4000;
  auto s = selectView(cam, testing::written(home.SelectedValue(sel)));
  auto stream = src->WaitLive();
  if (!r || !s || !stream) {
    state.SkipWithError("the live view did not start");
    return;
  }
  const Sink sink = src->Sinks();
  RtpPacket p{.Marker = false, .PayloadType = 96, .SequenceNumber = 0, .Timestamp = 0, .SSRC = 0x1080,
              .Payload = std::vector<std::uint8_t>(1200, 0x5C)};
  p.Payload[0] = 0x7C;  // FU-A
  p.Payload[1] = 0x05;
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    p.SequenceNumber = static_cast<std::uint16_t>(n);
    p.Marker = n % 14 == 0;  // about 14 packets a picture
    if (p.Marker) p.Timestamp += 3000;
    sink.Video(p);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1200);
  // Seconds per packet times packets per second of one stream, in percent.
  state.counters["cpu_per_stream_pct"] = benchmark::Counter(
      1.0 / (kStreamPackets * 100.0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  cam->Close();
}
BENCHMARK(BM_LiveVideo1080p30)->ArgName("suite")->Arg(pc::kSuiteAES128)->Arg(pc::kSuiteAES256)->Arg(pc::kSuiteNone);

}  // namespace

BENCHMARK_MAIN();
