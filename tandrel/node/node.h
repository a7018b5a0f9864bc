#pragma once
// Node turns a handful of settings and callbacks into one working Matter
// node: the registry with the root endpoint 0, the commissionable device with
// its fabric table and root clusters, the interaction-model server, the UDP
// secure transport, DNS-SD advertising through the owner's Advertiser, the
// hiding of staged endpoints from a newly commissioned fabric, and the
// resumption of saved subscriptions. Everything it must remember leaves
// through SaveState (or OnState), OnSubscriptions and OnResumptions and comes
// back through the matching fields at the next start; the node writes no
// file.
//
//   auto n = Node::New(std::move(cfg));
//   (void)(*n)->AddEndpoint(ep, clusters);
//   platform::TaskGroup tasks;
//   tasks.Go("node", [&] { (void)(*n)->Serve(); });
//   ...
//   (*n)->Close();   // Serve returns; the node's tasks have ended
//
// Tasks: Serve runs the transport in the calling task and starts two of the
// node's own: the advertising task (which also applies the commissioning
// window to the transport) and the resumption task with one sub-task per
// subscriber; a staged fabric's delay runs in a task of its own.
//
// Thread-safety: every public operation may be called from any task; Close
// more than once. The device's callbacks reach the node after the device has
// released its lock.
// Lifetime: the node owns the socket, the device, the server and the
// transport. Close (or the destructor) ends every task before it returns, so
// it is never called from a callback that runs in one of the node's tasks
// (the Advertiser, the Resolver, the owner's logging).
// Errors: "node: Conn, Basic, Network and Attestation are required", "node:
// a node without fabrics needs a passcode verifier", "node: no passcode
// verifier"; the device's, server's and transport's errors unchanged.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/core.h>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/interfaces.h"
#include "platform/task_group.h"
#include "platform/net/udp.h"
#include "tandrel/attest/credentials.h"
#include "tandrel/cert/cert.h"
#include "tandrel/cluster/basic_information.h"
#include "tandrel/cluster/diagnostics.h"
#include "tandrel/device/device.h"
#include "tandrel/dm/node.h"
#include "tandrel/mdns/service.h"
#include "tandrel/server/saved.h"
#include "tandrel/server/server.h"
#include "tandrel/sigma/resumption_record.h"
#include "tandrel/spake2p/verifier.h"
#include "tandrel/transport/config.h"
#include "tandrel/transport/node.h"
#include "tandrel/transport/params.h"

namespace tandrel::node {

// Publishes the whole current state: the open commissioning window (none:
// no commissionable service) and one operational identity per fabric. Each
// call replaces what the previous one published.
using Advertiser = std::function<platform::Result<void>(const std::optional<mdns::Commissioning>& commissioning,
                                                        const std::vector<mdns::Operational>& operational)>;
// Finds where a peer node of a fabric is reachable.
using Resolver =
    std::function<platform::Result<platform::net::Addr>(const platform::Context& ctx, const mdns::Operational& op)>;

struct Config {
  std::unique_ptr<platform::net::PacketConn> Conn;  // required
  // Needed when State holds no fabric, and for every window the node opens.
  std::optional<spake2p::Verifier> Verifier;
  std::vector<std::uint8_t> Salt;
  std::uint32_t Iterations = 0;
  std::uint16_t Discriminator = 0;  // advertised while a basic window is open
  std::optional<attest::Credentials> Attestation;  // required
  std::shared_ptr<cluster::BasicInformation> Basic;  // required, on endpoint 0
  std::shared_ptr<dm::Cluster> Network;              // required, on endpoint 0
  // On endpoint 0; none: one with every field zero.
  std::shared_ptr<cluster::GeneralDiagnostics> Diagnostics;
  std::optional<device::State> State;
  std::function<void(const device::State&)> OnState;
  // In place of OnState: writes the state and tells whether it reached the
  // disk; CommissioningComplete and RemoveFabric answer with a failure when
  // it did not.
  std::function<platform::Result<void>(const device::State&)> SaveState;
  node::Advertiser Advertiser;  // none: nothing is advertised
  // Where the IPv6 multicast address of every group is joined.
  std::vector<platform::net::Interface> GroupInterfaces;
  std::vector<server::Saved> Subscriptions;
  std::function<void(std::vector<server::Saved>)> OnSubscriptions;
  std::vector<sigma::Resumption> Resumptions;
  std::function<void(std::vector<sigma::Resumption>)> OnResumptions;
  node::Resolver Resolver;  // none: saved subscriptions are dropped
  int ResumeRetries = 0;                  // tries per subscriber; 0 or less: 10
  std::chrono::nanoseconds ResumeWait{};  // first pause; 0 or less: 5 s
  // Endpoints for which it holds stay hidden from a new fabric for StageDelay
  // after its commissioning; none: nothing is staged.
  std::function<bool(const dm::Endpoint&)> Staged;
  std::chrono::nanoseconds StageDelay{};  // 0 or less: 90 s
  std::optional<transport::SessionParams> Params;
  // The device's and CASE's certificate clock, whose wall time also stamps
  // events; unset: no certificate validity check, events on the system
  // clock. It must outlive the node.
  platform::Clock* CertClock = nullptr;
  // The clock of the resumption pauses and time limits and of the staging
  // delay, handed on to the device, the server and the transport for their
  // timers; unset: platform::SystemClock(). It must outlive the node.
  platform::Clock* clock = nullptr;
  platform::LogFunc Logf;
  std::function<void(const transport::TraceEvent&)> Trace;
};

// The IPv6 multicast address of a fabric's group: FF35:0040:FD, the fabric
// ID, 00, the group ID.
[[nodiscard]] platform::net::IP GroupAddress(std::uint64_t fabric_id, std::uint16_t group);

class Node {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<Node>> New(Config cfg);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Starts the advertising and resumption tasks and serves the transport
  // until it stops; its final error.
  [[nodiscard]] platform::Result<void> Serve();
  // The first call ends the tasks, closes the server and the transport;
  // every call waits until the node's tasks have ended.
  void Close();

  [[nodiscard]] platform::Result<void> AddEndpoint(const dm::Endpoint& ep,
                                                   std::vector<std::shared_ptr<dm::Cluster>> clusters);
  // A basic commissioning window for that long, on the owner's request.
  [[nodiscard]] platform::Result<void> OpenPairingWindow(std::chrono::nanoseconds duration);

  [[nodiscard]] dm::Node& DM() { return dm_; }
  [[nodiscard]] device::Device& Device() { return *device_; }
  [[nodiscard]] transport::Node& Transport() { return *transport_; }

 private:
  class window;
  struct groupJoin {
    platform::net::IP addr;
    int iface = 0;
    std::string ifname;
    friend bool operator<(const groupJoin& a, const groupJoin& b) {
      return std::tie(a.iface, a.addr) < std::tie(b.iface, b.addr);
    }
  };
  // The PASE parameters the window wants on the transport, applied by the
  // advertising task so that the device never waits for the transport while
  // it holds its lock.
  struct pase {
    std::optional<spake2p::Verifier> verifier;
    std::vector<std::uint8_t> salt;
    std::uint32_t iterations = 0;
  };

  explicit Node(Config cfg);
  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) const {
    if (cfg_.Logf) cfg_.Logf(fmt::format(f, std::forward<Args>(args)...));
  }
  // Starts fn as one of the node's tasks; false once closing, or when no
  // task can be had.
  [[nodiscard]] bool go(std::string name, std::function<void()> fn);
  void kick();

  // Assembly (node.cpp).
  void refreshGroups();
  void closeSessions(const std::function<bool(const transport::Session&)>& pred);

  // Advertising, windows and staging (advertise.cpp).
  void advertise();
  void publish();
  void setPASE(pase p);
  [[nodiscard]] platform::Result<void> onChange(const device::State& s);
  void onCommissioned(std::uint8_t fabric);
  void onFabricAdded(std::uint8_t fabric);
  void onFailSafeExpired();
  void onFabricRemoved(std::uint8_t fabric);
  void onUncommissioned();
  [[nodiscard]] bool hidden(const dm::Subject& s, const dm::Endpoint& ep) const;
  void unstage(std::uint8_t fabric);

  // Resuming saved subscriptions (resume.cpp).
  void resume();
  [[nodiscard]] std::vector<server::Saved> pendingFor(std::uint8_t fabric, std::uint64_t node) const;
  void resumeSubscriber(const platform::Context& ctx, std::uint8_t fabric, std::uint64_t node);
  [[nodiscard]] platform::Result<transport::SessionPtr> reach(const platform::Context& ctx, const sigma::Fabric& f,
                                                              std::uint64_t node);

  // Fixed after construction.
  Config cfg_;
  platform::Clock& clock_;
  dm::Node dm_;
  std::shared_ptr<device::Device> device_;
  std::unique_ptr<server::Server> srv_;
  std::unique_ptr<transport::Node> transport_;
  platform::net::UDPConn* udp_ = nullptr;  // the transport's socket, for group memberships; may be null
  platform::Context done_ = platform::Context::Background();
  platform::CancelFunc raise_;
  // Lets the device's callbacks and the window reach the node only while it
  // lives; the destructor clears it under the write lock.
  struct gate {
    std::shared_mutex mu;
    Node* node = nullptr;
  };
  std::shared_ptr<gate> gate_ = std::make_shared<gate>();

  std::once_flag closeOnce_;

  std::mutex kickMu_;
  std::condition_variable kickCv_;
  // Guarded by kickMu_.
  bool kicked_ = false;
  std::optional<pase> pase_;

  std::mutex groupMu_;  // over joined_ and the whole of refreshGroups
  std::set<groupJoin> joined_;

  mutable std::mutex stageMu_;
  std::set<std::uint8_t> staging_;  // guarded by stageMu_

  // The advertising, resumption and delivery tasks; last, so they end before
  // anything they use goes.
  platform::TaskGroup tasks_;
};

}  // namespace tandrel::node
