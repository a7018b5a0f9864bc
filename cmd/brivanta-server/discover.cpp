/*
 * Gathers what already belongs to this helper by passing one Ours value through the Matter,
 * HomeKit and account readers, each adding to it. The subcommand and the background discoverer
 * both hand that gathering to the scan as a callback, so it runs when called, not at setup.
 */
#include "cmd/brivanta-server/discover.h"

#include <filesystem>

#include <fmt/format.h>

#include "cmd/brivanta-server/options.h"
#include "internal/discover/ours.h"

namespace brivanta {

namespace fs = std::filesystem;

namespace {

void addAccounts(const std::string& dir, const driver::driverTables& t,
                 const std::vector<driver::builtinMaker>& builtins, discover::Ours& o) {
  auto a = accounts::Load((fs::path(dir) / "bridge").string());
  // Accounts that cannot be loaded add nothing; what the Matter and HomeKit steps put in o stays.
  if (!a) return;
  for (const driver::builtinMaker& m : builtins) {
    if (m.Row.Linked) m.Row.Linked(*a, o);
  }
  for (const driver::driver& d : t.rows) {
    // An empty list under the driver's name does not count as linked. The driver's own hook below
    // runs either way.
    if (auto it = a->Extra.find(d.Name); it != a->Extra.end() && !it->second.empty()) o.Linked.insert(d.Name);
    if (d.Linked) d.Linked(*a, o);
  }
}

}  // namespace

discover::Ours ours(const std::string& stateDir, const driver::driverTables& t,
                    const std::vector<driver::builtinMaker>& builtins) {
  discover::Ours o;
  discover::AddMatter(stateDir, o);
  discover::AddHomeKit(stateDir, o);
  addAccounts(stateDir, t, builtins, o);
  return o;
}

platform::Result<void> runDiscover(std::FILE* out, const std::string& stateDir, const std::string& iface, bool json) {
  auto picked = pickInterface(iface);
  if (!picked) return platform::Fail(picked.error());
  auto ifi = platform::net::InterfaceByName(picked->name);
  if (!ifi) return platform::Fail(ifi.error());
  return discover::PrintScan(out, *ifi, [&stateDir] { return ours(stateDir); }, json);
}

std::unique_ptr<discover::Discoverer> newDiscoverer(const std::string& stateDir, platform::net::Interface ifi,
                                                    platform::LogFunc logf) {
  // The closure owns a copy of stateDir because it outlives this call.
  return discover::NewDiscoverer(std::move(ifi), [stateDir] { return ours(stateDir); }, std::move(logf));
}

}  // namespace brivanta
