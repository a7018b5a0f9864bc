// Which logged events go into a report, and the statuses of event paths
// that cannot be served.
#include "tandrel/server/internal.h"

namespace tandrel::server {

using internal::item;
using internal::query;

namespace {

// An unset field matches anything, so a path with none set matches every event.
bool matches(const im::EventPath& p, const dm::Event& ev) {
  return (!p.Endpoint || *p.Endpoint == ev.Endpoint) && (!p.Cluster || *p.Cluster == ev.Cluster) &&
         (!p.Event || *p.Event == ev.ID);
}

}  // namespace

// Puts the path statuses first, if asked for, then the logged events that match a path and that
// the subject may read. The returned cursor says where the next call starts and which events were
// held back because their endpoint is hidden for now.
std::pair<std::vector<item>, internal::eventCursor> Server::collectEvents(const dm::Subject& s, const query& q,
                                                                          const internal::eventCursor& from,
                                                                          bool statuses) const {
  std::vector<item> out;
  internal::eventCursor to;
  if (q.events.empty()) return {std::move(out), to};
  if (statuses) {
    for (const auto& p : q.events) {
      // Only a path that names endpoint, cluster and event can earn a status; a wildcard that
      // finds nothing stays silent.
      if (!p.Endpoint || !p.Cluster || !p.Event) continue;
      auto st = eventStatus(s, p);
      if (!st) continue;
      im::EventReport r;
      r.Status = im::EventStatus{p, {*st, {}}};
      r.Status->Path.IsUrgent.reset();
      out.push_back(internal::eventItem(std::move(r)));
    }
  }
  const std::uint64_t min = std::max(from.next, q.eventMin);
  // Reading starts early enough to reach the oldest held event. With min 50 and a held event 40 it
  // starts at 40, and the loop then skips those of 41 to 49 that are not held.
  const std::uint64_t first = from.held.empty() ? min : std::min(min, from.held.front().number);
  auto [events, next] = node_->Events(first);
  // Keeps the cursor from moving back when min lies beyond the end of the log: with min 100 and
  // next 20 it stays at 100.
  to.next = std::max(next, min);
  auto held = from.held.begin();
  for (const auto& ev : events) {
    // Held numbers and events are walked in step, which needs both in rising order; to.held is
    // filled in event order and so keeps the order of the log.
    if (ev.Number < min) {
      // Below the cursor only the held events are still due.
      while (held != from.held.end() && held->number < ev.Number) ++held;
      if (held == from.held.end() || held->number != ev.Number) continue;
    }
    const bool wanted = std::any_of(q.events.begin(), q.events.end(), [&](const auto& p) { return matches(p, ev); });
    if (!wanted) continue;
    if (!eventAllowed(s, ev)) {
      // A hidden endpoint may become visible again, so its event is remembered. One refused for
      // its fabric or for lack of privilege is dropped for good, as the cursor moves past it.
      if (eventHidden(s, ev)) to.held.push_back({ev.Number, ev.Endpoint});
      continue;
    }
    im::EventData d;
    d.Path.Endpoint = ev.Endpoint;
    d.Path.Cluster = ev.Cluster;
    d.Path.Event = ev.ID;
    d.EventNumber = ev.Number;
    d.Priority = ev.Priority;
    d.EpochTimestamp = ev.Epoch;
    // An event without data is sent as an empty structure, its start byte and its end byte.
    d.Data = ev.Data.empty() ? im::Value{0x15, 0x18} : ev.Data;
    im::EventReport r;
    r.Data = std::move(d);
    out.push_back(internal::eventItem(std::move(r)));
  }
  return {std::move(out), std::move(to)};
}

// Needs all three path fields set, since it dereferences them. A hidden endpoint gives the same
// status as a missing one.
std::optional<im::Status> Server::eventStatus(const dm::Subject& s, const im::EventPath& p) const {
  auto ep = node_->Endpoint(*p.Endpoint);
  if (!ep || !node_->Visible(s, *p.Endpoint)) return im::Status::kUnsupportedEndpoint;
  dm::Cluster* c = ep->Cluster(*p.Cluster);
  if (c == nullptr) return im::Status::kUnsupportedCluster;
  auto ev = c->Info().Event(*p.Event);
  const dm::Privilege need = ev && ev->Read != dm::Privilege::kNone ? ev->Read : dm::Privilege::kView;
  // Checked before the event's existence is reported, so a subject without access cannot learn
  // from the status which events a cluster has.
  if (!allowed(s, *p.Endpoint, *p.Cluster, need)) return im::Status::kUnsupportedAccess;
  if (!ev) return im::Status::kUnsupportedEvent;
  return std::nullopt;
}

bool Server::eventAllowed(const dm::Subject& s, const dm::Event& ev) const {
  // A fabric's own events reach only that fabric, filtered or not.
  if (ev.FabricIndex != 0 && ev.FabricIndex != s.FabricIndex) return false;
  if (!node_->Visible(s, ev.Endpoint)) return false;
  // View is the fallback when the endpoint, cluster or event is no longer found, or when the event
  // names no privilege of its own.
  dm::Privilege need = dm::Privilege::kView;
  if (auto ep = node_->Endpoint(ev.Endpoint)) {
    if (dm::Cluster* c = ep->Cluster(ev.Cluster)) {
      if (auto e = c->Info().Event(ev.ID); e && e->Read != dm::Privilege::kNone) need = e->Read;
    }
  }
  return allowed(s, ev.Endpoint, ev.Cluster, need);
}

// Tells a refusal that may pass from a lasting one. Another fabric's event is never hidden in this
// sense, so it is not held.
bool Server::eventHidden(const dm::Subject& s, const dm::Event& ev) const {
  if (ev.FabricIndex != 0 && ev.FabricIndex != s.FabricIndex) return false;
  // A removed endpoint is gone, not hidden.
  return node_->Endpoint(ev.Endpoint) != nullptr && !node_->Visible(s, ev.Endpoint);
}

}  // namespace tandrel::server
