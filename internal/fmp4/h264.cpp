/*
 * Rebuilds H.264 pictures from RTP packets that Push takes in sequence order. Push unpacks single
 * NAL units, aggregates and fragments and hands them to nal, which adds them to the current
 * picture. A new timestamp or the marker bit ends a picture, and flush hands it out.
 */
#include "internal/fmp4/h264.h"

#include <utility>

namespace brivanta::fmp4 {

namespace {
constexpr std::size_t kMaxUnit = 16 * 1024 * 1024;
}  // namespace

void Depacketizer::dropFragment() {
  // Swapping releases the memory, which clear would keep.
  std::vector<std::uint8_t>().swap(fu_);
  fuOK_ = false;
}

AccessUnit Depacketizer::flush() {
  AccessUnit u;
  u.Time = cur_.Time;
  u.NALs = std::move(cur_.NALs);
  u.Key = cur_.Key;
  cur_.NALs.clear();
  cur_.Key = false;
  size_ = 0;
  return u;
}

void Depacketizer::nal(const std::uint8_t* b, std::size_t n) {
  // A unit that would take the picture past the limit is left out; the picture goes on without it.
  if (n == 0 || size_ + n > kMaxUnit) return;
  size_ += n;
  std::vector<std::uint8_t> copy(b, b + n);
  switch (b[0] & 0x1F) {
    case 5:
      cur_.Key = true;
      break;
    case 7:
      SPS = copy;
      break;
    case 8:
      PPS = copy;
      break;
    case 9:
      return;  // access unit delimiters are not kept
    default:
      break;
  }
  cur_.NALs.push_back(std::move(copy));
}

std::optional<AccessUnit> Depacketizer::Push(const RtpPacket& p) {
  std::optional<AccessUnit> out;
  // Must run before cur_.Time is overwritten, or the finished picture would get the new packet's
  // time.
  if (started_ && p.Timestamp != cur_.Time && !cur_.NALs.empty()) out = flush();
  // The cast makes 0 the successor of 65535. A gap costs the partly joined unit, and later
  // fragments are skipped until a start bit.
  if (seqOK_ && p.SequenceNumber != static_cast<std::uint16_t>(seq_ + 1)) dropFragment();
  seq_ = p.SequenceNumber;
  seqOK_ = true;
  cur_.Time = p.Timestamp;
  started_ = true;

  const std::vector<std::uint8_t>& pl = p.Payload;
  if (pl.empty()) return out;
  const unsigned type = pl[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    nal(pl.data(), pl.size());
  } else if (type == 24) {
    std::size_t i = 1;
    while (pl.size() - i >= 2) {
      const std::size_t size = (std::size_t{pl[i]} << 8) | pl[i + 1];
      i += 2;
      if (size == 0 || size > pl.size() - i) break;
      nal(pl.data() + i, size);
      i += size;
    }
  } else if (type == 28 && pl.size() >= 2) {
    const std::uint8_t h = pl[1];
    if (h & 0x80) {
      // Rebuilds the NAL header from the indicator's top three bits and the type in the fragment
      // header: 0x7C and 0x85 give 0x65.
      fu_.assign(1, static_cast<std::uint8_t>((pl[0] & 0xE0) | (h & 0x1F)));
      fuOK_ = true;
    }
    if (fuOK_) {
      if (fu_.size() + pl.size() - 2 > kMaxUnit) {
        dropFragment();
      } else {
        fu_.insert(fu_.end(), pl.begin() + 2, pl.end());
        if (h & 0x40) {
          nal(fu_.data(), fu_.size());
          fu_.clear();
          fuOK_ = false;
        }
      }
    }
  }
  // One call returns at most one picture. If the timestamp change already produced one, the marked
  // picture waits in cur_ for a later packet.
  if (p.Marker && !cur_.NALs.empty() && !out) return flush();
  return out;
}

}  // namespace brivanta::fmp4
