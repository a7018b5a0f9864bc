// Feeds arbitrary bytes to the H.264 and H.265 SPS readers (and, through
// NewHEVCMuxer, the VPS check). Beyond "no crash, no read out of bounds": an
// accepted SPS has a positive size within the readers' limits, and a muxer
// made from it writes an initialisation segment and a fragment whose sizes
// agree with their own headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "internal/fmp4/mp4.h"

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The top-level boxes cover the bytes exactly.
void checkBoxes(const std::vector<std::uint8_t>& b) {
  std::size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < 8) std::abort();
    const std::uint32_t n = be32(b, at);
    if (n < 8 || n > b.size() - at) std::abort();
    at += n;
  }
}

void exercise(brivanta::fmp4::Muxer& m) {
  checkBoxes(m.Init());
  brivanta::fmp4::AccessUnit u;
  u.Key = true;
  u.NALs.push_back({0x65, 0x88});
  checkBoxes(m.Fragment({u}, 0, {}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::fmp4;
  const std::span<const std::uint8_t> in(data, size);
  const std::vector<std::uint8_t> pps{0x68, 0xCE, 0x3C, 0x80};
  if (auto s = ParseSPS(in)) {
    if (s->Width <= 0 || s->Height <= 0 || s->Width > 16 * 1025 || s->Height > 32 * 1025) std::abort();
    auto m = NewMuxer(in, pps);
    if (m.has_value() != (in.size() < 65536)) std::abort();
    if (m) exercise(*m);
  }
  const std::vector<std::uint8_t> vps{0x40, 0x01, 0x0C}, hpps{0x44, 0x01, 0xC1};
  if (auto h = ParseHEVCSPS(in)) {
    if (h->Width <= 0 || h->Height <= 0 || h->Width > 16384 || h->Height > 16384 || h->Chroma > 3) std::abort();
    auto m = NewHEVCMuxer(vps, in, hpps);
    if (m.has_value() != (in.size() < 65536)) std::abort();
    if (m) exercise(*m);
  }
  // The same bytes as a VPS in front of a valid-looking SPS check.
  (void)NewHEVCMuxer(in, in, hpps);
  return 0;
}
