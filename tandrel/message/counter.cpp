/*
 * Issues outgoing message counters and judges incoming ones against the largest accepted counter
 * and a 32-bit window below it. The verify methods and commit share classify, and both must use
 * the same roll-over rule for a message, or a counter could be judged one way and recorded
 * another. Verifying leaves an already synchronised peer unchanged; commit moves the maximum or
 * sets a window bit.
 */
#include "tandrel/message/counter.h"

#include <array>

#include "tandrel/message/errors.h"

namespace tandrel::message {

platform::Result<std::uint32_t> LocalCounter::Next() {
  // Tested before the increment, since ++ would wrap to 0 and hand out used counters again.
  if (last_ == 0xFFFFFFFF) return platform::Fail(ErrCounterExhausted);
  return ++last_;
}

platform::Result<LocalCounter> NewLocalCounter(const platform::RandomReader& rand) {
  std::array<std::uint8_t, 4> b{};
  if (auto r = rand(b); !r) return platform::Fail(r.error());
  const std::uint32_t v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                          static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  // Clearing the top four bits leaves at least 0xF0000000 counters before exhaustion.
  return LocalCounter(v & 0x0FFFFFFF);
}

void PeerCounter::Sync(std::uint32_t counter) {
  synced_ = true;
  max_ = counter;
  // An empty window means no lower counter was seen, so after Sync(1234) the counter 1233 is still
  // accepted once.
  window_ = 0;
}

PeerCounter::Position PeerCounter::classify(std::uint32_t counter, Rollover r, std::uint32_t& d) const {
  // Unsigned subtraction wraps: with max_ 0xFFFFFFF0 and counter 0, ahead is 16, so roll-over
  // gives kAhead. Without roll-over the plain comparison fails, d is 0xFFFFFFF0 and the result is
  // kBehind.
  const std::uint32_t ahead = counter - max_;
  if (r == Rollover::kYes ? (ahead >= 1 && ahead <= 0x7FFFFFFF) : counter > max_) return Position::kAhead;
  d = max_ - counter;
  if (d == 0) return Position::kEqual;
  if (d <= 32) return Position::kInWindow;
  return Position::kBehind;
}

platform::Result<void> PeerCounter::verifyEncrypted(std::uint32_t counter, Rollover r) const {
  if (!synced_) return platform::Fail(ErrNotSynchronised);
  std::uint32_t d = 0;
  switch (classify(counter, r, d)) {
    case Position::kAhead:
      return {};
    case Position::kInWindow:
      // d is 1 to 32 here, which keeps the shift within 0 to 31.
      if ((window_ >> (d - 1) & 1) == 0) return {};
      return platform::Fail(ErrDuplicate);
    case Position::kEqual:
    case Position::kBehind:
      return platform::Fail(ErrDuplicate);
  }
  return platform::Fail(ErrDuplicate);
}

void PeerCounter::commit(std::uint32_t counter, Rollover r) {
  std::uint32_t d = 0;
  switch (classify(counter, r, d)) {
    case Position::kInWindow:
      window_ |= std::uint32_t{1} << (d - 1);
      return;
    case Position::kEqual:
      return;
    case Position::kAhead:
    case Position::kBehind: {
      const std::uint32_t s = counter - max_;
      max_ = counter;
      if (s > 32) {
        // An unencrypted counter behind the window also lands here: from 1000 to 5 the difference
        // wraps to a huge value, so the window restarts empty.
        window_ = 0;
      } else {
        // s is 1..32; shifting a 32-bit value by 32 is undefined, so widen.
        window_ = static_cast<std::uint32_t>((std::uint64_t{window_} << s) | (std::uint64_t{1} << (s - 1)));
      }
      return;
    }
  }
}

platform::Result<void> PeerCounter::VerifyEncryptedUnicast(std::uint32_t counter) const {
  return verifyEncrypted(counter, Rollover::kNo);
}

void PeerCounter::CommitEncryptedUnicast(std::uint32_t counter) { commit(counter, Rollover::kNo); }

platform::Result<void> PeerCounter::VerifyGroup(std::uint32_t counter) const {
  return verifyEncrypted(counter, Rollover::kYes);
}

platform::Result<void> PeerCounter::VerifyOrTrustFirstGroup(std::uint32_t counter) {
  if (!synced_) {
    // Sync already records this counter, so the commit that follows finds kEqual and changes
    // nothing.
    Sync(counter);
    return {};
  }
  return VerifyGroup(counter);
}

void PeerCounter::CommitGroup(std::uint32_t counter) { commit(counter, Rollover::kYes); }

platform::Result<void> PeerCounter::VerifyUnencrypted(std::uint32_t counter) {
  if (!synced_) {
    Sync(counter);
    return {};
  }
  std::uint32_t d = 0;
  switch (classify(counter, Rollover::kYes, d)) {
    case Position::kEqual:
      return platform::Fail(ErrDuplicate);
    case Position::kInWindow:
      if ((window_ >> (d - 1) & 1) != 0) return platform::Fail(ErrDuplicate);
      return {};
    case Position::kAhead:
    case Position::kBehind:
      return {};
  }
  return {};
}

void PeerCounter::CommitUnencrypted(std::uint32_t counter) { commit(counter, Rollover::kYes); }

}  // namespace tandrel::message
