#pragma once
// SignInThrottle remembers the refused sign-ins of each peer, so a host on
// the network cannot try mail passwords as fast as it likes: the refusal
// that makes `free` in a row turns the peer's sign-ins away unheard for a
// while, and each refusal after that doubles the while, up to a cap. A good sign-in
// forgets the peer's refusals; a peer that stays quiet long enough is
// forgotten too.
//
// The record is small and bounded: at most Limits::peers peers; when it is
// full, the peer forgotten is the one refused longest ago that is not locked
// out (or, when all are, the one whose lock-out ends first). Time is
// whatever the caller reads from its clock, so a table of moments drives it.
//
// Thread-safety: every method may be called from any task.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace brivanta::mailin {

class SignInThrottle {
 public:
  using Duration = platform::Clock::Duration;
  using Time = platform::Clock::Time;

  struct Limits {
    // The refusals in a row that start the first lock-out.
    int free = 5;
    // The first lock-out.
    Duration first = std::chrono::minutes(1);
    // The longest lock-out.
    Duration longest = std::chrono::minutes(16);
    // A peer with no refusal for this long (and no lock-out running) starts
    // afresh.
    Duration forget = std::chrono::hours(1);
    // Peers remembered at once.
    std::size_t peers = 256;
  };

  SignInThrottle() : SignInThrottle(Limits{}) {}
  explicit SignInThrottle(Limits l) : limits_(l) {}

  // How long the peer must still wait before a sign-in of its is heard;
  // zero when it may try now.
  [[nodiscard]] Duration Wait(const std::string& peer, Time now);
  // Counts a refused sign-in; the lock-out it starts, or zero for none.
  Duration Refused(const std::string& peer, Time now);
  // Forgets the peer's refusals.
  void Accepted(const std::string& peer);

  // Peers remembered now (for tests).
  [[nodiscard]] std::size_t Size() const;

 private:
  struct Record {
    int refused = 0;  // in a row
    Time last{};      // the last refusal
    Time until{};     // the end of the lock-out; in the past when none runs
  };
  [[nodiscard]] bool staleLocked(const Record& r, Time now) const;
  // Makes room for one more peer.
  void pruneLocked(Time now);

  // Fixed after construction.
  const Limits limits_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, Record> peers_;
};

}  // namespace brivanta::mailin
