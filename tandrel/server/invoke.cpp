// Invokes, alone or in batches, and the writes and invokes sent to a group,
// which run on every endpoint of the group and are never answered.
#include "tandrel/server/internal.h"

namespace tandrel::server {

using internal::replyFn;
using internal::request;

// Checks an invoke request as a whole, then runs its commands one by one through invokeOne and
// sends the collected answers in one response. A request refused by these checks gets a single
// status and runs no command. Group messages take another way in: handleGroup repeats each write
// or command on every endpoint of the group and logs failures. One request object serves the whole
// message, so actions that clusters defer collect there and run after all the commands, and after
// any response.
void Server::handleInvoke(const replyFn& reply, const transport::Message& m, bool timed) {
  im::InvokeRequest ir;
  auto d = ir.Unmarshal(m.Payload);
  bool bad = !d || !ir.InvokeRequests || ir.InvokeRequests->empty();
  if (!bad && ir.InvokeRequests->size() > 1) {
    // A batch must let every answer be told apart.
    std::set<std::uint16_t> refs;
    // Keyed by endpoint, cluster and command: two entries for 1/0x6/0 are refused even when their
    // references differ.
    std::set<internal::triple> paths;
    for (const auto& c : *ir.InvokeRequests) {
      if (!c.Ref || !refs.insert(*c.Ref).second || !c.Path.Endpoint ||
          !paths.insert({*c.Path.Endpoint, c.Path.Cluster, c.Path.Command}).second) {
        bad = true;
        break;
      }
    }
  }
  if (bad) {
    logf("server: {}: bad invoke request: {}", m.Session->String(), d ? "<nil>" : d.error().what());
    (void)sendStatus(reply, im::Status::kInvalidAction);
    return;
  }
  // Fails both ways: a request marked timed that no timed request opened, and an unmarked one that
  // follows a timed request.
  if (ir.TimedRequest != timed) {
    (void)sendStatus(reply, im::Status::kTimedRequestMismatch);
    return;
  }
  request req(m.Session, timed);
  im::InvokeResponseMessage resp;
  resp.InvokeResponses.emplace();
  // A command that fails only fills its own entry, and those after it still run.
  for (const auto& c : *ir.InvokeRequests) resp.InvokeResponses->push_back(invokeOne(req, c));
  if (!ir.SuppressResponse) {
    auto b = resp.Marshal();
    // A marshal error takes the same path as a send error; by then the commands have run, so it is
    // only logged.
    platform::Result<void> sent =
        b ? reply(im::Opcode::kInvokeResponse, *b) : platform::Result<void>(platform::Fail(b.error()));
    if (!sent) logf("server: {}: invoke response: {}", m.Session->String(), sent.error());
  }
  req.runAfter();
}

im::InvokeResponse Server::invokeOne(request& req, const im::CommandData& cmd) {
  im::InvokeResponse out;
  auto status = [&](im::Status st, std::optional<std::uint8_t> code = std::nullopt) {
    out.Status = im::CommandStatus{cmd.Path, {st, code}, cmd.Ref};
    return out;
  };
  if (!cmd.Path.Endpoint) return status(im::Status::kInvalidAction);
  const std::uint16_t endpoint = *cmd.Path.Endpoint;
  const std::uint32_t cluster = cmd.Path.Cluster;
  const std::uint32_t command = cmd.Path.Command;
  auto ep = node_->Endpoint(endpoint);
  // A hidden endpoint gets the same status as a missing one, so the answer does not reveal that it
  // exists.
  if (!ep || !node_->Visible(req.subject, endpoint)) return status(im::Status::kUnsupportedEndpoint);
  dm::Cluster* c = ep->Cluster(cluster);
  if (c == nullptr) return status(im::Status::kUnsupportedCluster);
  auto desc = c->Info().Cmd(command);
  // An undescribed command is checked against Operate, so a subject without access gets
  // kUnsupportedAccess and cannot find out which commands exist.
  const dm::Privilege need = desc && desc->Privilege != dm::Privilege::kNone ? desc->Privilege : dm::Privilege::kOperate;
  if (!allowed(req.subject, endpoint, cluster, need)) return status(im::Status::kUnsupportedAccess);
  if (!desc) return status(im::Status::kUnsupportedCommand);
  if (desc->Timed && !req.timed) return status(im::Status::kNeedsTimedInteraction);
  if (desc->FabricScoped && req.subject.FabricIndex == 0) return status(im::Status::kUnsupportedAccess);
  // An anonymous structure with nothing in it, standing in for absent fields so that the cluster
  // still receives a structure.
  static const im::Value kEmptyStruct = {0x15, 0x18};
  const im::Value& raw = cmd.Fields.empty() ? kEmptyStruct : cmd.Fields;
  auto fields = tlv::Decode(raw);
  if (!fields || fields->Type != tlv::TypeStruct) return status(im::Status::kInvalidCommand);

  auto r = c->Invoke(req.ctx(endpoint, false), command, *fields);
  if (!r) {
    const dm::StatusCode sc = dm::StatusOf(r.error());
    // The shape tells which fields came and of what type without putting their values in the log.
    if (sc.Status == im::Status::kInvalidCommand && !sc.Code) {
      logf("server: invoke {}/{:#x}/{:#x}: {}; fields {}", endpoint, cluster, command, r.error(), Shape(*fields));
    } else {
      logf("server: invoke {}/{:#x}/{:#x}: {}", endpoint, cluster, command, r.error());
    }
    return status(sc.Status, sc.Code);
  }
  if (!r->Fields) return status(im::Status::kSuccess);
  tlv::Writer w;
  r->Fields(w, tlv::Tag{});
  auto b = std::move(w).Finish();
  // The command has already taken effect here; only its answer could not be encoded.
  if (!b) return status(im::Status::kFailure);
  im::CommandData data;
  data.Path.Endpoint = endpoint;
  data.Path.Cluster = cluster;
  // The response's own command ID, not the one invoked.
  data.Path.Command = r->Command;
  data.Fields = std::move(*b);
  data.Ref = cmd.Ref;
  out.Command = std::move(data);
  return out;
}

void Server::handleGroup(const transport::Message& m) {
  const transport::Session& s = *m.Session;
  std::vector<std::uint16_t> endpoints;
  // Without the callback the list stays empty, and the message is decoded but runs nowhere.
  if (cfg_.GroupEndpoints) endpoints = cfg_.GroupEndpoints(s.FabricIndex(), s.GroupID);
  // Not timed, so invokeOne refuses commands that need a timed interaction.
  request req(m.Session, false);
  switch (static_cast<im::Opcode>(m.Opcode)) {
    case im::Opcode::kWriteRequest: {
      im::WriteRequest wr;
      auto d = wr.Unmarshal(m.Payload);
      if (!d || wr.TimedRequest) {
        logf("server: {}: bad group write (timed {}): {}", s.String(), wr.TimedRequest, d ? "<nil>" : d.error().what());
        return;
      }
      for (const auto& data : wr.WriteRequests.value_or(std::vector<im::AttributeData>{})) {
        // A path must name its cluster and attribute; wildcards are skipped here, not expanded.
        if (!data.Path.Cluster || !data.Path.Attribute) continue;
        for (std::uint16_t ep : endpoints) {
          im::AttributeData one = data;
          one.Path.Endpoint = ep;
          const im::StatusIB st = writeOne(req, one);
          if (st.Status != im::Status::kSuccess) {
            logf("server: {}: group write on endpoint {}: {:#x}", s.String(), ep, static_cast<int>(st.Status));
          }
        }
      }
      break;
    }
    case im::Opcode::kInvokeRequest: {
      im::InvokeRequest ir;
      auto d = ir.Unmarshal(m.Payload);
      if (!d || ir.TimedRequest) {
        logf("server: {}: bad group invoke (timed {}): {}", s.String(), ir.TimedRequest,
             d ? "<nil>" : d.error().what());
        return;
      }
      // Each command visits all endpoints before the next one starts. The batch rules on
      // references and duplicate paths are not applied here.
      for (const auto& cmd : ir.InvokeRequests.value_or(std::vector<im::CommandData>{})) {
        for (std::uint16_t ep : endpoints) {
          im::CommandData one = cmd;
          one.Path.Endpoint = ep;
          const im::InvokeResponse r = invokeOne(req, one);
          if (r.Status && r.Status->Status.Status != im::Status::kSuccess) {
            logf("server: {}: group invoke on endpoint {}: {:#x}", s.String(), ep,
                 static_cast<int>(r.Status->Status.Status));
          }
        }
      }
      break;
    }
    default:
      logf("server: {}: IM opcode {:#x} can't be sent to a group", s.String(), m.Opcode);
      return;
  }
  req.runAfter();
}

}  // namespace tandrel::server
