#pragma once
// limiter counts wrong attempts at a secret (setup code, password, pairing
// code, hook token) per client over a sliding window of 15 minutes and refuses
// further attempts once misses plus attempts in progress reach 5. Clients are
// grouped: an IPv4 address (also inside IPv6) counts alone; a global,
// unique-local or link-local IPv6 address counts with its whole /64 (zone left
// out), since a host on the LAN can take any number of addresses there.
//
// Thread-safety: check and wait may be called from any task; one lock guards
// the counts and the test never runs under it, so attempts in progress count
// toward the limit and parallel guessing is refused rather than queued.
// Counts live in memory only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brivanta::ui {

class limiter {
 public:
  using Time = std::chrono::system_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  static constexpr Duration kWindow = std::chrono::minutes(15);
  static constexpr int kLimit = 5;
  static constexpr std::size_t kPruneAbove = 1024;
  // The wait while attempts in progress alone fill the count.
  static constexpr Duration kBusyWait = std::chrono::seconds(1);

  struct Outcome {
    Duration wait{0};  // above 0: refused, the test did not run
    bool ok = false;   // the test's answer
  };

  // Runs one guarded attempt for the client at address (a host without its
  // port). A false answer of test counts as a miss.
  [[nodiscard]] Outcome check(std::string_view address, Time now, const std::function<bool()>& test);
  // The wait alone, without an attempt.
  [[nodiscard]] Duration wait(std::string_view address, Time now);

 private:
  [[nodiscard]] Duration waitKeyLocked(const std::string& key, Time now) const;
  [[nodiscard]] std::vector<Time> recentLocked(const std::string& key, Time now) const;

  std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, std::vector<Time>> misses_;
  std::map<std::string, int> pending_;
};

// The client key of an address: see the file comment.
[[nodiscard]] std::string limitKey(std::string_view address);
// The host of a remote address "host:port" or "[v6]:port"; the whole text when
// it can't be split.
[[nodiscard]] std::string clientHost(std::string_view remote);
// A wait in the pages' words: whole minutes rounded down, plus 1.
[[nodiscard]] long long waitMinutes(limiter::Duration wait);

}  // namespace brivanta::ui
