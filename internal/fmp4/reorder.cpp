#include "internal/fmp4/reorder.h"

#include <utility>

namespace brivanta::fmp4 {

void Reorder::drain(const Emit& emit) {
  for (auto it = held_.find(next_); it != held_.end(); it = held_.find(next_)) {
    RtpPacket p = std::move(it->second);
    held_.erase(it);
    ++next_;
    emit(std::move(p));
  }
}

void Reorder::flushAll(const Emit& emit) {
  while (!held_.empty()) {
    while (!holdsNext()) ++next_;
    drain(emit);
  }
}

void Reorder::Push(RtpPacket p, const Emit& emit) {
  const std::size_t depth = Depth > 0 ? static_cast<std::size_t>(Depth) : 64;
  if (!started_ || p.SSRC != ssrc_) {
    held_.clear();
    next_ = p.SequenceNumber;
    started_ = true;
    ssrc_ = p.SSRC;
  }
  int d = static_cast<std::int16_t>(static_cast<std::uint16_t>(p.SequenceNumber - next_));
  if (d < 0) {
    ++late_;
    if (static_cast<std::size_t>(late_) <= depth) return;
    flushAll(emit);
    next_ = p.SequenceNumber;
    d = 0;
  }
  late_ = 0;
  if (d == 0) {
    ++next_;
    emit(std::move(p));
  } else if (static_cast<std::size_t>(d) > 4 * depth) {
    flushAll(emit);
    next_ = static_cast<std::uint16_t>(p.SequenceNumber + 1);
    emit(std::move(p));
    return;
  } else {
    const std::uint16_t seq = p.SequenceNumber;
    held_.insert_or_assign(seq, std::move(p));
  }
  drain(emit);
  while (held_.size() > depth) {
    while (!holdsNext()) ++next_;
    drain(emit);
  }
}

}  // namespace brivanta::fmp4
