/*
 * Encodes interaction model requests as TLV, decodes the answers, and runs both over a transport
 * session for the server's tests. Exchanges the client opens go out through Start and are read
 * back with Next, either once in Request or chunk by chunk in Read and Subscribe. Messages the
 * server sends on its own arrive instead at the handler installed on the Side, which fills one of
 * two queues depending on AutoAnswer. NextReport and NextIncoming empty those queues from the
 * test's task, so mu_ guards both and cv_ signals both.
 */
#include "tandrel/server/testing/client.h"

#include "tandrel/tlv/node.h"

namespace tandrel::server::testing {
namespace {

using tlv::Context;

// Bounds each wait for a message, so a silent server makes a test fail rather than hang.
constexpr auto kWait = std::chrono::seconds(10);

// The path is an anonymous list because it is an array element. IsUrgent is written whenever it is
// set, so an explicit false differs on the wire from an absent flag.
void eventPath(tlv::Writer& w, const im::EventPath& e) {
  w.StartList(tlv::Tag{});
  if (e.Node) w.Uint(Context(0), *e.Node);
  if (e.Endpoint) w.Uint(Context(1), *e.Endpoint);
  if (e.Cluster) w.Uint(Context(2), *e.Cluster);
  if (e.Event) w.Uint(Context(3), *e.Event);
  if (e.IsUrgent) w.Bool(Context(4), *e.IsUrgent);
  w.End();
}

// Writes the blocks that read and subscribe requests share. The field numbers are parameters
// because the two messages place them differently: attribute paths are field 0 in a read and 3 in
// a subscribe. The caller must have the outer structure open. An empty list is left out entirely,
// while the fabric flag is written even when false.
void paths(tlv::Writer& w, const Paths& p, std::uint8_t attrs, std::uint8_t events, std::uint8_t filters,
           std::uint8_t ff, std::uint8_t versions) {
  if (!p.attrs.empty()) {
    w.StartArray(Context(attrs));
    for (const auto& a : p.attrs) (void)a.Encode(w, tlv::Tag{});
    w.End();
  }
  if (!p.events.empty()) {
    w.StartArray(Context(events));
    for (const auto& e : p.events) eventPath(w, e);
    w.End();
  }
  if (!p.filters.empty()) {
    w.StartArray(Context(filters));
    for (const auto& f : p.filters) {
      w.StartStruct(tlv::Tag{});
      if (f.Node) w.Uint(Context(0), *f.Node);
      w.Uint(Context(1), f.EventMin);
      w.End();
    }
    w.End();
  }
  w.Bool(Context(ff), p.fabricFiltered);
  if (!p.versions.empty()) {
    w.StartArray(Context(versions));
    for (const auto& v : p.versions) {
      w.StartStruct(tlv::Tag{});
      // Context numbers are local to their container, so this path's 0 and the endpoint, cluster
      // and node numbers inside it don't clash with the version in field 1 below.
      w.StartList(Context(0));
      if (v.Path.Node) w.Uint(Context(0), *v.Path.Node);
      if (v.Path.Endpoint) w.Uint(Context(1), *v.Path.Endpoint);
      if (v.Path.Cluster) w.Uint(Context(2), *v.Path.Cluster);
      w.End();
      w.Uint(Context(1), v.DataVersion);
      w.End();
    }
    w.End();
  }
}

// Ends every request built here: adds the revision as the last field and closes the outer
// structure, so callers must have closed all inner containers first. It uses up the writer, and an
// encoding failure shows as an empty payload.
Bytes finish(tlv::Writer& w) {
  w.Uint(Context(0xFF), im::kRevision);
  w.End();
  auto b = std::move(w).Finish();
  return b ? std::move(*b) : Bytes{};
}

// Decodes the array in field tag, element by element. An absent field gives an empty vector, not
// an error; one element that fails to decode fails the whole call.
template <typename T>
platform::Result<std::vector<T>> blocks(const tlv::Node& n, std::uint8_t tag) {
  std::vector<T> out;
  const tlv::Node* k = n.Field(tag);
  if (k == nullptr) return out;
  for (const auto& kid : k->Kids) {
    T b;
    if (auto r = b.Decode(kid); !r) return platform::Fail(r.error());
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

Bytes ReadRequest(const Paths& p) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  paths(w, p, 0, 1, 2, 3, 4);
  return finish(w);
}

// The intervals go out unchecked, so a test can send a minimum of 10 with a maximum of 5 and see
// the server refuse it.
Bytes SubscribeRequest(const Paths& p, std::uint16_t min, std::uint16_t max, bool keep) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.Bool(Context(0), keep);
  w.Uint(Context(1), min);
  w.Uint(Context(2), max);
  paths(w, p, 3, 4, 5, 7, 8);
  return finish(w);
}

Bytes WriteRequest(const std::vector<im::AttributeData>& writes, bool timed, bool more) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.Bool(Context(0), false);
  w.Bool(Context(1), timed);
  w.StartArray(Context(2));
  for (const auto& d : writes) (void)d.Encode(w, tlv::Tag{});
  w.End();
  // Written only when true: a single or last chunk carries no field 3 at all.
  if (more) w.Bool(Context(3), true);
  return finish(w);
}

Bytes InvokeRequest(const std::vector<Command>& cmds, bool timed, bool suppress) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.Bool(Context(0), suppress);
  w.Bool(Context(1), timed);
  w.StartArray(Context(2));
  for (const auto& c : cmds) {
    w.StartStruct(tlv::Tag{});
    w.StartList(Context(0));
    if (c.path.Endpoint) w.Uint(Context(0), *c.path.Endpoint);
    w.Uint(Context(1), c.path.Cluster);
    w.Uint(Context(2), c.path.Command);
    w.End();
    if (c.fields) {
      // The fields are held under an anonymous tag but must go out under context tag 1, so they
      // are decoded and written again with the new tag.
      auto n = tlv::Decode(*c.fields);
      if (n) n->Write(w, Context(1));
    }
    if (c.ref) w.Uint(Context(2), *c.ref);
    w.End();
  }
  w.End();
  return finish(w);
}

Bytes TimedRequest(std::uint16_t timeout_ms) {
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.Uint(Context(0), timeout_ms);
  return finish(w);
}

Bytes StatusResponse(im::Status st) {
  im::StatusResponse sr;
  sr.Status = st;
  auto b = sr.Marshal();
  return b ? std::move(*b) : Bytes{};
}

platform::Result<Report> DecodeReport(tlv::ByteView b) {
  auto n = tlv::DecodeStruct(b);
  if (!n) return platform::Fail(n.error());
  Report r;
  // There are two layers to unwrap: the outer result fails on a malformed value, and the inner
  // optional is empty when the report carries no subscription ID.
  auto sub = n->Uint(0, 0xFFFFFFFF);
  if (!sub) return platform::Fail(sub.error());
  if (*sub) r.SubscriptionID = static_cast<std::uint32_t>(**sub);
  auto attrs = blocks<im::AttributeReport>(*n, 1);
  if (!attrs) return platform::Fail(attrs.error());
  r.Attrs = std::move(*attrs);
  auto events = blocks<im::EventReport>(*n, 2);
  if (!events) return platform::Fail(events.error());
  r.Events = std::move(*events);
  auto more = n->Bool(3);
  auto suppress = n->Bool(4);
  if (!more || !suppress) return platform::Fail(platform::Error("client: bad report flags"));
  r.More = more->value_or(false);
  r.Suppress = suppress->value_or(false);
  return r;
}

platform::Result<im::Status> DecodeStatus(tlv::ByteView b) {
  im::StatusResponse sr;
  if (auto r = sr.Unmarshal(b); !r) return platform::Fail(r.error());
  return sr.Status;
}

platform::Result<std::vector<im::AttributeStatus>> DecodeWriteResponse(tlv::ByteView b) {
  auto n = tlv::DecodeStruct(b);
  if (!n) return platform::Fail(n.error());
  return blocks<im::AttributeStatus>(*n, 0);
}

platform::Result<std::vector<im::InvokeResponse>> DecodeInvokeResponse(tlv::ByteView b) {
  auto n = tlv::DecodeStruct(b);
  if (!n) return platform::Fail(n.error());
  return blocks<im::InvokeResponse>(*n, 1);
}

platform::Result<std::pair<std::uint32_t, std::uint16_t>> DecodeSubscribeResponse(tlv::ByteView b) {
  auto n = tlv::DecodeStruct(b);
  if (!n) return platform::Fail(n.error());
  auto id = n->Uint(0, 0xFFFFFFFF);
  auto max = n->Uint(2, 0xFFFF);
  // The inner checks test for presence, not value: an ID of 0 passes here, while a missing ID or
  // interval fails.
  if (!id || !max || !*id || !*max) return platform::Fail(platform::Error("client: bad subscribe response"));
  return std::pair{static_cast<std::uint32_t>(**id), static_cast<std::uint16_t>(**max)};
}

im::AttributePath Attr(std::optional<std::uint16_t> ep, std::optional<std::uint32_t> cluster,
                       std::optional<std::uint32_t> attr) {
  im::AttributePath p;
  p.Endpoint = ep;
  p.Cluster = cluster;
  p.Attribute = attr;
  return p;
}

im::EventPath Event(std::optional<std::uint16_t> ep, std::optional<std::uint32_t> cluster,
                    std::optional<std::uint32_t> event, std::optional<bool> urgent) {
  im::EventPath p;
  p.Endpoint = ep;
  p.Cluster = cluster;
  p.Event = event;
  p.IsUrgent = urgent;
  return p;
}

Bytes UintValue(std::uint64_t v) {
  tlv::Writer w;
  w.Uint(tlv::Tag{}, v);
  auto b = std::move(w).Finish();
  return b ? std::move(*b) : Bytes{};
}

// The Side has a single handler slot, so building a second Client on the same Side takes the slot
// from the first. The handler captures this.
Client::Client(transport::testing::Side& side, transport::SessionPtr s) : side_(side), s_(std::move(s)) {
  std::lock_guard lk(side_.mu);
  side_.handler = [this](const transport::Message& m) { handle(m); };
}

Client::~Client() {
  std::lock_guard lk(side_.mu);
  side_.handler = nullptr;
}

void Client::handle(const transport::Message& m) {
  auto ex = m.Exchange();
  if (!ex) return;
  // Read once per incoming message: clearing AutoAnswer while a chunked report is under way
  // doesn't stop the loop below from answering its remaining chunks. In manual mode the exchange
  // stays open and passes to the test, which closes it.
  if (!AutoAnswer.load()) {
    {
      std::lock_guard lk(mu_);
      incoming_.push_back({m, *ex});
    }
    cv_.notify_all();
    return;
  }
  transport::Message cur = m;
  for (;;) {
    auto r = DecodeReport(cur.Payload);
    // A message that is no report, or doesn't decode, is neither queued nor answered; the exchange
    // is just closed.
    if (cur.Opcode != static_cast<std::uint8_t>(im::Opcode::kReportData) || !r) break;
    {
      std::lock_guard lk(mu_);
      // Queued before the answer goes out, so a failed Send doesn't lose the report. Each chunk is
      // a separate entry: a report in three chunks gives three entries and three SUCCESS answers.
      reports_.push_back(*r);
    }
    cv_.notify_all();
    if (!ex->Send(0x0001, static_cast<std::uint8_t>(im::Opcode::kStatusResponse), StatusResponse(im::Status::kSuccess))) {
      break;
    }
    if (!r->More) break;
    auto next = Next(*ex);
    if (!next) break;
    cur = std::move(*next);
  }
  ex->Close();
}

// On success the exchange is still open, and closing it is up to the caller.
platform::Result<transport::Exchange> Client::Start(im::Opcode op, const Bytes& payload) const {
  auto ex = s_->NewExchange();
  if (!ex) return platform::Fail(ex.error());
  if (auto r = ex->Send(0x0001, static_cast<std::uint8_t>(op), payload); !r) return platform::Fail(r.error());
  return ex;
}

platform::Result<transport::Message> Client::Next(const transport::Exchange& ex) {
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kWait);
  auto m = ex.Receive(ctx);
  cancel();
  return m;
}

platform::Result<transport::Message> Client::Request(im::Opcode op, const Bytes& payload) const {
  auto ex = Start(op, payload);
  if (!ex) return platform::Fail(ex.error());
  auto m = Next(*ex);
  // Closed before the result is looked at, so a timeout ends the exchange too.
  ex->Close();
  return m;
}

platform::Result<std::vector<Report>> Client::Read(const Paths& p) const {
  auto ex = Start(im::Opcode::kReadRequest, ReadRequest(p));
  if (!ex) return platform::Fail(ex.error());
  std::vector<Report> out;
  for (;;) {
    auto m = Next(*ex);
    if (!m) {
      ex->Close();
      return platform::Fail(m.error());
    }
    if (m->Opcode != static_cast<std::uint8_t>(im::Opcode::kReportData)) {
      ex->Close();
      return platform::Fail(platform::Errorf("client: opcode {:#x} instead of a report", m->Opcode));
    }
    auto r = DecodeReport(m->Payload);
    if (!r) {
      ex->Close();
      return platform::Fail(r.error());
    }
    out.push_back(*r);
    // The last chunk ends the read unanswered: two chunks mean one SUCCESS sent, after the first.
    if (!r->More) break;
    if (auto s = ex->Send(0x0001, 0x01, StatusResponse(im::Status::kSuccess)); !s) {
      ex->Close();
      return platform::Fail(s.error());
    }
  }
  ex->Close();
  return out;
}

// The loop ends on the SubscribeResponse, not on More, because that message follows the last
// report. So the last chunk is answered as well: for three chunks, three SUCCESS answers go out
// and the fourth message ends the loop.
platform::Result<Client::Primed> Client::Subscribe(const Paths& p, std::uint16_t min, std::uint16_t max,
                                                   bool keep) const {
  auto ex = Start(im::Opcode::kSubscribeRequest, SubscribeRequest(p, min, max, keep));
  if (!ex) return platform::Fail(ex.error());
  Primed out;
  for (;;) {
    auto m = Next(*ex);
    if (!m) {
      ex->Close();
      return platform::Fail(m.error());
    }
    if (m->Opcode == static_cast<std::uint8_t>(im::Opcode::kSubscribeResponse)) {
      auto r = DecodeSubscribeResponse(m->Payload);
      ex->Close();
      if (!r) return platform::Fail(r.error());
      out.id = r->first;
      out.maxInterval = r->second;
      return out;
    }
    // Any other opcode is taken as a refusal, and its status goes into the error text; a payload
    // that doesn't decode as a status shows as -1 in hex.
    if (m->Opcode != static_cast<std::uint8_t>(im::Opcode::kReportData)) {
      ex->Close();
      auto st = DecodeStatus(m->Payload);
      return platform::Fail(platform::Errorf("client: status {:#x}", st ? static_cast<int>(*st) : -1));
    }
    auto r = DecodeReport(m->Payload);
    if (!r) {
      ex->Close();
      return platform::Fail(r.error());
    }
    out.reports.push_back(*r);
    if (auto s = ex->Send(0x0001, 0x01, StatusResponse(im::Status::kSuccess)); !s) {
      ex->Close();
      return platform::Fail(s.error());
    }
  }
}

platform::Result<Report> Client::NextReport() {
  std::unique_lock lk(mu_);
  // The predicate finds reports queued before the call, and ignores wake-ups meant for the other
  // queue, since both share cv_.
  if (!cv_.wait_for(lk, kWait, [this] { return !reports_.empty(); })) {
    return platform::Fail(platform::Error("client: no report"));
  }
  Report r = std::move(reports_.front());
  reports_.pop_front();
  return r;
}

// Gets entries only from messages that arrived while AutoAnswer was off.
platform::Result<Incoming> Client::NextIncoming() {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, kWait, [this] { return !incoming_.empty(); })) {
    return platform::Fail(platform::Error("client: no message"));
  }
  Incoming i = std::move(incoming_.front());
  incoming_.pop_front();
  return i;
}

std::size_t Client::Queued() const {
  std::lock_guard lk(mu_);
  // Counts both queues, so a test that expects silence sees an arrival in either mode.
  return reports_.size() + incoming_.size();
}

}  // namespace tandrel::server::testing
