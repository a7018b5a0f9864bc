#include "internal/ui/limiter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

namespace brivanta::ui {

namespace {

// Addresses a host can make up by the thousand on the link it sits on: global
// unicast, unique-local (fc00::/7) and link-local (fe80::/10). Each is counted
// by its /64, the smallest network the link hands out.
bool groupedBy64(const in6_addr& a) {
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_MULTICAST(&a)) return false;
  return true;
}

}  // namespace

std::string limitKey(std::string_view address) {
  const std::string text(address);
  // A zone ("fe80::1%eth0") is not part of what inet_pton reads.
  const auto pct = text.find('%');
  const std::string bare = text.substr(0, pct);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1 && pct == std::string::npos) {
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &v4, buf, sizeof buf);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return text;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &v6.s6_addr[12], buf, sizeof buf);
  }
  char buf[INET6_ADDRSTRLEN];
  if (!groupedBy64(v6)) {
    std::string s = inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    if (pct != std::string::npos) s += text.substr(pct);
    return s;
  }
  // One home, or one attacker's network, counts once however many addresses
  // it uses. The zone is left out: a made-up zone must not be a new client.
  std::memset(&v6.s6_addr[8], 0, 8);
  return std::string(inet_ntop(AF_INET6, &v6, buf, sizeof buf)) + "/64";
}

std::string clientHost(std::string_view remote) {
  if (!remote.empty() && remote.front() == '[') {
    const auto close = remote.find(']');
    if (close == std::string_view::npos || close + 1 >= remote.size() || remote[close + 1] != ':')
      return std::string(remote);
    return std::string(remote.substr(1, close - 1));
  }
  const auto colon = remote.rfind(':');
  if (colon == std::string_view::npos || remote.find(':') != colon) return std::string(remote);
  return std::string(remote.substr(0, colon));
}

long long waitMinutes(limiter::Duration wait) {
  return std::chrono::duration_cast<std::chrono::minutes>(wait).count() + 1;
}

std::vector<limiter::Time> limiter::recentLocked(const std::string& key, Time now) const {
  std::vector<Time> out;
  auto it = misses_.find(key);
  if (it == misses_.end()) return out;
  for (const Time t : it->second)
    if (now - t < kWindow) out.push_back(t);
  return out;
}

limiter::Duration limiter::waitKeyLocked(const std::string& key, Time now) const {
  const auto recent = recentLocked(key, now);
  const auto p = pending_.find(key);
  const std::size_t n = recent.size() + (p == pending_.end() ? 0 : static_cast<std::size_t>(p->second));
  if (n < static_cast<std::size_t>(kLimit)) return Duration::zero();
  const std::size_t at = n - kLimit;
  if (at < recent.size()) return recent[at] + kWindow - now;
  return kBusyWait;
}

limiter::Outcome limiter::check(std::string_view address, Time now, const std::function<bool()>& test) {
  const std::string key = limitKey(address);
  {
    std::lock_guard lock(mu_);
    if (auto w = waitKeyLocked(key, now); w > Duration::zero()) return {w, false};
    pending_[key]++;
  }
  const bool ok = test();
  std::lock_guard lock(mu_);
  if (auto it = pending_.find(key); it != pending_.end() && --it->second <= 0) pending_.erase(it);
  if (!ok) {
    if (misses_.size() > kPruneAbove)
      std::erase_if(misses_, [&](const auto& e) { return recentLocked(e.first, now).empty(); });
    auto recent = recentLocked(key, now);
    recent.push_back(now);
    misses_[key] = std::move(recent);
  }
  return {Duration::zero(), ok};
}

limiter::Duration limiter::wait(std::string_view address, Time now) {
  const std::string key = limitKey(address);
  std::lock_guard lock(mu_);
  return waitKeyLocked(key, now);
}

}  // namespace brivanta::ui
