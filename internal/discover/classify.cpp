/*
 * Merges what mDNS, SSDP and the neighbour table say about the local network into one list of
 * devices, each with a status telling how it can reach Home. Classify feeds the three inputs, in
 * that order, into a builder that remembers which entry owns each IPv4 address, so later findings
 * about the same address enrich an entry rather than add another. The neighbour rows come last
 * because they also match by MAC and may override what the earlier steps set. Table and
 * MarshalEntries then render the sorted list as text or JSON.
 */
#include "internal/discover/classify.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/discover/text.h"
#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::discover {

using platform::net::IP;
using tandrel::mdns::Instance;

std::string_view statusText(Status s) {
  switch (s) {
    case Status::kPairDirectly: return "pair-directly";
    case Status::kCanBridge: return "can-bridge";
    case Status::kNeedsAccount: return "needs-account";
    case Status::kBridged: return "bridged";
    case Status::kInHome: return "in-home";
    case Status::kOtherHome: return "other-home";
    case Status::kUnsupported: return "unsupported";
  }
  return "unsupported";
}

// The five fields are joined by bars, so a bar inside a device's own text becomes a slash and the
// field count stays fixed.
std::string Entry::Short() const {
  auto bar = [](std::string s) {
    std::replace(s.begin(), s.end(), '|', '/');
    return s;
  };
  return bar(Kind) + "|" + bar(Brand) + "|" + bar(Model) + "|" + std::string(statusText(Status)) + "|" + bar(Key);
}

// Separators are dropped wherever they stand, then exactly twelve hex digits must remain:
// "AA-BB-CC-00-11-22" and "aabb.cc00.1122" both give "aa:bb:cc:00:11:22". Other input gives an
// empty string.
std::string MAC(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c == ':' || c == '-' || c == '.') continue;
    hex.push_back(platform::ToLowerASCII(c));
  }
  if (hex.size() != 12) return "";
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  }
  std::string out;
  for (std::size_t i = 0; i < 12; i += 2) {
    if (i > 0) out.push_back(':');
    out.append(hex, i, 2);
  }
  return out;
}

namespace {

// A decimal integer as strconv reads one: an optional sign, then digits.
std::optional<long long> atoi(std::string_view s) {
  // from_chars takes a minus sign but no plus, so the plus is removed here. The end pointer check
  // below refuses trailing text such as "12a".
  if (s.starts_with('+')) s.remove_prefix(1);
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The whole text must be hex digits without a 0x prefix; a value beyond 64 bits yields nothing.
std::optional<std::uint64_t> parseHex(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

void addSource(Entry& e, const std::string& s) {
  if (std::find(e.Sources.begin(), e.Sources.end(), s) == e.Sources.end()) e.Sources.push_back(s);
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Makes the entry one instance would have on its own, or nothing if it should not be listed.
// Classify calls it twice for the same instance, so the result must depend on the arguments alone.
// The service branches set what the records tell; the brand table then settles a status still
// unsupported.
std::optional<Entry> fromMDNS(const Instance& in, const Ours& ours, const Tables& tables) {
  std::string svc = in.Type.labels.empty() ? "" : in.Type.labels[0];
  if (startsWith(svc, "_")) svc.erase(0, 1);
  const std::string label = in.Label();
  Entry e;
  e.Kind = svc;
  e.Name = label;
  e.Status = Status::kUnsupported;
  e.Sources = {"mdns:" + svc};
  if (svc == "hap") {
    const auto [id, has_id] = in.Get("id");
    const auto [sf, has_sf] = in.Get("sf");
    if (!has_sf && id.empty()) return std::nullopt;
    e.Key = "hap:" + upper(id);
    e.Model = in.Get("md").first;
    // A category number with a known name extends the kind from "hap" to "hap" plus that name;
    // otherwise the kind stays "hap".
    if (auto ci = atoi(in.Get("ci").first)) {
      if (auto cat = Category(static_cast<long>(*ci))) e.Kind = "hap " + std::string(*cat);
    }
    const bool own = std::any_of(ours.HAPIDs.begin(), ours.HAPIDs.end(), [&](const std::string& h) { return sameFold(h, id); });
    // An odd sf means the accessory is not paired yet: "1" or "3" gives pair-directly, while "2",
    // or an id without sf, gives in-home. The bridge's own accessories are recognised first,
    // whatever their flag.
    auto flags = atoi(sf);
    if (own) {
      e.Status = Status::kBridged;
      e.Brand = "Brivanta";
    } else if (sf == "1" || (flags && *flags % 2 != 0)) {
      e.Status = Status::kPairDirectly;
    } else {
      e.Status = Status::kInHome;
    }
    // Without an id the key would be a bare "hap:", the same for every such accessory, so the
    // label takes its place.
    if (id.empty()) e.Key = "hap:" + label;
  } else if (svc == "matter") {
    e.Key = "matter:" + upper(label);
    for (const auto& n : ours.MatterNodes) {
      // One of our own Matter nodes is left out of the list altogether.
      if (sameFold(n, label)) return std::nullopt;
    }
    e.Status = Status::kOtherHome;
    // The label's part before the dash is the fabric in hex: "00000000000000FF-..." is compared as
    // 255. A fabric of ours turns other-home into in-home; a label that does not parse stays
    // other-home.
    const auto dash = label.find('-');
    if (dash != std::string::npos) {
      if (auto fabric = parseHex(std::string_view(label).substr(0, dash))) {
        if (std::find(ours.Fabrics.begin(), ours.Fabrics.end(), *fabric) != ours.Fabrics.end()) e.Status = Status::kInHome;
      }
    }
  } else if (svc == "shelly") {
    e.Brand = "Shelly";
  } else if (svc == "airplay") {
    e.Model = in.Get("model").first;
  } else if (svc == "matterc") {
    e.Key = "matterc:" + upper(label);
    e.Status = Status::kPairDirectly;
    if (auto [dn, ok] = in.Get("DN"); ok) e.Name = dn;
    if (auto [vp, ok] = in.Get("VP"); ok) e.Model = "VP " + vp;
  } else if (svc == "esphomelib") {
    e.Brand = "ESPHome";
  } else if (svc == "googlecast") {
    e.Brand = "Google Cast";
    if (auto [fn, ok] = in.Get("fn"); ok) e.Name = fn;
    e.Model = in.Get("md").first;
  }
  // HomeKit and Matter branches have already chosen a status, so only entries still unsupported
  // are looked up. A covered driver wins over a merely linked one, and a driver in neither set
  // needs an account.
  if (const brand* b = tables.Service(svc); b && e.Status == Status::kUnsupported) {
    if (e.Brand.empty()) e.Brand = b->name;
    e.Driver = b->driver;
    if (b->role == Role::kKnows) {
      // Named, but nothing the helper does brings it in.
    } else if (ours.Covered.count(b->driver)) {
      e.Status = Status::kBridged;
    } else if (ours.Linked.count(b->driver)) {
      e.Status = Status::kCanBridge;
    } else {
      e.Status = Status::kNeedsAccount;
    }
  }
  if (e.Key.empty()) e.Key = svc + ":" + lower(label);
  return e;
}

// The entries in the order they were added and the owner of each IPv4
// address (the first entry to claim it).
struct builder {
  std::vector<Entry> list;
  std::map<IP, std::size_t> byAddr;

  // Appends the entry and returns its index, which stays valid because entries are never removed
  // or reordered while building. The shown address is the first IPv4 one, or the first of any kind
  // if there is none.
  std::size_t add(Entry e, const std::vector<IP>& addrs) {
    const std::size_t idx = list.size();
    for (const IP& a : addrs) {
      const IP v4 = a.Unmap();
      if (!v4.Is4()) continue;
      if (e.Addr.empty()) e.Addr = v4.String();
      // try_emplace leaves an existing claim alone, so an address shared by two entries stays with
      // the earlier one.
      byAddr.try_emplace(v4, idx);
    }
    if (e.Addr.empty() && !addrs.empty()) e.Addr = addrs[0].String();
    list.push_back(std::move(e));
    return idx;
  }

  // An IPv4-mapped IPv6 address finds its IPv4 owner; a plain IPv6 address finds none, since add
  // stores IPv4 keys only.
  std::optional<std::size_t> owner(const IP& a) const {
    auto it = byAddr.find(a.Unmap());
    if (it == byAddr.end()) return std::nullopt;
    return it->second;
  }
};

// The second prefix has no colon, so it takes in both "matter:" and "matterc:" keys.
bool firstPass(const Entry& e) { return startsWith(e.Key, "hap:") || startsWith(e.Key, "matter"); }

// Folds a second service of the same device into its entry. The newcomer's driver and status are
// taken over only if the owner has no driver and is other-home or unsupported; a pair-directly or
// in-home owner keeps its status and at most gains a brand. Key, model and address stay the
// owner's.
void merge(Entry& owner, const Entry& e) {
  for (const auto& s : e.Sources) addSource(owner, s);
  if (owner.Driver.empty() && !e.Driver.empty() &&
      (owner.Status == Status::kOtherHome || owner.Status == Status::kUnsupported)) {
    owner.Driver = e.Driver;
    owner.Status = e.Status;
    owner.Name = e.Name;
    owner.Brand = e.Brand;
    owner.Kind = e.Kind;
  } else if (owner.Brand.empty()) {
    owner.Brand = e.Brand;
  }
}

void addNeighbors(builder& b, const std::vector<Neighbor>& neighbors, const Ours& ours, const Tables& tables) {
  std::vector<Neighbor> rows = neighbors;
  // IPv4 rows go first because only they can match an entry by address. They record the entry
  // under their MAC, through which the IPv6 rows of the same device then find it.
  std::stable_sort(rows.begin(), rows.end(), [](const Neighbor& x, const Neighbor& y) {
    return !x.IP.Unmap().Is6() && y.IP.Unmap().Is6();
  });
  std::map<std::string, std::size_t> byMAC;
  for (const Neighbor& row : rows) {
    const std::string prefix = row.MAC.size() >= 8 ? lower(row.MAC.substr(0, 8)) : "";
    const brand* br = tables.Prefix(prefix);
    auto kit = ours.Known.find(row.MAC);
    const Known* k = kit == ours.Known.end() ? nullptr : &kit->second;
    std::optional<std::size_t> idx = b.owner(row.IP);
    if (!idx) {
      if (auto m = byMAC.find(row.MAC); m != byMAC.end()) idx = m->second;
    }
    if (!idx) {
      // A row that matches no entry is listed only if its prefix or its MAC is known; other hosts
      // would just be noise.
      if (!br && !k) continue;
      Entry e;
      e.Key = "mac:" + row.MAC;
      e.Kind = "arp";
      e.Status = Status::kUnsupported;
      idx = b.add(std::move(e), {row.IP});
    }
    byMAC[row.MAC] = *idx;
    // Taken only after the possible add above, since growing the list can move its entries and
    // leave an earlier reference dangling.
    Entry& e = b.list[*idx];
    e.MAC = row.MAC;
    addSource(e, "arp");
    // What an account says about this MAC outranks the brand table and earlier findings. Brand and
    // driver are always replaced, while name, model and kind are replaced only when the account
    // has them.
    if (k) {
      e.Brand = k->Brand;
      if (!k->Name.empty()) e.Name = k->Name;
      if (!k->Model.empty()) e.Model = k->Model;
      if (!k->Kind.empty()) e.Kind = k->Kind;
      e.Driver = k->Driver;
      addSource(e, "account");
      e.Status = Status::kBridged;
    } else if (br) {
      if (e.Brand.empty()) e.Brand = br->name;
      if (!br->driver.empty()) e.Driver = br->driver;
      // A bridged MAC or a covered driver sets bridged over any earlier status. The linked check
      // further down only lifts an unsupported entry, so an in-home device with a linked driver
      // stays in-home.
      if (ours.Bridged.count(row.MAC)) {
        e.Status = Status::kBridged;
      } else if (br->driver.empty() || br->role == Role::kKnows) {
        // Named, but nothing the helper does brings it in.
      } else if (ours.Covered.count(br->driver)) {
        e.Status = Status::kBridged;
      } else if (e.Status == Status::kUnsupported) {
        e.Status = ours.Linked.count(br->driver) ? Status::kCanBridge : Status::kNeedsAccount;
      }
    }
  }
}

}  // namespace

// HomeKit and Matter instances are added in a first pass so that they own their addresses before
// other services are looked at. With an "airplay" instance listed ahead of a "hap" one at the same
// IPv4 address, the result is still one entry with the "hap" key.
std::vector<Entry> Classify(const std::vector<Instance>& instances, const std::vector<Answer>& answers,
                            const std::vector<Neighbor>& neighbors, const Ours& ours, const Tables& tables) {
  builder b;
  for (const Instance& in : instances) {
    auto e = fromMDNS(in, ours, tables);
    if (e && firstPass(*e)) b.add(std::move(*e), in.Addrs);
  }
  for (const Instance& in : instances) {
    auto e = fromMDNS(in, ours, tables);
    if (!e || firstPass(*e)) continue;
    std::optional<std::size_t> owner;
    for (const IP& a : in.Addrs) {
      // The first address with an owner decides; if none has one, the last lookup leaves owner
      // empty.
      if ((owner = b.owner(a))) break;
    }
    if (!owner) {
      b.add(std::move(*e), in.Addrs);
    } else {
      merge(b.list[*owner], *e);
    }
  }
  for (const Answer& a : answers) {
    // A host already listed only gains the source, so repeated answers from one IPv4 address make
    // a single entry.
    if (auto owner = b.owner(a.From)) {
      addSource(b.list[*owner], "ssdp");
      continue;
    }
    Entry e;
    e.Key = "ip:" + a.From.Unmap().String();
    e.Kind = "ssdp";
    e.Name = a.Server.empty() ? a.ST : a.Server;
    e.Status = Status::kUnsupported;
    e.Sources = {"ssdp"};
    b.add(std::move(e), {a.From});
  }
  addNeighbors(b, neighbors, ours, tables);

  std::vector<std::size_t> order(b.list.size());
  std::vector<std::string> lowered(b.list.size());
  for (std::size_t i = 0; i < b.list.size(); ++i) {
    order[i] = i;
    lowered[i] = lower(b.list[i].Name);
  }
  // Indexes are sorted instead of entries so that lowered keeps matching b.list. Statuses compare
  // by their enum values, so reordering Status reorders the list; equal names keep the order in
  // which they were added.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    if (b.list[x].Status != b.list[y].Status) return b.list[x].Status < b.list[y].Status;
    return lowered[x] < lowered[y];
  });
  std::vector<Entry> out;
  out.reserve(order.size());
  // Moving the entries out has to wait until the sort is done, as its comparison reads their
  // status.
  for (std::size_t i : order) out.push_back(std::move(b.list[i]));
  return out;
}

namespace {

// Width counts characters, not bytes: at width 28 a 30-character name keeps 27 and gains the
// ellipsis.
std::string cut(const std::string& s, std::size_t width) {
  if (runeCount(s) <= width) return s;
  return std::string(firstRunes(s, width - 1)) + "\u2026";
}

// Adds one space beyond the width, so neighbouring columns never touch. Longer text is not cut
// here and pushes the rest of the line to the right.
void pad(std::string& line, const std::string& s, std::size_t width) {
  line += s;
  for (std::size_t n = runeCount(s); n < width; ++n) line.push_back(' ');
  line.push_back(' ');
}

// A device's texts go through Printable: control characters it put in its
// name would otherwise reach the terminal as they are.
void row(std::string& out, const std::string& status, const std::string& name, const std::string& brand,
         const std::string& kind, const std::string& addr, const std::string& model) {
  pad(out, status, 14);
  // Printable runs before cut, so the width is measured on the text that is really shown. The
  // address below is not cut, so a long IPv6 one shifts the model instead of losing its end.
  pad(out, cut(platform::Printable(name), 28), 28);
  pad(out, cut(platform::Printable(brand), 18), 18);
  pad(out, cut(platform::Printable(kind), 22), 22);
  pad(out, platform::Printable(addr), 16);
  out += platform::Printable(model);
  out.push_back('\n');
}

}  // namespace

// The headings go through row as well, which keeps them aligned with the data; an empty list still
// gives the heading line.
std::string Table(const std::vector<Entry>& entries) {
  std::string out;
  row(out, "STATUS", "NAME", "BRAND", "KIND", "ADDRESS", "MODEL");
  for (const Entry& e : entries) row(out, std::string(statusText(e.Status)), e.Name, e.Brand, e.Kind, e.Addr, e.Model);
  return out;
}

// Members appear in the order they are set here. Key, kind, status and sources are always present,
// while the other fields are left out when empty, so a reader must not rely on them.
std::string MarshalEntries(const std::vector<Entry>& entries, int indent) {
  platform::json::OrderedJson arr = platform::json::OrderedJson::array();
  for (const Entry& e : entries) {
    platform::json::OrderedJson o = platform::json::OrderedJson::object();
    o["key"] = e.Key;
    o["kind"] = e.Kind;
    if (!e.Name.empty()) o["name"] = e.Name;
    if (!e.Brand.empty()) o["brand"] = e.Brand;
    if (!e.Model.empty()) o["model"] = e.Model;
    if (!e.Addr.empty()) o["addr"] = e.Addr;
    if (!e.MAC.empty()) o["mac"] = e.MAC;
    o["status"] = std::string(statusText(e.Status));
    o["sources"] = e.Sources;
    if (!e.Driver.empty()) o["driver"] = e.Driver;
    arr.push_back(std::move(o));
  }
  return platform::json::Marshal(arr, indent);
}

}  // namespace brivanta::discover
