/*
 * Builds a node's DNS records from its descriptions, then answers questions and writes
 * announcements from them. newZone validates its input, makes one group of records per service,
 * copies the groups into the flat list that has, match and answer search, and last appends the
 * addresses to each group, which is what announcement sends. That order keeps the addresses from
 * being repeated in the flat list once per group. The methods read the zone and hand out copies.
 */
#include "tandrel/mdns/zone.h"

#include <algorithm>
#include <set>
#include <string>

namespace tandrel::mdns {

using platform::Fail;
using platform::Result;

namespace {

// The flush bit tells caches to replace what they hold for that name and type. SRV, TXT and
// address records carry it because this host alone owns them; PTR records go without, since other
// hosts publish pointers under the same type names.
constexpr std::uint16_t kFlushINET = kCacheFlush | kClassINET;

Record PTR(const Name& owner, const Name& target) {
  return Record{.Name = owner, .Type = kTypePTR, .Class = kClassINET, .TTL = 120, .Data = ptrData(target)};
}

Record SRV(const Name& owner, std::uint16_t port, const Name& host) {
  return Record{.Name = owner, .Type = kTypeSRV, .Class = kFlushINET, .TTL = 120, .Data = srvData(port, host)};
}

Record TXT(const Name& owner, const std::vector<std::string>& strings) {
  return Record{.Name = owner, .Type = kTypeTXT, .Class = kFlushINET, .TTL = 4500, .Data = txtData(strings)};
}

// Gives names that differ in case one spelling, so that the text can serve as a set key.
std::string lowerText(const Name& n) {
  std::string s;
  for (const auto& l : n.labels) s += lowerLabel(l) + ".";
  return s;
}

// The name a PTR's data holds, or the host of an SRV's data.
std::optional<Name> DataName(const Record& r, std::size_t skip) {
  // Data with nothing after the skipped bytes holds no name. PTR data is read with skip 0, SRV
  // data with skip 6.
  if (r.Data.size() <= skip) return std::nullopt;
  auto n = readName(std::span<const std::uint8_t>(r.Data).subspan(skip), 0);
  if (!n) return std::nullopt;
  return std::move(n->first);
}

}  // namespace

std::vector<std::uint8_t> ptrData(const Name& target) {
  std::vector<std::uint8_t> d;
  appendName(d, target);
  return d;
}

std::vector<std::uint8_t> srvData(std::uint16_t port, const Name& host) {
  // Priority and weight are 0, two bytes each, then the port in big-endian order: 5540 is 0x15A4
  // and gives 0x15, 0xA4.
  std::vector<std::uint8_t> d = {0, 0, 0, 0, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
  appendName(d, host);
  return d;
}

std::vector<std::uint8_t> txtData(const std::vector<std::string>& strings) {
  std::vector<std::uint8_t> d;
  for (const auto& s : strings) {
    // A string's length goes in a single byte, so 255 is the most it can state.
    const std::size_t n = std::min<std::size_t>(s.size(), 255);  // validated before, never cut in practice
    d.push_back(static_cast<std::uint8_t>(n));
    d.insert(d.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (d.empty()) d.push_back(0);
  return d;
}

Result<zone> newZone(const Node& node, const std::vector<platform::net::IP>& addrs, bool commissionable,
                     const std::vector<Operational>& ops, const std::vector<Service>& services) {
  // The node is checked even when it is not commissionable, because its host name and port go into
  // the operational records too.
  if (auto r = node.validate(); !r) return Fail(r.error());
  for (const auto& s : services) {
    if (auto r = s.validate(); !r) return Fail(r.error());
  }
  zone z;
  const Name host = node.HostName();
  const std::uint16_t matter_port = node.Port != 0 ? node.Port : kMatterPort;
  if (commissionable) {
    std::vector<Record> g;
    const Name inst = node.InstanceName();
    g.push_back(PTR(ServicesName(), CommissionableType()));
    g.push_back(PTR(CommissionableType(), inst));
    for (const auto& sub : node.Subtypes()) {
      g.push_back(PTR(ServicesName(), sub));
      g.push_back(PTR(sub, inst));
    }
    g.push_back(SRV(inst, matter_port, host));
    g.push_back(TXT(inst, node.TXT()));
    z.services.push_back(std::move(g));
  }
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::vector<Record> g;
    const Name inst = ops[i].InstanceName();
    const Name sub = ops[i].Subtype();
    // The operational type is shared by all identities, so the first one alone enumerates it. The
    // subtype below differs per identity and is enumerated for each.
    if (i == 0) g.push_back(PTR(ServicesName(), OperationalType()));
    g.push_back(PTR(OperationalType(), inst));
    g.push_back(PTR(ServicesName(), sub));
    g.push_back(PTR(sub, inst));
    g.push_back(SRV(inst, matter_port, host));
    g.push_back(TXT(inst, node.mrpTXT()));
    z.services.push_back(std::move(g));
  }
  std::set<std::string> enumerated;
  for (const auto& s : services) {
    std::vector<Record> g;
    const Name inst = s.InstanceName();
    // Services of one type share one enumeration pointer, placed in the group of the first. The
    // set holds folded names, so _hap and _HAP count as the same type.
    if (enumerated.insert(lowerText(s.Type)).second) g.push_back(PTR(ServicesName(), s.Type));
    g.push_back(PTR(s.Type, inst));
    g.push_back(SRV(inst, s.Port, host));
    g.push_back(TXT(inst, s.TXT));
    z.services.push_back(std::move(g));
  }
  std::vector<Record> address_records;
  for (const auto& ip : addrs) {
    Record a = Address(host, ip);
    // Sets the flush class here, whatever class Address gave the record.
    a.Class = kFlushINET;
    address_records.push_back(std::move(a));
  }
  for (const auto& g : z.services) z.records.insert(z.records.end(), g.begin(), g.end());
  z.records.insert(z.records.end(), address_records.begin(), address_records.end());
  // With nothing advertised, an empty group is added to carry the addresses, so that the host name
  // is still announced. It comes after the flat list is filled, which needs no such group.
  if (z.services.empty()) z.services.emplace_back();
  for (auto& g : z.services) g.insert(g.end(), address_records.begin(), address_records.end());
  return z;
}

bool zone::has(const Name& name, std::uint16_t type, std::span<const std::uint8_t> data) const {
  return std::any_of(records.begin(), records.end(), [&](const Record& r) {
    // The four-iterator form of equal also compares lengths, so data that is merely a prefix does
    // not match.
    return r.Type == type && std::equal(r.Data.begin(), r.Data.end(), data.begin(), data.end()) && r.Name.Equal(name);
  });
}

std::vector<Record> zone::match(const Name& name, std::uint16_t qtype) const {
  std::vector<Record> out;
  for (const auto& r : records) {
    if ((qtype == kTypeANY || r.Type == qtype) && r.Name.Equal(name)) out.push_back(r);
  }
  return out;
}

std::pair<std::vector<Record>, std::vector<Record>> zone::answer(const std::vector<Question>& qs) const {
  // One set serves both lists: a record already given as an answer is not repeated as an
  // additional one, and overlapping questions do not double an answer.
  std::set<std::string> chosen;
  auto add = [&](std::vector<Record>& list, const Record& r) {
    std::string k = lowerText(r.Name);
    k += ' ' + std::to_string(r.Type) + ' ';
    k.append(r.Data.begin(), r.Data.end());
    if (chosen.insert(std::move(k)).second) list.push_back(r);
  };
  std::vector<Record> answers, additional;
  for (const auto& q : qs) {
    for (const auto& r : match(q.Name, q.Type)) add(answers, r);
  }
  auto add_host = [&](const Record& srv) {
    // Skips priority, weight and port, two bytes each, to reach the host name.
    auto host = DataName(srv, 6);
    if (!host) return;
    for (const auto& a : match(*host, kTypeA)) add(additional, a);
    for (const auto& a : match(*host, kTypeAAAA)) add(additional, a);
  };
  for (const auto& r : answers) {
    if (r.Type == kTypePTR) {
      auto target = DataName(r, 0);
      if (!target) continue;
      for (const auto& s : match(*target, kTypeSRV)) add(additional, s);
      for (const auto& t : match(*target, kTypeTXT)) add(additional, t);
    } else if (r.Type == kTypeSRV) {
      add_host(r);
    }
  }
  // The list grows while it is walked: index, not iterators.
  for (std::size_t i = 0; i < additional.size(); ++i) {
    if (additional[i].Type == kTypeSRV) {
      // Copied because add_host appends to additional, and a reallocation would leave a reference
      // into it dangling.
      const Record srv = additional[i];
      add_host(srv);
    }
  }
  return {std::move(answers), std::move(additional)};
}

std::vector<std::vector<std::uint8_t>> zone::announcement(bool goodbye) const {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& g : services) {
    if (g.empty()) continue;
    Response r;
    r.Answers = g;
    if (goodbye) {
      // A TTL of 0 tells listeners to drop the record. The change is made on the response's copy,
      // so the zone keeps its own TTLs.
      for (auto& a : r.Answers) a.TTL = 0;
    }
    for (auto& p : r.Packets()) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace tandrel::mdns
