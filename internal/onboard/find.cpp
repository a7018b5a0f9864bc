#include "internal/onboard/find.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <set>

#include "platform/task_group.h"

namespace brivanta::onboard {

namespace {

using platform::Context;
using platform::Fail;
using platform::Result;
using platform::net::IP;

constexpr std::size_t kMaxCandidates = 1024;
constexpr auto kSearch = std::chrono::seconds(8);
constexpr auto kProbe = std::chrono::milliseconds(1500);

std::uint32_t toU32(const IP& ip) {
  const auto b = ip.Bytes();
  return static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}
IP fromU32(std::uint32_t v) {
  return IP::V4(static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v));
}

Result<std::vector<Prefix>> systemPrefixes() {
  auto ifs = platform::net::Interfaces();
  if (!ifs) return Fail(ifs.error());
  std::vector<Prefix> out;
  for (const auto& i : *ifs) {
    for (const auto& a : i.addrs) {
      if (!a.ip.Is4() || a.ip.IsLoopback() || a.ip.IsLinkLocalUnicast()) continue;
      if (a.prefix_len < 0 || a.prefix_len > 32) continue;
      out.push_back(a);
    }
  }
  return out;
}

}  // namespace

std::function<Result<std::vector<Prefix>>()> HomePrefixes = systemPrefixes;

Result<std::unique_ptr<platform::net::Conn>> TCP(const Context& ctx, std::string_view addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return Fail(platform::Errorf("dial tcp {}: missing port", addr));
  std::uint16_t port = 0;
  const std::string_view p = addr.substr(colon + 1);
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (ec != std::errc() || end != p.data() + p.size()) return Fail(platform::Errorf("dial tcp {}: bad port", addr));
  std::string_view host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return platform::net::DialTCP(ctx, host, port);
}

Result<std::vector<IP>> Find(const Context& ctx, const std::vector<Prefix>& prefixes, std::uint16_t port,
                             const Dialer& dial) {
  std::set<IP> skip;
  for (const Prefix& p : prefixes) skip.insert(p.ip.Unmap());
  std::vector<IP> candidates;
  for (const Prefix& p : prefixes) {
    const IP ip = p.ip.Unmap();
    if (!ip.Is4() || p.prefix_len < 22 || p.prefix_len > 30) continue;
    const std::uint32_t mask = ~((1u << (32 - p.prefix_len)) - 1);
    const std::uint32_t net = toU32(ip) & mask;
    const std::uint32_t last = net | ~mask;
    // The broadcast address is never probed; stopping before it also keeps
    // a network at the top of the address space from wrapping round to 0.
    for (std::uint32_t a = net + 1; a < last && candidates.size() < kMaxCandidates; ++a) {
      const IP c = fromU32(a);
      if (skip.contains(c)) continue;
      skip.insert(c);
      candidates.push_back(c);
    }
  }
  if (candidates.empty()) return Fail(platform::Error("the helper isn't on a home network it can look round"));

  auto [search, cancel] = platform::WithTimeout(ctx, kSearch);
  const std::size_t slots = std::max<std::size_t>(64, (candidates.size() + 3) / 4);
  std::mutex mu;
  std::vector<IP> found;
  // A pool of `slots` probing tasks takes the candidates in order, so at most
  // that many probes run at once, as with one waiting task per candidate.
  std::atomic<std::size_t> nextIndex{0};
  std::size_t probing = 0;
  {
    // Each probe watches the search's context, so the pool ends with it.
    platform::TaskGroup workers;
    const std::size_t n = std::min(slots, candidates.size());
    for (std::size_t w = 0; w < n; ++w) {
      const bool started = workers.Go("onboard probe", [&, search = search] {
        for (;;) {
          const std::size_t i = nextIndex.fetch_add(1);
          if (i >= candidates.size() || search.Done()) return;
          auto [probe, stop] = platform::WithTimeout(search, kProbe);
          auto c = dial(probe, fmt::format("{}:{}", candidates[i].String(), port));
          stop();
          if (!c) continue;
          (void)(*c)->Close();
          std::lock_guard lk(mu);
          found.push_back(candidates[i]);
        }
      });
      // The probes that started take every candidate between them.
      if (started) ++probing;
    }
    workers.Wait();
  }
  if (probing == 0) {
    cancel();
    return Fail(platform::Error("no task could be started to look round the network"));
  }
  std::sort(found.begin(), found.end());
  cancel();
  return found;
}

}  // namespace brivanta::onboard
