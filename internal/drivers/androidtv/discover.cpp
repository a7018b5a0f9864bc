#include "internal/drivers/androidtv/discover.h"

#include <algorithm>

#include "tandrel/mdns/browse.h"

namespace brivanta::drivers::androidtv {

std::vector<Found> found(const std::vector<tandrel::mdns::Instance>& instances) {
  std::vector<Found> out;
  for (const tandrel::mdns::Instance& in : instances) {
    const std::string name = in.Label();
    auto v4 = std::ranges::find_if(in.Addrs, [](const platform::net::IP& ip) { return ip.Is4(); });
    if (name.empty() || v4 == in.Addrs.end()) continue;
    Found f{name, v4->String()};
    if (std::ranges::find(out, f) == out.end()) out.push_back(std::move(f));
  }
  std::ranges::stable_sort(out, {}, &Found::Name);
  return out;
}

std::pair<std::vector<Found>, std::optional<platform::Error>> Discover(
    const platform::Context& ctx, const std::optional<platform::net::Interface>& ifi,
    std::chrono::steady_clock::duration wait) {
  tandrel::mdns::Browser b;
  if (ifi) b.Interface = *ifi;
  auto res = b.Browse(ctx, wait, {tandrel::mdns::Name{{"_androidtvremote2", "_tcp", "local"}}});
  if (!res) return {{}, res.error()};
  return {found(*res), std::nullopt};
}

}  // namespace brivanta::drivers::androidtv
