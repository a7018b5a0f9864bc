#include "internal/mpegts/demuxer.h"

#include <algorithm>
#include <optional>

#include "internal/media/aac.h"
#include "internal/media/adts.h"
#include "internal/media/annexb.h"

namespace brivanta::mpegts {

namespace {

constexpr std::size_t kPacket = 188;
constexpr std::size_t kMaxPES = 4 * 1024 * 1024;

// The section of a packet's payload that starts a unit, without its CRC, or
// nothing when it does not begin and end in this payload.
std::optional<ByteView> section(ByteView p) {
  if (p.empty()) return std::nullopt;
  const std::size_t pointer = p[0];
  if (p.size() < pointer + 1) return std::nullopt;
  ByteView s = p.subspan(pointer + 1);
  if (s.size() < 3) return std::nullopt;
  const std::size_t length = (std::size_t{s[1] & 0x0Fu} << 8) | s[2];
  if (length < 9 || 3 + length > s.size()) return std::nullopt;
  return s.subspan(0, length - 1);
}

}  // namespace

std::vector<ByteView> NALUs(ByteView b) {
  std::vector<ByteView> out = media::SplitAnnexB(b);
  std::erase_if(out, [](ByteView u) { return u.empty(); });
  return out;
}

std::size_t Demuxer::Write(ByteView data) {
  pending_.insert(pending_.end(), data.begin(), data.end());
  std::size_t at = 0;
  for (;;) {
    const auto sync = std::find(pending_.begin() + static_cast<std::ptrdiff_t>(at), pending_.end(), 0x47);
    if (sync == pending_.end()) {
      at = pending_.size();
      break;
    }
    at = static_cast<std::size_t>(sync - pending_.begin());
    const std::size_t left = pending_.size() - at;
    if (left < kPacket) break;
    if (left == kPacket || pending_[at + kPacket] == 0x47) {
      packet(pending_.data() + at);
      at += kPacket;
    } else {
      ++at;  // a false sync byte
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  // A large write leaves a large buffer behind; the rest moves into fresh
  // storage then, so a long stream does not keep the biggest write's memory.
  if (pending_.capacity() > 64 * 1024 && pending_.capacity() > 4 * pending_.size()) {
    std::vector<std::uint8_t>(pending_.begin(), pending_.end()).swap(pending_);
  }
  return data.size();
}

void Demuxer::packet(const std::uint8_t* p) {
  const std::uint16_t pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  const bool start = (p[1] & 0x40) != 0;
  std::size_t off = 4;
  if (p[3] & 0x20) {
    const std::size_t l = p[4];
    if (kPacket - 4 < l + 1) return;
    off += l + 1;
  }
  if (!(p[3] & 0x10)) return;
  const ByteView pl(p + off, kPacket - off);
  if (pid == 0) {
    if (start) {
      if (auto s = section(pl)) pat(*s);
    }
  } else if (pmtPIDs_.count(pid)) {
    if (start) {
      if (auto s = section(pl)) pmt(*s);
    }
  } else if (streams_.count(pid)) {
    payload(pid, start, pl);
  }
}

void Demuxer::pat(ByteView s) {
  if (s[0] != 0) return;
  for (std::size_t i = 8; s.size() - i >= 4; i += 4) {
    const std::uint16_t program = static_cast<std::uint16_t>((s[i] << 8) | s[i + 1]);
    if (program == 0) continue;
    pmtPIDs_.insert(static_cast<std::uint16_t>(((s[i + 2] & 0x1F) << 8) | s[i + 3]));
  }
}

void Demuxer::pmt(ByteView s) {
  if (s[0] != 2 || s.size() < 12) return;
  const std::size_t info = (std::size_t{s[10] & 0x0Fu} << 8) | s[11];
  if (s.size() < 12 + info) return;
  ByteView rest = s.subspan(12 + info);
  while (rest.size() >= 5) {
    const std::uint8_t type = rest[0];
    const std::uint16_t pid = static_cast<std::uint16_t>(((rest[1] & 0x1F) << 8) | rest[2]);
    const std::size_t es = (std::size_t{rest[3] & 0x0Fu} << 8) | rest[4];
    if (type == 0x1B || type == 0x0F) streams_[pid] = type;
    if (es + 5 > rest.size()) break;
    rest = rest.subspan(es + 5);
  }
}

void Demuxer::payload(std::uint16_t pid, bool start, ByteView data) {
  if (start) {
    if (pes_.count(pid)) endPES(pid);
    pes_[pid].clear();
  }
  auto it = pes_.find(pid);
  if (it == pes_.end()) return;
  if (it->second.size() + data.size() > kMaxPES) {
    pes_.erase(it);
    return;
  }
  it->second.insert(it->second.end(), data.begin(), data.end());
}

void Demuxer::endPES(std::uint16_t pid) {
  auto node = pes_.extract(pid);
  const std::vector<std::uint8_t>& d = node.mapped();
  if (d.size() < 9 || d[0] != 0 || d[1] != 0 || d[2] != 1) return;
  const std::size_t header = 9 + std::size_t{d[8]};
  if (d.size() < header) return;
  std::uint32_t pts = 0;
  if ((d[7] & 0x80) && d[8] >= 5) {
    const std::uint64_t v = (std::uint64_t{(d[9] >> 1) & 0x07u} << 30) | (std::uint64_t{d[10]} << 22) |
                            (static_cast<std::uint64_t>(d[11] >> 1) << 15) | (std::uint64_t{d[12]} << 7) | (d[13] >> 1);
    pts = static_cast<std::uint32_t>(v);
  }
  const ByteView pl = ByteView(d).subspan(header);
  if (pl.empty() || !OnFrame) return;
  const std::uint8_t type = streams_[pid];
  if (type == 0x0F) {
    adts(pl, pts);
  } else if (type == 0x1B) {
    bool key = false;
    for (ByteView n : NALUs(pl)) {
      if ((n[0] & 0x1F) == 5) {
        key = true;
        break;
      }
    }
    OnFrame(true, key, pts, pl);
  }
}

void Demuxer::adts(ByteView d, std::uint32_t pts) {
  for (auto h = media::ParseADTS(d); h; h = media::ParseADTS(d)) {
    OnFrame(false, false, pts, d.subspan(0, h->FrameLen));
    // 1024 samples in 90 kHz units; a frame at an unknown rate leaves the time.
    if (const std::uint32_t rate = h->Config.Rate(); rate != 0) pts += 92'160'000u / rate;
    d = d.subspan(h->FrameLen);
  }
}

}  // namespace brivanta::mpegts
