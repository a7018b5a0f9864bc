// Subscriptions: the request, priming, one task per subscription that
// reports changes no sooner than its minimum interval and keeps it alive at
// its maximum interval, the registry watcher that marks what changed, and
// the ways a subscription ends.
#include "platform/strings.h"
#include "tandrel/server/internal.h"

namespace tandrel::server {

using internal::request;
using internal::subscription;
using internal::triple;

namespace {

std::string dur(std::chrono::steady_clock::duration d) {
  return platform::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

// A field left out of the path is a wildcard: a path with only Endpoint 1 matches every event of
// endpoint 1, and an empty path matches them all.
bool eventMatches(const im::EventPath& p, const dm::Event& ev) {
  return (!p.Endpoint || *p.Endpoint == ev.Endpoint) && (!p.Cluster || *p.Cluster == ev.Cluster) &&
         (!p.Event || *p.Event == ev.ID);
}

bool attrMatches(const im::AttributePath& p, const dm::Path& c) {
  return (!p.Endpoint || *p.Endpoint == c.Endpoint) && (!p.Cluster || *p.Cluster == c.Cluster) &&
         (!p.Attribute || *p.Attribute == c.Attribute);
}

}  // namespace

// On CASE the peer is the fabric and node, so a controller that comes back on a new session still
// replaces its old subscriptions. Without CASE on both sides only the very same session counts.
// The caller holds mu_.
bool Server::samePeerLocked(const transport::SessionPtr& a, const subscription& b) const {
  if (a->CASE && b.sess->CASE) return a->FabricIndex() == b.sess->FabricIndex() && a->PeerNodeID == b.sess->PeerNodeID;
  return a == b.sess;
}

// Checks the request, registers the subscription under mu_, then hands priming and all later
// reports to one task. A request without any path, or with a ceiling below its floor (floor 60,
// ceiling 30), is refused before anything is ended.
void Server::handleSubscribe(const transport::Message& m) {
  auto reply = [&m](im::Opcode op, const std::vector<std::uint8_t>& b) {
    return m.Reply(static_cast<std::uint8_t>(op), b);
  };
  im::SubscribeRequest sr;
  auto d = sr.Unmarshal(m.Payload);
  const bool noPaths = (!sr.AttributeRequests || sr.AttributeRequests->empty()) &&
                       (!sr.EventRequests || sr.EventRequests->empty());
  if (!d || noPaths || sr.MaxIntervalCeiling < sr.MinIntervalFloor) {
    logf("server: {}: bad subscribe request: {}", m.Session->String(), d ? "<nil>" : d.error().what());
    (void)sendStatus(reply, im::Status::kInvalidAction);
    return;
  }
  auto sub = std::make_shared<subscription>();
  sub->sess = m.Session;
  sub->subject = internal::subjectOf(*m.Session);
  if (sr.AttributeRequests) sub->q.attrs = std::move(*sr.AttributeRequests);
  if (sr.EventRequests) sub->q.events = std::move(*sr.EventRequests);
  sub->q.eventMin = internal::eventMinOf(sr.EventFilters);
  if (sr.DataVersionFilters) sub->q.versions = std::move(*sr.DataVersionFilters);
  sub->q.fabricFiltered = sr.FabricFiltered;
  sub->min = std::chrono::seconds(sr.MinIntervalFloor);
  // A ceiling of 0 gets here only with a floor of 0. Raised to 1 s, it keeps serveSubscription
  // from finding its deadline already passed on every turn and reporting without pause. The peer
  // is told this same value.
  const std::uint16_t maxInterval = sr.MaxIntervalCeiling == 0 ? 1 : sr.MaxIntervalCeiling;
  sub->max = std::chrono::seconds(maxInterval);

  std::vector<SubPtr> ended;
  bool forgot = false;
  bool full = false;
  {
    std::lock_guard lk(mu_);
    // The peer's old subscriptions go before the bound is checked, so a controller at the limit
    // can replace its own. They stay ended even if the new one is then refused.
    if (!sr.KeepSubscriptions) {
      for (auto it = subs_.begin(); it != subs_.end();) {
        if (samePeerLocked(m.Session, *it->second)) {
          ended.push_back(it->second);
          it = subs_.erase(it);
        } else {
          ++it;
        }
      }
      if (m.Session->CASE) {
        for (auto it = pending_.begin(); it != pending_.end();) {
          if (it->second.FabricIndex == m.Session->FabricIndex() && it->second.NodeID == m.Session->PeerNodeID) {
            it = pending_.erase(it);
            forgot = true;
          } else {
            ++it;
          }
        }
      }
    }
    // Only held subscriptions count here, priming ones included; pending records don't.
    if (static_cast<std::int64_t>(subs_.size()) >= cfg_.MaxSubscriptions) {
      full = true;
    } else {
      // Zero is never handed out, and the IDs of pending records are avoided too, so a record
      // still waiting to be resumed can't clash with a new subscription.
      std::uint32_t id = 0;
      while (id == 0 || subs_.contains(id) || pending_.contains(id)) id = static_cast<std::uint32_t>(rand_() >> 32);
      sub->id = id;
      // Registered before priming starts, so that changed() already marks what changes while the
      // first report is on its way.
      subs_[id] = sub;
    }
  }
  for (const auto& e : ended) e->end();
  const bool changedList = forgot || !ended.empty();
  if (full) {
    (void)sendStatus(reply, im::Status::kResourceExhausted);
    // The refusal doesn't undo the removals above, so the shorter list still has to be written.
    // save() runs after mu_ is released because saveMu_ must be taken before mu_.
    if (changedList) save();
    return;
  }
  auto ex = m.Exchange();
  if (!ex) {
    removeSub(sub);
  } else if (!go([this, sub, ex = std::move(*ex), maxInterval] {
      if (auto r = prime(sub, ex, maxInterval); !r) {
        logf("server: {}: subscription {:#x}: priming: {}", sub->sess->String(), sub->id, r.error());
        removeSub(sub);
        return;
      }
      logf("server: {}: subscription {:#x} established, intervals {} to {}", sub->sess->String(), sub->id,
           dur(sub->min), dur(sub->max));
      {
        std::lock_guard lk(mu_);
        sub->live = true;
      }
      save();
      runSubscription(sub);
    })) {
    // Never primed, it would hold one of the session's slots for nothing;
    // the controller's request goes unanswered and it asks again.
    logf("server: {}: subscription {:#x}: no task could be started to prime it", sub->sess->String(), sub->id);
    removeSub(sub);
  }
  if (changedList) save();
}

// Serves until the subscription ends for whatever reason, then removes it. An end asked for
// through end() returns without an error and logs nothing here.
void Server::runSubscription(const SubPtr& sub) {
  if (auto r = serveSubscription(sub); !r) {
    logf("server: {}: subscription {:#x} ended: {}", sub->sess->String(), sub->id, r.error());
  }
  removeSub(sub);
}

// Sends the first report and then the SubscribeResponse on the same exchange. The marks are taken
// before the walk is built, so a change made during priming stays marked for the next report. The
// walk gets no change set, unlike the one in report().
platform::Result<void> Server::prime(const SubPtr& sub, const transport::Exchange& ex, std::uint16_t max_interval) {
  (void)sub->take();
  request req(sub->sess, false);
  reportWalk walk(*this, req, sub->q, std::nullopt, {});
  {
    std::lock_guard lk(sub->mu);
    sub->events = walk.NextEvent();
    // The later of the two positions wins: with the walk at 40 and the subscriber's minimum at
    // 100, later reports start from 100.
    sub->events.next = std::max(sub->events.next, sub->q.eventMin);
  }
  auto r = sendReport(ex, walk, sub->id);
  if (r) {
    im::SubscribeResponse resp;
    resp.SubscriptionID = sub->id;
    resp.MaxInterval = max_interval;
    auto b = resp.Marshal();
    if (!b) {
      r = platform::Fail(b.error());
    } else {
      r = ex.Send(0x0001, static_cast<std::uint8_t>(im::Opcode::kSubscribeResponse), *b);
    }
  }
  ex.Close();
  req.runAfter();
  return r;
}

// Sleeps until the next report is due, counted from the end of the last one: the minimum interval
// if something is marked, else the maximum. With 5 s and 60 s, a change 2 s after a report goes
// out at 5 s, one after 20 s goes out at once, and with no change a report still goes out at 60 s.
// The first failed report ends the subscription.
platform::Result<void> Server::serveSubscription(const SubPtr& sub) {
  auto last = clock_.Now();
  for (;;) {
    bool pending = false;
    {
      std::lock_guard lk(sub->mu);
      pending = !sub->dirty.empty() || sub->urgent;
    }
    const auto deadline = last + (pending ? sub->min : sub->max);
    const auto now = clock_.Now();
    if (now >= deadline) {
      if (auto r = report(sub); !r) return r;
      last = clock_.Now();
      continue;
    }
    // Shared with the callback, which may still run after this turn of the loop has moved on. The
    // weak pointer keeps the timer from prolonging the subscription's life.
    auto fired = std::make_shared<bool>(false);  // guarded by sub->sigMu
    std::weak_ptr<subscription> weak = sub;
    auto timer = clock_.AfterFunc(deadline - now, [weak, fired] {
      if (auto s = weak.lock()) {
        {
          std::lock_guard lk(s->sigMu);
          *fired = true;
        }
        s->sig.notify_all();
      }
    });
    // Time may have moved between reading it and arming the timer.
    if (clock_.Now() >= deadline) {
      timer.Stop();
      continue;
    }
    // Taking and releasing sigMu before notifying closes a gap: the waiter either sees the context
    // done when it tests its condition or is already asleep and gets the notification. Without it,
    // Close could wait for a task that sleeps until its timer.
    const auto onClose = ctx_.OnDone([weak] {
      if (auto s = weak.lock()) {
        { std::lock_guard lk(s->sigMu); }
        s->sig.notify_all();
      }
    });
    bool done = false;
    {
      std::unique_lock lk(sub->sigMu);
      // A wake-up only sends the loop round to work out the deadline again; it doesn't report by
      // itself. The wake flag outlasts the notification, so a change marked after the marks were
      // read above still ends this wait.
      sub->sig.wait(lk, [&] { return sub->wake || sub->done || *fired || ctx_.Done(); });
      sub->wake = false;
      done = sub->done;
    }
    timer.Stop();
    ctx_.StopCallback(onClose);
    if (done) return {};
    if (ctx_.Done()) return platform::Fail(*ctx_.Err());
  }
}

// Takes the marks before reading any values, so a change that comes during the walk is left for
// the next report. The event cursor can move on before the send because a failed send ends the
// subscription.
platform::Result<void> Server::report(const SubPtr& sub) {
  auto [dirty, from] = sub->take();
  request req(sub->sess, false);
  reportWalk walk(*this, req, sub->q, std::move(dirty), from);
  {
    std::lock_guard lk(sub->mu);
    sub->events = walk.NextEvent();
  }
  auto ex = sub->sess->NewExchange();
  if (!ex) {
    req.runAfter();
    return platform::Fail(ex.error());
  }
  auto r = sendReport(*ex, walk, sub->id);
  ex->Close();
  req.runAfter();
  return r;
}

// Asks the same lookup a read would use, with a concrete path. An attribute without a read
// privilege is refused even when the lookup succeeds.
bool Server::attrSeen(const dm::Subject& s, const dm::Path& p) const {
  im::AttributePath path;
  path.Endpoint = p.Endpoint;
  path.Cluster = p.Cluster;
  path.Attribute = p.Attribute;
  auto r = lookup(s, false, path);
  return !r.status && r.attr.Read != dm::Privilege::kNone;
}

// The registry's watcher. It copies the list under mu_ and works on the copy, since the access
// checks below may call out and must not run under the server lock; the shared pointers keep a
// subscription valid if it is removed meanwhile.
void Server::changed(const dm::Change& c) {
  std::vector<SubPtr> held;
  {
    std::lock_guard lk(mu_);
    held.reserve(subs_.size());
    for (const auto& [id, s] : subs_) held.push_back(s);
  }
  for (const auto& s : held) {
    if (c.Event != nullptr) {
      auto it = std::find_if(s->q.events.begin(), s->q.events.end(),
                             [&](const auto& p) { return eventMatches(p, *c.Event); });
      // A non-urgent event waits for the next report. One the subscriber may
      // not see (a hidden endpoint, another fabric's event, too little
      // privilege) would go out as an empty report: it wakes nothing.
      if (it == s->q.events.end() || !it->IsUrgent.value_or(false)) continue;
      if (!eventAllowed(s->subject, *c.Event)) {
        // No report holds it back yet: its endpoint showing must wake the
        // subscription, even with no report in between.
        if (eventHidden(s->subject, *c.Event)) {
          std::lock_guard lk(s->mu);
          s->urgentHidden.insert(c.Event->Endpoint);
        }
        continue;
      }
      {
        std::lock_guard lk(s->mu);
        s->urgent = true;
      }
      s->signal();
      continue;
    }
    // An endpoint that shows again (its attributes all reported changed)
    // brings the events held back while it was hidden without waiting for
    // the maximum interval.
    bool shows = false;
    {
      std::lock_guard lk(s->mu);
      shows = s->urgentHidden.contains(c.Path.Endpoint) ||
              std::any_of(s->events.held.begin(), s->events.held.end(),
                          [&](const auto& h) { return h.endpoint == c.Path.Endpoint; });
    }
    shows = shows && node_->Visible(s->subject, c.Path.Endpoint);
    auto it = std::find_if(s->q.attrs.begin(), s->q.attrs.end(), [&](const auto& p) { return attrMatches(p, c.Path); });
    // A change the subscriber may not read would go out as an empty report.
    const bool seen = it != s->q.attrs.end() && attrSeen(s->subject, c.Path);
    if (!seen && !shows) continue;
    {
      std::lock_guard lk(s->mu);
      if (seen) s->dirty.insert(triple{c.Path.Endpoint, c.Path.Cluster, c.Path.Attribute});
      // Marked urgent even if no attribute path matched: a subscription to events alone has
      // nothing to put in dirty, yet its held events should go out after the minimum interval.
      if (shows) {
        s->urgent = true;
        s->urgentHidden.erase(c.Path.Endpoint);
      }
    }
    s->signal();
  }
}

// Can be called again for a subscription already removed. The pointer is compared as well as the
// ID, because a freed ID may since have gone to another subscription. One that never finished
// priming isn't in the saved list, so its removal writes nothing.
void Server::removeSub(const SubPtr& sub) {
  sub->end();
  bool wasLive = false;
  {
    std::lock_guard lk(mu_);
    auto it = subs_.find(sub->id);
    if (it != subs_.end() && it->second == sub) {
      subs_.erase(it);
      wasLive = sub->live;
    }
  }
  // Whoever removed it earlier (a new subscription, a dropped fabric) wrote
  // the list already.
  if (wasLive) save();
}

void Server::DropFabric(std::uint8_t fabric_index) {
  if (fabric_index == 0) return;
  std::vector<SubPtr> ended;
  bool forgot = false;
  {
    std::lock_guard lk(mu_);
    for (auto it = subs_.begin(); it != subs_.end();) {
      // Compares the fabric recorded when the subscription was made. Subscriptions on sessions
      // other than CASE are left alone.
      if (it->second->sess->CASE && it->second->subject.FabricIndex == fabric_index) {
        ended.push_back(it->second);
        it = subs_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.FabricIndex == fabric_index) {
        it = pending_.erase(it);
        forgot = true;
      } else {
        ++it;
      }
    }
  }
  for (const auto& e : ended) e->end();
  if (forgot || !ended.empty()) save();
}

}  // namespace tandrel::server
