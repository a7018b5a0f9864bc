/*
 * Collects what a helper already owns from its state directory and runs scans that are judged
 * against it. AddMatter and AddHomeKit only append to the caller's Ours, so both can fill the same
 * one in either order. PrintScan takes one scan from Listen through Classify to text, while
 * NewDiscoverer wraps the same Listen call in a callback for the background discoverer.
 */
#include "internal/discover/ours.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/discover/classify.h"
#include "internal/discover/scan.h"
#include "internal/state/state.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"
#include "tandrel/cert/cert.h"
#include "tandrel/cert/chain.h"

namespace brivanta::discover {

namespace fs = std::filesystem;

namespace {

// A missing key, a value that isn't text and bad base64 all come back as no bytes, so the caller
// has one case to handle.
std::vector<std::uint8_t> bytesOf(const platform::json::OrderedJson& fabric, const char* key) {
  const platform::json::OrderedJson* v = platform::json::Find(fabric, key);
  if (!v || !v->is_string()) return {};
  return platform::json::FromBase64(v->get<std::string>()).value_or(std::vector<std::uint8_t>{});
}

}  // namespace

void AddMatter(const std::string& dir, Ours& o) {
  auto st = state::loadState((fs::path(dir) / "state.json").string());
  if (!st || !st->Fabrics.is_array()) return;
  for (const auto& f : st->Fabrics) {
    auto root = tandrel::cert::Parse(bytesOf(f, "Root"));
    auto noc = tandrel::cert::Parse(bytesOf(f, "NOC"));
    if (!root || !noc) continue;
    const std::uint64_t fabric = noc->FabricID().first, node = noc->NodeID().first;
    auto cfid = tandrel::cert::CompressedFabricID(root->PublicKey, fabric);
    if (!cfid) continue;
    // Both lists grow together once the checks have passed, so a skipped fabric leaves no half
    // entry. Compressed ID 0x2906C908D115D362 with node 1 gives
    // "2906C908D115D362-0000000000000001", each half padded to 16 upper-case hex digits.
    o.Fabrics.push_back(*cfid);
    o.MatterNodes.push_back(fmt::format("{:016X}-{:016X}", *cfid, node));
  }
}

namespace {

void addHAPID(const fs::path& file, Ours& o) {
  auto text = platform::ReadFile(file.string());
  if (!text) return;
  auto j = platform::json::ParseOrdered(*text);
  if (!j) return;
  // A file that isn't a record, or whose "id" isn't text, names no bridge.
  std::string id;
  if (!platform::json::Decode(*j, {{"id", &id}}, {.fold = platform::json::Fold::kExact})) return;
  if (!id.empty()) o.HAPIDs.push_back(id);
}

}  // namespace

void AddHomeKit(const std::string& dir, Ours& o) {
  const fs::path bridge = fs::path(dir) / "bridge";
  addHAPID(bridge / "hap.json", o);
  for (const char* sub : {"accessories", "bridges"}) {
    std::vector<fs::path> files;
    std::error_code ec;
    // A subdirectory that doesn't exist sets ec and gives an iterator already at its end, so it
    // adds no files.
    for (const auto& e : fs::directory_iterator(bridge / sub, ec)) {
      if (e.is_directory(ec)) files.push_back(e.path() / "hap.json");
    }
    // Directory iteration has no fixed order; sorting gives the same order of IDs on each run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) addHAPID(f, o);
  }
}

platform::Result<void> PrintScan(std::FILE* out, const platform::net::Interface& ifi, const std::function<Ours()>& own,
                                 bool json) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(8));
  std::fprintf(stderr, "listening on %s for %s\u2026\n", ifi.name.c_str(),
               platform::FormatDuration(kWait).c_str());
  auto scan = Listen(ctx, ifi, kWait);
  cancel();
  if (!scan) return platform::Fail(scan.error());
  // own() is called after the scan has succeeded, so the list is judged against the state as it is
  // then, not as it was before the wait.
  const auto list = Classify(scan->MDNS, scan->SSDP, scan->Neighbors, own());
  const std::string text = json ? MarshalEntries(list, 2) + "\n" : Table(list);
  // fwrite may only fill the stream's buffer, so a full disk can first show up in the flush.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return platform::Fail(platform::Error("discover: writing the list failed"));
  }
  return {};
}

std::unique_ptr<Discoverer> NewDiscoverer(platform::net::Interface ifi, std::function<Ours()> own,
                                          platform::LogFunc logf) {
  return std::make_unique<Discoverer>(Discoverer::Config{
      .Scan = [ifi = std::move(ifi)](const platform::Context& ctx) { return Listen(ctx, ifi, kWait); },
      .Own = std::move(own),
      .Logf = std::move(logf),
  });
}

}  // namespace brivanta::discover
