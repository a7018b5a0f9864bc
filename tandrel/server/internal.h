#pragma once
// Internal to tandrel/server: the records its parts share: the context of
// one incoming request, what a read or subscription asks for, one report
// entry, and the subscription record.
#include <condition_variable>
#include <cstdint>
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
  std::vector<std::vector<item>> chunks;
  std::size_t next = 0;  // the chunk to send next
  std::shared_ptr<request> req;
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
  bool urgent = false;
  std::uint64_t nextEvent = 0;

  // The task's signals, guarded by sigMu.
  std::mutex sigMu;
  std::condition_variable sig;
  bool wake = false;  // room for one pending signal
  bool done = false;  // raised once by end

  void signal();
  void end();
  [[nodiscard]] bool ended();
  // Empties dirty, clears urgent and gives the old set with nextEvent.
  std::pair<std::set<triple>, std::uint64_t> take();
};

}  // namespace tandrel::server::internal
