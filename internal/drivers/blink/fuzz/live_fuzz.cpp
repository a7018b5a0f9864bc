// Feeds arbitrary bytes to the live view's readers: as a live-view server's
// address, and as the stream of a live-view server (its frames, and the
// MPEG-TS their media payloads carry). Beyond "no crash": no payload past
// the limit, no empty payload, an accepted address is one the view may dial.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "internal/drivers/blink/live.h"
#include "internal/mpegts/demuxer.h"
#include "platform/testing/fuzz.h"

namespace blink = brivanta::drivers::blink;

namespace {

// The bytes as a stream that ends after them, read in odd pieces.
class bytesStream final : public platform::Stream {
 public:
  explicit bytesStream(std::span<const std::uint8_t> b) : b_(b) {}
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    if (at_ == b_.size()) return platform::Fail(platform::ErrEOF);
    const std::size_t n = std::min({buf.size(), b_.size() - at_, std::size_t{7} + at_ % 1500});
    std::memcpy(buf.data(), b_.data() + at_, n);
    at_ += n;
    return n;
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> d) override {
    return d.size();
  }
  platform::Result<void> Close() override { return {}; }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto a = blink::immisTarget(platform::testing::fuzzText(data, size))) {
    if (a->Dial.empty() || !blink::publicHost(a->Host)) std::abort();
    (void)blink::authHeader("serial", a->ClientID, a->ConnectionID);
  }
  bytesStream s({data, size});
  brivanta::mpegts::Demuxer d;
  d.OnFrame = [](bool video, bool, std::uint32_t, brivanta::mpegts::ByteView au) {
    if (video) (void)brivanta::mpegts::NALUs(au);
  };
  (void)blink::readFrames(platform::Context::Background(), s, [&d](std::uint8_t type, std::span<const std::uint8_t> p) {
    if (p.empty() || p.size() > blink::kMostFrame) std::abort();
    if (type == 0 && p[0] == 0x47) d.Write(p);
  });
  return 0;
}
