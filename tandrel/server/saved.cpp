// The subscriptions that survive a restart: the list handed to the owner
// after each change, and the resumption of a pending record once its
// subscriber is reachable again.
#include <algorithm>

#include "platform/strings.h"
#include "tandrel/server/internal.h"

namespace tandrel::server {

using internal::request;
using internal::subscription;

namespace {

// Drops the fraction, so 1500 ms becomes 1, and narrows to the 16 bits the interval fields of a
// record have.
std::uint16_t wholeSeconds(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint16_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

// Joins the live CASE subscriptions with the records still pending. It locks mu_ itself, so the
// caller must not hold it. A subscription whose resumption is under way isn't live yet and is
// skipped, but its pending record stands in for it, so the list holds it once throughout.
std::vector<server::Saved> Server::Saved() const {
  std::vector<server::Saved> out;
  {
    std::lock_guard lk(mu_);
    for (const auto& [id, s] : subs_) {
      if (!s->live || !s->sess->CASE) continue;
      server::Saved rec;
      rec.ID = id;
      rec.FabricIndex = s->subject.FabricIndex;
      rec.NodeID = s->subject.NodeID;
      rec.MinInterval = wholeSeconds(s->min);
      rec.MaxInterval = wholeSeconds(s->max);
      rec.FabricFiltered = s->q.fabricFiltered;
      rec.Attributes = s->q.attrs;
      rec.Events = s->q.events;
      out.push_back(std::move(rec));
    }
    for (const auto& [id, rec] : pending_) out.push_back(rec);
  }
  // The two maps are read one after the other; sorting by ID merges them, so a pending 5 comes
  // before a live 9.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  return out;
}

std::vector<server::Saved> Server::Pending() const {
  std::lock_guard lk(mu_);
  std::vector<server::Saved> out;
  for (const auto& [id, rec] : pending_) out.push_back(rec);
  return out;
}

void Server::Drop(std::uint32_t id) {
  bool dropped = false;
  {
    std::lock_guard lk(mu_);
    dropped = pending_.erase(id) > 0;
  }
  // Runs after mu_ is released, because save() reads the list through Saved(), which locks it
  // again.
  if (dropped) save();
}

void Server::save() {
  if (!cfg_.OnSaved) return;
  // Held over both the snapshot and the callback, so that of two concurrent changes the older list
  // can't be handed over last.
  std::lock_guard lk(saveMu_);
  // After Close the list last written stays: the subscriptions live at
  // shutdown are resumed at the next start.
  if (ctx_.Done()) return;
  cfg_.OnSaved(Saved());
}

// Takes a slot in subs_ first, sends the full report on the calling thread, and only then marks
// the subscription live and starts its task. A wrong session leaves the record pending; any
// failure after the pending check forgets it.
platform::Result<void> Server::Resume(const transport::SessionPtr& session, const server::Saved& rec) {
  if (!session || !session->CASE || session->FabricIndex() != rec.FabricIndex || session->PeerNodeID != rec.NodeID) {
    return platform::Fail(platform::Errorf("server: session {} isn't to subscriber {:#x} on fabric {}",
                                           session ? session->String() : "<nil>", rec.NodeID, rec.FabricIndex));
  }
  auto sub = std::make_shared<subscription>();
  sub->id = rec.ID;
  sub->sess = session;
  sub->subject = internal::subjectOf(*session);
  sub->q.attrs = rec.Attributes;
  sub->q.events = rec.Events;
  sub->q.fabricFiltered = rec.FabricFiltered;
  sub->min = std::chrono::seconds(rec.MinInterval);
  sub->max = std::chrono::seconds(rec.MaxInterval == 0 ? 1 : rec.MaxInterval);
  bool noRoom = false;
  {
    std::lock_guard lk(mu_);
    if (!pending_.contains(rec.ID)) return platform::Fail(ErrNotPending);
    if (subs_.contains(rec.ID) || static_cast<std::int64_t>(subs_.size()) >= cfg_.MaxSubscriptions) {
      pending_.erase(rec.ID);
      noRoom = true;
    } else {
      subs_[rec.ID] = sub;
    }
  }
  if (noRoom) {
    save();
    return platform::Fail(platform::Errorf("server: no room to resume subscription {:#x}", rec.ID));
  }

  (void)sub->take();
  // take() emptied the set of changes before this walk begins, so a change marked from now on
  // stays there for a later report.
  request req(session, false);
  reportWalk walk(*this, req, sub->q, std::nullopt, {});
  {
    std::lock_guard lk(sub->mu);
    sub->events = walk.NextEvent();
  }
  platform::Result<void> r;
  if (auto ex = session->NewExchange(); !ex) {
    r = platform::Fail(ex.error());
  } else {
    r = sendReport(*ex, walk, sub->id);
    ex->Close();
  }
  req.runAfter();
  {
    // Both changes happen under one lock, so Saved() can't see the subscription twice or, after a
    // successful report, not at all.
    std::lock_guard lk(mu_);
    pending_.erase(rec.ID);
    if (r) sub->live = true;
  }
  if (!r) {
    removeSub(sub);
    save();
    return platform::Fail(
        platform::Wrapf(r.error(), "server: resuming subscription {:#x}: {}", rec.ID, r.error().Text()));
  }
  logf("server: {}: subscription {:#x} resumed, intervals {} to {}", session->String(), rec.ID,
       platform::FormatDuration(sub->min), platform::FormatDuration(sub->max));
  save();
  // Unreported, the subscription would hold its slot and say nothing.
  if (!go([this, sub] { runSubscription(sub); })) {
    removeSub(sub);
    save();
    return platform::Fail(platform::Errorf("server: resuming subscription {:#x}: no task could be started for it",
                                           rec.ID));
  }
  return {};
}

}  // namespace tandrel::server
