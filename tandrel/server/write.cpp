// Writes (alone, chunked, timed) and the timed request that opens a timed
// interaction for the one write or invoke that follows it.
#include <shared_mutex>

#include "tandrel/server/internal.h"

namespace tandrel::server {

using internal::replyFn;
using internal::request;

namespace {

// The returned function holds a reference to ex, so the exchange must stay in place for as long as
// the function is used.
replyFn sendOn(const transport::Exchange& ex) {
  return [&ex](im::Opcode op, const std::vector<std::uint8_t>& b) {
    return ex.Send(0x0001, static_cast<std::uint8_t>(op), b);
  };
}

}  // namespace

void Server::handleWrite(const transport::Message& m, std::optional<transport::Exchange> ex, bool timed) {
  struct closer {
    std::optional<transport::Exchange>& ex;
    ~closer() {
      // Covers every return below while ex still holds the exchange. Moving it out, as the chunked
      // path does, turns this off.
      if (ex) ex->Close();
    }
  } closeAtEnd{ex};
  const replyFn reply = ex ? sendOn(*ex) : replyFn([&m](im::Opcode op, const std::vector<std::uint8_t>& b) {
    return m.Reply(static_cast<std::uint8_t>(op), b);
  });
  im::WriteRequest wr;
  if (auto d = wr.Unmarshal(m.Payload); !d) {
    logf("server: {}: bad write request: {}", m.Session->String(), d.error());
    (void)sendStatus(reply, im::Status::kInvalidAction);
    return;
  }
  if (wr.TimedRequest != timed) {
    (void)sendStatus(reply, im::Status::kTimedRequestMismatch);
    return;
  }
  // A chunked write goes on in a task: its slot is taken before any of it
  // is applied, so a refused one changes nothing.
  if (wr.MoreChunkedMessages && !claim(*m.Session)) {
    logf("server: {}: too many interactions in progress, chunked write refused", m.Session->String());
    (void)sendStatus(reply, im::Status::kBusy);
    return;
  }
  auto req = std::make_shared<request>(m.Session, timed);
  auto resp = applyWrites(*req, wr);
  if (!wr.MoreChunkedMessages) {
    // Sent also when the request asked for no response: the peer learns
    // which writes failed.
    if (!resp.empty()) {
      if (auto s = reply(im::Opcode::kWriteResponse, resp); !s) {
        logf("server: {}: write response: {}", m.Session->String(), s.error());
      }
    }
    // Deferred actions wait until the response has been handed over, and they run even if sending
    // it failed.
    req->runAfter();
    return;
  }
  // Empties ex so that closeAtEnd leaves the exchange open for the task. From here on reply must
  // not be used, because it may refer to the exchange that was in ex; the code below sends on conv
  // instead.
  std::optional<transport::Exchange> conv = std::exchange(ex, std::nullopt);
  if (!conv) {
    auto taken = m.Exchange();
    if (!taken) {
      // No task will run to give the slot back, so it is returned here. The first chunk has been
      // applied by now, so its deferred actions still run.
      release(*m.Session);
      req->runAfter();
      return;
    }
    conv = std::move(*taken);
  }
  // The task gets its own copy of the exchange, which leaves conv usable below if the task can't
  // be started. The request is shared so that deferred actions from all chunks collect in one
  // place and run once, after the last.
  const bool started = goClaimed(m.Session, [this, tex = *conv, req, resp = std::move(resp), timed]() mutable {
    writeChunks(tex, *req, timed, std::move(resp));
    req->runAfter();
    tex.Close();
  });
  if (!started) {
    (void)sendStatus(sendOn(*conv), im::Status::kBusy);
    conv->Close();
    req->runAfter();
  }
}

// Tries the writes in request order and records one status for each, so a failure doesn't stop
// those after it. The result is empty only when marshalling fails, which handleWrite takes as
// nothing to send.
std::vector<std::uint8_t> Server::applyWrites(request& req, const im::WriteRequest& wr) {
  im::WriteResponse resp;
  resp.WriteResponses.emplace();
  if (wr.WriteRequests) {
    for (const auto& d : *wr.WriteRequests) {
      im::AttributeStatus st;
      st.Path = d.Path;
      // The status names the attribute as a whole, without the list position or append mark of the
      // write.
      st.Path.ListIndex.reset();
      st.Path.ListAppend = false;
      st.Status = writeOne(req, d);
      resp.WriteResponses->push_back(std::move(st));
    }
  }
  auto b = resp.Marshal();
  if (!b) {
    logf("server: write response: {}", b.error());
    return {};
  }
  return std::move(*b);
}

// Checks from the outside in: path, access, writability, timing, fabric, list form, data version,
// and last the value. The first check that fails decides the status, and the cluster is called
// only when all have passed.
im::StatusIB Server::writeOne(request& req, const im::AttributeData& d) {
  const im::AttributePath& p = d.Path;
  if (!p.Concrete()) return {im::Status::kInvalidAction, {}};
  auto r = lookup(req.subject, true, p);
  if (r.status) return {*r.status, {}};
  if (r.attr.Write == dm::Privilege::kNone) return {im::Status::kUnsupportedWrite, {}};
  if (r.attr.Timed && !req.timed) return {im::Status::kNeedsTimedInteraction, {}};
  if (r.attr.FabricScoped && req.subject.FabricIndex == 0) return {im::Status::kUnsupportedAccess, {}};
  // A write to a single list position is refused even on a list; appending is accepted on lists
  // alone.
  if (p.ListIndex || (p.ListAppend && !r.attr.List)) return {im::Status::kInvalidAction, {}};
  if (d.DataVersion && *d.DataVersion != node_->Version(*p.Endpoint, *p.Cluster)) {
    return {im::Status::kDataVersionMismatch, {}};
  }
  auto n = im::NodeOf(d.Data);
  if (!n) return {im::Status::kInvalidDataType, {}};
  dm::WriteValue v;
  v.Data = std::move(*n);
  v.Append = p.ListAppend;
  auto w = r.cluster->Write(req.ctx(*p.Endpoint, false), *p.Attribute, v);
  if (!w) {
    logf("server: write {}/{:#x}/{:#x}: {}", *p.Endpoint, *p.Cluster, *p.Attribute, w.error());
    // Splits the cluster's error into the general status and the cluster's own code, so the peer
    // gets both.
    const dm::StatusCode sc = dm::StatusOf(w.error());
    return {sc.Status, sc.Code};
  }
  return {};
}

// Starts with the response to the chunk handleWrite already applied, then alternates: receive a
// chunk, apply it, answer it. With three chunks, the loop sends responses one and two at its top
// and the third in the final branch. Chunks applied before an early return stay applied. Closing
// the exchange is left to the caller.
void Server::writeChunks(const transport::Exchange& ex, request& req, bool timed, std::vector<std::uint8_t> response) {
  const replyFn reply = sendOn(ex);
  for (;;) {
    if (auto s = reply(im::Opcode::kWriteResponse, response); !s) {
      logf("server: {}: chunked write: {}", ex.Session()->String(), s.error());
      return;
    }
    auto m = receive(ex, cfg_.ResponseTimeout);
    if (!m) {
      logf("server: {}: chunked write: {}", ex.Session()->String(), m.error());
      return;
    }
    im::WriteRequest wr;
    if (m->ProtocolID != 0x0001 || m->Opcode != static_cast<std::uint8_t>(im::Opcode::kWriteRequest) ||
        !wr.Unmarshal(m->Payload)) {
      (void)sendStatus(reply, im::Status::kInvalidAction);
      return;
    }
    if (wr.TimedRequest != timed) {
      (void)sendStatus(reply, im::Status::kTimedRequestMismatch);
      return;
    }
    response = applyWrites(req, wr);
    if (!wr.MoreChunkedMessages) {
      if (auto s = reply(im::Opcode::kWriteResponse, response); !s) {
        logf("server: {}: chunked write: {}", ex.Session()->String(), s.error());
      }
      return;
    }
  }
}

void Server::handleTimed(const transport::Message& m) {
  im::TimedRequest tr;
  if (!tr.Unmarshal(m.Payload)) {
    (void)sendStatus([&m](im::Opcode op, const std::vector<std::uint8_t>& b) {
      return m.Reply(static_cast<std::uint8_t>(op), b);
    }, im::Status::kInvalidAction);
    return;
  }
  auto ex = m.Exchange();
  if (!ex) return;
  // Taken before the peer is answered, so the time spent setting up the wait counts against its
  // window.
  const auto deadline = clock_.Now() + std::chrono::milliseconds(tr.TimeoutMs);
  if (!claim(*m.Session)) {
    logf("server: {}: too many interactions in progress, timed request refused", m.Session->String());
    (void)sendStatus(sendOn(*ex), im::Status::kBusy);
    ex->Close();
    return;
  }
  // The wait holds a timer and the exchange, no task: the action that
  // follows reaches timedNext on the delivery task, or the timer ends the
  // wait.
  auto w = std::make_shared<internal::timedWait>();
  w->ex = *ex;
  w->deadline = deadline;
  std::uint64_t id = 0;
  {
    std::lock_guard lk(mu_);
    id = ++nextWait_;
    waits_.emplace(id, w);
  }
  // Armed before the peer hears SUCCESS, so the wait is bounded from the
  // moment it can act.
  auto timer = clock_.AfterFunc(std::chrono::milliseconds(tr.TimeoutMs) + cfg_.ResponseTimeout, [g = waitGate_, id] {
    std::shared_lock lk(g->mu);
    if (g->s != nullptr) g->s->endWait(id);
  });
  {
    std::lock_guard lk(mu_);
    // Gone already when the wait ended meanwhile: the timer is dropped.
    if (auto it = waits_.find(id); it != waits_.end()) it->second->timer = std::move(timer);
  }
  if (ctx_.Done() || !sendStatus(sendOn(*ex), im::Status::kSuccess)) {
    endWait(id);
    return;
  }
  auto r = ex->OnNext([g = waitGate_, id](const transport::Message& next) {
    std::shared_lock lk(g->mu);
    if (g->s != nullptr) g->s->timedNext(id, next);
  });
  if (!r) endWait(id);
}

// The timer, the next message and the failure paths of handleTimed may all try to end one wait.
// Erasing it under mu_ lets just one of them have it, so the slot is released once; the others get
// null.
std::shared_ptr<internal::timedWait> Server::takeWait(std::uint64_t id) {
  std::shared_ptr<internal::timedWait> w;
  {
    std::lock_guard lk(mu_);
    auto it = waits_.find(id);
    if (it == waits_.end()) return nullptr;
    w = std::move(it->second);
    waits_.erase(it);
    // Stopped under the lock it is set under; the timer's own call finds it
    // fired.
    w->timer.Stop();
  }
  release(*w->ex.Session());
  return w;
}

void Server::endWait(std::uint64_t id) {
  if (auto w = takeWait(id)) w->ex.Close();
}

void Server::timedNext(std::uint64_t id, const transport::Message& next) {
  // This frees the session's slot before the action is handled, so a chunked write that follows
  // can claim one itself.
  auto w = takeWait(id);
  if (!w) return;  // the wait ended first and closed the exchange
  const transport::Exchange ex = w->ex;
  if (next.ProtocolID != 0x0001) {
    ex.Close();
    return;
  }
  // An action that arrives exactly at the deadline is still accepted.
  if (clock_.Now() > w->deadline) {
    (void)sendStatus(sendOn(ex), im::Status::kTimeout);
    ex.Close();
    return;
  }
  switch (static_cast<im::Opcode>(next.Opcode)) {
    case im::Opcode::kInvokeRequest:
      handleInvoke(sendOn(ex), next, true);
      ex.Close();
      return;
    case im::Opcode::kWriteRequest:
      handleWrite(next, ex, true);  // closes the exchange
      return;
    default:
      (void)sendStatus(sendOn(ex), im::Status::kInvalidAction);
      ex.Close();
  }
}

}  // namespace tandrel::server
