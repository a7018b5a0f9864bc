#include "tandrel/transport/node.h"

#include <array>

#include "tandrel/transport/errors.h"

namespace tandrel::transport {
namespace {

// Draws that may all collide before an ID search gives up: a source that
// keeps giving taken values is broken, and the search must end.
constexpr int kMaxDraws = 4096;
constexpr std::size_t kMaxSessionIDs = 32768;
constexpr std::size_t kReadBuffer = 2048;
// Deliveries waiting for the handler before new application messages are
// refused unacknowledged (the peers send them again later), so a slow
// handler cannot make the queue grow without bound.
constexpr std::size_t kMaxDeliveries = 256;

}  // namespace

bool Node::loopCore::offer(Fn f, Wait w) {
  std::unique_lock lk(mu);
  if (done.Done()) return false;
  const std::uint64_t ticket = ++next;
  q.emplace_back(ticket, std::move(f));
  cv.notify_all();
  if (w == Wait::kNo) return true;
  cv.wait(lk, [&] { return taken >= ticket || done.Done(); });
  if (taken >= ticket) return true;
  // Never accepted: it must never run either.
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (it->first == ticket) {
      q.erase(it);
      break;
    }
  }
  return false;
}

std::optional<Node::Fn> Node::loopCore::take() {
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return !q.empty() || done.Done(); });
  if (done.Done()) return std::nullopt;
  Fn f = std::move(q.front().second);
  taken = q.front().first;
  q.pop_front();
  cv.notify_all();
  return f;
}

platform::Result<std::unique_ptr<Node>> Node::New(std::unique_ptr<platform::net::PacketConn> conn, Config cfg) {
  return make(std::move(conn), std::move(cfg));
}

platform::Result<std::unique_ptr<Node>> Node::make(std::unique_ptr<platform::net::PacketConn> conn, Config cfg) {
  std::unique_ptr<Node> n(new Node(std::move(conn), std::move(cfg)));
  auto counter = message::NewLocalCounter(n->rand_);
  if (!counter) return platform::Fail(Wrap(counter.error(), "transport: random source"));
  n->unsecuredCounter_ = *counter;
  return n;
}

Node::Node(std::unique_ptr<platform::net::PacketConn> conn, Config cfg)
    : clock_(cfg.clock != nullptr ? *cfg.clock : platform::SystemClock()),
      conn_(std::move(conn)), core_(std::make_shared<loopCore>()), cfg_(std::move(cfg)) {
  auto [done, cancel] = platform::WithCancel(platform::Context::Background());
  core_->done = done;
  core_->cancel = cancel;
  std::weak_ptr<loopCore> weak = core_;
  done.OnDone([weak] {
    if (auto c = weak.lock()) {
      { std::lock_guard lk(c->mu); }
      c->cv.notify_all();
    }
  });
  rand_ = cfg_.Rand ? cfg_.Rand : platform::SecureReader();
  params_ = cfg_.Params ? *cfg_.Params : DefaultParams();
  resumes_ = std::move(cfg_.Resumptions);
}

Node::~Node() {
  (void)Close();
  // Serve has returned (or never ran): no other task touches the tables.
  shutdown();
}

platform::Result<void> Node::Serve() {
  if (served_.exchange(true)) return platform::Fail("transport: Serve called twice");
  // Both tasks end with the node's closing signal: the reader's read watches
  // it, and the delivery task wakes for it.
  // Without either the node would serve nothing, and Serve never return.
  if (!tasks_.Go("transport deliver", [this] { deliverLoop(); }) ||
      !tasks_.Go("transport read", [this] { readLoop(); })) {
    fail(platform::Error("transport: no task could be started to read or deliver messages"));
  }
  while (auto f = core_->take()) (*f)();
  shutdown();
  tasks_.Wait();
  std::lock_guard lk(errMu_);
  if (err_) return platform::Fail(*err_);
  return {};
}

platform::Result<void> Node::Close() {
  platform::Result<void> out;
  std::call_once(closeOnce_, [&] {
    core_->cancel();
    {
      std::lock_guard lk(qmu_);
    }
    qsig_.notify_all();
    out = conn_->Close();
  });
  return out;
}

void Node::fail(const platform::Error& err) {
  if (core_->done.Done()) return;
  {
    std::lock_guard lk(errMu_);
    err_ = err;
  }
  (void)Close();
}

transport::Stats Node::Stats() const {
  transport::Stats s;
  s.Sent = sent_.load();
  s.Received = received_.load();
  s.Retransmissions = retrans_.load();
  s.Duplicates = dups_.load();
  s.Dropped = dropped_.load();
  return s;
}

bool Node::post(Fn f) { return core_->offer(std::move(f), loopCore::Wait::kUntilAccepted); }

platform::Result<void> Node::call(const Fn& f) {
  // 0 waiting, 1 running, 2 finished, 3 abandoned by the caller. The caller
  // never leaves while f runs, so f may refer to the caller's locals.
  auto state = std::make_shared<std::atomic<int>>(0);
  auto finished = Mailbox<bool>::Make(1);
  Fn wrapper = [&f, state, finished] {
    int expect = 0;
    if (!state->compare_exchange_strong(expect, 1)) return;
    f();
    state->store(2);
    state->notify_all();
    finished->Put(true);
  };
  if (!post(std::move(wrapper))) return platform::Fail(ErrNodeClosed);
  if (finished->Wait(platform::Context::Background(), core_->done)) return {};
  int expect = 0;
  if (state->compare_exchange_strong(expect, 3)) return platform::Fail(ErrNodeClosed);
  while (state->load() == 1) state->wait(1);
  return {};
}

platform::Clock::Timer Node::after(platform::Clock::Duration d, Fn f) {
  std::weak_ptr<loopCore> weak = core_;
  // Timer functions share one task, so they hand their work over without
  // waiting for the loop to take it.
  return clock_.AfterFunc(d, [weak, f = std::move(f)] {
    if (auto c = weak.lock()) c->offer(f, loopCore::Wait::kNo);
  });
}

bool Node::deliveriesFull() {
  std::lock_guard lk(qmu_);
  return q_.size() >= kMaxDeliveries;
}

void Node::queue(Fn f) {
  {
    std::lock_guard lk(qmu_);
    q_.push_back(std::move(f));
  }
  qsig_.notify_one();
}

void Node::readLoop() {
  std::array<std::uint8_t, kReadBuffer> buf;
  for (;;) {
    auto got = conn_->ReadFrom(core_->done, buf);
    if (!got) {
      fail(got.error());
      return;
    }
    // A longer datagram was cut to the buffer; it then fails to decode or to
    // authenticate and is dropped like any other bad one.
    std::vector<std::uint8_t> dg(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got->size));
    auto from = got->from;
    if (!post([this, dg = std::move(dg), from]() mutable { receive(std::move(dg), from); })) return;
  }
}

void Node::deliverLoop() {
  for (;;) {
    std::vector<Fn> batch;
    {
      std::unique_lock lk(qmu_);
      qsig_.wait(lk, [&] { return !q_.empty() || core_->done.Done(); });
      if (q_.empty()) return;
      batch.swap(q_);
    }
    // Deliveries taken before or after the node closes all run: what was
    // queued at Close (a resumption record made just before a stop) is not
    // lost. The task ends only once the queue is empty.
    for (auto& f : batch) f();
  }
}

void Node::shutdown() {
  auto stop = [](peer& p) {
    p.expiry.Stop();
    for (auto& [key, ex] : p.exchanges) {
      ex->ackTimer.Stop();
      if (ex->retrans) ex->retrans->timer.Stop();
    }
  };
  for (auto& [key, p] : unsecured_) stop(*p);
  for (auto& [id, p] : secure_) stop(*p);
}

platform::Result<std::uint64_t> Node::randUint64() {
  std::array<std::uint8_t, 8> b{};
  if (auto r = rand_(b); !r) return platform::Fail(Wrap(r.error(), "transport: random source"));
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[static_cast<std::size_t>(i)];
  return v;
}

platform::Result<std::uint16_t> Node::newSessionID() {
  if (usedIDs_.size() >= kMaxSessionIDs) return platform::Fail(ErrNoSessionID);
  for (int i = 0; i < kMaxDraws; ++i) {
    auto r = randUint64();
    if (!r) return platform::Fail(r.error());
    const auto id = static_cast<std::uint16_t>(*r);
    if (id != 0 && !usedIDs_.contains(id)) {
      usedIDs_.insert(id);
      return id;
    }
  }
  return platform::Fail("transport: random source gives only session IDs in use");
}

platform::Result<std::uint16_t> Node::newExchangeID(const peer& p) {
  for (int i = 0; i < kMaxDraws; ++i) {
    auto r = randUint64();
    if (!r) return platform::Fail(r.error());
    const auto id = static_cast<std::uint16_t>(*r);
    if (!p.exchanges.contains(exKey{id, true})) return id;
  }
  return platform::Fail("transport: random source gives only exchange IDs in use");
}

TraceEvent Node::traceOf(const platform::net::Addr& peer, std::uint16_t session_id, std::uint32_t counter,
                         const message::ProtocolHeader& ph, Bytes payload) {
  TraceEvent ev;
  ev.Peer = peer;
  ev.SessionID = session_id;
  ev.ExchangeID = ph.ExchangeID;
  ev.Initiator = ph.Initiator;
  ev.ProtocolID = ph.ProtocolID;
  ev.Opcode = ph.Opcode;
  ev.Counter = counter;
  ev.Payload.assign(payload.begin(), payload.end());
  return ev;
}

void Node::traceEvent(const peer& p, bool sent, std::uint32_t counter, const message::ProtocolHeader& ph,
                      Bytes payload, bool dup) {
  if (!cfg_.Trace || !p.secure) return;
  TraceEvent ev = traceOf(p.addr, p.localID, counter, ph, payload);
  ev.Sent = sent;
  ev.Duplicate = dup;
  ev.NeedsAck = ph.NeedsAck;
  if (ph.HasAck) ev.Ack = ph.AckCounter;
  cfg_.Trace(ev);
}

std::vector<SessionPtr> Node::Sessions() {
  std::vector<SessionPtr> out;
  auto r = call([&] {
    for (auto& [id, p] : secure_) out.push_back(p->session);
  });
  if (!r) return {};
  return out;
}

}  // namespace tandrel::transport
