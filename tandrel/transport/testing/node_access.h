#pragma once
// Test access to a Node's insides: making one with a chosen clock, feeding
// a datagram straight to its receive path (on a node that is not serving),
// and running sessions through a stand-in handshake, so that exchanges,
// acknowledgements and retransmissions can be tested without the PASE and
// CASE engines.
//
// Thread-safety: Receive only while the node is not serving; the others as
// the Node's own operations.
#include <memory>
#include <vector>

#include "tandrel/transport/node.h"

namespace tandrel::transport {

struct NodeTestAccess {
  [[nodiscard]] static platform::Result<std::unique_ptr<Node>> New(std::unique_ptr<platform::net::PacketConn> conn,
                                                                   Config cfg, platform::Clock& clock) {
    cfg.clock = &clock;
    return Node::make(std::move(conn), std::move(cfg));
  }

  // Opening messages (0x20 and 0x30) start a stand-in responder.
  static void UseFakeHandshakes(Node& n);

  // Opens a session through the stand-in handshake; opcode 0x20 makes it a
  // PASE-like session, 0x30 a CASE-like one with these node IDs and fabric.
  [[nodiscard]] static platform::Result<SessionPtr> Open(Node& n, const platform::Context& ctx,
                                                         const platform::net::Addr& to, std::uint8_t opcode,
                                                         std::uint64_t local_node = 0, std::uint64_t peer_node = 0,
                                                         std::uint8_t fabric = 0);

  static void Receive(Node& n, std::vector<std::uint8_t> dg, const platform::net::Addr& from) {
    n.receive(std::move(dg), from);
  }
  // On a node that is not serving only.
  [[nodiscard]] static std::size_t UsedIDs(Node& n) { return n.usedIDs_.size(); }
  [[nodiscard]] static std::size_t Unsecured(Node& n) { return n.unsecured_.size(); }
  // Keeps a resumption record as a new CASE session would; on a serving node.
  static void Keep(Node& n, const sigma::Resumption& r) {
    (void)n.call([&] { n.keepResumption(r); });
  }
  // The kept resumption records; on a serving node.
  [[nodiscard]] static std::vector<sigma::Resumption> Kept(Node& n) {
    std::vector<sigma::Resumption> out;
    (void)n.call([&] { out = n.resumes_; });
    return out;
  }
  // Every exchange in the node's peer tables, as handles that tell whether
  // it still lives; on a serving node.
  [[nodiscard]] static std::vector<std::weak_ptr<exchange>> Exchanges(Node& n) {
    std::vector<std::weak_ptr<exchange>> out;
    (void)n.call([&] {
      for (const auto& [k, p] : n.unsecured_) {
        for (const auto& [key, ex] : p->exchanges) out.push_back(ex);
      }
      for (const auto& [id, p] : n.secure_) {
        for (const auto& [key, ex] : p->exchanges) out.push_back(ex);
      }
    });
    return out;
  }
  static void UseIDs(Node& n, std::uint16_t first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) n.usedIDs_.insert(static_cast<std::uint16_t>(first + i));
  }
};

}  // namespace tandrel::transport
