#pragma once
// Reorder puts RTP packets of one source back into sequence-number order. It
// holds at most Depth early packets (64 when Depth is 0 or less) and gives up
// a gap once more than that are waiting behind it; a packet far ahead (more
// than 4 x Depth) or a long run of late ones (more than Depth) is taken as a
// restart of the stream. A new SSRC drops whatever is held.
//
// Thread-safety: none; one task at a time. Emit runs on the caller's task,
// inside Push.
// Lifetime: Push takes the packet by value; held packets are owned here until
// they are emitted (moved into emit).
#include <cstdint>
#include <functional>
#include <map>

#include "internal/fmp4/rtp.h"

namespace brivanta::fmp4 {

class Reorder {
 public:
  int Depth = 0;

  using Emit = std::function<void(RtpPacket&&)>;
  // Calls emit zero or more times, in sequence order, before returning.
  void Push(RtpPacket p, const Emit& emit);

 private:
  void drain(const Emit& emit);
  void flushAll(const Emit& emit);
  // The held packet numbered next_, if any.
  [[nodiscard]] bool holdsNext() const { return held_.count(next_) != 0; }

  std::uint16_t next_ = 0;
  bool started_ = false;
  std::uint32_t ssrc_ = 0;
  std::map<std::uint16_t, RtpPacket> held_;
  int late_ = 0;
};

}  // namespace brivanta::fmp4
