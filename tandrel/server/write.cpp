// Writes (alone, chunked, timed) and the timed request that opens a timed
// interaction for the one write or invoke that follows it.
#include "tandrel/server/internal.h"

namespace tandrel::server {

using internal::replyFn;
using internal::request;

namespace {

replyFn sendOn(const transport::Exchange& ex) {
  return [&ex](im::Opcode op, const std::vector<std::uint8_t>& b) {
    return ex.Send(0x0001, static_cast<std::uint8_t>(op), b);
  };
}

}  // namespace

void Server::handleWrite(const transport::Message& m, const transport::Exchange* ex, bool timed) {
  struct closer {
    const transport::Exchange* ex;
    ~closer() {
      if (ex != nullptr) ex->Close();
    }
  } closeAtEnd{ex};
  const replyFn reply = ex != nullptr ? sendOn(*ex) : replyFn([&m](im::Opcode op, const std::vector<std::uint8_t>& b) {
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
    req->runAfter();
    return;
  }
  if (ex != nullptr) {
    writeChunks(*ex, *req, timed, std::move(resp));
    req->runAfter();
    return;
  }
  auto taken = m.Exchange();
  if (!taken) {
    req->runAfter();
    return;
  }
  go([this, tex = std::move(*taken), req, resp = std::move(resp), timed]() mutable {
    writeChunks(tex, *req, timed, std::move(resp));
    req->runAfter();
    tex.Close();
  });
}

std::vector<std::uint8_t> Server::applyWrites(request& req, const im::WriteRequest& wr) {
  im::WriteResponse resp;
  resp.WriteResponses.emplace();
  if (wr.WriteRequests) {
    for (const auto& d : *wr.WriteRequests) {
      im::AttributeStatus st;
      st.Path = d.Path;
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

im::StatusIB Server::writeOne(request& req, const im::AttributeData& d) {
  const im::AttributePath& p = d.Path;
  if (!p.Concrete()) return {im::Status::kInvalidAction, {}};
  auto r = lookup(req.subject, true, p);
  if (r.status) return {*r.status, {}};
  if (r.attr.Write == dm::Privilege::kNone) return {im::Status::kUnsupportedWrite, {}};
  if (r.attr.Timed && !req.timed) return {im::Status::kNeedsTimedInteraction, {}};
  if (r.attr.FabricScoped && req.subject.FabricIndex == 0) return {im::Status::kUnsupportedAccess, {}};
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
    const dm::StatusCode sc = dm::StatusOf(w.error());
    return {sc.Status, sc.Code};
  }
  return {};
}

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
  const auto deadline = clock_.Now() + std::chrono::milliseconds(tr.TimeoutMs);
  if (!sendStatus(sendOn(*ex), im::Status::kSuccess)) {
    ex->Close();
    return;
  }
  go([this, ex = std::move(*ex), deadline] {
    const auto left = std::max(deadline - clock_.Now(), platform::Clock::Duration::zero());
    auto next = receive(ex, left + cfg_.ResponseTimeout);
    if (!next || next->ProtocolID != 0x0001) {
      ex.Close();
      return;
    }
    if (clock_.Now() > deadline) {
      (void)sendStatus(sendOn(ex), im::Status::kTimeout);
      ex.Close();
      return;
    }
    switch (static_cast<im::Opcode>(next->Opcode)) {
      case im::Opcode::kInvokeRequest:
        handleInvoke(sendOn(ex), *next, true);
        ex.Close();
        return;
      case im::Opcode::kWriteRequest:
        handleWrite(*next, &ex, true);  // closes the exchange
        return;
      default:
        (void)sendStatus(sendOn(ex), im::Status::kInvalidAction);
        ex.Close();
    }
  });
}

}  // namespace tandrel::server
