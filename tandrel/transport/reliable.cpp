// The send path: framing, piggybacked and standalone acknowledgements, and
// the retransmission of reliable messages until acknowledged.
#include <array>
#include <chrono>

#include "tandrel/transport/errors.h"
#include "tandrel/transport/node.h"
#include "tandrel/transport/timing.h"

namespace tandrel::transport {
namespace {

constexpr std::uint8_t kOpcodeStandaloneAck = 0x10;
constexpr auto kAckDelay = std::chrono::milliseconds(200);
constexpr int kMaxRetransmissions = 4;

}  // namespace

platform::Result<void> Node::send(const PeerPtr& pp, const ExPtr& ep, std::uint16_t protocol_id, std::uint8_t opcode,
                                  Bytes payload, bool reliable) {
  peer& p = *pp;
  exchange& ex = *ep;
  if (reliable && ex.retrans) return platform::Fail(ErrOutstanding);
  message::ProtocolHeader ph;
  ph.Initiator = ex.key.mine;
  ph.NeedsAck = reliable;
  ph.Opcode = opcode;
  ph.ExchangeID = ex.key.id;
  ph.ProtocolID = protocol_id;
  std::optional<std::uint32_t> piggyback = ex.pendingAck;
  if (piggyback) {
    ph.HasAck = true;
    ph.AckCounter = *piggyback;
  }
  std::vector<std::uint8_t> dg;
  auto counter = frame(p, ph, payload, dg);
  if (!counter) return platform::Fail(counter.error());
  if (piggyback) {
    ex.pendingAck.reset();
    ex.ackTimer.Stop();
  }
  traceEvent(p, true, *counter, ph, payload, false);
  write(p, dg);
  if (reliable) {
    auto o = std::make_unique<outstanding>();
    o->counter = *counter;
    o->pkt = std::move(dg);
    if (cfg_.Trace) {
      o->ph = ph;
      o->payload.assign(payload.begin(), payload.end());
    }
    ex.retrans = std::move(o);
    armRetrans(pp, ep);
  }
  return {};
}

platform::Result<std::uint32_t> Node::frame(peer& p, const message::ProtocolHeader& ph, Bytes payload,
                                            std::vector<std::uint8_t>& out) {
  message::Header h;
  if (p.secure) {
    auto c = p.local.Next();
    if (!c) return platform::Fail(c.error());
    h.SessionID = p.peerID;
    h.MessageCounter = *c;
    if (auto r = p.sealer->Seal(out, h, p.localNode, ph, payload); !r) return platform::Fail(r.error());
    return *c;
  }
  auto c = unsecuredCounter_.Next();
  if (!c) return platform::Fail(c.error());
  h.MessageCounter = *c;
  if (p.weInit) {
    h.HasSource = true;
    h.Source = p.eph;
  } else {
    h.HasDestNode = true;
    h.DestNode = p.eph;
  }
  if (auto r = h.AppendTo(out); !r) return platform::Fail(r.error());
  if (auto r = ph.AppendTo(out); !r) return platform::Fail(r.error());
  out.insert(out.end(), payload.begin(), payload.end());
  return *c;
}

void Node::sendStandaloneAck(peer& p, exKey key, std::uint32_t counter) {
  message::ProtocolHeader ph;
  ph.Initiator = key.mine;
  ph.Opcode = kOpcodeStandaloneAck;
  ph.ExchangeID = key.id;
  ph.HasAck = true;
  ph.AckCounter = counter;
  std::vector<std::uint8_t> dg;
  auto c = frame(p, ph, {}, dg);
  if (!c) return;
  traceEvent(p, true, *c, ph, {}, false);
  write(p, dg);
}

void Node::write(peer& p, Bytes dg) {
  if (auto r = conn_->WriteTo(core_->done, dg, p.addr); !r) {
    logf("transport: write to {}: {}", p.addr, r.error());
    return;
  }
  sent_.fetch_add(1, std::memory_order_relaxed);
}

void Node::armAck(const PeerPtr& p, const ExPtr& ex) {
  ex->ackTimer.Stop();
  const std::uint64_t gen = ++ex->ackGen;
  std::weak_ptr<peer> wp = p;
  std::weak_ptr<exchange> we = ex;
  ex->ackTimer = after(kAckDelay, [this, wp, we, gen] {
    auto p = wp.lock();
    auto ex = we.lock();
    if (!p || !ex || ex->ackGen != gen) return;
    flushAck(*p, *ex);
    maybeRemove(*p, ex);
  });
}

void Node::armRetrans(const PeerPtr& p, const ExPtr& ex) {
  outstanding& o = *ex->retrans;
  const std::uint32_t base = BaseInterval(p->params, params_, p->lastRx, clock_.Now());
  std::array<std::uint8_t, 1> r{};
  // The jitter only spreads retransmissions; without a random byte it is 0,
  // and the failing source is reported.
  if (auto ok = rand_(r); !ok) {
    r[0] = 0;
    logf("transport: random source: {}", ok.error());
  }
  const auto timeout = RetransTimeout(base, o.sendCount, r[0]);
  o.gen = ++retransGen_;
  std::weak_ptr<peer> wp = p;
  std::weak_ptr<exchange> we = ex;
  o.timer = after(timeout, [this, wp, we, gen = o.gen] {
    auto p = wp.lock();
    auto ex = we.lock();
    if (p && ex) retransExpired(p, ex, gen);
  });
}

void Node::retransExpired(const PeerPtr& p, const ExPtr& ex, std::uint64_t gen) {
  if (!ex->retrans || ex->retrans->gen != gen) return;
  outstanding& o = *ex->retrans;
  if (o.sendCount >= kMaxRetransmissions) {
    const std::uint32_t counter = o.counter;
    ex->retrans.reset();
    logf("transport: no ack from {} for message {}", p->addr, counter);
    return failExchange(*p, ex, ErrNoAck);
  }
  ++o.sendCount;
  retrans_.fetch_add(1, std::memory_order_relaxed);
  if (cfg_.Trace && p->secure && o.ph) {
    TraceEvent ev;
    ev.Sent = true;
    ev.Retransmitted = true;
    ev.Peer = p->addr;
    ev.SessionID = p->localID;
    ev.ExchangeID = o.ph->ExchangeID;
    ev.Initiator = o.ph->Initiator;
    ev.ProtocolID = o.ph->ProtocolID;
    ev.Opcode = o.ph->Opcode;
    ev.Counter = o.counter;
    ev.NeedsAck = true;
    ev.Payload = o.payload;
    cfg_.Trace(ev);
  }
  write(*p, o.pkt);
  armRetrans(p, ex);
}

}  // namespace tandrel::transport
