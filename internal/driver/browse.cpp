/*
 * Turns what a search of the home network finds into a list of distinct IPv4 texts. The DNS-SD and
 * SSDP paths both take the interface from browseInterface, run one search, and pass the answers
 * through a filter that keeps their order. A search that works but finds nothing gives an empty
 * list; only a failed one gives an error.
 */
#include "internal/driver/browse.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/discover/scan.h"
#include "internal/driver/builtin.h"
#include "platform/net/interfaces.h"
#include "tandrel/mdns/browse.h"

namespace brivanta::driver {

std::vector<std::string> firstIPv4s(const std::vector<tandrel::mdns::Instance>& found) {
  std::vector<std::string> out;
  for (const auto& in : found) {
    const auto v4 = std::find_if(in.Addrs.begin(), in.Addrs.end(), [](const auto& ip) { return ip.Is4(); });
    // A device that announced only IPv6 addresses is left out.
    if (v4 == in.Addrs.end()) continue;
    std::string addr = v4->String();
    if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(std::move(addr));
  }
  return out;
}

platform::Result<std::vector<std::string>> browseAddresses(const platform::Context& ctx, std::string_view service) {
  return browseAddresses(ctx, std::vector<std::string>{std::string(service)});
}

platform::Result<std::vector<std::string>> browseAddresses(const platform::Context& ctx,
                                                           const std::vector<std::string>& services) {
  tandrel::mdns::Browser b;
  if (const std::string& name = browseInterface(); !name.empty()) {
    // A name that no longer matches an interface is no error: the browse runs without a chosen
    // one.
    if (auto ifi = platform::net::InterfaceByName(name)) b.Interface = std::move(*ifi);
  }
  std::vector<tandrel::mdns::Name> names;
  // Each service is a first label only: "_elg" becomes _elg._tcp.local.
  for (const std::string& s : services) names.push_back(tandrel::mdns::Name{{s, "_tcp", "local"}});
  auto found = b.Browse(ctx, kBrowseWait, names);
  std::vector<std::string> addrs = found ? firstIPv4s(*found) : std::vector<std::string>{};
  if (addrs.empty() && !found) return platform::Fail(found.error());
  return addrs;
}

std::vector<std::string> ssdpIPv4s(const std::vector<discover::Answer>& answers, const ssdpKeep& keep) {
  std::vector<std::string> out;
  for (const discover::Answer& a : answers) {
    // An empty keep must be tested first, as calling an empty std::function throws.
    if (keep && !keep(a)) continue;
    // A dual-stack socket reports IPv4 senders in the ::ffff: form; without Unmap the next line
    // would drop them.
    const platform::net::IP ip = a.From.Unmap();
    if (!ip.Is4()) continue;
    std::string addr = ip.String();
    if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(std::move(addr));
  }
  return out;
}

platform::Result<std::vector<std::string>> ssdpAddresses(const platform::Context& ctx,
                                                         std::chrono::steady_clock::duration wait,
                                                         const ssdpKeep& keep) {
  std::optional<platform::net::Interface> ifi;
  if (const std::string& name = browseInterface(); !name.empty()) {
    if (auto found = platform::net::InterfaceByName(name)) ifi = std::move(*found);
  }
  // A null interface leaves the choice to the search.
  auto answers = discover::SSDP(ctx, wait, ifi ? &*ifi : nullptr);
  std::vector<std::string> addrs = answers ? ssdpIPv4s(*answers, keep) : std::vector<std::string>{};
  if (addrs.empty() && !answers) return platform::Fail(answers.error());
  return addrs;
}

}  // namespace brivanta::driver
