#pragma once
// Internal to tandrel/server: the records its parts share: the context of
// one incoming request, what a read or subscription asks for, one report
// entry, and the subscription record.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

#include "tandrel/dm/cluster.h"
#include "tandrel/im/blocks.h"
#include "tandrel/im/path.h"
#include "tandrel/server/server.h"
#include "tandrel/transport/session.h"

namespace tandrel::server {

// What lookup resolves a concrete attribute path to: the endpoint, cluster and
// attribute, or the status that refuses it.
struct Server::lookupResult {
  std::shared_ptr<const dm::Endpoint> ep;
  dm::Cluster* cluster = nullptr;
  dm::Attr attr;
  std::optional<im::Status> status;
};

}  // namespace tandrel::server

namespace tandrel::server::internal {

// The registry may call a watcher on another task while Close stops the
// watch, and a timed wait's or chunked read's message or timer may come as
// it closes; a gate makes Close wait for such a call and turns later ones
// away.
struct watchGate {
  std::shared_mutex mu;
  Server* s = nullptr;  // guarded by mu; null once closed
};

// The transport session as the clusters see it.
class sessionRef final : public dm::Session {
 public:
  explicit sessionRef(transport::SessionPtr s) : s_(std::move(s)) {}
  [[nodiscard]] std::vector<std::uint8_t> AttestationChallenge() const override {
    const auto& c = s_->AttestationChallenge();
    return {c.begin(), c.end()};
  }
  void BindFabric(std::uint8_t fabric_index) override { s_->BindFabric(fabric_index); }

 private:
  transport::SessionPtr s_;
};

// The subject a request on s acts for.
[[nodiscard]] dm::Subject subjectOf(const transport::Session& s);

// One incoming interaction. Not copied or moved once a Ctx of it exists.
struct request {
  transport::SessionPtr sess;
  dm::Subject subject;
  bool timed = false;
  std::vector<std::function<void()>> after;  // deferred by clusters, run after the response

  request(transport::SessionPtr s, bool is_timed);
  request(const request&) = delete;
  request& operator=(const request&) = delete;

  // The cluster context for one read, write or command on endpoint.
  [[nodiscard]] dm::Ctx ctx(std::uint16_t endpoint, bool fabric_filtered);
  // Runs the deferred actions in the order they were deferred, once.
  void runAfter();

 private:
  std::unique_ptr<sessionRef> ref_;
};

// What a read or subscription asks for.
struct query {
  std::vector<im::AttributePath> attrs;
  std::vector<im::EventPath> events;
  std::uint64_t eventMin = 0;
  std::vector<im::DataVersionFilter> versions;
  bool fabricFiltered = false;
};

// The largest EventMin of the filters, 0 without any.
[[nodiscard]] std::uint64_t eventMinOf(const std::optional<std::vector<im::EventFilter>>& filters);

// How far a report's events reach: every event numbered at least next, and
// the held ones below it. An event the subscriber wanted but whose endpoint
// was hidden from it is held rather than passed over, so it goes out once
// the endpoint shows (unless the event log has dropped it by then).
struct eventCursor {
  struct heldEvent {
    std::uint64_t number = 0;
    std::uint16_t endpoint = 0;
  };
  std::uint64_t next = 0;
  std::vector<heldEvent> held;  // ascending by number, all below next
};

// One report entry: exactly one of attr and event is set.
struct item {
  std::optional<im::AttributeReport> attr;
  std::optional<im::EventReport> event;
  std::size_t size = 0;    // encoded alone as an anonymous structure; 0 when that fails
  bool splittable = false; // a list value that pack may send element by element
};

// A report entry measured; size 0 when it cannot be encoded.
[[nodiscard]] item attrItem(im::AttributeReport r, bool splittable = false);
[[nodiscard]] item eventItem(im::EventReport r);
// An attribute status for path with ListIndex removed and ListAppend false.
[[nodiscard]] im::AttributeReport attrStatus(im::AttributePath path, im::StatusIB st);

// A timed request waiting for the write or invoke it opens.
struct timedWait {
  transport::Exchange ex;
  platform::Clock::Time deadline{};
  platform::Clock::Timer timer;  // ends the wait when no action comes
};

// A chunked read between its chunks.
struct chunkedRead {
  transport::Exchange ex;
  std::shared_ptr<request> req;
  std::unique_ptr<Server::reportWalk> walk;
  std::vector<item> chunk;  // the next to send, once ready
  bool ready = false;
  bool more = false;  // other chunks follow this one
  platform::Clock::Timer timer;  // ends the read when the peer's status does not come
};

struct subscription {
  std::uint32_t id = 0;
  transport::SessionPtr sess;
  dm::Subject subject;
  query q;
  std::chrono::steady_clock::duration min{};
  std::chrono::steady_clock::duration max{};
  bool live = false;  // guarded by the server lock

  std::mutex mu;
  // Guarded by mu.
  std::set<triple> dirty;
  bool urgent = false;  // report at the minimum interval even with nothing dirty
  eventCursor events;
  // Endpoints with an urgent event the subscriber wanted while they were
  // hidden from it: their showing wakes the subscription.
  std::set<std::uint16_t> urgentHidden;

  // The task's signals, guarded by sigMu.
  std::mutex sigMu;
  std::condition_variable sig;
  bool wake = false;  // room for one pending signal
  bool done = false;  // raised once by end

  void signal();
  void end();
  [[nodiscard]] bool ended();
  // Empties dirty, clears urgent and gives the old set with the events'
  // cursor.
  std::pair<std::set<triple>, eventCursor> take();
};

}  // namespace tandrel::server::internal

namespace tandrel::server {

// The entries of one report in the order they are sent, read and measured
// one chunk at a time: a report of any size holds where the walk stands and
// what did not fit the last chunk, never the whole report. The attributes
// are read as the walk reaches them; the events are taken when it starts.
struct Server::reportWalk {
  // changed: only those attributes, and no statuses for the paths; absent:
  // every attribute the query covers.
  reportWalk(const Server& srv, internal::request& req, internal::query q,
             std::optional<std::set<internal::triple>> changed, const internal::eventCursor& events);

  // The next chunk: the entries that fit one ReportData. more says whether
  // others follow it.
  std::vector<internal::item> Fill(bool& more);
  // Where the next report's events start: after the last event this one
  // holds, with the events it held back.
  [[nodiscard]] const internal::eventCursor& NextEvent() const { return nextEvent_; }

 private:
  // The next entry: one held back, else the next one read.
  std::optional<internal::item> take();
  std::optional<internal::item> produce();
  // The entry of an attribute the walk reached, unless an earlier path took
  // it or the filters leave it out.
  std::optional<internal::item> offer(const dm::Endpoint& ep, dm::Cluster& c, const dm::Attr& a);

  const Server& srv_;
  internal::request& req_;
  const internal::query q_;
  const std::optional<std::set<internal::triple>> changed_;
  std::deque<internal::item> held_;  // taken but not sent: put back, or the rest of a split list
  std::vector<internal::item> events_;
  std::size_t event_ = 0;
  internal::eventCursor nextEvent_;
  // Where the walk stands: the path, and within a wildcard path the
  // endpoint, cluster and attribute (the description's, then the globals).
  std::size_t path_ = 0;
  std::shared_ptr<const dm::EndpointList> eps_;  // the endpoints as the path's walk found them
  std::size_t ep_ = 0;
  std::size_t cluster_ = 0;
  std::size_t attr_ = 0;
  // What earlier paths reported; kept only when there are several.
  std::set<internal::triple> taken_;
};

}  // namespace tandrel::server
