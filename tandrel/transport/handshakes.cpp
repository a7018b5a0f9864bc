// The PASE engines of package pase and the CASE engines of package sigma as
// handshakes of the transport, and the node's two ways of opening a session.
#include <type_traits>

#include "tandrel/pase/handshake.h"
#include "tandrel/sigma/handshake.h"
#include "tandrel/transport/node.h"

namespace tandrel::transport {
namespace {

// Fills what PASE and CASE sessions have in common. It is a template because it relies only on the
// two types using the same field names.
template <typename S>
established common(const S& s) {
  established e;
  e.localID = s.LocalSessionID;
  e.peerID = s.PeerSessionID;
  e.keys = s.Keys;
  e.initiator = s.Initiator;
  // Fields the peer left out are 0, which the timing reads as "use ours".
  e.params = s.PeerParams.value_or(SessionParams{});
  return e;
}

established FromSession(const pase::Session& s) { return common(s); }

// Adds what only CASE knows: the fabric, both node IDs, the peer's CATs and the resumption state.
// The type of the engine's session picks this overload or the PASE one.
established FromSession(const sigma::Session& s) {
  established e = common(s);
  e.isCASE = true;
  e.fabric = s.Fabric;
  e.fabricIndex = s.Fabric.Index;
  e.localNode = s.Fabric.NodeID;
  e.peerNode = s.PeerNodeID;
  e.peerCATs = s.PeerCATs;
  e.resumed = s.Resumed;
  e.resumption = s.Resumption;
  return e;
}

// One engine, PASE or CASE, either side, as a handshake.
template <typename Engine>
class engineHandshake final : public handshake {
 public:
  static constexpr bool kCASE = std::is_same_v<Engine, sigma::Responder> || std::is_same_v<Engine, sigma::Initiator>;

  explicit engineHandshake(Engine e) : e_(std::move(e)) {}

  step Handle(std::uint8_t opcode, Bytes payload) override {
    pase::Step s = e_.Handle(opcode, payload);
    return {std::move(s.reply), std::move(s.err)};
  }

  // Empty until the engine has a session. The keys must be copied into the result before the
  // wipes, or the node would get wiped keys.
  std::optional<established> result() override {
    auto s = e_.Session();
    if (!s) return std::nullopt;
    established e = FromSession(*s);
    platform::Wipe(s->Keys.I2R);
    platform::Wipe(s->Keys.R2I);
    // Decided at compile time, so the PASE engines need no Resumption field in their session.
    if constexpr (kCASE) {
      if (s->Resumption) platform::Wipe(s->Resumption->Secret);
    }
    return e;
  }

  std::string_view name() const override { return kCASE ? "CASE" : "PASE"; }

  platform::Result<Reply> Start() override {
    // An engine that has a Start method sends the opening message; one without it falls back to
    // the base class.
    if constexpr (requires(Engine& x) { x.Start(); }) {
      pase::Step s = e_.Start();
      if (s.err) return platform::Fail(*s.err);
      return std::move(s.reply);
    } else {
      return handshake::Start();
    }
  }

 private:
  Engine e_;
};

}  // namespace

std::unique_ptr<handshake> Node::paseResponder(std::uint16_t session_id) {
  pase::Responder r;
  r.Verifier = cfg_.Verifier;
  r.Salt = cfg_.Salt;
  r.Iterations = cfg_.Iterations;
  r.SessionID = session_id;
  r.Params = params_;
  r.Rand = rand_;
  return std::make_unique<engineHandshake<pase::Responder>>(std::move(r));
}

std::unique_ptr<handshake> Node::caseResponder(std::uint16_t session_id) {
  sigma::Responder r;
  // Asked anew for each responder, so a handshake works with the fabrics known when it begins.
  r.Fabrics = cfg_.Fabrics();
  r.SessionID = session_id;
  r.Params = params_;
  r.Rand = rand_;
  r.CertClock = cfg_.CertClock;
  // Called by the engine on the event loop, while this node handles a Sigma1.
  r.Resume = [this](const sigma::ResumptionID16& id) { return resumption(id); };
  return std::make_unique<engineHandshake<sigma::Responder>>(std::move(r));
}

// All three values change in one step on the event loop, so nothing else running there can pair a
// new verifier with an old salt. The call waits for the loop: it returns once Serve has run the
// change or the node has closed, and must not be made from the loop itself.
platform::Result<void> Node::SetPASE(std::optional<spake2p::Verifier> verifier, std::vector<std::uint8_t> salt,
                                     std::uint32_t iterations) {
  return call([&] {
    cfg_.Verifier = verifier;
    cfg_.Salt = salt;
    cfg_.Iterations = iterations;
  });
}

// The session ID is not chosen here: initiate passes it to the maker, which builds the engine
// around it.
platform::Result<SessionPtr> Node::PASE(const platform::Context& ctx, const platform::net::Addr& addr,
                                        std::uint32_t passcode) {
  return initiate(ctx, addr, [this, passcode](std::uint16_t sid) -> platform::Result<std::unique_ptr<handshake>> {
    pase::Initiator i;
    i.Passcode = passcode;
    i.SessionID = sid;
    i.Params = params_;
    i.Rand = rand_;
    return std::make_unique<engineHandshake<pase::Initiator>>(std::move(i));
  });
}

// The maker refers to fabric and peer_node_id by reference, so it must not run after this call has
// returned.
platform::Result<SessionPtr> Node::CASE(const platform::Context& ctx, const platform::net::Addr& addr,
                                        const sigma::Fabric& fabric, std::uint64_t peer_node_id) {
  // The maker runs on the event loop, where the kept records live.
  return initiate(ctx, addr, [&](std::uint16_t sid) -> platform::Result<std::unique_ptr<handshake>> {
    sigma::Initiator i;
    i.Fabric = fabric;
    i.PeerNodeID = peer_node_id;
    i.SessionID = sid;
    i.Params = params_;
    i.Rand = rand_;
    i.CertClock = cfg_.CertClock;
    // Looked up by fabric and peer together, so a record kept for the same node ID on another
    // fabric is not what is asked for.
    i.Resume = resumptionFor(fabric, peer_node_id);
    return std::make_unique<engineHandshake<sigma::Initiator>>(std::move(i));
  });
}

}  // namespace tandrel::transport
