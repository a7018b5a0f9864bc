// The PASE engines of package pase as handshakes of the transport.
#include "tandrel/pase/handshake.h"
#include "tandrel/transport/node.h"

namespace tandrel::transport {
namespace {

established FromPase(const pase::Session& s) {
  established e;
  e.localID = s.LocalSessionID;
  e.peerID = s.PeerSessionID;
  e.keys = s.Keys;
  e.initiator = s.Initiator;
  // Fields the peer left out are 0, which the timing reads as "use ours".
  e.params = s.PeerParams.value_or(SessionParams{});
  return e;
}

template <typename Engine>
class paseHandshake final : public handshake {
 public:
  explicit paseHandshake(Engine e) : e_(std::move(e)) {}

  step Handle(std::uint8_t opcode, Bytes payload) override {
    pase::Step s = e_.Handle(opcode, payload);
    return {std::move(s.reply), std::move(s.err)};
  }

  std::optional<established> result() override {
    auto s = e_.Session();
    if (!s) return std::nullopt;
    established e = FromPase(*s);
    platform::Wipe(s->Keys.I2R);
    platform::Wipe(s->Keys.R2I);
    return e;
  }

  std::string_view name() const override { return "PASE"; }

  platform::Result<Reply> Start() override {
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
  return std::make_unique<paseHandshake<pase::Responder>>(std::move(r));
}

platform::Result<void> Node::SetPASE(std::optional<spake2p::Verifier> verifier, std::vector<std::uint8_t> salt,
                                     std::uint32_t iterations) {
  return call([&] {
    cfg_.Verifier = verifier;
    cfg_.Salt = salt;
    cfg_.Iterations = iterations;
  });
}

platform::Result<SessionPtr> Node::PASE(const platform::Context& ctx, const platform::net::Addr& addr,
                                        std::uint32_t passcode) {
  return initiate(ctx, addr, [this, passcode](std::uint16_t sid) -> platform::Result<std::unique_ptr<handshake>> {
    pase::Initiator i;
    i.Passcode = passcode;
    i.SessionID = sid;
    i.Params = params_;
    i.Rand = rand_;
    return std::make_unique<paseHandshake<pase::Initiator>>(std::move(i));
  });
}

}  // namespace tandrel::transport
