/*
 * Assembles the node, runs it and takes it down. New makes the device, then the server that uses
 * it, then the transport that hands incoming messages to the server, and at last the root
 * endpoint. The device's callbacks come back through a gate shared with them, which the destructor
 * clears. Serve starts the helper tasks and then runs the transport in the calling task.
 * refreshGroups brings the group keys and the joined multicast addresses in line with what the
 * device reports.
 */
#include "tandrel/node/node.h"

#include <array>

#include "platform/task_group.h"
#include "tandrel/transport/errors.h"

namespace tandrel::node {

using platform::Fail;
using platform::Result;

namespace {

constexpr std::uint32_t kRootNodeType = 0x0016;
constexpr std::uint16_t kRootNodeRevision = 3;

bool hasFabrics(const std::optional<device::State>& s) { return s && !s->Fabrics.empty(); }

}  // namespace

// The device's commissioning window as the node mirrors it. The device calls
// it with its lock held, so it only records what the transport should get
// and wakes the advertising task, which applies it.
class Node::window final : public device::Window {
 public:
  explicit window(std::shared_ptr<gate> g) : gate_(std::move(g)) {}
  // A closed node has no window left to close.
  void Close() override { (void)set(pase{}); }
  // The salt is copied, since the span is only lent for the call. The discriminator is ignored
  // here because publish reads it from the device's window.
  Result<void> Open(const spake2p::Verifier& verifier, std::span<const std::uint8_t> salt, std::uint32_t iterations,
                    std::uint16_t) override {
    return set(pase{verifier, std::vector<std::uint8_t>(salt.begin(), salt.end()), iterations});
  }

 private:
  Result<void> set(pase p) {
    // Held until setPASE returns: the destructor needs this mutex exclusively, so the node can't
    // go away in between.
    std::shared_lock lk(gate_->mu);
    if (!gate_->node || gate_->node->done_.Done()) return Fail(transport::ErrNodeClosed);
    gate_->node->setPASE(std::move(p));
    return {};
  }
  std::shared_ptr<gate> gate_;
};

// Fabric 0x1122334455667788 and group 0x0102 give FF35:0040:FD11:2233:4455:6677:8800:0102.
platform::net::IP GroupAddress(std::uint64_t fabric_id, std::uint16_t group) {
  std::array<std::uint8_t, 16> b{0xFF, 0x35, 0x00, 0x40, 0xFD};
  for (int i = 0; i < 8; ++i) b[5 + i] = static_cast<std::uint8_t>(fabric_id >> (56 - 8 * i));
  b[13] = 0;
  b[14] = static_cast<std::uint8_t>(group >> 8);
  b[15] = static_cast<std::uint8_t>(group);
  return platform::net::IP::V6(b);
}

Node::Node(Config cfg)
    : cfg_(std::move(cfg)), clock_(cfg_.clock != nullptr ? *cfg_.clock : platform::SystemClock()) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  done_ = ctx;
  raise_ = cancel;
  gate_->node = this;
}

Result<std::unique_ptr<Node>> Node::New(Config cfg) {
  if (!cfg.Conn || !cfg.Basic || !cfg.Network || !cfg.Attestation) {
    return Fail("node: Conn, Basic, Network and Attestation are required");
  }
  // Worked out before cfg is moved into the node; from then on only c may be used.
  const bool fabrics = hasFabrics(cfg.State);
  if (!cfg.Verifier && !fabrics) return Fail("node: a node without fabrics needs a passcode verifier");

  std::unique_ptr<Node> n(new Node(std::move(cfg)));
  Config& c = n->cfg_;
  if (c.CertClock != nullptr) n->dm_.clock = c.CertClock;
  // Each callback reaches the node through the gate, so one that fires while
  // the node is being destroyed finds it gone.
  auto bind = [g = n->gate_](auto method) {
    return [g, method](auto&&... args) {
      std::shared_lock lk(g->mu);
      if (g->node) (g->node->*method)(std::forward<decltype(args)>(args)...);
    };
  };

  device::Config dc;
  dc.Attestation = c.Attestation;
  dc.Node = &n->dm_;
  dc.CertClock = c.CertClock;
  dc.clock = c.clock;
  dc.Window = std::make_shared<window>(n->gate_);
  dc.Commissionable = !fabrics;
  // Goes through the gate by hand because bind drops return values, and the device has to learn
  // whether the state was saved.
  dc.OnChange = [g = n->gate_](const device::State& s) -> Result<void> {
    std::shared_lock lk(g->mu);
    if (!g->node) return Fail(transport::ErrNodeClosed);
    return g->node->onChange(s);
  };
  dc.OnCommissioned = bind(&Node::onCommissioned);
  dc.OnFailSafeExpired = bind(&Node::onFailSafeExpired);
  dc.OnFabricRemoved = bind(&Node::onFabricRemoved);
  dc.OnFabricAdded = bind(&Node::onFabricAdded);
  dc.OnUncommissioned = bind(&Node::onUncommissioned);
  dc.Logf = c.Logf ? c.Logf : platform::LogFunc([](std::string_view) {});
  auto dev = device::Device::New(c.State, std::move(dc));
  if (!dev) return Fail(dev.error());
  n->device_ = std::move(*dev);

  if (c.Staged) {
    n->dm_.SetHidden([g = n->gate_](const dm::Subject& s, const dm::Endpoint& ep) {
      std::shared_lock lk(g->mu);
      return g->node && g->node->hidden(s, ep);
    });
  }

  server::Config sc;
  sc.Node = &n->dm_;
  // The server gets a plain pointer to the device, and the transport below one to the server. Both
  // stay valid because members are destroyed in reverse order: transport_, then srv_, then
  // device_.
  sc.Access = n->device_.get();
  sc.Saved = c.Subscriptions;
  sc.OnSaved = c.OnSubscriptions;
  sc.GroupEndpoints = [d = n->device_.get()](std::uint8_t fabric, std::uint16_t group) {
    return d->GroupEndpoints(fabric, group);
  };
  sc.Logf = c.Logf;
  sc.clock = c.clock;
  n->srv_ = server::Server::New(std::move(sc));

  transport::Config tc;
  // With fabrics present the transport starts without PASE parameters; they arrive through setPASE
  // once a window opens.
  if (!fabrics) {
    tc.Verifier = c.Verifier;
    tc.Salt = c.Salt;
    tc.Iterations = c.Iterations;
  }
  tc.Fabrics = [d = n->device_.get()] { return d->Fabrics(); };
  tc.CertClock = c.CertClock;
  tc.clock = c.clock;
  tc.Resumptions = c.Resumptions;
  tc.OnResumptions = c.OnResumptions;
  tc.Params = c.Params;
  tc.Handler = [s = n->srv_.get()](const transport::Message& m) { s->Handle(m); };
  tc.Logf = c.Logf;
  tc.Trace = c.Trace;
  // Must be taken before Conn is moved into the transport. Null when Conn is another kind of
  // socket.
  n->udp_ = dynamic_cast<platform::net::UDPConn*>(c.Conn.get());
  auto t = transport::Node::New(std::move(c.Conn), std::move(tc));
  if (!t) return Fail(t.error());
  n->transport_ = std::move(*t);

  dm::Endpoint root;
  root.ID = 0;
  root.DeviceTypes = {{kRootNodeType, kRootNodeRevision}};
  std::vector<std::shared_ptr<dm::Cluster>> clusters{
      c.Basic, c.Network, c.Diagnostics ? c.Diagnostics : std::make_shared<cluster::GeneralDiagnostics>()};
  for (auto& rc : n->device_->Clusters()) clusters.push_back(std::move(rc));
  if (auto r = n->dm_.AddEndpoint(root, std::move(clusters)); !r) {
    (void)n->transport_->Close();
    return Fail(r.error());
  }
  // A restored state may already hold groups, which would otherwise wait for the next change.
  n->refreshGroups();
  return n;
}

Node::~Node() {
  // Comes before the lock: callbacks running in the tasks that Close waits for may need the gate,
  // and would block if it were already held here.
  Close();
  std::unique_lock lk(gate_->mu);
  gate_->node = nullptr;
}

bool Node::go(std::string name, std::function<void()> fn) { return tasks_.Go(std::move(name), std::move(fn)); }

Result<void> Node::Serve() {
  // Unadvertised, the node could be neither paired nor found again.
  if (!go("node advertise", [this] { advertise(); })) return Fail("node: no task could be started to advertise it");
  if (!go("node resume", [this] { resume(); })) {
    logf("node: no task could be started to resume the saved subscriptions; each resumes when its controller "
         "subscribes again");
  }
  return transport_->Serve();
}

void Node::Close() {
  std::call_once(closeOnce_, [this] {
    // The order matters. First no new task can start, then done_ ends, then the kick wakes the
    // advertising task, which sleeps on a condition variable and looks at done_ only when woken.
    tasks_.Close();
    raise_();
    kick();
    // A node whose New failed half-way has no server or transport yet.
    if (srv_) srv_->Close();
    if (transport_) (void)transport_->Close();
  });
  // Outside call_once, so later callers wait for the tasks as well.
  tasks_.Wait();
}

Result<void> Node::AddEndpoint(const dm::Endpoint& ep, std::vector<std::shared_ptr<dm::Cluster>> clusters) {
  return dm_.AddEndpoint(ep, std::move(clusters));
}

void Node::refreshGroups() {
  // Taken before the device is asked, so of two refreshes the later one works from the newer state
  // and has the last word.
  std::lock_guard lk(groupMu_);
  std::vector<transport::GroupKey> keys;
  std::set<groupJoin> wanted;
  for (const auto& rec : device_->GroupReceptions()) {
    // A record with 2 keys and 3 groups yields 2 entries here and, on 2 interfaces, 6 addresses to
    // join. The set merges those that several records share.
    for (const auto& k : rec.Keys) keys.push_back({rec.FabricIndex, k, rec.Groups});
    for (std::uint16_t g : rec.Groups) {
      for (const auto& ifc : cfg_.GroupInterfaces) wanted.insert({GroupAddress(rec.FabricID, g), ifc.index, ifc.name});
    }
  }
  if (auto r = transport_->SetGroupKeys(keys); !r) logf("node: group keys: {}", r.error().Text());
  // With A and B joined and B and C wanted, this loop leaves A and keeps B, and the next one joins
  // C.
  for (auto it = joined_.begin(); it != joined_.end();) {
    if (wanted.contains(*it)) {
      ++it;
      continue;
    }
    // udp_ needs no check: without a UDP socket no join succeeds, so joined_ is empty. The entry
    // goes even if leaving failed, so that isn't tried again.
    if (auto r = udp_->LeaveGroup(it->addr, it->iface); !r) logf("node: leave {}: {}", it->addr, r.error().Text());
    it = joined_.erase(it);
  }
  for (const auto& j : wanted) {
    if (joined_.contains(j)) continue;
    auto r = udp_ ? udp_->JoinGroup(j.addr, j.iface)
                  : Result<void>(Fail("transport: joining multicast groups needs a UDP socket"));
    if (!r) {
      // Left out of joined_, so the next refresh tries (and tells) again.
      logf("node: join {} on {}: {}", j.addr, j.ifname, r.error().Text());
      continue;
    }
    logf("node: joined {} on {}", j.addr, j.ifname);
    joined_.insert(j);
  }
}

void Node::closeSessions(const std::function<bool(const transport::Session&)>& pred) {
  for (const auto& s : transport_->Sessions()) {
    // Group sessions are passed over before pred is asked, so a test such as !s.CASE doesn't have
    // to exclude them.
    if (!s->Group && pred(*s)) s->Close();
  }
}

}  // namespace tandrel::node
