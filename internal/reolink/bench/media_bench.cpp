// Throughput of cutting a live view's payloads into media packets, with and
// without deciphering them first: the work the view's task does per message.
#include <benchmark/benchmark.h>

#include "internal/reolink/media.h"
#include "internal/reolink/testing/media_packets.h"

namespace {

using namespace brivanta::reolink;

// Builds 64 frame packets, each followed by a 300-byte audio packet. Only the first frame is
// large, 60000 bytes against 4000, so the reader meets a packet that spans many pieces as well as
// small ones.
Bytes stream() {
  Bytes s;
  for (int i = 0; i < 64; ++i) {
    const Bytes f = testing::FramePacket('0', "H264", Bytes(i == 0 ? 60000 : 4000, 0x42), 0, i == 0);
    s.insert(s.end(), f.begin(), f.end());
    const Bytes a = testing::AACPacket(Bytes(300, 0x11));
    s.insert(s.end(), a.begin(), a.end());
  }
  return s;
}

void BM_MediaReader(benchmark::State& state) {
  const Bytes s = stream();
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // A new reader for each pass, so every pass starts from the same empty state.
    detail::mediaReader r;
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += piece) {
      (void)r.add(std::span<const std::uint8_t>(s).subspan(i, std::min(piece, s.size() - i)),
                  [&](Media m) { n += m.Data.size(); });
    }
    benchmark::DoNotOptimize(n);
  }
  // Counts the whole stream, packet framing included, not just the media bytes summed in n.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
// The arguments are piece sizes in bytes: the 60000-byte frame spans at least 43 pieces at 1400
// and at least 4 at 16384.
BENCHMARK(BM_MediaReader)->Arg(1400)->Arg(16384);

void BM_BinaryDataAES(benchmark::State& state) {
  const Bytes key = detail::asBytes("0123456789abcdef");
  detail::message m;
  // Enciphered once, outside the loop, so the encryption is not timed.
  m.raw = *detail::cfb(key, testing::FramePacket('0', "H264", Bytes(16000, 1)), detail::CfbDir::kEncrypt);
  for (auto _ : state) {
    detail::binaryData bd(key, detail::isMedia);
    benchmark::DoNotOptimize(bd.data(m));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.raw.size()));
}
BENCHMARK(BM_BinaryDataAES);

}  // namespace

BENCHMARK_MAIN();
