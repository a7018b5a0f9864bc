#pragma once
// Node is a Matter node's UDP endpoint: it carries the unsecured messages of
// the PASE and CASE handshakes, secure unicast messages on exchanges with
// reliable delivery (acknowledgements, retransmissions), and received group
// messages, and hands every application message to one handler. It also
// keeps the CASE resumption records: it starts from the saved ones, keeps
// the newest per peer and fabric (at most 64), and tells OnResumptions the
// whole list after each change.
//
//   auto node = Node::New(std::move(conn), cfg);   // cfg.Handler answers messages
//   platform::TaskGroup tasks;
//   tasks.Go("transport", [&] { (void)(*node)->Serve(); });
//   ...
//   (void)(*node)->Close();                          // Serve then returns
//
// Tasks: one event loop (the caller of Serve) owns every session, exchange
// and timer; one reader feeds it datagrams; one delivery task runs Handler,
// OnSession and the other owner callbacks one at a time in arrival order.
// Other tasks reach the loop only by handing it work and waiting for it.
//
// Thread-safety: every public method may be called from any task; Serve once.
// Lifetime: the Node owns the socket. Serve must have returned before the
// Node is destroyed, and the Node must outlive every Session, Message and
// Exchange in use.
// Errors: ErrNodeClosed from every operation that waits for the event loop
// once the node is closed; Serve gives the socket's read error that closed
// it, or nothing after Close.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"
#include "tandrel/message/cipher.h"
#include "tandrel/message/counter.h"
#include "platform/clock.h"
#include "tandrel/transport/config.h"
#include "tandrel/transport/session.h"
#include "tandrel/transport/state.h"

namespace tandrel::transport {

struct NodeTestAccess;

class Node {
 public:
  // Copies cfg. Fails when the random source cannot start the unsecured
  // message counter.
  [[nodiscard]] static platform::Result<std::unique_ptr<Node>> New(std::unique_ptr<platform::net::PacketConn> conn,
                                                                   Config cfg);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Runs the event loop until the node closes.
  [[nodiscard]] platform::Result<void> Serve();
  // Closes the node; the socket's close error on the first call, nothing later.
  [[nodiscard]] platform::Result<void> Close();
  [[nodiscard]] transport::Stats Stats() const;
  [[nodiscard]] platform::net::Addr LocalAddr() const { return conn_->LocalAddr(); }

  // The secure sessions, in no set order; empty once closed.
  [[nodiscard]] std::vector<SessionPtr> Sessions();

  // Replaces the PASE responder's verifier, salt and iteration count; an
  // unset verifier refuses new PASE attempts (one already running goes on).
  [[nodiscard]] platform::Result<void> SetPASE(std::optional<spake2p::Verifier> verifier,
                                               std::vector<std::uint8_t> salt, std::uint32_t iterations);
  // A PASE session with this node as initiator.
  [[nodiscard]] platform::Result<SessionPtr> PASE(const platform::Context& ctx, const platform::net::Addr& addr,
                                                  std::uint32_t passcode);

  // A CASE session with this node as initiator, on fabric to the peer node
  // peer_node_id; it resumes an earlier session when a kept resumption
  // record fits the fabric and the peer.
  [[nodiscard]] platform::Result<SessionPtr> CASE(const platform::Context& ctx, const platform::net::Addr& addr,
                                                  const sigma::Fabric& fabric, std::uint64_t peer_node_id);
  // Forgets the resumption records of a removed fabric; comes back without
  // waiting, and does nothing once the node is closed.
  void ForgetFabric(std::uint8_t fabric_index);

  // Replaces the installed group keys whole. Runs on the caller's task. A key
  // that cannot be installed (wrong length) is returned as an error and
  // nothing changes.
  [[nodiscard]] platform::Result<void> SetGroupKeys(const std::vector<GroupKey>& keys);

 private:
  friend class Session;
  friend struct Message;
  friend class Exchange;
  friend struct NodeTestAccess;

  using PeerPtr = std::shared_ptr<peer>;
  using ExPtr = std::shared_ptr<exchange>;
  using Fn = std::function<void()>;
  using ResponderMaker = std::function<std::unique_ptr<handshake>(std::uint8_t opcode, std::uint16_t session_id)>;
  using InitiatorMaker = std::function<platform::Result<std::unique_ptr<handshake>>(std::uint16_t session_id)>;

  // The event loop's queue of work and the node's closing signal, shared
  // with timer callbacks so one firing during destruction finds it gone.
  struct loopCore {
    std::mutex mu;
    std::condition_variable cv;
    // Guarded by mu.
    std::deque<std::pair<std::uint64_t, Fn>> q;
    std::uint64_t next = 0;
    std::uint64_t taken = 0;
    // Fixed after construction.
    platform::Context done = platform::Context::Background();
    platform::CancelFunc cancel;

    enum class Wait : std::uint8_t { kUntilAccepted, kNo };
    bool offer(Fn f, Wait w);
    std::optional<Fn> take();
  };

  struct groupKey {
    std::uint8_t fabric = 0;
    std::shared_ptr<message::Cipher> cipher;
    std::vector<std::uint16_t> groups;
  };
  struct groupPeerKey {
    std::uint8_t fabric = 0;
    std::uint64_t node = 0;
    friend auto operator<=>(const groupPeerKey&, const groupPeerKey&) = default;
  };

  Node(std::unique_ptr<platform::net::PacketConn> conn, Config cfg);
  [[nodiscard]] static platform::Result<std::unique_ptr<Node>> make(std::unique_ptr<platform::net::PacketConn> conn,
                                                                    Config cfg);

  // Lifecycle and plumbing (node.cpp).
  bool post(Fn f);
  [[nodiscard]] platform::Result<void> call(const Fn& f);
  [[nodiscard]] platform::Clock::Timer after(platform::Clock::Duration d, Fn f);
  void queue(Fn f);
  // The delivery queue holds as many deliveries as it may.
  [[nodiscard]] bool deliveriesFull();
  void fail(const platform::Error& err);
  void readLoop();
  void deliverLoop();
  void shutdown();
  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) {
    if (cfg_.Logf) cfg_.Logf(fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void drop(fmt::format_string<Args...> f, Args&&... args) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    if (cfg_.Logf) cfg_.Logf("transport: drop: " + fmt::format(f, std::forward<Args>(args)...));
  }
  [[nodiscard]] platform::Result<std::uint64_t> randUint64();
  [[nodiscard]] platform::Result<std::uint16_t> newSessionID();
  [[nodiscard]] platform::Result<std::uint16_t> newExchangeID(const peer& p);
  // A trace record of the fields every traced message has.
  [[nodiscard]] static TraceEvent traceOf(const platform::net::Addr& peer, std::uint16_t session_id,
                                          std::uint32_t counter, const message::ProtocolHeader& ph, Bytes payload);
  void traceEvent(const peer& p, bool sent, std::uint32_t counter, const message::ProtocolHeader& ph, Bytes payload,
                  bool dup);

  // Receiving (receive.cpp).
  void receive(std::vector<std::uint8_t> dg, const platform::net::Addr& from);
  void receiveSecure(std::vector<std::uint8_t>& dg, const platform::net::Addr& from, const message::Header& h);
  void onMessage(const PeerPtr& p, const platform::net::Addr& from, std::vector<std::uint8_t> payload,
                 const message::Header& h, const message::ProtocolHeader& ph, bool dup);
  void dispatchSecure(const PeerPtr& p, const ExPtr& ex, std::vector<std::uint8_t> payload,
                      const message::ProtocolHeader& ph);
  void onAck(peer& p, std::uint32_t counter);
  void flushAck(peer& p, exchange& ex);
  void maybeRemove(peer& p, const ExPtr& ex);
  void failExchange(peer& p, const ExPtr& ex, const platform::Error& err);
  void closeExchange(peer& p, const ExPtr& ex);

  // Sending (reliable.cpp).
  [[nodiscard]] platform::Result<void> send(const PeerPtr& p, const ExPtr& ex, std::uint16_t protocol_id,
                                            std::uint8_t opcode, Bytes payload, bool reliable);
  [[nodiscard]] platform::Result<std::uint32_t> frame(peer& p, const message::ProtocolHeader& ph, Bytes payload,
                                                      std::vector<std::uint8_t>& out);
  void sendStandaloneAck(peer& p, exKey key, std::uint32_t counter);
  void write(peer& p, Bytes dg);
  void armRetrans(const PeerPtr& p, const ExPtr& ex);
  void retransExpired(const PeerPtr& p, const ExPtr& ex, std::uint64_t gen);
  void armAck(const PeerPtr& p, const ExPtr& ex);

  // Sessions and handshakes (establish.cpp).
  void receiveUnsecured(std::vector<std::uint8_t>& dg, const platform::net::Addr& from, const message::Header& h,
                        std::size_t hlen);
  void handleHandshake(const PeerPtr& p, const ExPtr& ex, const message::ProtocolHeader& ph, Bytes payload);
  void establish(const PeerPtr& p, const ExPtr& ex, established est);
  void expireHandshake(const unsecuredKey& key, const PeerPtr& p);
  void endHandshake(const unsecuredKey& key, const PeerPtr& p);
  // Makes room in a full table of handshakes; whether it did.
  [[nodiscard]] bool evictIdleHandshake();
  [[nodiscard]] platform::Result<SessionPtr> initiate(const platform::Context& ctx, const platform::net::Addr& addr,
                                                      const InitiatorMaker& maker);
  void closeSession(const PeerPtr& p);
  [[nodiscard]] bool canRespond(std::uint8_t opcode) const;
  [[nodiscard]] std::unique_ptr<handshake> makeResponder(std::uint8_t opcode, std::uint16_t session_id);
  [[nodiscard]] std::unique_ptr<handshake> paseResponder(std::uint16_t session_id);
  [[nodiscard]] std::unique_ptr<handshake> caseResponder(std::uint16_t session_id);
  [[nodiscard]] PeerPtr livePeer(const Session& s) const;
  // The peer of an exchange that is still open on a live session:
  // ErrNodeClosed when the session is gone, ErrExchangeClosed when the
  // exchange is closing or no longer the peer's.
  [[nodiscard]] platform::Result<PeerPtr> liveExchange(const Session& s, const ExPtr& ex) const;

  // Resumption records (resumption.cpp).
  [[nodiscard]] std::optional<sigma::Resumption> resumption(std::span<const std::uint8_t, 16> id) const;
  [[nodiscard]] std::optional<sigma::Resumption> resumptionFor(const sigma::Fabric& fabric,
                                                               std::uint64_t peer_node) const;
  void keepResumption(const std::optional<sigma::Resumption>& r);
  void reportResumptions();

  // Groups (group.cpp).
  void receiveGroup(std::vector<std::uint8_t>& dg, const platform::net::Addr& from, const message::Header& h);

  // Fixed after construction.
  platform::Clock& clock_;
  const std::unique_ptr<platform::net::PacketConn> conn_;
  const std::shared_ptr<loopCore> core_;
  platform::RandomReader rand_;

  // Event loop only (cfg_'s callbacks are fixed after construction).
  Config cfg_;
  SessionParams params_;
  message::LocalCounter unsecuredCounter_;
  std::map<unsecuredKey, PeerPtr> unsecured_;
  std::unordered_map<std::uint16_t, PeerPtr> secure_;
  std::unordered_set<std::uint16_t> usedIDs_;
  std::vector<sigma::Resumption> resumes_;  // oldest first
  std::uint64_t retransGen_ = 0;
  ResponderMaker testResponders_;  // set by tests only

  std::once_flag closeOnce_;
  std::atomic<bool> served_{false};
  std::mutex errMu_;
  std::optional<platform::Error> err_;  // guarded by errMu_

  std::mutex qmu_;
  std::condition_variable qsig_;
  std::vector<Fn> q_;  // guarded by qmu_

  std::atomic<std::int64_t> sent_{0}, received_{0}, retrans_{0}, dups_{0}, dropped_{0};

  // groupMu_ may be held while taking qmu_ (queueing a delivery), never the
  // other way round.
  std::mutex groupMu_;
  std::map<std::uint16_t, std::vector<groupKey>> groupKeys_;  // guarded by groupMu_
  std::map<groupPeerKey, message::PeerCounter> groupPeers_;   // guarded by groupMu_

  // Serve's reader and delivery tasks; last, so they end before what they use.
  platform::TaskGroup tasks_;
};

}  // namespace tandrel::transport
