// Feeds arbitrary bytes to the Opus framing reader and the packer, with
// libopus's own packet parser as the reference: whatever libopus reads must
// read the same here, and whatever reads here with frames of legal size must
// read the same in libopus. The input is also cut into packets (a length
// byte, then that many bytes) and pushed through a packer whose target comes
// from the first byte: every packet it emits is either one it was given,
// unchanged, or a packet libopus reads.
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "internal/hapcam/opus.h"

namespace {

using FuzzFrames = std::vector<std::vector<std::uint8_t>>;

bool libopusFrames(std::span<const std::uint8_t> p, FuzzFrames& out) {
  if (p.empty()) return false;  // libopus refuses an empty packet too
  unsigned char toc = 0;
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  const int n = opus_packet_parse(p.data(), static_cast<opus_int32>(p.size()), &toc, frames, sizes, nullptr);
  if (n < 0) return false;
  for (int i = 0; i < n; ++i) out.emplace_back(frames[i], frames[i] + sizes[i]);
  return true;
}

void checkAgainstLibopus(std::span<const std::uint8_t> p) {
  using namespace brivanta::hapcam;
  auto ours = opusFrames(p);
  FuzzFrames lib;
  const bool libOK = libopusFrames(p, lib);
  if (libOK && !ours) std::abort();
  if (!ours) return;
  FuzzFrames mine;
  for (auto f : ours->frames) mine.emplace_back(f.begin(), f.end());
  const bool legal = std::all_of(mine.begin(), mine.end(), [](const auto& f) { return f.size() <= 1275; });
  if (legal != libOK) std::abort();
  if (!libOK) return;
  if (mine != lib) std::abort();
  // Written again, the frames read back the same.
  const auto rewritten = opusPacket(ours->toc, ours->frames);
  auto again = opusFrames(rewritten);
  if (!again || again->frames.size() != ours->frames.size()) std::abort();
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (!std::equal(mine[i].begin(), mine[i].end(), again->frames[i].begin(), again->frames[i].end())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::hapcam;
  const std::span<const std::uint8_t> in(data, size);
  checkAgainstLibopus(in);
  if (in.empty()) return 0;

  std::vector<std::span<const std::uint8_t>> packets;
  for (std::size_t pos = 1; pos < in.size();) {
    const std::size_t n = std::min<std::size_t>(in[pos], in.size() - pos - 1);
    packets.push_back(in.subspan(pos + 1, n));
    pos += 1 + n;
  }
  opusPacker packer(std::chrono::microseconds(in[0] * 1000));
  const opusPacker::Emit emit = [&](std::span<const std::uint8_t> p, std::uint32_t) {
    const bool given = std::any_of(packets.begin(), packets.end(), [&](std::span<const std::uint8_t> q) {
      return std::equal(p.begin(), p.end(), q.begin(), q.end());
    });
    FuzzFrames lib;
    if (!given && !libopusFrames(p, lib)) std::abort();
  };
  std::uint32_t ts = 0;
  for (auto p : packets) {
    packer.push(p, ts, emit);
    ts += 960;
  }
  packer.flush(emit);
  return 0;
}
