/*
 * Runs a timed query loop over a set of sockets. Timers raise signals and reader tasks queue
 * datagrams in a shared inbox; the loop answers a query signal by sending the questions still open
 * and a datagram by adding it to the learnt state. That state keeps an expiry for pointers, SRV,
 * TXT and address records, so the same data decides both what is asked next and what is returned
 * at the end.
 */
#include "tandrel/mdns/browse.h"

#include <algorithm>

#include "tandrel/mdns/inbox.h"
#include "tandrel/mdns/listen.h"

namespace tandrel::mdns {

using platform::Fail;
using platform::Result;
using platform::net::Addr;
using platform::net::IP;

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kQueue = 64;
// Separate bits, so that both signals can be pending in one inbox item and be tested by mask.
constexpr unsigned kQueryDue = 1;
constexpr unsigned kWaitOver = 2;

// The TTL becomes an absolute expiry on arrival. Readers treat an expiry equal to now as past: a
// TTL of 10 taken in at second 0 is live at 9 and gone at 10.
platform::Clock::Time Plus(platform::Clock::Time now, std::uint32_t ttl) { return now + std::chrono::seconds(ttl); }

bool IsType(const Name& n, const std::vector<Name>& types) {
  return std::any_of(types.begin(), types.end(), [&](const Name& t) { return t.Equal(n); });
}

// The instance name is one label in front of the type.
bool Under(const Name& target, const Name& type) {
  // Equal counts plus one also guarantee a first label to skip below. Under _hap._tcp.local (3
  // labels) a target needs 4, so x._sub.Sub._hap._tcp.local with 6 is refused.
  if (target.labels.size() != type.labels.size() + 1) return false;
  Name rest;
  rest.labels.assign(target.labels.begin() + 1, target.labels.end());
  return rest.Equal(type);
}

std::vector<std::uint8_t> QueryMessage(std::uint16_t id, const std::vector<Question>& qs) {
  std::vector<std::uint8_t> out;
  appendHeader(out, id, 0, static_cast<std::uint16_t>(qs.size()), 0, 0, 0);
  for (const auto& q : qs) appendQuestion(out, q);
  return out;
}

}  // namespace

std::string Instance::Label() const { return Name.labels.empty() ? "" : Name.labels.front(); }

std::pair<std::string, bool> Instance::Get(std::string_view key) const {
  const std::string want = lowerLabel(key);
  for (const auto& s : TXT) {
    const auto eq = s.find('=');
    // Without "=", eq is npos and the whole string is the key, so "flag" is found with an empty
    // value. Only the first "=" splits: "Key=v=w" gives "v=w".
    const std::string_view k = std::string_view(s).substr(0, eq);
    if (lowerLabel(k) != want) continue;
    return {eq == std::string::npos ? "" : s.substr(eq + 1), true};
  }
  return {"", false};
}

std::vector<std::string> txtStrings(std::span<const std::uint8_t> data) {
  std::vector<std::string> out;
  std::size_t off = 0;
  while (off < data.size()) {
    const std::size_t n = data[off];
    // With the bytes 3 a = 1 5 b, the second string would end at 4 + 1 + 5 = 10, past the size of
    // 6, so only "a=1" is kept.
    if (off + 1 + n > data.size()) break;
    if (n > 0) out.emplace_back(reinterpret_cast<const char*>(data.data() + off + 1), n);
    off += 1 + n;
  }
  return out;
}

void Browsed::Add(std::span<const std::uint8_t> msg, platform::Clock::Time now) {
  auto r = parseResponse(msg);
  if (!r) return;
  const std::vector<const Record*> records = r->Records();

  // Pointers first, so the records of an instance count wherever its
  // pointer stands in the datagram.
  for (const Record* rec : records) {
    if (rec->Type != kTypePTR || !IsType(rec->Name, types_)) continue;
    // Names are read from the whole datagram, not from the record's data, because DNS compression
    // can point back to earlier bytes.
    auto target = readName(msg, rec->DataOffset);
    if (!target || !Under(target->first, rec->Name)) continue;
    const std::string k = key(target->first);
    // A TTL of 0 is a goodbye; the stored SRV and TXT go with the instance.
    if (rec->TTL == 0) {
      instances_.erase(k);
      continue;
    }
    // A repeated pointer finds the existing entry and only renews its expiry, so the SRV, the TXT
    // and the first spelling survive.
    auto [it, added] = instances_.try_emplace(k);
    if (added) {
      it->second.inst.Name = std::move(target->first);
      it->second.inst.Type = rec->Name;
    }
    it->second.expires = Plus(now, rec->TTL);
  }

  for (const Record* rec : records) {
    switch (rec->Type) {
      case kTypeA:
      case kTypeAAAA: {
        // The length must be checked first, as the result of FromBytes is dereferenced without a
        // test.
        if (rec->Data.size() != (rec->Type == kTypeA ? 4u : 16u)) break;
        // Addresses are kept for any host name, since the SRV that points to the host may arrive
        // later.
        host& h = hosts_[key(rec->Name)];
        const IP ip = *IP::FromBytes(rec->Data);
        if (rec->TTL > 0) {
          h.addrs[ip] = Plus(now, rec->TTL);
        } else {
          h.addrs.erase(ip);
        }
        break;
      }
      case kTypeTXT: {
        // Only instances with a known pointer take a TXT or SRV; one that comes too early is
        // dropped and asked for in a later cycle.
        auto it = instances_.find(key(rec->Name));
        if (it == instances_.end()) break;
        if (rec->TTL > 0) {
          it->second.inst.TXT = txtStrings(rec->Data);
          it->second.txtExp = Plus(now, rec->TTL);
        } else {
          it->second.inst.TXT.clear();
          it->second.txtExp = platform::Clock::Time{};
        }
        break;
      }
      case kTypeSRV: {
        auto it = instances_.find(key(rec->Name));
        // Priority, weight and port take 6 bytes, and the target name needs at least 1 more.
        if (it == instances_.end() || rec->Data.size() < 7) break;
        found& f = it->second;
        if (rec->TTL == 0) {
          f.inst.Host = Name{};
          f.inst.Port = 0;
          f.srvExp = platform::Clock::Time{};
          break;
        }
        auto target = readName(msg, rec->DataOffset + 6);
        if (!target) break;
        f.inst.Host = std::move(target->first);
        // The port is big-endian: 0x1f 0x90 gives 8080.
        f.inst.Port = static_cast<std::uint16_t>(rec->Data[4] << 8 | rec->Data[5]);
        f.srvExp = Plus(now, rec->TTL);
        break;
      }
      default:
        break;
    }
  }
}

std::vector<Instance> Browsed::Instances(platform::Clock::Time now) {
  std::erase_if(instances_, [&](const auto& kv) { return kv.second.expires <= now; });
  std::vector<Instance> out;
  for (const auto& [k, f] : instances_) {
    Instance in = f.inst;
    // A lapsed SRV or TXT is blanked only in the copy; the instance itself lives as long as its
    // pointer.
    if (f.srvExp <= now) {
      in.Host = Name{};
      in.Port = 0;
    }
    if (f.txtExp <= now) in.TXT.clear();
    in.Addrs.clear();
    if (!in.Host.labels.empty()) {
      if (auto h = hosts_.find(key(in.Host)); h != hosts_.end()) {
        // The map's order is the wanted one: IPv4 first, then by value.
        for (const auto& [ip, exp] : h->second.addrs) {
          if (exp > now) in.Addrs.push_back(ip);
        }
      }
    }
    out.push_back(std::move(in));
  }
  return out;
}

std::vector<Question> Browsed::Questions(platform::Clock::Time now) {
  std::vector<Question> qs;
  for (const auto& t : types_) qs.push_back(Question{t, kTypePTR, false});
  // Cycles are 3 s apart, so a 4 s margin renews a record before the next cycle could find it
  // expired.
  const platform::Clock::Time soon = now + 4s;
  std::vector<std::string> asked_hosts;
  for (const auto& in : Instances(now)) {
    // Instances has just erased the expired entries and returned the rest, so at() finds every
    // name.
    const found& f = instances_.at(key(in.Name));
    if (in.Host.labels.empty() || f.srvExp <= soon) qs.push_back(Question{in.Name, kTypeSRV, false});
    if (in.TXT.empty() || f.txtExp <= soon) qs.push_back(Question{in.Name, kTypeTXT, false});
    if (in.Host.labels.empty()) continue;
    const std::string hk = key(in.Host);
    bool fresh = false;
    if (auto h = hosts_.find(hk); h != hosts_.end()) {
      // One address outliving the margin is enough: with a fresh IPv4 address, neither A nor AAAA
      // is asked.
      for (const auto& [ip, exp] : h->second.addrs) fresh = fresh || exp > soon;
    }
    if (fresh || std::find(asked_hosts.begin(), asked_hosts.end(), hk) != asked_hosts.end()) continue;
    asked_hosts.push_back(hk);
    qs.push_back(Question{in.Host, kTypeA, false});
    qs.push_back(Question{in.Host, kTypeAAAA, false});
  }
  return qs;
}

std::vector<std::vector<Question>> queries(const std::vector<Question>& qs) {
  std::vector<std::vector<Question>> out;
  auto fill = [&](bool ptr, std::size_t per) {
    std::vector<Question> cur;
    for (const auto& q : qs) {
      if ((q.Type == kTypePTR) != ptr) continue;
      cur.push_back(q);
      // The exchange leaves cur empty for the next group. 30 pointer questions and 5 others give
      // groups of 24, 6, 2, 2 and 1.
      if (cur.size() == per) out.push_back(std::exchange(cur, {}));
    }
    if (!cur.empty()) out.push_back(std::move(cur));
  };
  fill(true, 24);
  fill(false, 2);
  return out;
}

std::vector<Instance> browseOn(const platform::Context& ctx, platform::Clock::Duration wait,
                               const std::vector<Name>& types, std::vector<querySocket> socks, platform::Clock& clock) {
  // Shared with the timers, whose functions may still be running when a
  // stop comes too late.
  auto box = std::make_shared<inbox>(kQueue);
  std::vector<std::shared_ptr<platform::net::PacketConn>> conns;
  for (const auto& s : socks) conns.push_back(s.conn);
  // Declared after box, so it is destroyed first, while the inbox it refers to still exists.
  readers tasks(ctx, std::move(conns), *box);

  Browsed learnt(types);
  std::uint16_t cycle = 0;
  auto send_cycle = [&] {
    ++cycle;
    for (const auto& group : queries(learnt.Questions(clock.Now()))) {
      for (const auto& s : socks) {
        const auto msg = QueryMessage(s.mdns ? 0 : cycle, group);
        (void)s.conn->WriteTo(ctx, msg, s.group, clock.Now() + 1s);
      }
    }
  };
  // Armed before the first send, so time spent sending counts against the wait.
  auto stop_wait = clock.AfterFunc(wait, [box] { box->Raise(kWaitOver); });
  send_cycle();
  auto stop_query = clock.AfterFunc(1s, [box] { box->Raise(kQueryDue); });
  for (;;) {
    inbox::Item item = box->Wait(ctx);
    // The end is tested before the query signal, so no further cycle goes out when both are
    // pending.
    if (item.ended || (item.signals & kWaitOver) != 0) break;
    if ((item.signals & kQueryDue) != 0) {
      send_cycle();
      // Re-armed only after sending, so at most one query timer is pending.
      stop_query = clock.AfterFunc(3s, [box] { box->Raise(kQueryDue); });
    }
    if (item.datagram) learnt.Add(*item.datagram, clock.Now());
  }
  stop_wait.Stop();
  stop_query.Stop();
  // A cancelled context also ends here, with whatever was learnt and is still live.
  return learnt.Instances(clock.Now());
}

Result<std::vector<Instance>> Browser::Browse(const platform::Context& ctx, platform::Clock::Duration wait,
                                              const std::vector<Name>& types) const {
  if (types.empty()) return Fail("mdns: nothing to browse");
  const platform::net::Interface* ifc = Interface ? &*Interface : nullptr;
  std::vector<querySocket> socks;
  if (ifc != nullptr) {
    if (auto l = Listen6(ifc)) socks.push_back({std::move(l->conn), l->group, true});
  }
  // Port 0 takes any free port; responders answer queries from a port other than 5353 directly to
  // the sender.
  if (auto plain = platform::net::UDPConn::Listen(Addr{IP::V4Any(), 0})) {
    socks.push_back({std::move(*plain), Addr{Group4(), kPort}, false});
  }
  if (auto l = Listen4(ifc)) socks.push_back({std::move(l->conn), l->group, true});
  // One open socket is enough to browse; only having none is an error.
  if (socks.empty()) return Fail("mdns: no socket to browse from");
  return browseOn(ctx, wait, types, std::move(socks), clock != nullptr ? *clock : platform::SystemClock());
}

}  // namespace tandrel::mdns
