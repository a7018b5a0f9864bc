/*
 * Splits an Opus packet into its frames, writes frames back as one packet, and on top of these
 * regroups a stream of packets into longer ones. opusPacker::push parses with opusFrames, copies
 * the frames into the pending group and leaves the writing to flush, which builds the packet with
 * opusPacket. Reader and writer share one length coding, so a written packet parses back to the
 * same frames while those that need a length stay within 1275 bytes. A group holds frames of a
 * single TOC, because a packet has room for just one.
 */
#include "internal/hapcam/opus.h"

#include <algorithm>

namespace brivanta::hapcam {

const platform::Error ErrNotOpus = platform::Error::Sentinel("hapcam: not an Opus packet");

namespace {

using std::chrono::microseconds;

// The longest frame a two-byte length can describe (252 + 3 + 4 × 255).
constexpr std::size_t kOpusMaxFrameBytes = 1275;

// Reads a frame length in its one- or two-byte form at b[pos], advancing pos.
bool readOpusLength(std::span<const std::uint8_t> b, std::size_t& pos, std::size_t& len) {
  if (pos >= b.size()) return false;
  const std::size_t first = b[pos++];
  if (first < 252) {
    len = first;
    return true;
  }
  if (pos >= b.size()) return false;
  // The second byte counts in fours: fc 0c reads as 252 + 4 × 12 = 300.
  len = first + 4 * std::size_t{b[pos++]};
  return true;
}

// Inverse of readOpusLength for lengths up to 1275. Beyond that the second byte wraps: 1276 would
// become 252 and 256, stored as 0, so callers must keep longer frames out.
void appendOpusLength(std::vector<std::uint8_t>& out, std::size_t len) {
  if (len <= 251) {
    out.push_back(static_cast<std::uint8_t>(len));
    return;
  }
  // 252 is a multiple of 4, so adding len % 4 makes len - first divide exactly: 253 becomes 253
  // and 0, 1275 becomes 255 and 255.
  const std::size_t first = 252 + (len % 4);
  out.push_back(static_cast<std::uint8_t>(first));
  out.push_back(static_cast<std::uint8_t>((len - first) / 4));
}

}  // namespace

microseconds opusFrameDuration(std::uint8_t toc) {
  const unsigned config = toc >> 3;
  if (config < 12) {
    static constexpr microseconds silk[] = {microseconds(10000), microseconds(20000), microseconds(40000),
                                            microseconds(60000)};
    return silk[config % 4];
  }
  if (config < 16) return config % 2 == 0 ? microseconds(10000) : microseconds(20000);
  static constexpr microseconds celt[] = {microseconds(2500), microseconds(5000), microseconds(10000),
                                          microseconds(20000)};
  return celt[config % 4];
}

platform::Result<OpusFrames> opusFrames(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return platform::Fail(ErrNotOpus);
  OpusFrames out;
  // With the frame-count bits cleared, push can compare the TOCs of packets that carry different
  // numbers of frames.
  out.toc = packet[0] & 0xFC;
  const auto rest = packet.subspan(1);
  switch (packet[0] & 3) {
    case 0:
      out.frames.push_back(rest);
      return out;
    case 1:
      if (rest.size() % 2 != 0) return platform::Fail(ErrNotOpus);
      out.frames.push_back(rest.first(rest.size() / 2));
      out.frames.push_back(rest.subspan(rest.size() / 2));
      return out;
    case 2: {
      std::size_t pos = 0, len = 0;
      // A successful read leaves pos within rest, so the subtraction cannot wrap; the length has
      // to be read before it is compared.
      if (!readOpusLength(rest, pos, len) || rest.size() - pos < len) return platform::Fail(ErrNotOpus);
      out.frames.push_back(rest.subspan(pos, len));
      out.frames.push_back(rest.subspan(pos + len));
      return out;
    }
    default:
      break;
  }

  // Code 3: a count byte, padding lengths, frame lengths, frames, padding.
  if (rest.empty()) return platform::Fail(ErrNotOpus);
  const std::uint8_t countByte = rest[0];
  const std::size_t m = countByte & 0x3F;
  // Six 20 ms frames make exactly 120 ms and pass, seven make 140 ms and fail. At the shortest
  // frame, 2.5 ms, this also caps m at 48.
  if (m == 0 || opusFrameDuration(packet[0]) * static_cast<int>(m) > kOpusMaxPacket) {
    return platform::Fail(ErrNotOpus);
  }
  std::size_t pos = 1;
  std::size_t padding = 0;
  if ((countByte & 0x40) != 0) {
    for (;;) {
      if (pos >= rest.size()) return platform::Fail(ErrNotOpus);
      const std::uint8_t p = rest[pos++];
      if (p != 255) {
        padding += p;
        break;
      }
      // A byte of 255 stands for 254 bytes of padding and says another length byte follows: ff 01
      // is 254 + 1 = 255.
      padding += 254;
    }
  }
  std::vector<std::size_t> lens;
  if ((countByte & 0x80) != 0) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i + 1 < m; ++i) {
      std::size_t len = 0;
      if (!readOpusLength(rest, pos, len)) return platform::Fail(ErrNotOpus);
      lens.push_back(len);
      sum += len;
    }
    const std::size_t avail = rest.size() - pos;
    // Checking sum first keeps avail - sum from wrapping, and the last frame, which has no length
    // of its own, gets what remains.
    if (sum > avail || padding > avail - sum) return platform::Fail(ErrNotOpus);
    lens.push_back(avail - sum - padding);
  } else {
    const std::size_t avail = rest.size() - pos;
    // Without stored lengths the frames must share the space evenly; zero bytes is valid and gives
    // m empty frames.
    if (padding > avail || (avail - padding) % m != 0) return platform::Fail(ErrNotOpus);
    lens.assign(m, (avail - padding) / m);
  }
  for (std::size_t len : lens) {
    out.frames.push_back(rest.subspan(pos, len));
    pos += len;
  }
  return out;
}

std::vector<std::uint8_t> opusPacket(std::uint8_t toc, std::span<const std::span<const std::uint8_t>> frames) {
  std::vector<std::uint8_t> out;
  toc &= 0xFC;
  if (frames.size() == 1) {
    out.reserve(1 + frames[0].size());
    out.push_back(toc);
    out.insert(out.end(), frames[0].begin(), frames[0].end());
    return out;
  }
  const bool same = std::all_of(frames.begin(), frames.end(),
                                [&](std::span<const std::uint8_t> f) { return f.size() == frames[0].size(); });
  out.push_back(toc | 3);
  // The low six bits hold the count, so 64 frames or more would spill into the flag bits.
  out.push_back(static_cast<std::uint8_t>(frames.size() | (same ? 0 : 0x80)));
  if (!same) {
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) appendOpusLength(out, frames[i].size());
  }
  for (std::span<const std::uint8_t> f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

void opusPacker::push(std::span<const std::uint8_t> payload, std::uint32_t ts, const Emit& emit) {
  auto parsed = opusFrames(payload);
  // A frame too long for a length field could not be written back into a
  // group without corrupting it, so such a packet goes on whole, like one
  // that does not parse.
  if (!parsed || std::any_of(parsed->frames.begin(), parsed->frames.end(),
                             [](std::span<const std::uint8_t> f) { return f.size() > kOpusMaxFrameBytes; })) {
    // The pending frames are older, so they go out first to keep the stream in order.
    flush(emit);
    emit(payload, ts);
    return;
  }
  const microseconds d = opusFrameDuration(parsed->toc) * static_cast<int>(parsed->frames.size());
  // Only with nothing pending can the packet go out as it came, padding included; otherwise it
  // would overtake the group.
  if (frames_.empty() && d >= want_) {
    emit(payload, ts);
    return;
  }
  if (!frames_.empty() && (parsed->toc != toc_ || dur_ + d > kOpusMaxPacket ||
                           frames_.size() + parsed->frames.size() > kOpusMaxFrames)) {
    flush(emit);
  }
  if (frames_.empty()) {
    toc_ = parsed->toc;
    ts_ = ts;
  }
  // The parsed frames are views into payload, which need not outlive this call, so the group keeps
  // copies.
  for (std::span<const std::uint8_t> f : parsed->frames) frames_.emplace_back(f.begin(), f.end());
  dur_ += d;
  if (dur_ >= want_) flush(emit);
}

void opusPacker::flush(const Emit& emit) {
  if (frames_.empty()) return;
  std::vector<std::span<const std::uint8_t>> views(frames_.begin(), frames_.end());
  const auto packet = opusPacket(toc_, views);
  // The packet has its own bytes by now, and resetting before emit means a callback that re-enters
  // the packer finds no group to send twice.
  frames_.clear();
  dur_ = {};
  emit(packet, ts_);
}

}  // namespace brivanta::hapcam
