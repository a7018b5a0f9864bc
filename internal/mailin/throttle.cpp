/*
 * Keeps a count of refused sign-ins per peer in one map and turns a long enough run into a growing
 * lock-out. A caller asks Wait before hearing a sign-in and reports the outcome through Refused or
 * Accepted. The functions ending in Locked take no lock themselves, so mu_ must be held around
 * them.
 */
#include "internal/mailin/throttle.h"

#include <algorithm>
#include <utility>

namespace brivanta::mailin {

// Both tests count: with a forget shorter than the lock-out, quiet alone would free a peer early.
bool SignInThrottle::staleLocked(const Record& r, Time now) const {
  return now >= r.until && now - r.last >= limits_.forget;
}

void SignInThrottle::pruneLocked(Time now) {
  std::erase_if(peers_, [&](const auto& kv) { return staleLocked(kv.second, now); });
  if (peers_.size() < limits_.peers || peers_.empty()) return;
  // A peer under a lock-out is dropped last, so strangers crowding in cannot
  // end one; of the others the one refused longest ago goes.
  const auto rank = [now](const Record& r) {
    const bool locked = now < r.until;
    return std::pair(locked, locked ? r.until : r.last);
  };
  const auto victim = std::min_element(peers_.begin(), peers_.end(),
                                       [&](const auto& a, const auto& b) { return rank(a.second) < rank(b.second); });
  peers_.erase(victim);
}

SignInThrottle::Duration SignInThrottle::Wait(const std::string& peer, Time now) {
  std::lock_guard lk(mu_);
  const auto it = peers_.find(peer);
  if (it == peers_.end() || now >= it->second.until) return Duration::zero();
  return it->second.until - now;
}

SignInThrottle::Duration SignInThrottle::Refused(const std::string& peer, Time now) {
  std::lock_guard lk(mu_);
  auto it = peers_.find(peer);
  if (it != peers_.end() && staleLocked(it->second, now)) {
    peers_.erase(it);
    it = peers_.end();
  }
  if (it == peers_.end()) {
    // With no room for any peer nothing is counted and no lock-out starts.
    if (limits_.peers == 0) return Duration::zero();
    if (peers_.size() >= limits_.peers) pruneLocked(now);
    it = peers_.emplace(peer, Record{}).first;
  }
  Record& r = it->second;
  ++r.refused;
  r.last = now;
  if (r.refused < limits_.free) return Duration::zero();
  // Doubling from the first lock-out, without overflowing on a long run.
  Duration d = limits_.first;
  // With the default limits the seventh refusal runs i = 5 and 6: 1 minute becomes 2, then 4.
  for (int i = limits_.free; i < r.refused && d < limits_.longest; ++i) d *= 2;
  d = std::min(d, limits_.longest);
  r.until = now + d;
  return d;
}

void SignInThrottle::Accepted(const std::string& peer) {
  std::lock_guard lk(mu_);
  peers_.erase(peer);
}

std::size_t SignInThrottle::Size() const {
  std::lock_guard lk(mu_);
  return peers_.size();
}

}  // namespace brivanta::mailin
