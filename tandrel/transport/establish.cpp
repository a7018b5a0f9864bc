// Sessions: the unsecured peers that carry PASE and CASE handshakes, the
// node as responder and as initiator, and the secure-session table.
#include <chrono>

#include "platform/random.h"
#include "tandrel/transport/errors.h"
#include "tandrel/transport/node.h"

namespace tandrel::transport {
namespace {

// canRespond accepts only these two opcodes as openings; a later handshake opcode needs an
// exchange that already has its handshake.
constexpr std::uint8_t kOpPBKDFParamRequest = 0x20;
constexpr std::uint8_t kOpSigma1 = 0x30;
// receiveUnsecured compares this with the whole of unsecured_, which also holds the entries
// initiate adds for this node's own attempts.
constexpr std::size_t kMaxUnsecured = 16;
constexpr std::size_t kMaxSecure = 64;
// Counted from the creation of a responder's peer. The timer is armed once, and later steps do not
// extend it.
constexpr auto kHandshakeLimit = std::chrono::seconds(60);
// How long a responder's handshake may go without a step before a new
// attempt may take its place in a full table.
constexpr auto kIdleHandshake = std::chrono::seconds(5);

}  // namespace

// receiveUnsecured asks this before it creates a peer, so an opening without the matching
// credentials takes neither a table slot nor a session ID. PASE needs a verifier, CASE a Fabrics
// callback; the test hook takes either opening.
bool Node::canRespond(std::uint8_t opcode) const {
  if (testResponders_) return opcode == kOpPBKDFParamRequest || opcode == kOpSigma1;
  if (opcode == kOpPBKDFParamRequest) return cfg_.Verifier.has_value();
  return opcode == kOpSigma1 && static_cast<bool>(cfg_.Fabrics);
}

// Called after canRespond has accepted the opcode. A null result would leave ex->hs empty and end
// as ErrUnexpectedHandshake.
std::unique_ptr<handshake> Node::makeResponder(std::uint8_t opcode, std::uint16_t session_id) {
  if (testResponders_) return testResponders_(opcode, session_id);
  if (opcode == kOpPBKDFParamRequest) return paseResponder(session_id);
  if (opcode == kOpSigma1) return caseResponder(session_id);
  return nullptr;
}

void Node::receiveUnsecured(std::vector<std::uint8_t>& dg, const platform::net::Addr& from, const message::Header& h,
                            std::size_t hlen) {
  // Equal flags mean both IDs or neither. Exactly one is needed, since it tells the roles apart: a
  // source ID comes from a peer that initiates, a destination ID answers an attempt of ours.
  if (h.HasSource == h.HasDestNode) return drop("unsecured message needs exactly one node ID");
  auto decoded = message::DecodeProtocolHeader(Bytes(dg).subspan(hlen));
  if (!decoded) return drop("{}", decoded.error());
  const auto& [ph, plen] = *decoded;
  PeerPtr p;
  if (h.HasSource) {
    const unsecuredKey key{h.Source, false};
    if (auto it = unsecured_.find(key); it != unsecured_.end()) {
      p = it->second;
    } else {
      // Tested before the table is checked for room, so a message that cannot open a handshake
      // never evicts one.
      if (ph.ProtocolID != 0 || ph.VendorID != 0 || !ph.Initiator || !canRespond(ph.Opcode)) {
        return drop("unsecured message outside PASE and CASE");
      }
      if (unsecured_.size() >= kMaxUnsecured && !evictIdleHandshake()) {
        return drop("too many PASE and CASE attempts in progress");
      }
      p = std::make_shared<peer>();
      p->addr = from;
      p->eph = h.Source;
      p->progressed = clock_.Now();
      unsecured_.emplace(key, p);
      // The callback holds the peer weakly, so a pending timer does not keep an ended peer alive.
      std::weak_ptr<peer> wp = p;
      p->expiry = after(kHandshakeLimit, [this, key, wp] {
        if (auto p = wp.lock()) expireHandshake(key, p);
      });
    }
  } else {
    auto it = unsecured_.find(unsecuredKey{h.DestNode, true});
    if (it == unsecured_.end()) return drop("unsecured message for an unknown initiator");
    p = it->second;
  }
  // A repeated counter is passed on with dup set, not dropped here, so that a peer whose
  // acknowledgement got lost can be answered again.
  bool dup = false;
  if (p->peerCounter.VerifyUnencrypted(h.MessageCounter)) {
    p->peerCounter.CommitUnencrypted(h.MessageCounter);
  } else {
    dup = true;
  }
  // plen counts from the end of the message header: with hlen 16 and plen 6, the payload starts at
  // byte 22.
  const std::size_t body = hlen + plen;
  std::vector<std::uint8_t> payload(dg.begin() + static_cast<std::ptrdiff_t>(body), dg.end());
  onMessage(p, from, std::move(payload), h, ph, dup);
}

void Node::handleHandshake(const PeerPtr& p, const ExPtr& ex, const message::ProtocolHeader& ph, Bytes payload) {
  if (ph.ProtocolID != 0 || ph.VendorID != 0) {
    drop("unsecured message outside the secure channel protocol");
    return failExchange(*p, ex, ErrUnexpectedProtocol);
  }
  // Only a peer that initiated, on an exchange without a handshake, can open one. On later
  // messages ex->hs is set and this block is skipped.
  if (!ex->hs && !p->weInit && ph.Initiator && canRespond(ph.Opcode)) {
    // One unsecured peer runs one handshake at a time. The check precedes newSessionID, so a
    // refused attempt reserves no ID, and only the new exchange fails.
    for (auto& [key, other] : p->exchanges) {
      if (other != ex && other->hs) {
        drop("a second PASE or CASE attempt on one unsecured session");
        return failExchange(*p, ex, ErrHandshakeInProgress);
      }
    }
    auto id = newSessionID();
    if (!id) {
      if (platform::Is(id.error(), ErrNoSessionID)) {
        drop("no session ID left");
      } else {
        drop("{}", id.error());
      }
      return failExchange(*p, ex, id.error());
    }
    // Kept on the exchange so that the ID can be given back if the attempt ends before establish
    // takes it over.
    ex->reservedID = *id;
    ex->hs = makeResponder(ph.Opcode, *id);
  }
  if (!ex->hs) {
    drop("unexpected secure channel opcode {:#x}", ph.Opcode);
    return failExchange(*p, ex, ErrUnexpectedHandshake);
  }
  auto step = ex->hs->Handle(ph.Opcode, payload);
  std::optional<platform::Error> err = step.err;
  // A step may carry a reply and an error together: the failure report is sent first, then the
  // exchange fails. A send error counts only if the step itself had none.
  if (step.reply.Opcode != 0) {
    if (auto s = send(p, ex, 0, step.reply.Opcode, step.reply.Payload, true); !s && !err) err = s.error();
  }
  if (err) {
    logf("transport: {} failed: {}", ex->hs->name(), *err);
    return failExchange(*p, ex, *err);
  }
  // Only a step counts as progress: acknowledgements alone keep no slot.
  p->progressed = clock_.Now();
  if (auto est = ex->hs->result()) establish(p, ex, std::move(*est));
}

// Turns a finished handshake into a secure peer and its Session. Whatever can fail comes before
// secure_ is touched, so a failure leaves the table unchanged and the reserved ID still with the
// exchange.
void Node::establish(const PeerPtr& p, const ExPtr& ex, established est) {
  auto sp = std::make_shared<peer>();
  sp->addr = p->addr;
  sp->lastRx = p->lastRx;
  sp->params = est.params;
  sp->secure = true;
  sp->localID = est.localID;
  sp->peerID = est.peerID;
  sp->localNode = est.localNode;
  sp->peerNode = est.peerNode;
  auto i2r = message::NewCipher(est.keys.I2R);
  auto r2i = message::NewCipher(est.keys.R2I);
  auto counter = message::NewLocalCounter(rand_);
  // The ciphers are built by now, and wiping before the error check clears the keys on the failure
  // path too.
  platform::Wipe(est.keys.I2R);
  platform::Wipe(est.keys.R2I);
  for (const platform::Error* e : {i2r ? nullptr : &i2r.error(), r2i ? nullptr : &r2i.error(),
                                   counter ? nullptr : &counter.error()}) {
    if (e != nullptr) return failExchange(*p, ex, *e);
  }
  // Each side seals with the key of its own direction: the initiator with I2R, the responder with
  // R2I, and each opens with the other.
  if (est.initiator) {
    sp->sealer.emplace(std::move(*i2r));
    sp->opener.emplace(std::move(*r2i));
  } else {
    sp->sealer.emplace(std::move(*r2i));
    sp->opener.emplace(std::move(*i2r));
  }
  sp->local = *counter;
  sp->peerCounter.Sync(0);

  auto s = std::make_shared<Session>();
  s->LocalSessionID = est.localID;
  s->PeerSessionID = est.peerID;
  s->PeerAddr = sp->addr;
  s->CASE = est.isCASE;
  s->Fabric = std::move(est.fabric);
  s->PeerNodeID = est.peerNode;
  s->PeerCATs = est.peerCATs;
  s->Resumed = est.resumed;
  s->node_ = this;
  // Session holds its peer weakly, so a Session that a caller keeps does not keep a closed peer
  // alive.
  s->p_ = sp;
  s->fabric_ = est.fabricIndex;
  s->challenge_ = est.keys.AttestationChallenge;
  sp->session = s;

  // Runs before the new session is inserted, so that one cannot be its own victim. closeSession
  // erases the entry, which ends the loop: 64 becomes 63, then the insert makes 64 again.
  while (secure_.size() >= kMaxSecure) {
    PeerPtr quietest;
    for (auto& [id, cand] : secure_) {
      if (!quietest || cand->lastRx < quietest->lastRx) quietest = cand;
    }
    logf("transport: {} secure sessions, evicting the quietest", secure_.size());
    closeSession(quietest);
  }
  secure_.emplace(sp->localID, sp);
  keepResumption(est.resumption);
  if (est.resumption) platform::Wipe(est.resumption->Secret);  // the kept copy is the only one

  // The ID now belongs to the session, and closeSession gives it back. Zero leaves the exchange
  // nothing to release.
  ex->reservedID = 0;
  ex->closing = true;
  flushAck(*p, *ex);
  // Only initiate sets paseDone, so the waiting caller gets its session there and OnSession hears
  // of the sessions this node answered.
  if (ex->paseDone) {
    ex->paseDone->Put(s);
    ex->paseDone.reset();
  } else if (cfg_.OnSession) {
    auto cb = cfg_.OnSession;
    queue([cb, s] { cb(s); });
  }
  logf("transport: {} session {} established{} with {}", ex->hs->name(), sp->localID,
       est.resumed ? " (resumed)" : "", sp->addr);
  // Released after the log line has used its name. handleHandshake calls establish as its last
  // step because ex->hs is gone afterwards.
  ex->hs.reset();
  maybeRemove(*p, ex);
}

void Node::expireHandshake(const unsecuredKey& key, const PeerPtr& p) {
  auto it = unsecured_.find(key);
  // The entry may have gone, or the key may belong to a newer peer, by the time the timer's step
  // runs; then there is nothing to end.
  if (it == unsecured_.end() || it->second != p) return;
  logf("transport: handshake from {} timed out", p->addr);
  endHandshake(key, p);
}

bool Node::evictIdleHandshake() {
  // The responder's attempt that has gone longest without a step makes room,
  // once it has been idle a while: a peer cannot hold the table by opening
  // attempts and only acknowledging the answers.
  const std::pair<const unsecuredKey, PeerPtr>* idlest = nullptr;
  for (const auto& entry : unsecured_) {
    // This node's own attempts are never evicted to make room for a stranger.
    if (entry.first.weInit) continue;
    if (idlest == nullptr || entry.second->progressed < idlest->second->progressed) idlest = &entry;
  }
  // Exactly five seconds is idle enough: at 4 s the newcomer is refused, at 5 s it gets the slot.
  if (idlest == nullptr || clock_.Now() - idlest->second->progressed < kIdleHandshake) return false;
  // Copies, because endHandshake erases the entry that idlest points to.
  const unsecuredKey key = idlest->first;
  const PeerPtr p = idlest->second;
  logf("transport: handshake table full, ending the idle handshake from {}", p->addr);
  endHandshake(key, p);
  return true;
}

void Node::endHandshake(const unsecuredKey& key, const PeerPtr& p) {
  p->expiry.Stop();
  // Collected first, since failing an exchange may take it out of the map being walked.
  std::vector<ExPtr> exs;
  for (auto& [k, ex] : p->exchanges) exs.push_back(ex);
  for (auto& ex : exs) {
    if (ex->retrans) ex->retrans->timer.Stop();
    ex->retrans.reset();
    failExchange(*p, ex, ErrHandshakeTimedOut);
    ex->ackTimer.Stop();
  }
  auto it = unsecured_.find(key);
  if (it != unsecured_.end() && it->second == p) unsecured_.erase(it);
}

// Starts the handshake in one step on the event loop, then waits outside it for establish or a
// failure to fill the mailbox. The wait must stay off the loop, which has to run the handshake's
// later steps.
platform::Result<SessionPtr> Node::initiate(const platform::Context& ctx, const platform::net::Addr& addr,
                                            const InitiatorMaker& maker) {
  std::shared_ptr<Mailbox<SessionPtr>> answer;
  PeerPtr p;
  ExPtr ex;
  std::optional<platform::Error> err;
  auto r = call([&] {
    auto eph = randUint64();
    if (!eph) {
      err = eph.error();
      return;
    }
    // Setting the lowest bit keeps the ID from being zero: 0x1234 becomes 0x1235.
    const unsecuredKey key{*eph | 1, true};
    if (unsecured_.contains(key)) {
      err = platform::Error("transport: ephemeral node ID in use");
      return;
    }
    p = std::make_shared<peer>();
    p->addr = addr;
    p->eph = key.eph;
    p->weInit = true;
    unsecured_.emplace(key, p);
    ex = std::make_shared<exchange>();
    auto id = newExchangeID(*p);  // the peer is new: cannot collide
    if (!id) {
      err = id.error();
      // No exchange exists yet whose failure could clean up, so the peer is taken out by hand.
      unsecured_.erase(key);
      return;
    }
    ex->key = exKey{*id, true};
    answer = Mailbox<SessionPtr>::Make(1);
    ex->paseDone = answer;
    p->exchanges.emplace(ex->key, ex);
    auto fail = [&](const platform::Error& e) {
      err = e;
      // Cleared first, so the error reaches the caller through err alone and not through the
      // mailbox as well.
      ex->paseDone.reset();
      failExchange(*p, ex, e);
    };
    auto sid = newSessionID();
    if (!sid) return fail(sid.error());
    ex->reservedID = *sid;
    auto hs = maker(*sid);
    if (!hs) return fail(hs.error());
    ex->hs = std::move(*hs);
    auto first = ex->hs->Start();
    if (!first) return fail(first.error());
    if (auto s = send(p, ex, 0, first->Opcode, first->Payload, true); !s) return fail(s.error());
  });
  if (!r) return platform::Fail(r.error());
  if (err) return platform::Fail(*err);
  auto got = answer->Wait(ctx, core_->done);
  // Only a wait ended by the caller's context leaves a handshake running that must be cancelled. A
  // failure from the handshake has already ended it, and a stopped node runs no more steps.
  if (!got && ctx.Done() && !core_->done.Done() && platform::Is(got.error(), *ctx.Err())) {
    const platform::Error why = *ctx.Err();
    post([this, p, ex, answer, why] {
      // establish clears paseDone, so a handshake that finished before this step ran is left
      // alone.
      if (ex->paseDone != answer) return;
      if (ex->retrans) ex->retrans->timer.Stop();
      ex->retrans.reset();
      failExchange(*p, ex, why);
    });
  }
  return got;
}

void Node::closeSession(const PeerPtr& p) {
  auto it = secure_.find(p->localID);
  // Comparing the peer as well as the ID makes a second close harmless, even if a newer session
  // has taken over the ID.
  if (it == secure_.end() || it->second != p) return;
  // Out of the table first: from here livePeer no longer finds the session, whatever still holds
  // the peer.
  secure_.erase(it);
  usedIDs_.erase(p->localID);
  std::vector<ExPtr> exs;
  for (auto& [k, ex] : p->exchanges) exs.push_back(ex);
  for (auto& ex : exs) {
    ex->ackTimer.Stop();
    ex->pendingAck.reset();
    if (ex->retrans) ex->retrans->timer.Stop();
    ex->retrans.reset();
    failExchange(*p, ex, ErrNodeClosed);
  }
  logf("transport: session {} closed", p->localID);
}

}  // namespace tandrel::transport
