/*
 * Keeps the endpoint numbering of bridged devices in a JSON file and hands out new numbers. The
 * table is read with readIDs, updated in place by number, and stored with writeIDs. Since number
 * only raises its changed flag and writes nothing, the caller has to save the table, or the new
 * assignments are lost at the next start. The retired flag it returns for a device is what
 * uniqueID takes to choose its hash input.
 */
#include "internal/matterbridge/ids.h"

#include <string_view>


#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace brivanta::matterbridge {

namespace {

constexpr std::string_view kIDsFile = "matter-ids.json";

// nextEndpoint has to skip these same ranges. If the two drifted apart, a number just handed out
// could be retired on the next run.
bool helperRange(std::uint16_t e) { return (e >= 1001 && e <= 1049) || (e >= 1102 && e <= 1199); }

platform::Error idsError(std::string_view what) { return platform::Error(fmt::format("{}: {}", kIDsFile, what)); }

// An unsigned number of the file up to max, read into out; what names it in
// the error.
template <typename T>
platform::json::Target idsNumber(T& out, std::uint64_t max, std::string_view what) {
  // The lambda holds out by reference, so the target must not outlive the variable it fills. The
  // limit is tested before the cast: 65536 as an endpoint is refused instead of wrapping to 0.
  return platform::json::Custom{[&out, max, what](const platform::json::Scalar& v) -> platform::Result<bool> {
    if (!v.uint64 || *v.uint64 > max) {
      return platform::Fail(fmt::format("json: cannot decode {} into {}", platform::json::Dump(v), what));
    }
    out = static_cast<T>(*v.uint64);
    return true;
  }};
}

platform::json::Target idsEndpoint(std::uint16_t& out) { return idsNumber(out, 0xFFFF, "an endpoint number"); }

platform::Result<void> decodeIDs(const nlohmann::json& doc, ids& f) {
  namespace json = platform::json;
  const json::Bindings fields = {
      {"next", idsEndpoint(f.Next)},
      {"endpoints", json::MapOf(f.Endpoints, idsEndpoint, json::NullItem::kRefuse), {}, json::Null::kKeep,
       "json: \"endpoints\" is not an object"},
      {"types",
       json::MapOf(
           f.Types, [](std::uint32_t& t) { return idsNumber(t, 0xFFFFFFFF, "a device type"); },
           json::NullItem::kRefuse),
       {}, json::Null::kKeep, "json: \"types\" is not an object"},
      // A null list retires nothing.
      {"retired",
       json::MapOf(
           f.Retired, [](auto& list) { return json::EachOf(list, idsEndpoint, json::NullItem::kRefuse); },
           json::NullItem::kSkip, "json: a retired entry is not a list"),
       {}, json::Null::kKeep, "json: \"retired\" is not an object"},
  };
  auto r = json::Decode(doc, fields, {.fold = json::Fold::kExact, .not_object = "json: not an object"});
  // The file name is added to decoder errors here, so readIDs passes them on without wrapping them
  // again.
  if (!r) return platform::Fail(platform::Wrap(r.error(), kIDsFile));
  return {};
}

}  // namespace

// The 64-bit parameter lets callers pass a stored number plus one without wrapping: 65535 + 1
// arrives as 65536 and ends at 65535, not 0. Numbers in a reserved range jump to its end, so 1001
// gives 1050 and 1102 gives 1200.
std::uint16_t nextEndpoint(std::uint64_t n) {
  if (n < 1000) return 1000;
  if (n >= 1001 && n <= 1049) return 1050;
  if (n >= 1102 && n <= 1199) return 1200;
  if (n > 65535) return 65535;
  return static_cast<std::uint16_t>(n);
}

std::string uniqueID(const std::string& key, std::uint16_t ep, bool retired) {
  // Until a key retires a number its ID depends on the key alone. Afterwards the endpoint is mixed
  // in, so a device that moved to a new endpoint also gets a new ID.
  std::string in = retired ? fmt::format("{}@{}", key, ep) : key;
  platform::Sha256Digest d =
      platform::Sha256Sum(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
  return platform::HexEncode(std::span(d.data(), 16));
}

platform::Result<ids> readIDs(const std::filesystem::path& dir) {
  ids f;
  auto data = platform::ReadFile((dir / kIDsFile).string());
  if (!data) {
    // Only a missing file counts as an empty table. Any other read error is reported, because
    // starting empty would assign numbers afresh and lose the stored ones.
    if (platform::Is(data.error(), platform::ErrNotExist)) return f;
    return platform::Fail(data.error());
  }
  auto doc = platform::json::Parse(*data);
  if (!doc) return platform::Fail(platform::Wrap(doc.error(), kIDsFile));
  if (auto d = decodeIDs(*doc, f); !d) return platform::Fail(d.error());
  return f;
}

std::string encodeIDs(const ids& f) {
  // nlohmann::json keeps object keys sorted.
  nlohmann::json doc = nlohmann::json::object();
  doc["endpoints"] = nlohmann::json::object();
  for (const auto& [k, v] : f.Endpoints) doc["endpoints"][k] = v;
  doc["next"] = f.Next;
  if (!f.Retired.empty()) {
    doc["retired"] = nlohmann::json::object();
    for (const auto& [k, v] : f.Retired) doc["retired"][k] = v;
  }
  if (!f.Types.empty()) {
    doc["types"] = nlohmann::json::object();
    for (const auto& [k, v] : f.Types) doc["types"][k] = v;
  }
  return platform::json::Marshal(doc, 2) + "\n";
}

platform::Result<void> writeIDs(const std::filesystem::path& dir, const ids& f) {
  platform::AtomicOptions o;
  o.mode = 0600;
  o.temp_prefix = fmt::format(".{}-", kIDsFile);
  return platform::WriteFileAtomic((dir / kIDsFile).string(), encodeIDs(f), o);
}

// Works in two passes: first the counter is raised past everything stored, then each device keeps
// or receives a number. f is edited as the loop goes, so after an error it may already hold
// changes for earlier devices. A key listed twice with the same type gets the same endpoint both
// times.
platform::Result<std::vector<numbered>> number(ids& f, const std::vector<wanted>& devices,
                                               const platform::LogFunc& logf, bool& changed) {
  auto log = [&](const std::string& line) {
    if (logf) logf(line);
  };
  // The stored counter is not relied on alone. If it says 1000 while a device holds 1101, the next
  // number becomes nextEndpoint(1102) = 1200, so used and retired numbers are not given out again.
  std::uint16_t next = nextEndpoint(f.Next);
  for (const auto& [k, e] : f.Endpoints) next = std::max(next, nextEndpoint(std::uint64_t{e} + 1));
  for (const auto& [k, list] : f.Retired) {
    for (std::uint16_t e : list) next = std::max(next, nextEndpoint(std::uint64_t{e} + 1));
  }
  if (next != f.Next) changed = true;
  f.Next = next;

  std::vector<numbered> out;
  out.reserve(devices.size());
  for (const wanted& d : devices) {
    std::optional<std::uint16_t> ep;
    if (auto it = f.Endpoints.find(d.key); it != f.Endpoints.end()) ep = it->second;
    if (ep) {
      auto t = f.Types.find(d.key);
      bool overlaps = helperRange(*ep);
      // A key without a stored type cannot count as changed; it keeps its endpoint and its type is
      // recorded below.
      if (overlaps || (t != f.Types.end() && t->second != d.type)) {
        if (overlaps) {
          log(fmt::format("matter: {} overlaps a helper endpoint: endpoint {} retired", d.key, *ep));
        } else {
          log(fmt::format("matter: {} is now device type {:#06x}, was {:#06x}: endpoint {} retired", d.key, d.type,
                          t->second, *ep));
        }
        f.Retired[d.key].push_back(*ep);
        ep.reset();
      }
    }
    if (!ep) {
      // 65535 marks exhaustion and is not assigned. The last usable number is 65534, after which
      // the counter stays at 65535.
      if (f.Next == 65535) return platform::Fail(idsError("no endpoint numbers left"));
      ep = f.Next;
      f.Next = nextEndpoint(std::uint64_t{f.Next} + 1);
      f.Endpoints[d.key] = *ep;
      changed = true;
    }
    // This must come after the comparison above, which needs the old type. It covers a new key, a
    // missing type entry and a changed type.
    if (auto [it, added] = f.Types.try_emplace(d.key, d.type); added || it->second != d.type) {
      it->second = d.type;
      changed = true;
    }
    // Looks at the whole stored history, so the flag stays set on later runs even when nothing is
    // retired now.
    auto r = f.Retired.find(d.key);
    out.push_back({*ep, r != f.Retired.end() && !r->second.empty()});
  }
  return out;
}

}  // namespace brivanta::matterbridge
