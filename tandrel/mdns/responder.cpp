/*
 * Publishes a set of records over mDNS: announces them, answers queries for them and withdraws
 * them. The records live in an immutable zone that change() rebuilds and swaps whole, so readers
 * work from a snapshot while edits go on. mu_ guards adv_, zone_ and conns_, and network writes
 * happen outside it. Each Serve call runs one socket, and Close ends it by setting done_ and
 * closing that socket.
 */
#include "tandrel/mdns/responder.h"

#include <algorithm>

#include <fmt/format.h>

#include "tandrel/mdns/listen.h"

namespace tandrel::mdns {

using platform::Fail;
using platform::Result;
using platform::net::Addr;
using platform::net::IP;
using platform::net::PacketConn;

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadBuffer = 9000;
constexpr std::uint32_t kOneShotTTL = 10;

std::vector<IP> sorted(std::vector<IP> ips) {
  // IPv4 before IPv6, then by value, then by zone: the order of IP.
  std::sort(ips.begin(), ips.end());
  return ips;
}

}  // namespace

Result<std::unique_ptr<Responder>> NewResponder(const std::vector<IP>& addrs, const Node& node,
                                                platform::Clock& clock) {
  Responder::advertised adv{.node = node, .ips = addrs};
  auto z = newZone(adv.node, adv.ips, adv.commissionable, adv.ops, adv.services);
  if (!z) return Fail(z.error());
  return std::unique_ptr<Responder>(new Responder(node, std::move(adv), std::move(*z), clock));
}

Responder::Responder(Node node, advertised adv, zone z, platform::Clock& clock)
    : node_(std::move(node)), clock_(clock), adv_(std::move(adv)),
      zone_(std::make_shared<const zone>(std::move(z))) {}

std::vector<IP> Responder::Addrs() const {
  std::lock_guard lk(mu_);
  return adv_.ips;
}

// The caller shares ownership, so its zone stays alive after change() swaps in another.
std::shared_ptr<const zone> Responder::currentZone() const {
  std::lock_guard lk(mu_);
  return zone_;
}

Result<void> Responder::change(const std::function<void(advertised&)>& edit) {
  std::shared_ptr<const zone> old, now;
  std::vector<served> conns;
  {
    std::lock_guard lk(mu_);
    // Edits go to a copy, and adv_ and zone_ are replaced together only after newZone succeeds; a
    // failed change leaves both as they were and sends nothing. The edit runs with mu_ held, so it
    // must not call a method that locks it.
    advertised next = adv_;
    edit(next);
    auto z = newZone(next.node, next.ips, next.commissionable, next.ops, next.services);
    if (!z) return Fail(z.error());
    old = zone_;
    now = std::make_shared<const zone>(std::move(*z));
    adv_ = std::move(next);
    zone_ = now;
    conns = conns_;
  }
  Response goodbye;
  for (const auto& r : old->records) {
    if (now->has(r.Name, r.Type, r.Data)) continue;
    Record gone = r;
    gone.TTL = 0;
    goodbye.Answers.push_back(std::move(gone));
  }
  std::vector<std::vector<std::uint8_t>> packets;
  // An empty goodbye response still makes one packet; send none then.
  if (!goodbye.Answers.empty()) packets = goodbye.Packets();
  for (auto& p : now->announcement(false)) packets.push_back(std::move(p));
  for (const auto& s : conns) sendAll(s, packets);
  return {};
}

std::pair<bool, Result<void>> Responder::SetAddrs(const std::vector<IP>& addrs) {
  {
    std::lock_guard lk(mu_);
    // Order does not count, but repeats do. Past this point the bool is true even when change()
    // fails.
    if (sorted(adv_.ips) == sorted(addrs)) return {false, Result<void>{}};
  }
  // Another change may come between the comparison and the change; it is
  // then applied first and this one replaces its addresses, as if it came
  // a moment later.
  return {true, change([&](advertised& a) { a.ips = addrs; })};
}

Result<void> Responder::Advertise(const std::optional<Commissioning>& window, const std::vector<Operational>& ops) {
  // Starting from node_ and not adv_.node makes a closed window fall back to the values given at
  // construction instead of keeping those of the last window.
  Node n = node_;
  if (window) {
    n.CommissioningMode = window->Mode;
    n.Discriminator = window->Discriminator;
    n.ShortDiscriminator.reset();
  }
  return change([&](advertised& a) {
    a.node = n;
    a.commissionable = window.has_value();
    a.ops = ops;
  });
}

Result<void> Responder::SetServices(const std::vector<Service>& services) {
  return change([&](advertised& a) { a.services = services; });
}

Result<void> Responder::send(PacketConn& conn, std::span<const std::uint8_t> p, const Addr& to) {
  return conn.WriteTo(platform::Context::Background(), p, to, clock_.Now() + 1s);
}

void Responder::sendAll(const served& s, const std::vector<std::vector<std::uint8_t>>& packets) {
  // Best effort: a failed write does not hold back the packets after it.
  for (const auto& p : packets) (void)send(*s.conn, p, s.group);
}

Result<void> Responder::Serve(std::shared_ptr<PacketConn> conn, const Addr& group) {
  {
    std::lock_guard lk(mu_);
    // Close sets done_ before it takes mu_, so a socket is either refused here or already in
    // conns_ when Close collects them.
    if (done_) return Fail(platform::net::ErrClosed);
    conns_.push_back(served{conn, group});
  }
  const served self{conn, group};
  // The socket is registered first, so a concurrent change is either in the zone read here or sent
  // to this socket by change() itself.
  sendAll(self, currentZone()->announcement(false));
  // The second announcement rides on the read deadline, so no timer task
  // ever sends.
  std::optional<platform::Clock::Time> reannounce = clock_.Now() + 1s;
  std::vector<std::uint8_t> buf(kReadBuffer);
  for (;;) {
    auto got = conn->ReadFrom(platform::Context::Background(), buf, reannounce);
    if (!got) {
      // Close sets done_ before closing the socket, so the read error this causes counts as a
      // normal end.
      if (done_) return {};
      if (platform::Is(got.error(), platform::net::ErrTimeout)) {
        // The deadline is a fixed point in time, so datagrams read meanwhile do not push it back.
        if (reannounce && clock_.Now() >= *reannounce) {
          reannounce.reset();
          sendAll(self, currentZone()->announcement(false));
        }
        continue;
      }
      return Fail(got.error());
    }
    auto [packets, unicast] = Replies(std::span<const std::uint8_t>(buf.data(), got->size), got->from);
    const Addr& to = unicast ? got->from : group;
    for (const auto& p : packets) {
      auto r = send(*conn, p, to);
      if (!r && Logf) Logf(fmt::format("mdns: reply to {}: {}", to, r.error()));
    }
  }
}

std::pair<std::vector<std::vector<std::uint8_t>>, bool> Responder::Replies(std::span<const std::uint8_t> msg,
                                                                         const Addr& from) const {
  auto q = ParseQuery(msg);
  if (!q || !q->IsQuery || q->Questions.empty()) return {};
  auto [answers, additional] = currentZone()->answer(q->Questions);
  if (answers.empty()) return {};
  // A query from kPort, or one with no valid sender address, gets an ordinary response. It goes to
  // the sender only if all questions ask for unicast; a single one that does not sends the whole
  // reply to the group.
  if (!from.ip.IsValid() || from.port == kPort) {
    Response r{.ID = 0, .Answers = std::move(answers), .Additional = std::move(additional)};
    const bool unicast = std::all_of(q->Questions.begin(), q->Questions.end(),
                                     [](const Question& x) { return x.Unicast; });
    return {r.Packets(), unicast};
  }
  // A one-shot query from another port (RFC 6762 section 6.7): answered
  // directly, with the query's ID and questions, short TTLs and no
  // cache-flush bit, in one packet.
  Response r{.ID = q->ID, .Questions = q->Questions, .Answers = std::move(answers),
             .Additional = std::move(additional)};
  for (auto* list : {&r.Answers, &r.Additional}) {
    for (auto& rec : *list) {
      // A TTL of 120 becomes 10, while one of 5 stays.
      rec.TTL = std::min(rec.TTL, kOneShotTTL);
      rec.Class &= static_cast<std::uint16_t>(~kCacheFlush);
    }
  }
  auto packets = r.Packets();
  packets.resize(1);
  return {std::move(packets), true};
}

std::pair<std::vector<std::uint8_t>, bool> Responder::Reply(std::span<const std::uint8_t> msg,
                                                           const Addr& from) const {
  auto [packets, unicast] = Replies(msg, from);
  if (packets.empty()) return {{}, unicast};
  // Packets after the first are dropped.
  return {std::move(packets.front()), unicast};
}

Result<void> Responder::Close() {
  // Only the first call does the work; a later or concurrent one returns success at once, possibly
  // before the first has finished.
  if (done_.exchange(true)) return {};
  std::vector<served> conns;
  std::shared_ptr<const zone> z;
  {
    std::lock_guard lk(mu_);
    conns.swap(conns_);
    z = zone_;
  }
  const auto goodbye = z->announcement(true);
  std::optional<platform::Error> first;
  for (const auto& s : conns) {
    // Goodbyes must go out while the socket is still open. The first close error is kept for the
    // result, and the remaining sockets are closed all the same.
    sendAll(s, goodbye);
    if (auto r = s.conn->Close(); !r && !first) first = r.error();
  }
  if (first) return Fail(*first);
  return {};
}

}  // namespace tandrel::mdns
