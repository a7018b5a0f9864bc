// The receive path: routing each datagram by its header, opening secure
// unicast messages, duplicate detection, exchanges and acknowledgements.
#include <chrono>

#include "tandrel/message/errors.h"
#include "tandrel/transport/errors.h"
#include "tandrel/transport/node.h"

namespace tandrel::transport {
namespace {

constexpr std::uint8_t kOpStandaloneAck = 0x10;
// Refused counters remembered per peer, for resends that come late.
constexpr std::size_t kMaxRefused = 1024;

bool IsStandaloneAck(const message::ProtocolHeader& ph) {
  return ph.ProtocolID == 0 && ph.VendorID == 0 && ph.Opcode == kOpStandaloneAck;
}

}  // namespace

void Node::receive(std::vector<std::uint8_t> dg, const platform::net::Addr& from) {
  received_.fetch_add(1, std::memory_order_relaxed);
  auto decoded = message::DecodeHeader(dg);
  if (!decoded) return drop("{}", decoded.error());
  const auto& [h, hlen] = *decoded;
  if (h.SessionType == message::SessionType::kGroup) return receiveGroup(dg, from, h);
  if (h.SessionID != 0) return receiveSecure(dg, from, h);
  receiveUnsecured(dg, from, h, hlen);
}

void Node::receiveSecure(std::vector<std::uint8_t>& dg, const platform::net::Addr& from, const message::Header& hdr) {
  const std::uint16_t sid = hdr.SessionID;
  auto it = secure_.find(sid);
  if (it == secure_.end()) return drop("unknown session {}", sid);
  PeerPtr p = it->second;
  auto opened = p->opener->Open(dg, p->peerNode);
  if (!opened) return drop("session {}: {}", sid, opened.error());
  const message::Header& h = opened->header;
  const message::ProtocolHeader& ph = opened->protocol;
  bool dup = false;
  bool late = false;  // refused before, and the window has moved past it since
  if (auto v = p->peerCounter.VerifyEncryptedUnicast(h.MessageCounter); !v) {
    if (!platform::Is(v.error(), message::ErrDuplicate)) return drop("session {}: {}", sid, v.error());
    late = p->refused.contains(h.MessageCounter);
    dup = !late;
  }
  if (!dup && !IsStandaloneAck(ph)) {
    // A message that the delivery queue or a full conversation could not
    // take is refused before it is acknowledged or its counter is kept, so
    // the peer sends it again instead of losing it.
    const auto refuse = [&] {
      if (p->refused.size() >= kMaxRefused) p->refused.erase(p->refused.begin());
      p->refused.insert(h.MessageCounter);
    };
    if (deliveriesFull()) {
      refuse();
      return drop("session {}: delivery queue full", sid);
    }
    auto ex = p->exchanges.find(exKey{ph.ExchangeID, !ph.Initiator});
    if (ex != p->exchanges.end() && ex->second->conv && ex->second->conv->Full()) {
      refuse();
      return drop("exchange {}: inbox full", ph.ExchangeID);
    }
  }
  if (!dup) {
    p->refused.erase(h.MessageCounter);
    // A late counter stays behind the window: committing it would move the
    // window back and let older counters through again.
    if (!late) p->peerCounter.CommitEncryptedUnicast(h.MessageCounter);
  }
  std::vector<std::uint8_t> payload(opened->payload.begin(), opened->payload.end());
  onMessage(p, from, std::move(payload), h, ph, dup);
}

void Node::onMessage(const PeerPtr& p, const platform::net::Addr& from, std::vector<std::uint8_t> payload,
                     const message::Header& h, const message::ProtocolHeader& ph, bool dup) {
  p->lastRx = clock_.Now();
  if (ph.HasAck) onAck(*p, ph.AckCounter);
  if (p->secure) traceEvent(*p, false, h.MessageCounter, ph, payload, dup);
  const exKey key{ph.ExchangeID, !ph.Initiator};
  if (dup) {
    dups_.fetch_add(1, std::memory_order_relaxed);
    if (ph.NeedsAck) sendStandaloneAck(*p, key, h.MessageCounter);
    return;
  }
  p->addr = from;
  const bool standalone = IsStandaloneAck(ph);
  ExPtr ex;
  if (auto it = p->exchanges.find(key); it != p->exchanges.end()) {
    ex = it->second;
  } else {
    if (!ph.Initiator || standalone) {
      // A late message on an exchange that is gone.
      if (ph.NeedsAck) sendStandaloneAck(*p, key, h.MessageCounter);
      return;
    }
    ex = std::make_shared<exchange>();
    ex->key = key;
    p->exchanges.emplace(key, ex);
  }
  if (ph.NeedsAck) {
    flushAck(*p, *ex);
    ex->pendingAck = h.MessageCounter;
    armAck(p, ex);
  }
  if (standalone) return maybeRemove(*p, ex);
  if (p->secure) return dispatchSecure(p, ex, std::move(payload), ph);
  handleHandshake(p, ex, ph, payload);
}

void Node::dispatchSecure(const PeerPtr& p, const ExPtr& ex, std::vector<std::uint8_t> payload,
                          const message::ProtocolHeader& ph) {
  Message m;
  m.Session = p->session;
  m.ProtocolID = ph.ProtocolID;
  m.VendorID = ph.VendorID;
  m.Opcode = ph.Opcode;
  m.Payload = std::move(payload);
  if (ex->conv) {
    if (ex->closing) {
      // The conversation is over (closed or failed) and nobody reads it any
      // more: the message is acknowledged and otherwise ignored.
      flushAck(*p, *ex);
      return maybeRemove(*p, ex);
    }
    if (ex->next) {
      m.ex_ = ex;
      queue([fn = std::exchange(ex->next, nullptr), m = std::move(m)] { fn(m); });
      return;
    }
    // Room was checked before the message was accepted. The inbox holds the
    // message without its exchange, which owns the inbox; Receive puts the
    // exchange back.
    ex->conv->Put(std::move(m));
    return;
  }
  m.ex_ = ex;
  if (ex->key.mine) {
    if (ex->respCh) {
      ex->respCh->Put(std::move(m));
      ex->respCh.reset();
    }
    ex->closing = true;
    flushAck(*p, *ex);
    return maybeRemove(*p, ex);
  }
  std::weak_ptr<peer> wp = p;
  queue([this, m = std::move(m), wp, ex] {
    if (cfg_.Handler) cfg_.Handler(m);
    post([this, wp, ex] {
      auto p = wp.lock();
      if (!p || ex->conv) return;
      ex->closing = true;
      flushAck(*p, *ex);
      maybeRemove(*p, ex);
    });
  });
}

void Node::onAck(peer& p, std::uint32_t counter) {
  for (auto& [key, ex] : p.exchanges) {
    if (ex->retrans && ex->retrans->counter == counter) {
      ex->retrans->timer.Stop();
      ex->retrans.reset();
      ExPtr keep = ex;
      maybeRemove(p, keep);
      return;
    }
  }
}

void Node::flushAck(peer& p, exchange& ex) {
  if (!ex.pendingAck) return;
  const std::uint32_t counter = *ex.pendingAck;
  ex.pendingAck.reset();
  ex.ackTimer.Stop();
  sendStandaloneAck(p, ex.key, counter);
}

void Node::maybeRemove(peer& p, const ExPtr& ex) {
  if (!ex->closing || ex->pendingAck || ex->retrans) return;
  auto it = p.exchanges.find(ex->key);
  if (it == p.exchanges.end() || it->second != ex) return;
  p.exchanges.erase(it);
  if (!p.secure && p.exchanges.empty()) {
    auto u = unsecured_.find(unsecuredKey{p.eph, p.weInit});
    if (u != unsecured_.end() && u->second.get() == &p) {
      u->second->expiry.Stop();
      unsecured_.erase(u);
    }
  }
}

void Node::failExchange(peer& p, const ExPtr& ex, const platform::Error& err) {
  ex->closing = true;
  if (ex->paseDone) {
    ex->paseDone->Fail(err);
    ex->paseDone.reset();
  }
  if (ex->respCh) {
    ex->respCh->Fail(err);
    ex->respCh.reset();
  }
  if (ex->conv) ex->conv->Fail(err);
  ex->next = nullptr;
  if (ex->reservedID != 0) {
    usedIDs_.erase(ex->reservedID);
    ex->reservedID = 0;
  }
  flushAck(p, *ex);
  maybeRemove(p, ex);
}

void Node::closeExchange(peer& p, const ExPtr& ex) {
  // Whatever the conversation did not read is of no use once it is closed.
  if (ex->conv) ex->conv->Clear();
  ex->next = nullptr;
  auto it = p.exchanges.find(ex->key);
  if (it == p.exchanges.end() || it->second != ex) return;
  ex->closing = true;
  flushAck(p, *ex);
  maybeRemove(p, ex);
}

}  // namespace tandrel::transport
