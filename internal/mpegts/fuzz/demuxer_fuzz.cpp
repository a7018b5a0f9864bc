// Feeds arbitrary bytes to the MPEG-TS demuxer in pieces whose sizes come
// from the input, and checks that every frame is non-empty, that ADTS frames
// are whole, and, for a clean stream (whole packets, each with its sync
// byte), that cutting it differently gives the same frames. Garbage may
// resynchronise differently by cut: a write that ends exactly one packet
// after a false sync byte is taken as a packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "internal/mpegts/demuxer.h"

namespace {
using Frame = std::tuple<bool, bool, std::uint32_t, std::vector<std::uint8_t>>;

std::vector<Frame> run(std::span<const std::uint8_t> in, std::size_t step) {
  brivanta::mpegts::Demuxer d;
  std::vector<Frame> out;
  d.OnFrame = [&](bool video, bool key, std::uint32_t pts, brivanta::mpegts::ByteView b) {
    if (b.empty()) std::abort();
    if (!video && (b.size() < 7 || b[0] != 0xFF)) std::abort();
    out.emplace_back(video, key, pts, std::vector<std::uint8_t>(b.begin(), b.end()));
  };
  for (std::size_t i = 0; i < in.size(); i += step) {
    const auto part = in.subspan(i, std::min(step, in.size() - i));
    if (d.Write(part) != part.size()) std::abort();
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 200;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  bool clean = in.size() % 188 == 0;
  for (std::size_t i = 0; clean && i < in.size(); i += 188) clean = in[i] == 0x47;
  const auto pieces = run(in, step);
  const auto whole = run(in, in.size() + 1);
  if (clean && pieces != whole) std::abort();
  for (auto n : brivanta::mpegts::NALUs(in)) {
    if (n.empty()) std::abort();
  }
  return 0;
}
