#include "internal/mpegts/demuxer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "internal/media/aac.h"
#include "internal/media/adts.h"
#include "internal/media/annexb.h"

namespace brivanta::mpegts {

namespace {

constexpr std::size_t kPacket = 188;
constexpr std::size_t kMaxPES = 4 * 1024 * 1024;
// All PES packets being gathered together: a camera's stream has a picture
// and some sound at a time, and a PMT that lists hundreds of streams must
// not make it hold hundreds of pictures' worth.
constexpr std::size_t kMaxHeld = 2 * kMaxPES;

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
  // The packets are read where they lie in data; only a cut packet at the end
  // is held, under one packet's worth, and joined with the next write.
  ByteView rest = data;
  if (!pending_.empty()) {
    // The held bytes with enough of data to finish their packet and look for
    // the sync byte after it; then the rest of data is read in place.
    const std::size_t held = pending_.size();
    const std::size_t take = std::min(rest.size(), 2 * kPacket);
    pending_.insert(pending_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
    const bool more = take < rest.size();
    const std::size_t at = packets(pending_, more);
    if (!more) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
      return data.size();
    }
    // With more to come, packets stops at most a packet before the end, so
    // past every held byte.
    rest = rest.subspan(at - held);
    pending_.clear();
  }
  const std::size_t at = packets(rest, false);
  pending_.assign(rest.begin() + static_cast<std::ptrdiff_t>(at), rest.end());
  return data.size();
}

std::size_t Demuxer::packets(ByteView b, bool more) {
  std::size_t at = 0;
  for (;;) {
    if (at >= b.size()) return b.size();
    const auto* sync = static_cast<const std::uint8_t*>(std::memchr(b.data() + at, 0x47, b.size() - at));
    if (sync == nullptr) return b.size();
    at = static_cast<std::size_t>(sync - b.data());
    const std::size_t left = b.size() - at;
    // A packet that ends the bytes so far is taken without the next sync
    // byte; one that ends where more bytes follow is checked against it.
    if (left < kPacket || (more && left == kPacket)) return at;
    if (left == kPacket || b[at + kPacket] == 0x47) {
      packet(b.data() + at);
      at += kPacket;
    } else {
      ++at;  // a false sync byte
    }
  }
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
  if (it->second.size() + data.size() > kMaxPES || held_ + data.size() > kMaxHeld) {
    held_ -= it->second.size();
    pes_.erase(it);
    return;
  }
  it->second.insert(it->second.end(), data.begin(), data.end());
  held_ += data.size();
}

void Demuxer::endPES(std::uint16_t pid) {
  auto node = pes_.extract(pid);
  held_ -= node.mapped().size();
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
    // Key when a unit is an IDR slice (type 5); an empty unit's first byte
    // is the next code's zero, never 5.
    bool key = false;
    for (std::size_t sc = media::FindStartCode(pl); sc + 3 < pl.size(); sc = media::FindStartCode(pl, sc + 3)) {
      if ((pl[sc + 3] & 0x1F) == 5) {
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
