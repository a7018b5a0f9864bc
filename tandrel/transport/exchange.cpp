// The operations handlers use: Session, Message and Exchange. Each runs its
// step on the event loop and waits for it.
#include <fmt/format.h>

#include "tandrel/transport/errors.h"
#include "tandrel/transport/node.h"

namespace tandrel::transport {
namespace {

// How many messages a conversation's mailbox is made to hold. A Request waits for a single answer
// and uses a mailbox of one instead.
constexpr std::size_t kInbox = 8;

}  // namespace

// A lock that succeeds is not enough, since something may still hold a closed peer. The table
// decides, and comparing pointers rules out a newer session under the same ID. It reads secure_,
// so callers run it on the event loop.
Node::PeerPtr Node::livePeer(const Session& s) const {
  auto p = s.p_.lock();
  if (!p) return nullptr;
  auto it = secure_.find(p->localID);
  if (it == secure_.end() || it->second != p) return nullptr;
  return p;
}

// Tells the two endings apart: a session that is gone gives ErrNodeClosed, an exchange that is
// gone or closing gives ErrExchangeClosed.
platform::Result<Node::PeerPtr> Node::liveExchange(const Session& s, const ExPtr& ex) const {
  auto p = livePeer(s);
  if (!p) return platform::Fail(ErrNodeClosed);
  auto it = p->exchanges.find(ex->key);
  if (it == p->exchanges.end() || it->second != ex || ex->closing) return platform::Fail(ErrExchangeClosed);
  return p;
}

// Group and CASE sessions have their fabric fixed from the start; a PASE session reports whatever
// BindFabric stored last.
std::uint8_t Session::FabricIndex() const {
  if (Group || CASE) return fabric_;
  return static_cast<std::uint8_t>(bound_.load());
}

void Session::BindFabric(std::uint8_t fabric_index) const {
  if (!Group && !CASE) bound_.store(fabric_index);
}

// Returns before the session is closed. The posted step holds the peer weakly and does nothing if
// it has gone, and closing twice is harmless because closeSession checks the table.
void Session::Close() const {
  if (Group || node_ == nullptr) return;
  Node* n = node_;
  auto wp = p_;
  n->post([n, wp] {
    if (auto p = wp.lock()) n->closeSession(p);
  });
}

std::string Session::String() const {
  if (Group) return fmt::format("group {} message from node {:016X} (fabric {}) via {}", GroupID, PeerNodeID, fabric_,
                                PeerAddr);
  if (CASE) return fmt::format("CASE session {} (peer {}, node {:016X}) with {}", LocalSessionID, PeerSessionID,
                               PeerNodeID, PeerAddr);
  return fmt::format("PASE session {} (peer {}) with {}", LocalSessionID, PeerSessionID, PeerAddr);
}

platform::Result<Message> Session::Request(const platform::Context& ctx, std::uint16_t protocol_id,
                                           std::uint8_t opcode, Bytes payload) const {
  if (Group) return platform::Fail(ErrGroupNoExchange);
  Node* n = node_;
  std::shared_ptr<Mailbox<Message>> answer;
  std::shared_ptr<exchange> ex;
  std::optional<platform::Error> err;
  // The lambda can borrow payload and the locals by reference because call does not return before
  // the step is over.
  auto r = n->call([&] {
    auto p = n->livePeer(*this);
    if (!p) {
      err = ErrNodeClosed;
      return;
    }
    auto id = n->newExchangeID(*p);
    if (!id) {
      err = id.error();
      return;
    }
    ex = std::make_shared<exchange>();
    ex->key = exKey{*id, true};
    answer = Mailbox<Message>::Make(1);
    ex->respCh = answer;
    // Registered before the send, so the exchange can be found when the answer arrives.
    p->exchanges.emplace(ex->key, ex);
    if (auto s = n->send(p, ex, protocol_id, opcode, payload, true); !s) {
      err = s.error();
      n->failExchange(*p, ex, s.error());
    }
  });
  if (!r) return platform::Fail(r.error());
  if (err) return platform::Fail(*err);
  auto got = answer->Wait(ctx, n->core_->done);
  // Only when the caller's own context ended the wait is the exchange still open and in need of
  // cancelling.
  if (!got && ctx.Done() && !n->core_->done.Done() && platform::Is(got.error(), *ctx.Err())) {
    auto wp = p_;
    const platform::Error why = *ctx.Err();
    n->post([n, wp, ex, answer, why] {
      auto p = wp.lock();
      // A different respCh means that the request was settled while this step was queued, so there
      // is nothing left to cancel.
      if (!p || ex->respCh != answer) return;
      if (ex->retrans) ex->retrans->timer.Stop();
      ex->retrans.reset();
      n->failExchange(*p, ex, why);
    });
  }
  return got;
}

platform::Result<Exchange> Session::NewExchange() const {
  if (Group) return platform::Fail(ErrGroupNoExchange);
  Node* n = node_;
  // Starts as the error for a closed session, so the early return without a live peer needs no
  // assignment.
  platform::Result<Exchange> out = platform::Fail(ErrNodeClosed);
  auto r = n->call([&] {
    auto p = n->livePeer(*this);
    if (!p) return;
    auto id = n->newExchangeID(*p);
    if (!id) {
      out = platform::Fail(id.error());
      return;
    }
    auto ex = std::make_shared<exchange>();
    ex->key = exKey{*id, true};
    ex->conv = Mailbox<Message>::Make(kInbox);
    p->exchanges.emplace(ex->key, ex);
    Exchange e;
    e.s_ = p->session;
    e.ex_ = ex;
    e.conv_ = ex->conv;
    out = std::move(e);
  });
  if (!r) return platform::Fail(r.error());
  return out;
}

platform::Result<void> Message::Reply(std::uint8_t opcode, Bytes payload) const {
  if (!Session || Session->Group || !ex_) return platform::Fail(ErrGroupNoExchange);
  Node* n = Session->node_;
  platform::Result<void> out;
  auto r = n->call([&] {
    auto p = n->liveExchange(*Session, ex_);
    if (!p) {
      out = platform::Fail(p.error());
      return;
    }
    // Only the peer's exchanges are replied on; on its own, a node sends.
    if (ex_->key.mine) {
      out = platform::Fail(ErrExchangeClosed);
      return;
    }
    out = n->send(*p, ex_, ProtocolID, opcode, payload, true);
    // Set whether or not the send succeeded: a message gets one reply, and a second Reply fails in
    // liveExchange with ErrExchangeClosed.
    ex_->closing = true;
  });
  if (!r) return platform::Fail(r.error());
  return out;
}

platform::Result<Exchange> Message::Exchange() const {
  if (!Session || Session->Group || !ex_) return platform::Fail(ErrGroupNoExchange);
  Node* n = Session->node_;
  platform::Result<transport::Exchange> out = platform::Fail(ErrExchangeClosed);
  auto r = n->call([&] {
    auto p = n->liveExchange(*Session, ex_);
    if (!p) {
      out = platform::Fail(p.error());
      return;
    }
    // An existing mailbox is kept, so a second call shares it and loses no message already waiting
    // there.
    if (!ex_->conv) ex_->conv = Mailbox<Message>::Make(kInbox);
    transport::Exchange e;
    e.s_ = Session;
    e.ex_ = ex_;
    e.conv_ = ex_->conv;
    out = std::move(e);
  });
  if (!r) return platform::Fail(r.error());
  return out;
}

// Unlike Reply, leaves the exchange open, so further messages can follow in both directions.
platform::Result<void> Exchange::Send(std::uint16_t protocol_id, std::uint8_t opcode, Bytes payload) const {
  Node* n = s_->node_;
  platform::Result<void> out;
  auto r = n->call([&] {
    auto p = n->liveExchange(*s_, ex_);
    if (!p) {
      out = platform::Fail(p.error());
      return;
    }
    out = n->send(*p, ex_, protocol_id, opcode, payload, true);
  });
  if (!r) return platform::Fail(r.error());
  return out;
}

platform::Result<Message> Exchange::Receive(const platform::Context& ctx) const {
  auto m = conv_->Wait(ctx, s_->node_->core_->done);
  // Without its exchange the message could not be answered: Reply and Message::Exchange refuse one
  // whose ex_ is empty.
  if (m) m->ex_ = ex_;
  return m;
}

platform::Result<void> Exchange::OnNext(std::function<void(const Message&)> fn) const {
  Node* n = s_->node_;
  platform::Result<void> out;
  auto r = n->call([&] {
    auto p = n->liveExchange(*s_, ex_);
    if (!p) {
      out = platform::Fail(p.error());
      return;
    }
    // A message that came in earlier is delivered at once; otherwise it would sit in the mailbox
    // while fn waited for a later one.
    if (auto m = conv_->TryTake()) {
      m->ex_ = ex_;
      n->queue([fn = std::move(fn), m = std::move(*m)] { fn(m); });
      return;
    }
    // Holds one callback, so calling OnNext again before a message arrives replaces the earlier
    // one.
    ex_->next = std::move(fn);
  });
  if (!r) return platform::Fail(r.error());
  return out;
}

// The step captures copies of what it needs, so this Exchange may be destroyed before the step
// runs.
void Exchange::Close() const {
  Node* n = s_->node_;
  auto wp = s_->p_;
  auto ex = ex_;
  n->post([n, wp, ex] {
    if (auto p = wp.lock()) n->closeExchange(*p, ex);
  });
}

}  // namespace tandrel::transport
