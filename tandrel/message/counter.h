#pragma once
// Message counters. A LocalCounter hands out the counter of each message
// sent; a PeerCounter tracks what one sender has sent, to drop duplicates and
// replays: the largest accepted counter and a 32-bit window of the counters
// just below it. The receiver first authenticates a message, then verifies
// its counter, and commits the counter only when the verify accepted it.
//
// Thread-safety: none; each counter belongs to one session or peer and is
// used by the transport's single event loop.
// Errors: ErrCounterExhausted, ErrNotSynchronised and ErrDuplicate
// (errors.h), compared by identity; a duplicate is still handed on by the
// transport, marked as one, while other failures drop the message.
#include <cstdint>

#include "platform/error.h"
#include "platform/random.h"

namespace tandrel::message {

class LocalCounter {
 public:
  // The counter after `last`; 0xFFFFFFFF is handed out once, then every call
  // fails with ErrCounterExhausted and nothing changes.
  [[nodiscard]] platform::Result<std::uint32_t> Next();

  // Test and restore hook: the counter of the last message sent.
  [[nodiscard]] std::uint32_t Last() const { return last_; }
  explicit LocalCounter(std::uint32_t last = 0) : last_(last) {}

 private:
  std::uint32_t last_;
};

// Starts a counter at a random value below 2^28 (the low 28 bits of 4 random
// bytes read little-endian), so the first counter sent is 1 to 2^28. The
// random source's error is returned unchanged.
[[nodiscard]] platform::Result<LocalCounter> NewLocalCounter(const platform::RandomReader& rand);

// A zero PeerCounter is unsynchronised.
class PeerCounter {
 public:
  void Sync(std::uint32_t counter);
  [[nodiscard]] bool Synced() const { return synced_; }

  // Encrypted unicast: no roll-over; unsynchronised is an error.
  [[nodiscard]] platform::Result<void> VerifyEncryptedUnicast(std::uint32_t counter) const;
  void CommitEncryptedUnicast(std::uint32_t counter);

  // Group traffic: roll-over; VerifyGroup needs a known sender, while
  // VerifyOrTrustFirstGroup synchronises to an unknown sender's first counter.
  [[nodiscard]] platform::Result<void> VerifyGroup(std::uint32_t counter) const;
  [[nodiscard]] platform::Result<void> VerifyOrTrustFirstGroup(std::uint32_t counter);
  void CommitGroup(std::uint32_t counter);

  // Unencrypted traffic: roll-over, trust first, and a counter behind the
  // window is accepted (its commit resynchronises the peer).
  [[nodiscard]] platform::Result<void> VerifyUnencrypted(std::uint32_t counter);
  void CommitUnencrypted(std::uint32_t counter);

  // For tests and diagnostics.
  [[nodiscard]] std::uint32_t Max() const { return max_; }
  [[nodiscard]] std::uint32_t Window() const { return window_; }

 private:
  enum class Position : std::uint8_t { kAhead, kEqual, kInWindow, kBehind };
  enum class Rollover : std::uint8_t { kNo, kYes };

  // Classifies counter against max_; sets d to max_ - counter when not ahead.
  [[nodiscard]] Position classify(std::uint32_t counter, Rollover r, std::uint32_t& d) const;
  [[nodiscard]] platform::Result<void> verifyEncrypted(std::uint32_t counter, Rollover r) const;
  void commit(std::uint32_t counter, Rollover r);

  bool synced_ = false;
  std::uint32_t max_ = 0;
  std::uint32_t window_ = 0;  // bit i: counter max_ - (i + 1) accepted
};

}  // namespace tandrel::message
