#pragma once
// Server is the responder side of the Matter interaction model: it answers
// the reads, subscriptions, writes, timed requests and invokes that arrive on
// the transport's secure sessions (and the writes and invokes sent to a
// group) against the data-model registry, keeps the live subscriptions and
// sends their reports, and hands out the subscriptions that must survive a
// restart.
//
//   auto srv = Server::New({.Node = &registry, .Access = &device});
//   transportCfg.Handler = [&](const transport::Message& m) { srv->Handle(m); };
//   ...
//   srv->Close();   // before the transport closes
//
// Tasks: Handle runs on the transport's delivery task and answers one-message
// interactions inline. A chunked write and every subscription continue in a
// task of the server's own; Close waits for them all. A chunked read sends
// each next chunk from the delivery task when the peer's status comes, and a
// timed request waits for its action, both on a timer and holding no task.
// One session holds at most 4 chunked interactions and timed waits at once,
// and all sessions together 64; past either bound a request is answered
// Busy.
//
// Thread-safety: every public method may be called from any task. Config's
// callbacks are called without any server lock held; OnSaved calls never
// overlap and come in the order of the changes.
// Lifetime: Node, Access and the transport must outlive the Server; Close (or
// the destructor) must run before the transport closes, so that no task of
// the server still uses it.
// Errors: Resume's errors begin with "server: "; ErrNotPending tells a record
// that is no longer waiting apart from every other failure.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"
#include "tandrel/dm/access.h"
#include "tandrel/dm/node.h"
#include "tandrel/im/messages.h"
#include "tandrel/server/saved.h"
#include "tandrel/transport/session.h"

namespace tandrel::server {

// "server: subscription not waiting to be resumed".
extern const platform::Error ErrNotPending;

struct Config {
  // The registry the server reads, writes, invokes and watches. Required.
  dm::Node* Node = nullptr;
  // The access decision for every subject but a PASE session's. Absent:
  // every such request is refused.
  const dm::AccessControl* Access = nullptr;
  // The size one report message may reach; 0 means 1024.
  int MaxPayload = 0;
  // How many subscriptions may be held at once; 0 means 16.
  int MaxSubscriptions = 0;
  // How long to wait for each answer of a peer within an interaction; 0
  // means 30 s.
  std::chrono::steady_clock::duration ResponseTimeout{};
  // The subscriptions persisted at the last run, waiting to be resumed.
  std::vector<server::Saved> Saved{};
  // Told the whole list after each change of it; may be empty.
  std::function<void(std::vector<server::Saved>)> OnSaved{};
  // The endpoints on which a group is present, for group messages; may be
  // empty (groups then reach nothing).
  std::function<std::vector<std::uint16_t>(std::uint8_t fabric_index, std::uint16_t group)> GroupEndpoints{};
  // Every log line of the server; empty means silent.
  platform::LogFunc Logf{};
  // Intervals, time-outs and timed windows are measured on it; unset means
  // platform::SystemClock(). Must outlive the server.
  platform::Clock* clock = nullptr;
};

namespace internal {
struct request;
struct item;
struct query;
struct eventCursor;
struct subscription;
struct watchGate;
struct timedWait;
struct chunkedRead;
using triple = std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>;  // endpoint, cluster, attribute
using replyFn = std::function<platform::Result<void>(im::Opcode, const std::vector<std::uint8_t>&)>;
}  // namespace internal

class Server {
 public:
  // Applies the defaults, takes the saved subscriptions as pending and starts
  // watching the registry. Never fails.
  [[nodiscard]] static std::unique_ptr<Server> New(Config cfg);
  // Closes.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The first call stops watching the registry and ends every wait and every
  // subscription; every call then waits until the server's tasks have ended.
  void Close();

  // The transport's handler for application messages.
  void Handle(const transport::Message& m);

  // The number of held subscriptions, live or priming.
  [[nodiscard]] std::size_t Subscriptions() const;
  // Ends the subscriptions and forgets the pending records of that fabric.
  void DropFabric(std::uint8_t fabric_index);

  // The list to persist: the live subscriptions on CASE sessions and the
  // pending records, by ID.
  [[nodiscard]] std::vector<server::Saved> Saved() const;
  // A copy of the records waiting to be resumed, in no set order.
  [[nodiscard]] std::vector<server::Saved> Pending() const;
  // Forgets a pending record.
  void Drop(std::uint32_t id);
  // Re-creates a pending subscription on a CASE session to its subscriber
  // and sends it a full report.
  [[nodiscard]] platform::Result<void> Resume(const transport::SessionPtr& session, const server::Saved& rec);

 private:
  using Duration = std::chrono::steady_clock::duration;
  using SubPtr = std::shared_ptr<internal::subscription>;
  struct lookupResult;

  explicit Server(Config cfg);

  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) const {
    if (cfg_.Logf) cfg_.Logf(fmt::format(f, std::forward<Args>(args)...));
  }

  // Frame (server.cpp).
  // Runs fn as a task that Close waits for; false, fn dropped, once closed
  // or when no task can be had.
  [[nodiscard]] bool go(std::function<void()> fn);
  // Takes one of the session's slots for a chunked interaction or a timed
  // wait; false past the session's or the server's bound.
  [[nodiscard]] bool claim(const transport::Session& s);
  void release(const transport::Session& s);
  // Runs fn as a task on a slot already claimed for s, giving the slot back
  // when it ends; false (fn not run, the slot given back) when no task can
  // start.
  [[nodiscard]] bool goClaimed(const transport::SessionPtr& s, std::function<void()> fn);
  [[nodiscard]] bool allowed(const dm::Subject& s, std::uint16_t endpoint, std::uint32_t cluster,
                             dm::Privilege p) const;
  [[nodiscard]] lookupResult lookup(const dm::Subject& s, bool write, const im::AttributePath& path) const;
  platform::Result<void> sendStatus(const internal::replyFn& reply, im::Status st) const;
  [[nodiscard]] platform::Result<transport::Message> receive(const transport::Exchange& ex, Duration d) const;
  [[nodiscard]] platform::Result<void> awaitStatus(const transport::Exchange& ex) const;

  // Reads (read.cpp).
  struct reportWalk;  // internal.h
  friend struct internal::chunkedRead;  // holds a read's walk between its chunks
  void handleRead(const transport::Message& m);
  [[nodiscard]] internal::item readItem(internal::request& req, bool fabric_filtered, std::uint16_t endpoint,
                                        dm::Cluster& c, const dm::Attr& a) const;
  // A chunked read's steps, on the delivery task; endRead ends it once.
  void sendChunk(std::uint64_t id);
  void readStatus(std::uint64_t id, const transport::Message& m);
  void endRead(std::uint64_t id, const std::optional<platform::Error>& err, bool fired = false);
  // Sends the walk's report chunk by chunk, each but the last answered by
  // the peer's status.
  [[nodiscard]] platform::Result<void> sendReport(const transport::Exchange& ex, reportWalk& walk,
                                                  std::optional<std::uint32_t> sub) const;

  // Events (events.cpp).
  // The events from's cursor reaches that q wants and s may see, and the
  // cursor after them; with statuses, first the statuses of q's event paths
  // that cannot be served.
  [[nodiscard]] std::pair<std::vector<internal::item>, internal::eventCursor> collectEvents(
      const dm::Subject& s, const internal::query& q, const internal::eventCursor& from, bool statuses) const;
  [[nodiscard]] std::optional<im::Status> eventStatus(const dm::Subject& s, const im::EventPath& p) const;
  [[nodiscard]] bool eventAllowed(const dm::Subject& s, const dm::Event& ev) const;
  // Kept from s for now only because its endpoint is hidden from s.
  [[nodiscard]] bool eventHidden(const dm::Subject& s, const dm::Event& ev) const;

  // Subscriptions (subscribe.cpp).
  void handleSubscribe(const transport::Message& m);
  void changed(const dm::Change& c);
  // Whether a report to s could hold the attribute at p: its endpoint shows
  // to s, and s may read it.
  [[nodiscard]] bool attrSeen(const dm::Subject& s, const dm::Path& p) const;
  [[nodiscard]] platform::Result<void> prime(const SubPtr& sub, const transport::Exchange& ex,
                                             std::uint16_t max_interval);
  [[nodiscard]] platform::Result<void> serveSubscription(const SubPtr& sub);
  [[nodiscard]] platform::Result<void> report(const SubPtr& sub);
  void removeSub(const SubPtr& sub);
  void runSubscription(const SubPtr& sub);
  [[nodiscard]] bool samePeerLocked(const transport::SessionPtr& a, const internal::subscription& b) const;

  // Writes and timed requests (write.cpp).
  // With ex, the write came on a conversation the server already holds; it
  // is closed at the end.
  void handleWrite(const transport::Message& m, std::optional<transport::Exchange> ex, bool timed);
  [[nodiscard]] std::vector<std::uint8_t> applyWrites(internal::request& req, const im::WriteRequest& wr);
  [[nodiscard]] im::StatusIB writeOne(internal::request& req, const im::AttributeData& d);
  void writeChunks(const transport::Exchange& ex, internal::request& req, bool timed,
                   std::vector<std::uint8_t> response);
  void handleTimed(const transport::Message& m);
  // The action that follows a timed request, and the end of its wait.
  void timedNext(std::uint64_t id, const transport::Message& next);
  void endWait(std::uint64_t id);
  [[nodiscard]] std::shared_ptr<internal::timedWait> takeWait(std::uint64_t id);

  // Invokes and groups (invoke.cpp).
  void handleInvoke(const internal::replyFn& reply, const transport::Message& m, bool timed);
  [[nodiscard]] im::InvokeResponse invokeOne(internal::request& req, const im::CommandData& cmd);
  void handleGroup(const transport::Message& m);

  // Saved subscriptions (saved.cpp).
  void save();

  // Fixed after construction.
  Config cfg_;
  dm::Node* node_;
  platform::Clock& clock_;
  platform::Context ctx_;
  platform::CancelFunc cancel_;

  mutable std::mutex mu_;  // the server lock
  // Guarded by mu_.
  std::map<std::uint32_t, SubPtr> subs_;
  std::map<std::uint32_t, server::Saved> pending_;
  std::mt19937_64 rand_{std::random_device{}()};  // subscription IDs
  std::map<const transport::Session*, int> claimed_;  // slots held per session
  int claimedTotal_ = 0;
  std::map<std::uint64_t, std::shared_ptr<internal::timedWait>> waits_;  // the timed waits, by ID
  std::map<std::uint64_t, std::shared_ptr<internal::chunkedRead>> reads_;  // the chunked reads, by ID
  std::uint64_t nextWait_ = 0;  // the last ID of a wait or a read

  std::mutex saveMu_;  // taken before mu_, never after
  std::once_flag closeOnce_;
  // Held shared by each Handle call: Close waits for the calls in flight, and
  // later calls find the server closed.
  std::shared_mutex handleMu_;
  bool handleClosed_ = false;  // guarded by handleMu_
  std::shared_ptr<internal::watchGate> gate_;  // lets a change in flight finish before Close returns
  std::shared_ptr<internal::watchGate> waitGate_;  // the same for a timed wait's message or timer
  std::function<void()> stopWatch_;

  platform::TaskGroup tasks_;  // every task of go; Close waits for them
};

// Shape is one line that shows a TLV element's structure and sizes but never
// the contents of a string: {1:uint(0x5) 2:octets[8]}.
[[nodiscard]] std::string Shape(const tlv::Node& n);

}  // namespace tandrel::server
