// Reads, and the report pipeline every report goes through: walk the paths,
// read each attribute into a measured item as the walk reaches it, fill a
// chunk that fits one message, send it, and go on from where the walk
// stopped.
#include "tandrel/server/internal.h"

namespace tandrel::server {

using internal::item;
using internal::query;
using internal::request;
using internal::triple;

namespace {

// The bytes of an anonymous array written alone: what a list attribute
// value starts with.
constexpr std::uint8_t kAnonymousArray = 0x16;
// What a ReportData adds around its reports: the structure, a subscription
// ID, both report arrays, both flags and the revision.
constexpr std::int64_t kReportEnvelope = 21;

// Gives "<nil>" when decoding worked, as happens in handleRead when a well-formed request names no
// path.
const char* errText(const platform::Result<void>& r) { return r ? "<nil>" : r.error().what(); }

// True if a filter names this very endpoint and cluster with the node's current data version, so
// there is nothing new to report. A filter that leaves out either ID is ignored, and so is one
// with another version: with the cluster at 8, a filter holding 7 hides nothing.
bool versionFiltered(const std::vector<im::DataVersionFilter>& filters, const dm::Node& node, std::uint16_t ep,
                     std::uint32_t cluster) {
  for (const auto& f : filters) {
    if (!f.Path.Endpoint || !f.Path.Cluster) continue;
    if (*f.Path.Endpoint == ep && *f.Path.Cluster == cluster && f.DataVersion == node.Version(ep, cluster)) {
      return true;
    }
  }
  return false;
}

// The chunk's entries, moved into a ReportData.
im::ReportData reportOf(std::vector<item> chunk) {
  im::ReportData rd;
  for (auto& it : chunk) {
    if (it.attr) {
      // Each array is created at its first entry, so a chunk without events carries no event
      // array, and an empty chunk carries neither.
      if (!rd.AttributeReports) rd.AttributeReports.emplace();
      rd.AttributeReports->push_back(std::move(*it.attr));
    } else if (it.event) {
      if (!rd.EventReports) rd.EventReports.emplace();
      rd.EventReports->push_back(std::move(*it.event));
    }
  }
  return rd;
}

// A list value that does not fit, as an empty list followed by one append
// per element, all at the version it was read at.
std::vector<item> split(const item& it) {
  // The item must hold attribute data; readItem passes the list flag only for such items. The
  // pieces below are built without that flag.
  const im::AttributeData& d = *it.attr->Data;
  auto n = tlv::Decode(d.Data);
  // A value that cannot be decoded becomes a single failure status for the same path.
  if (!n) return {internal::attrItem(internal::attrStatus(d.Path, {im::Status::kFailure, {}}))};
  std::vector<item> out;
  out.reserve(n->Kids.size() + 1);
  im::AttributeData whole;
  whole.DataVersion = d.DataVersion;
  whole.Path = d.Path;
  whole.Path.ListAppend = false;
  // An array opened and closed at once. It must come before the appends, which rebuild the list
  // from empty in element order.
  whole.Data = {0x16, 0x18};
  im::AttributeReport r;
  r.Data = whole;
  out.push_back(internal::attrItem(std::move(r)));
  for (const auto& kid : n->Kids) {
    tlv::Writer w;
    kid.Write(w, tlv::Tag{});
    auto b = std::move(w).Finish();
    im::AttributeData one;
    one.DataVersion = d.DataVersion;
    one.Path = d.Path;
    one.Path.ListAppend = true;
    if (b) one.Data = std::move(*b);
    im::AttributeReport ar;
    ar.Data = std::move(one);
    out.push_back(internal::attrItem(std::move(ar)));
  }
  return out;
}

}  // namespace

void Server::handleRead(const transport::Message& m) {
  im::ReadRequest rr;
  auto d = rr.Unmarshal(m.Payload);
  const bool noPaths = (!rr.AttributeRequests || rr.AttributeRequests->empty()) &&
                       (!rr.EventRequests || rr.EventRequests->empty());
  if (!d || noPaths) {
    logf("server: {}: bad read request: {}", m.Session->String(), errText(d));
    (void)sendStatus([&m](im::Opcode op, const std::vector<std::uint8_t>& b) { return m.Reply(static_cast<std::uint8_t>(op), b); },
                     im::Status::kInvalidAction);
    return;
  }
  query q;
  if (rr.AttributeRequests) q.attrs = std::move(*rr.AttributeRequests);
  if (rr.EventRequests) q.events = std::move(*rr.EventRequests);
  if (rr.DataVersionFilters) q.versions = std::move(*rr.DataVersionFilters);
  q.fabricFiltered = rr.FabricFiltered;
  // Shared because a chunked read outlives this call: the walk takes the request by reference, so
  // chunkedRead keeps the two together.
  auto req = std::make_shared<request>(m.Session, false);
  auto walk = std::make_unique<reportWalk>(*this, *req, std::move(q), std::nullopt,
                                           internal::eventCursor{internal::eventMinOf(rr.EventFilters), {}});
  bool more = false;
  // Filled before a slot is claimed, since a read that fits one message needs no slot, timer or
  // entry in reads_.
  auto first = walk->Fill(more);

  if (!more) {
    auto rd = reportOf(std::move(first));
    rd.SuppressResponse = true;
    auto b = rd.Marshal();
    platform::Result<void> sent = b ? m.Reply(static_cast<std::uint8_t>(im::Opcode::kReportData), *b)
                                    : platform::Result<void>(platform::Fail(b.error()));
    if (!sent) logf("server: {}: read: {}", m.Session->String(), sent.error());
    // What the clusters deferred while being read runs once the answer is
    // out, as it does after writes and invokes.
    req->runAfter();
    return;
  }
  // From here on the slot has to be given back: by release below if there is no exchange,
  // otherwise by endRead.
  if (!claim(*m.Session)) {
    logf("server: {}: too many interactions in progress, chunked read refused", m.Session->String());
    (void)sendStatus([&m](im::Opcode op, const std::vector<std::uint8_t>& b) { return m.Reply(static_cast<std::uint8_t>(op), b); },
                     im::Status::kBusy);
    // Filling the first chunk has already read attributes, so their deferred actions are due even
    // though the read is refused.
    req->runAfter();
    return;
  }
  auto ex = m.Exchange();
  if (!ex) {
    release(*m.Session);
    req->runAfter();
    return;
  }
  auto cr = std::make_shared<internal::chunkedRead>();
  cr->ex = *ex;
  cr->req = req;
  cr->walk = std::move(walk);
  cr->chunk = std::move(first);
  // Tells sendChunk that the first chunk is already filled. Without it the walk would go on and
  // these items would be lost.
  cr->ready = true;
  cr->more = true;
  std::uint64_t id = 0;
  {
    std::lock_guard lk(mu_);
    id = ++nextWait_;
    reads_.emplace(id, cr);
  }
  sendChunk(id);
}

// One step of a chunked read: send a chunk, then wait for readStatus to call this again. The read
// is looked up by ID each time, so a call that comes after endRead finds nothing and returns.
void Server::sendChunk(std::uint64_t id) {
  std::shared_ptr<internal::chunkedRead> cr;
  {
    std::lock_guard lk(mu_);
    auto it = reads_.find(id);
    if (it == reads_.end()) return;
    cr = it->second;
  }
  if (ctx_.Done()) return endRead(id, std::nullopt);
  // Later chunks are filled only once the peer has accepted the one before, so their attributes
  // are read at that point.
  if (!cr->ready) cr->chunk = cr->walk->Fill(cr->more);
  cr->ready = false;
  const bool last = !cr->more;
  auto rd = reportOf(std::move(cr->chunk));
  cr->chunk = {};
  // The two flags are opposites: a chunk with more to follow asks for a status, the last one does
  // not and ends the read once sent.
  rd.MoreChunkedMessages = !last;
  rd.SuppressResponse = last;
  auto b = rd.Marshal();
  if (!b) return endRead(id, b.error());
  if (!last) {
    // Armed before the chunk goes, so the wait for its status is bounded
    // from the moment the peer can answer.
    auto timer = clock_.AfterFunc(cfg_.ResponseTimeout, [g = waitGate_, id] {
      std::shared_lock lk(g->mu);
      if (g->s != nullptr) g->s->endRead(id, platform::Error(platform::ErrDeadlineExceeded), true);
    });
    std::lock_guard lk(mu_);
    if (!reads_.contains(id)) return;  // ended meanwhile; the timer is dropped
    cr->timer = std::move(timer);
  }
  if (auto s = cr->ex.Send(0x0001, static_cast<std::uint8_t>(im::Opcode::kReportData), *b); !s) {
    return endRead(id, s.error());
  }
  if (last) return endRead(id, std::nullopt);
  auto r = cr->ex.OnNext([g = waitGate_, id](const transport::Message& next) {
    std::shared_lock lk(g->mu);
    if (g->s != nullptr) g->s->readStatus(id, next);
  });
  if (!r) endRead(id, r.error());
}

// Handles the peer's answer to a chunk. Only a success status leads to the next chunk; anything
// else ends the read.
void Server::readStatus(std::uint64_t id, const transport::Message& m) {
  std::shared_ptr<internal::chunkedRead> cr;
  {
    std::lock_guard lk(mu_);
    auto it = reads_.find(id);
    if (it == reads_.end()) return;
    cr = it->second;
    // Stopped before the answer is looked at, so the time spent filling the next chunk does not
    // count against the peer. sendChunk arms a new timer if more chunks follow.
    cr->timer.Stop();
  }
  if (m.ProtocolID == 0x0001 && m.Opcode == static_cast<std::uint8_t>(im::Opcode::kStatusResponse)) {
    im::StatusResponse sr;
    if (auto d = sr.Unmarshal(m.Payload); !d) return endRead(id, d.error());
    if (sr.Status != im::Status::kSuccess) return endRead(id, platform::Error("server: peer answered with a failure status"));
    return sendChunk(id);
  }
  (void)sendStatus(
      [&cr](im::Opcode op, const std::vector<std::uint8_t>& b) {
        return cr->ex.Send(0x0001, static_cast<std::uint8_t>(op), b);
      },
      im::Status::kInvalidAction);
  // Comes after the status is sent, because endRead closes the exchange it goes out on.
  endRead(id, platform::Error("server: expected a status response"));
}

// The one way out for a read in reads_, finished or failed. A time-out, an answer and a failed
// send can meet here; whoever erases the entry under the lock does the clean-up, and the others
// return, so the slot is released and the deferred actions run once.
void Server::endRead(std::uint64_t id, const std::optional<platform::Error>& err, bool fired) {
  std::shared_ptr<internal::chunkedRead> cr;
  {
    std::lock_guard lk(mu_);
    auto it = reads_.find(id);
    if (it == reads_.end()) return;
    cr = std::move(it->second);
    reads_.erase(it);
    // The timer's own call leaves it alone: it has fired.
    if (!fired) cr->timer.Stop();
  }
  release(*cr->ex.Session());
  if (err) logf("server: {}: chunked read: {}", cr->ex.Session()->String(), *err);
  cr->ex.Close();
  cr->req->runAfter();
}

Server::reportWalk::reportWalk(const Server& srv, request& req, query q, std::optional<std::set<triple>> changed,
                               const internal::eventCursor& events_from)
    : srv_(srv), req_(req), q_(std::move(q)), changed_(std::move(changed)) {
  // Events are collected here, once, while attributes are read as the walk goes. The members are
  // used because the parameters have been moved from.
  auto events = srv_.collectEvents(req_.subject, q_, events_from, !changed_);
  events_ = std::move(events.first);
  nextEvent_ = events.second;
}

std::optional<item> Server::reportWalk::offer(const dm::Endpoint& ep, dm::Cluster& c, const dm::Attr& a) {
  const std::uint32_t cluster = c.Info().ID;
  const triple t{ep.ID, cluster, a.ID};
  // One path covers each attribute once; only several can overlap.
  const bool several = q_.attrs.size() > 1;
  if (several && taken_.contains(t)) return std::nullopt;
  // A set of changed attributes takes the place of the version filters, which are then not
  // consulted.
  if (changed_) {
    if (!changed_->contains(t)) return std::nullopt;
  } else if (versionFiltered(q_.versions, *srv_.node_, ep.ID, cluster)) {
    return std::nullopt;
  }
  // Marked only after the filters let it through, and before the read, so an attribute whose read
  // fails is not tried again by a later path.
  if (several) taken_.insert(t);
  return srv_.readItem(req_, q_.fabricFiltered, ep.ID, c, a);
}

// Gives the next item, or nothing at the end: attributes path by path, then events. The position
// is kept in members, so a call resumes inside the nested loops where the last one returned.
std::optional<item> Server::reportWalk::produce() {
  const dm::Subject& s = req_.subject;
  while (path_ < q_.attrs.size()) {
    const im::AttributePath& p = q_.attrs[path_];
    if (p.Concrete()) {
      ++path_;
      auto r = srv_.lookup(s, false, p);
      std::optional<im::Status> st = r.status;
      // The lookup can succeed for an attribute that cannot be read at all, which gets its own
      // status.
      if (!st && r.attr.Read == dm::Privilege::kNone) st = im::Status::kUnsupportedRead;
      if (st) {
        // A concrete path that fails is answered with a status, but in a report of changes it is
        // passed over silently.
        if (!changed_) return internal::attrItem(internal::attrStatus(p, {*st, {}}));
        continue;
      }
      if (auto it = offer(*r.ep, *r.cluster, r.attr)) return it;
      continue;
    }
    // The endpoint list is kept until this path is done, so the saved indexes refer to the same
    // list from call to call.
    if (!eps_) {
      eps_ = srv_.node_->Endpoints();
      ep_ = cluster_ = attr_ = 0;
    }
    // The inner indexes are reset as the outer one advances, not on entry, since a resumed call
    // must keep them.
    for (; ep_ < eps_->size(); ++ep_, cluster_ = 0, attr_ = 0) {
      const dm::Endpoint& ep = *(*eps_)[ep_];
      if (p.Endpoint && *p.Endpoint != ep.ID) continue;
      if (!srv_.node_->Visible(s, ep.ID)) continue;
      const auto& clusters = ep.Clusters();
      for (; cluster_ < clusters.size(); ++cluster_, attr_ = 0) {
        dm::Cluster& c = *clusters[cluster_];
        const dm::Info& info = c.Info();
        if (p.Cluster && *p.Cluster != info.ID) continue;
        const std::size_t own = info.Attributes.size();
        while (attr_ < own + dm::kGlobalAttributes.size()) {
          // Advanced before any return, or the next call would give the same attribute again.
          // Indexes past the described attributes select global ones: with two described, 0 and 1
          // are those and 2 is the first global.
          const std::size_t i = attr_++;
          const dm::Attr& a = i < own ? info.Attributes[i] : *info.Attr(dm::kGlobalAttributes[i - own]);
          if (p.Attribute && *p.Attribute != a.ID) continue;
          // Under a wildcard, what may not be read is left out without a status.
          if (a.Read == dm::Privilege::kNone || !srv_.allowed(s, ep.ID, info.ID, a.Read)) continue;
          if (auto it = offer(ep, c, a)) return it;
        }
      }
    }
    ++path_;
    eps_.reset();
  }
  if (event_ < events_.size()) {
    item it = std::move(events_[event_++]);
    if (event_ == events_.size()) {
      events_.clear();
      event_ = 0;
    }
    return it;
  }
  return std::nullopt;
}

std::optional<item> Server::reportWalk::take() {
  // Held items go first: they come earlier in the report than anything produce would give now.
  if (!held_.empty()) {
    item it = std::move(held_.front());
    held_.pop_front();
    return it;
  }
  return produce();
}

// Fills one chunk and sets more if an item is held over for the next. Without more the walk is
// finished, and the chunk may be empty.
std::vector<item> Server::reportWalk::Fill(bool& more) {
  // Signed, so a payload limit below the envelope gives a negative room instead of wrapping. A
  // limit of 821 leaves 800 bytes for entries.
  const std::int64_t room = static_cast<std::int64_t>(srv_.cfg_.MaxPayload) - kReportEnvelope;
  std::vector<item> cur;
  std::int64_t used = 0;
  while (auto next = take()) {
    item& it = *next;
    const auto size = static_cast<std::int64_t>(it.size);
    if (used + size <= room) {
      used += size;
      cur.push_back(std::move(it));
      continue;
    }
    if (it.splittable) {
      // Even a list that would fit an empty chunk goes element by element,
      // so the current chunk is filled first.
      auto parts = split(it);
      // Put at the front in order, so the pieces follow directly on what is already in the chunk.
      // A 230-byte list with 100 bytes left starts here and runs on into the next chunk.
      held_.insert(held_.begin(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
      continue;
    }
    if (!cur.empty()) {
      held_.push_front(std::move(it));
      more = true;
      return cur;
    }
    // The chunk is empty, so this value can never fit. A status takes its place and goes through
    // the same size check; having no data, it is dropped below if it does not fit either, so the
    // loop ends.
    if (it.attr && it.attr->Data) {
      held_.push_front(internal::attrItem(
          internal::attrStatus(it.attr->Data->Path, {im::Status::kResourceExhausted, {}})));
      continue;
    }
    srv_.logf("server: dropping a report IB of {} bytes", it.size);
  }
  more = false;
  return cur;
}

item Server::readItem(request& req, bool fabric_filtered, std::uint16_t endpoint, dm::Cluster& c,
                      const dm::Attr& a) const {
  const std::uint32_t cluster = c.Info().ID;
  const dm::Ctx ctx = req.ctx(endpoint, fabric_filtered);
  // Taken before the value is read, so a change during the read cannot put a newer version on
  // older data.
  const std::uint32_t version = node_->Version(endpoint, cluster);
  im::AttributePath path;
  path.Endpoint = endpoint;
  path.Cluster = cluster;
  path.Attribute = a.ID;
  tlv::Writer w;
  auto r = dm::ReadAttribute(c, ctx, a.ID, w, tlv::Tag{});
  auto bytes = std::move(w).Finish();
  std::optional<platform::Error> err;
  if (!r) {
    err = r.error();
  } else if (!bytes) {
    err = bytes.error();
  }
  // A failed read, or a value whose encoding did not finish, is reported as a status in the
  // attribute's place, and the rest of the report goes on.
  if (err) {
    logf("server: read {}: {}", dm::Path{endpoint, cluster, a.ID}.String(), *err);
    const dm::StatusCode sc = dm::StatusOf(*err);
    return internal::attrItem(internal::attrStatus(path, {sc.Status, sc.Code}));
  }
  const bool list = !bytes->empty() && bytes->front() == kAnonymousArray;
  im::AttributeReport ar;
  ar.Data = im::AttributeData{version, std::move(path), std::move(*bytes)};
  return internal::attrItem(std::move(ar), list);
}

// Sends a whole report from the calling thread, waiting for each status in turn. With a
// subscription ID the last chunk is answered too; without one it suppresses the response and the
// loop ends right after sending it.
platform::Result<void> Server::sendReport(const transport::Exchange& ex, reportWalk& walk,
                                          std::optional<std::uint32_t> sub) const {
  for (;;) {
    bool more = false;
    auto rd = reportOf(walk.Fill(more));
    rd.SubscriptionID = sub;
    rd.MoreChunkedMessages = more;
    rd.SuppressResponse = !sub && !more;
    auto b = rd.Marshal();
    if (!b) return platform::Fail(b.error());
    if (auto s = ex.Send(0x0001, static_cast<std::uint8_t>(im::Opcode::kReportData), *b); !s) return s;
    if (!sub && !more) break;
    if (auto st = awaitStatus(ex); !st) return st;
    if (!more) break;
  }
  return {};
}

}  // namespace tandrel::server
