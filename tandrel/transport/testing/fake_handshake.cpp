// A stand-in handshake: each side sends its session ID and node ID (2 + 8
// bytes, little-endian), the responder answers the opening message and both
// sides take fixed keys. Opcodes: 0x20/0x21 PASE-like, 0x30/0x31 CASE-like.
// An empty opening payload leaves the responder waiting (a handshake in
// progress); any other wrong length is refused with an error and a reply
// (opcode 0x40), as a status report would go out.
#include "tandrel/transport/testing/node_access.h"

namespace tandrel::transport {
namespace {

std::vector<std::uint8_t> Encode(std::uint16_t sid, std::uint64_t node) {
  std::vector<std::uint8_t> b;
  for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(sid >> (8 * i)));
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(node >> (8 * i)));
  return b;
}

bool Decode(Bytes b, std::uint16_t& sid, std::uint64_t& node) {
  if (b.size() != 10) return false;
  sid = static_cast<std::uint16_t>(b[0] | b[1] << 8);
  node = 0;
  for (int i = 7; i >= 0; --i) node = node << 8 | b[2 + static_cast<std::size_t>(i)];
  return true;
}

class fakeHandshake final : public handshake {
 public:
  fakeHandshake(bool initiator, std::uint8_t open, std::uint16_t sid, std::uint64_t local_node,
                std::uint64_t peer_node, std::uint8_t fabric)
      : initiator_(initiator), open_(open), sid_(sid), localNode_(local_node), peerNode_(peer_node), fabric_(fabric) {}

  platform::Result<Reply> Start() override { return Reply{open_, Encode(sid_, localNode_)}; }

  step Handle(std::uint8_t opcode, Bytes payload) override {
    std::uint16_t peer_sid = 0;
    std::uint64_t node = 0;
    if (initiator_) {
      if (opcode != open_ + 1 || !Decode(payload, peer_sid, node)) return {{}, platform::Error("fake: bad answer")};
      finish(peer_sid, node);
      return {};
    }
    if (opcode == open_ && payload.empty()) return {Reply{static_cast<std::uint8_t>(open_ + 2), {}}, std::nullopt};
    if (opcode != open_ || !Decode(payload, peer_sid, node)) {
      return {Reply{0x40, {1}}, platform::Error("fake: bad opening")};
    }
    finish(peer_sid, node);
    return {Reply{static_cast<std::uint8_t>(open_ + 1), Encode(sid_, localNode_)}, std::nullopt};
  }

  std::optional<established> result() override { return done_; }
  std::string_view name() const override { return open_ == 0x30 ? "CASE" : "PASE"; }

 private:
  void finish(std::uint16_t peer_sid, std::uint64_t node) {
    established e;
    e.localID = sid_;
    e.peerID = peer_sid;
    e.keys.I2R.fill(0x11);
    e.keys.R2I.fill(0x22);
    e.keys.AttestationChallenge.fill(0x33);
    e.initiator = initiator_;
    e.params = DefaultParams();
    e.isCASE = open_ == 0x30;
    if (e.isCASE) {
      e.fabricIndex = fabric_;
      e.localNode = localNode_;
      e.peerNode = initiator_ ? peerNode_ : node;
    }
    done_ = e;
  }

  const bool initiator_;
  const std::uint8_t open_;
  const std::uint16_t sid_;
  const std::uint64_t localNode_;
  const std::uint64_t peerNode_;
  const std::uint8_t fabric_;
  std::optional<established> done_;
};

}  // namespace

void NodeTestAccess::UseFakeHandshakes(Node& n) {
  n.testResponders_ = [](std::uint8_t opcode, std::uint16_t sid) -> std::unique_ptr<handshake> {
    // The responder's node ID in the CASE-like handshake is fixed.
    return std::make_unique<fakeHandshake>(false, opcode, sid, opcode == 0x30 ? 0xB0B : 0, 0, 1);
  };
}

platform::Result<SessionPtr> NodeTestAccess::Open(Node& n, const platform::Context& ctx, const platform::net::Addr& to,
                                                  std::uint8_t opcode, std::uint64_t local_node,
                                                  std::uint64_t peer_node, std::uint8_t fabric) {
  return n.initiate(ctx, to, [=](std::uint16_t sid) -> platform::Result<std::unique_ptr<handshake>> {
    return std::make_unique<fakeHandshake>(true, opcode, sid, local_node, peer_node, fabric);
  });
}

}  // namespace tandrel::transport
