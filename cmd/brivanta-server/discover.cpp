#include "cmd/brivanta-server/discover.h"

#include <filesystem>

#include <fmt/format.h>

#include "cmd/brivanta-server/options.h"
#include "cmd/brivanta-server/state.h"
#include "internal/discover/ours.h"
#include "platform/file.h"
#include "platform/strings.h"
#include "platform/json.h"
#include "tandrel/cert/cert.h"
#include "tandrel/cert/chain.h"

namespace brivanta {

namespace fs = std::filesystem;
using platform::json::OrderedJson;

namespace {

std::vector<std::uint8_t> bytesOf(const OrderedJson& fabric, const char* key) {
  const OrderedJson* v = platform::json::Find(fabric, key);
  if (!v || !v->is_string()) return {};
  return platform::json::FromBase64(v->get<std::string>()).value_or(std::vector<std::uint8_t>{});
}

void addMatter(const std::string& dir, discover::Ours& o) {
  auto st = loadState((fs::path(dir) / "state.json").string());
  if (!st || !st->Fabrics.is_array()) return;
  for (const auto& f : st->Fabrics) {
    auto root = tandrel::cert::Parse(bytesOf(f, "Root"));
    auto noc = tandrel::cert::Parse(bytesOf(f, "NOC"));
    if (!root || !noc) continue;
    const std::uint64_t fabric = noc->FabricID().first, node = noc->NodeID().first;
    auto cfid = tandrel::cert::CompressedFabricID(root->PublicKey, fabric);
    if (!cfid) continue;
    o.Fabrics.push_back(*cfid);
    o.MatterNodes.push_back(fmt::format("{:016X}-{:016X}", *cfid, node));
  }
}

void addAccounts(const std::string& dir, const driver::driverTables& t,
                 const std::vector<driver::builtinMaker>& builtins, discover::Ours& o) {
  auto a = accounts::Load((fs::path(dir) / "bridge").string());
  if (!a) return;
  for (const driver::builtinMaker& m : builtins) {
    if (m.Row.Linked) m.Row.Linked(*a, o);
  }
  for (const driver::driver& d : t.rows) {
    if (auto it = a->Extra.find(d.Name); it != a->Extra.end() && !it->second.empty()) o.Linked.insert(d.Name);
    if (d.Linked) d.Linked(*a, o);
  }
}

}  // namespace

discover::Ours ours(const std::string& stateDir, const driver::driverTables& t,
                    const std::vector<driver::builtinMaker>& builtins) {
  discover::Ours o;
  addMatter(stateDir, o);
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
  return discover::NewDiscoverer(std::move(ifi), [stateDir] { return ours(stateDir); }, std::move(logf));
}

}  // namespace brivanta
