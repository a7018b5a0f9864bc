// Reads, and the report pipeline every report goes through: expand the
// paths, read each attribute into a measured item, pack the items into
// chunks that fit one message, send the chunks.
#include <deque>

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

const char* errText(const platform::Result<void>& r) { return r ? "<nil>" : r.error().what(); }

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

im::ReportData reportOf(const std::vector<item>& chunk) {
  im::ReportData rd;
  for (const auto& it : chunk) {
    if (it.attr) {
      if (!rd.AttributeReports) rd.AttributeReports.emplace();
      rd.AttributeReports->push_back(*it.attr);
    } else if (it.event) {
      if (!rd.EventReports) rd.EventReports.emplace();
      rd.EventReports->push_back(*it.event);
    }
  }
  return rd;
}

// A list value that does not fit, as an empty list followed by one append
// per element, all at the version it was read at.
std::vector<item> split(const item& it) {
  const im::AttributeData& d = *it.attr->Data;
  auto n = tlv::Decode(d.Data);
  if (!n) return {internal::attrItem(internal::attrStatus(d.Path, {im::Status::kFailure, {}}))};
  std::vector<item> out;
  out.reserve(n->Kids.size() + 1);
  im::AttributeData whole;
  whole.DataVersion = d.DataVersion;
  whole.Path = d.Path;
  whole.Path.ListAppend = false;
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
  auto req = std::make_shared<request>(m.Session, false);
  auto collected = collect(*req, q, nullptr, internal::eventMinOf(rr.EventFilters));
  auto chunks = pack(std::move(collected.first));

  if (chunks.size() == 1) {
    auto rd = reportOf(chunks.front());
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
  if (!claim(*m.Session)) {
    logf("server: {}: too many interactions in progress, chunked read refused", m.Session->String());
    (void)sendStatus([&m](im::Opcode op, const std::vector<std::uint8_t>& b) { return m.Reply(static_cast<std::uint8_t>(op), b); },
                     im::Status::kBusy);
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
  cr->chunks = std::move(chunks);
  cr->req = req;
  std::uint64_t id = 0;
  {
    std::lock_guard lk(mu_);
    id = ++nextWait_;
    reads_.emplace(id, cr);
  }
  sendChunk(id);
}

void Server::sendChunk(std::uint64_t id) {
  std::shared_ptr<internal::chunkedRead> cr;
  {
    std::lock_guard lk(mu_);
    auto it = reads_.find(id);
    if (it == reads_.end()) return;
    cr = it->second;
  }
  if (ctx_.Done()) return endRead(id, std::nullopt);
  const bool last = cr->next + 1 == cr->chunks.size();
  auto rd = reportOf(cr->chunks[cr->next]);
  rd.MoreChunkedMessages = !last;
  rd.SuppressResponse = last;
  auto b = rd.Marshal();
  if (!b) return endRead(id, b.error());
  // What was sent is not needed again.
  cr->chunks[cr->next].clear();
  cr->chunks[cr->next].shrink_to_fit();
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
  ++cr->next;
  auto r = cr->ex.OnNext([g = waitGate_, id](const transport::Message& next) {
    std::shared_lock lk(g->mu);
    if (g->s != nullptr) g->s->readStatus(id, next);
  });
  if (!r) endRead(id, r.error());
}

void Server::readStatus(std::uint64_t id, const transport::Message& m) {
  std::shared_ptr<internal::chunkedRead> cr;
  {
    std::lock_guard lk(mu_);
    auto it = reads_.find(id);
    if (it == reads_.end()) return;
    cr = it->second;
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
  endRead(id, platform::Error("server: expected a status response"));
}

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

std::pair<std::vector<item>, std::uint64_t> Server::collect(request& req, const query& q,
                                                              const std::set<triple>* changed,
                                                              std::uint64_t min_event) const {
  std::set<triple> taken;
  std::vector<item> out;
  for (const auto& p : q.attrs) {
    auto st = eachRead(req.subject, p, [&](const dm::Endpoint& ep, dm::Cluster& c, const dm::Attr& a) {
      const std::uint32_t cluster = c.Info().ID;
      const triple t{ep.ID, cluster, a.ID};
      if (taken.contains(t)) return;
      if (changed != nullptr) {
        if (!changed->contains(t)) return;
      } else if (versionFiltered(q.versions, *node_, ep.ID, cluster)) {
        return;
      }
      taken.insert(t);
      out.push_back(readItem(req, q.fabricFiltered, ep.ID, c, a));
    });
    if (st && changed == nullptr) out.push_back(internal::attrItem(internal::attrStatus(p, {*st, {}})));
  }
  auto events = collectEvents(req.subject, q, min_event, changed == nullptr);
  for (auto& e : events.first) out.push_back(std::move(e));
  return {std::move(out), events.second};
}

std::optional<im::Status> Server::eachRead(
    const dm::Subject& s, const im::AttributePath& path,
    const std::function<void(const dm::Endpoint&, dm::Cluster&, const dm::Attr&)>& cb) const {
  if (path.Concrete()) {
    auto r = lookup(s, false, path);
    if (r.status) return r.status;
    if (r.attr.Read == dm::Privilege::kNone) return im::Status::kUnsupportedRead;
    cb(*r.ep, *r.cluster, r.attr);
    return std::nullopt;
  }
  auto offer = [&](const dm::Endpoint& ep, dm::Cluster& c, const dm::Attr& a) {
    if (path.Attribute && *path.Attribute != a.ID) return;
    if (a.Read == dm::Privilege::kNone || !allowed(s, ep.ID, c.Info().ID, a.Read)) return;
    cb(ep, c, a);
  };
  auto eps = node_->Endpoints();
  for (const auto& ep : *eps) {
    if (path.Endpoint && *path.Endpoint != ep->ID) continue;
    if (!node_->Visible(s, ep->ID)) continue;
    for (const auto& c : ep->Clusters()) {
      const dm::Info& info = c->Info();
      if (path.Cluster && *path.Cluster != info.ID) continue;
      for (const auto& a : info.Attributes) offer(*ep, *c, a);
      for (std::uint32_t g : dm::kGlobalAttributes) offer(*ep, *c, *info.Attr(g));
    }
  }
  return std::nullopt;
}

item Server::readItem(request& req, bool fabric_filtered, std::uint16_t endpoint, dm::Cluster& c,
                      const dm::Attr& a) const {
  const std::uint32_t cluster = c.Info().ID;
  const dm::Ctx ctx = req.ctx(endpoint, fabric_filtered);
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

std::vector<std::vector<item>> Server::pack(std::vector<item> items) const {
  const std::int64_t room = static_cast<std::int64_t>(cfg_.MaxPayload) - kReportEnvelope;
  std::deque<item> work(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  std::vector<std::vector<item>> chunks;
  std::vector<item> cur;
  std::int64_t used = 0;
  while (!work.empty()) {
    item it = std::move(work.front());
    work.pop_front();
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
      work.insert(work.begin(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
      continue;
    }
    if (!cur.empty()) {
      chunks.push_back(std::move(cur));
      cur.clear();
      used = 0;
      work.push_front(std::move(it));
      continue;
    }
    if (it.attr && it.attr->Data) {
      work.push_front(internal::attrItem(
          internal::attrStatus(it.attr->Data->Path, {im::Status::kResourceExhausted, {}})));
      continue;
    }
    logf("server: dropping a report IB of {} bytes", it.size);
  }
  chunks.push_back(std::move(cur));
  return chunks;
}

platform::Result<void> Server::sendReport(const transport::Exchange& ex, const std::vector<std::vector<item>>& chunks,
                                          std::optional<std::uint32_t> sub) const {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const bool last = i + 1 == chunks.size();
    auto rd = reportOf(chunks[i]);
    rd.SubscriptionID = sub;
    rd.MoreChunkedMessages = !last;
    rd.SuppressResponse = !sub && last;
    auto b = rd.Marshal();
    if (!b) return platform::Fail(b.error());
    if (auto s = ex.Send(0x0001, static_cast<std::uint8_t>(im::Opcode::kReportData), *b); !s) return s;
    if (!sub && last) break;
    if (auto st = awaitStatus(ex); !st) return st;
  }
  return {};
}

}  // namespace tandrel::server
