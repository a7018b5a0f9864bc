/*
 * Holds the server's lifecycle, the dispatch of incoming messages and the helpers the interactions
 * share. Handle checks a message and passes it to the handler for its opcode; handlers resolve
 * paths through lookup, limit long interactions with claim and release, and run background work
 * through go. mu_ guards the tables of subscriptions, pending records, waits, reads and claims.
 * Close shuts the entrances first, then cancels the context, and last waits for the tasks.
 */
#include "tandrel/server/server.h"

#include <shared_mutex>

#include "tandrel/server/internal.h"

namespace tandrel::server {

const platform::Error ErrNotPending = platform::Error::Sentinel("server: subscription not waiting to be resumed");

namespace {

// Chunked interactions and timed waits one session, and all together, may
// hold at once.
constexpr int kMaxClaimedPerSession = 4;
constexpr int kMaxClaimed = 64;

}  // namespace

namespace internal {

// Group is tested before CASE, and for a group session the group ID takes the place of the node
// ID. A PASE subject has no node ID set.
dm::Subject subjectOf(const transport::Session& s) {
  dm::Subject out;
  out.FabricIndex = s.FabricIndex();
  if (s.Group) {
    out.AuthMode = dm::AuthMode::kGroup;
    out.NodeID = s.GroupID;
  } else if (s.CASE) {
    out.AuthMode = dm::AuthMode::kCASE;
    out.NodeID = s.PeerNodeID;
    out.CATs = s.PeerCATs;
  } else {
    out.AuthMode = dm::AuthMode::kPASE;
  }
  return out;
}

// subject and ref_ are built from the member sess, not from s, which has been moved from by then;
// this relies on sess being declared before them. The session must not be null.
request::request(transport::SessionPtr s, bool is_timed)
    : sess(std::move(s)), subject(subjectOf(*sess)), timed(is_timed), ref_(std::make_unique<sessionRef>(sess)) {}

// The context holds a pointer to ref_ and an After that captures this, so it must not be used once
// the request is gone.
dm::Ctx request::ctx(std::uint16_t endpoint, bool fabric_filtered) {
  dm::Ctx c;
  c.Subject = subject;
  c.Endpoint = endpoint;
  c.FabricFiltered = fabric_filtered;
  c.Timed = timed;
  c.Session = ref_.get();
  c.After = [this](std::function<void()> action) { after.push_back(std::move(action)); };
  return c;
}

void request::runAfter() {
  // An action may defer another; it joins the end of the list.
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Moved out before the call, because an action that defers another may make the vector
    // reallocate and would otherwise destroy itself while running.
    auto action = std::move(after[i]);
    if (action) action();
  }
  after.clear();
}

// The highest minimum wins: filters with 5 and 9 give 9, and no filters give 0, which leaves out
// nothing.
std::uint64_t eventMinOf(const std::optional<std::vector<im::EventFilter>>& filters) {
  std::uint64_t out = 0;
  if (filters) {
    for (const auto& f : *filters) out = std::max(out, f.EventMin);
  }
  return out;
}

namespace {

// Encodes the report only to measure it; one that can't be encoded counts as 0 bytes.
template <typename T>
std::size_t sizeOf(const T& r) {
  tlv::Writer w;
  if (!r.Encode(w, tlv::Tag{})) return 0;
  auto b = std::move(w).Finish();
  return b ? b->size() : 0;
}

}  // namespace

item attrItem(im::AttributeReport r, bool splittable) {
  item it;
  // Measured before r is moved into the item.
  it.size = sizeOf(r);
  it.attr = std::move(r);
  it.splittable = splittable;
  return it;
}

item eventItem(im::EventReport r) {
  item it;
  it.size = sizeOf(r);
  it.event = std::move(r);
  return it;
}

im::AttributeReport attrStatus(im::AttributePath path, im::StatusIB st) {
  // Without the list index and append mark, the status speaks for the attribute as a whole.
  path.ListIndex.reset();
  path.ListAppend = false;
  im::AttributeReport r;
  r.Status = im::AttributeStatus{std::move(path), st};
  return r;
}

// The flag is set under sigMu, so a waiter that tests it under the same lock can't miss a signal
// that arrives just before it sleeps.
void subscription::signal() {
  {
    std::lock_guard lk(sigMu);
    wake = true;
  }
  sig.notify_all();
}

void subscription::end() {
  {
    std::lock_guard lk(sigMu);
    done = true;
  }
  sig.notify_all();
}

bool subscription::ended() {
  std::lock_guard lk(sigMu);
  return done;
}

// Hands over the changes gathered so far and starts an empty set in one locked step, so each mark
// is in exactly one batch. The event cursor is copied and stays as it is.
std::pair<std::set<triple>, eventCursor> subscription::take() {
  std::lock_guard lk(mu);
  std::set<triple> out;
  out.swap(dirty);
  urgent = false;
  return {std::move(out), events};
}

}  // namespace internal

using internal::replyFn;

std::unique_ptr<Server> Server::New(Config cfg) { return std::unique_ptr<Server>(new Server(std::move(cfg))); }

// Zero values in the configuration stand for the defaults set here. The members read cfg_ because
// cfg has already been moved from.
Server::Server(Config cfg)
    : cfg_(std::move(cfg)),
      node_(cfg_.Node),
      clock_(cfg_.clock != nullptr ? *cfg_.clock : platform::SystemClock()),
      ctx_(platform::Context::Background()) {
  if (cfg_.MaxPayload == 0) cfg_.MaxPayload = 1024;
  if (cfg_.MaxSubscriptions == 0) cfg_.MaxSubscriptions = 16;
  if (cfg_.ResponseTimeout == Duration::zero()) cfg_.ResponseTimeout = std::chrono::seconds(30);
  // A later record with the same ID replaces the earlier one.
  for (const auto& s : cfg_.Saved) pending_[s.ID] = s;
  cfg_.Saved.clear();
  std::tie(ctx_, cancel_) = platform::WithCancel(platform::Context::Background());
  gate_ = std::make_shared<internal::watchGate>();
  gate_->s = this;
  waitGate_ = std::make_shared<internal::watchGate>();
  waitGate_->s = this;
  if (node_ != nullptr) {
    // The callback owns the gate and not the server, so one that still runs after Close finds a
    // null s and does nothing.
    stopWatch_ = node_->Watch([gate = gate_](const dm::Change& c) {
      std::shared_lock lk(gate->mu);
      if (gate->s != nullptr) gate->s->changed(c);
    });
  }
}

Server::~Server() { Close(); }

// The steps run once, in an order that matters: new messages and change callbacks are stopped
// before the context is cancelled, and the tables are emptied after that.
void Server::Close() {
  std::call_once(closeOnce_, [this] {
    {
      // The exclusive lock waits for calls of Handle in progress, which hold it shared; later ones
      // see the flag and return.
      std::unique_lock lk(handleMu_);
      handleClosed_ = true;
    }
    {
      std::unique_lock lk(gate_->mu);
      gate_->s = nullptr;
    }
    if (stopWatch_) stopWatch_();
    cancel_();
    tasks_.Close();
    {
      std::unique_lock lk(waitGate_->mu);
      waitGate_->s = nullptr;
    }
    std::map<std::uint64_t, std::shared_ptr<internal::timedWait>> waits;
    std::map<std::uint64_t, std::shared_ptr<internal::chunkedRead>> reads;
    {
      std::lock_guard lk(mu_);
      // Swapped out so that stopping timers, closing exchanges and running deferred actions happen
      // without mu_ held.
      waits.swap(waits_);
      reads.swap(reads_);
    }
    for (auto& [id, w] : waits) {
      w->timer.Stop();
      w->ex.Close();
    }
    for (auto& [id, r] : reads) {
      r->timer.Stop();
      r->ex.Close();
      r->req->runAfter();
    }
  });
  // Outside call_once, so every caller of Close waits for the tasks.
  tasks_.Wait();
}

// Counts by the session's address. With 4 claims held a session's fifth is refused, as is the 65th
// over all sessions. Each success needs one release.
bool Server::claim(const transport::Session& s) {
  std::lock_guard lk(mu_);
  int& n = claimed_[&s];
  if (n >= kMaxClaimedPerSession || claimedTotal_ >= kMaxClaimed) {
    // The lookup above created an entry for a session that holds nothing; it is removed again.
    if (n == 0) claimed_.erase(&s);
    return false;
  }
  ++n;
  ++claimedTotal_;
  return true;
}

void Server::release(const transport::Session& s) {
  std::lock_guard lk(mu_);
  auto it = claimed_.find(&s);
  if (it == claimed_.end()) return;
  --claimedTotal_;
  if (--it->second == 0) claimed_.erase(it);
}

// Takes over a claim the caller already holds and releases it after fn, or at once if no task
// starts. The captured pointer keeps the session alive until then.
bool Server::goClaimed(const transport::SessionPtr& s, std::function<void()> fn) {
  if (!ctx_.Done() && tasks_.Go("server", [this, s, fn = std::move(fn)] {
        fn();
        release(*s);
      })) {
    return true;
  }
  release(*s);
  return false;
}

bool Server::go(std::function<void()> fn) {
  // A task that passed this check as Close began was either started before
  // the group closed, and so is waited for, or is refused.
  if (ctx_.Done()) return false;
  return tasks_.Go("server", std::move(fn));
}

namespace {

// Captures the message by reference, so the returned function must not outlive it.
replyFn replyOf(const transport::Message& m) {
  return [&m](im::Opcode op, const std::vector<std::uint8_t>& b) { return m.Reply(static_cast<std::uint8_t>(op), b); };
}

}  // namespace

void Server::Handle(const transport::Message& m) {
  std::shared_lock closing(handleMu_);
  if (handleClosed_) return;
  if (m.ProtocolID != 0x0001 || m.VendorID != 0 || ctx_.Done() || !m.Session) return;
  // Group messages branch off before the switch, so none of them gets the status answer for an
  // unknown opcode.
  if (m.Session->Group) {
    handleGroup(m);
    return;
  }
  switch (static_cast<im::Opcode>(m.Opcode)) {
    case im::Opcode::kReadRequest:
      handleRead(m);
      return;
    case im::Opcode::kSubscribeRequest:
      handleSubscribe(m);
      return;
    case im::Opcode::kWriteRequest:
      handleWrite(m, std::nullopt, false);
      return;
    case im::Opcode::kInvokeRequest:
      handleInvoke(replyOf(m), m, false);
      return;
    case im::Opcode::kTimedRequest:
      handleTimed(m);
      return;
    default:
      logf("server: {}: unexpected IM opcode {:#x}", m.Session->String(), m.Opcode);
      (void)sendStatus(replyOf(m), im::Status::kInvalidAction);
  }
}

// kNone is refused even for PASE, which is otherwise allowed everything. Without an access list
// all other subjects are refused.
bool Server::allowed(const dm::Subject& s, std::uint16_t endpoint, std::uint32_t cluster, dm::Privilege p) const {
  if (p == dm::Privilege::kNone) return false;
  if (s.AuthMode == dm::AuthMode::kPASE) return true;
  if (cfg_.Access == nullptr) return false;
  return cfg_.Access->Allowed(s, endpoint, cluster, p);
}

// Endpoint, Cluster and Attribute of the path must be set. A hidden endpoint gets the same status
// as a missing one.
Server::lookupResult Server::lookup(const dm::Subject& s, bool write, const im::AttributePath& path) const {
  lookupResult r;
  const std::uint16_t ep = *path.Endpoint;
  r.ep = node_->Endpoint(ep);
  if (!r.ep || !node_->Visible(s, ep)) {
    r.status = im::Status::kUnsupportedEndpoint;
    return r;
  }
  r.cluster = r.ep->Cluster(*path.Cluster);
  if (r.cluster == nullptr) {
    r.status = im::Status::kUnsupportedCluster;
    return r;
  }
  auto a = r.cluster->Info().Attr(*path.Attribute);
  // Access is checked before existence: for an unknown attribute, or one that declares no
  // privilege, the default applies, so a subject without it gets kUnsupportedAccess even if the
  // attribute doesn't exist.
  dm::Privilege need = write ? dm::Privilege::kOperate : dm::Privilege::kView;
  if (a) {
    const dm::Privilege p = write ? a->Write : a->Read;
    if (p != dm::Privilege::kNone) need = p;
  }
  if (!allowed(s, ep, *path.Cluster, need)) {
    r.status = im::Status::kUnsupportedAccess;
    return r;
  }
  if (!a) {
    r.status = im::Status::kUnsupportedAttribute;
    return r;
  }
  r.attr = *a;
  return r;
}

platform::Result<void> Server::sendStatus(const replyFn& reply, im::Status st) const {
  im::StatusResponse sr;
  sr.Status = st;
  auto b = sr.Marshal();
  if (!b) return platform::Fail(b.error());
  return reply(im::Opcode::kStatusResponse, *b);
}

// Waits on a child of ctx_, so both the timeout and Close end it. fired tells them apart: a
// timeout gives ErrDeadlineExceeded, a shutdown the error of Receive. It is shared because the
// timer's callback may outlast this call.
platform::Result<transport::Message> Server::receive(const transport::Exchange& ex, Duration d) const {
  auto [c, cancel] = platform::WithCancel(ctx_);
  auto fired = std::make_shared<std::atomic<bool>>(false);
  platform::Clock::Timer timer;
  if (d <= Duration::zero()) {
    fired->store(true);
    cancel();
  } else {
    timer = clock_.AfterFunc(d, [cancel = cancel, fired] {
      fired->store(true);
      cancel();
    });
  }
  auto m = ex.Receive(c);
  timer.Stop();
  cancel();
  if (!m && fired->load() && !ctx_.Done()) return platform::Fail(platform::ErrDeadlineExceeded);
  return m;
}

// Only a success status passes. Another message is answered with kInvalidAction and fails; a
// malformed status fails without an answer.
platform::Result<void> Server::awaitStatus(const transport::Exchange& ex) const {
  auto m = receive(ex, cfg_.ResponseTimeout);
  if (!m) return platform::Fail(m.error());
  if (m->ProtocolID == 0x0001 && m->Opcode == static_cast<std::uint8_t>(im::Opcode::kStatusResponse)) {
    im::StatusResponse sr;
    if (auto d = sr.Unmarshal(m->Payload); !d) return platform::Fail(d.error());
    if (sr.Status == im::Status::kSuccess) return {};
    return platform::Fail("server: peer answered with a failure status");
  }
  (void)sendStatus(
      [&ex](im::Opcode op, const std::vector<std::uint8_t>& b) {
        return ex.Send(0x0001, static_cast<std::uint8_t>(op), b);
      },
      im::Status::kInvalidAction);
  return platform::Fail("server: expected a status response");
}

// Counts subscriptions that aren't live yet as well, since they hold a slot, but not pending
// records.
std::size_t Server::Subscriptions() const {
  std::lock_guard lk(mu_);
  return subs_.size();
}

}  // namespace tandrel::server
