// Feeds arbitrary bytes to the FLV demuxer (read one byte-chunk size at a
// time, picked by the input) until it stops, and builds the ADTS header for
// every AudioSpecificConfig it keeps. Checks: every frame's views lie inside
// its own body, and the reader stops with an error, never in a loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/flv/flv.h"
#include "platform/testing/chunk_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::flv;
  if (size == 0) return 0;
  platform::testing::ChunkStream s(std::vector<std::uint8_t>(data + 1, data + size), 1 + data[0] % 64);
  Demuxer d = NewDemuxer(platform::Context::Background(), s);
  const auto inside = [](const Frame& f, ByteView v) {
    return f.Body && v.data() >= f.Body->data() && v.data() + v.size() <= f.Body->data() + f.Body->size();
  };
  for (std::size_t n = 0; n <= size; ++n) {
    auto f = d.Next();
    if (!f) return 0;
    if (f->Video) {
      if (f->NALUs.empty()) std::abort();
      for (ByteView u : f->NALUs) {
        if (u.empty() || !inside(*f, u)) std::abort();
      }
      (void)AnnexB(f->NALUs);
    } else {
      if (f->AAC.empty() || !inside(*f, f->AAC)) std::abort();
      auto a = ADTS(d.AudioConfig, f->AAC);
      if (a && a->size() != f->AAC.size() + 7) std::abort();
    }
  }
  std::abort();  // more frames than input bytes
}
