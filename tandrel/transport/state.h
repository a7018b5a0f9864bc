#pragma once
// The transport's inner records: peers (one per unsecured or secure session),
// their exchanges, the one unacknowledged reliable message of an exchange,
// and the handshake interface that the PASE and CASE engines are adapted to.
//
// Thread-safety: none; every field is read and written on the node's event
// loop only, except the mailboxes, which are thread-safe.
// Lifetime: peers own their exchanges; Sessions and Exchanges handed out hold
// them by weak or shared pointer and check them on the event loop.
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/net/ip.h"
#include "tandrel/message/cipher.h"
#include "tandrel/message/counter.h"
#include "tandrel/message/header.h"
#include "tandrel/message/keys.h"
#include "tandrel/pase/messages.h"
#include "tandrel/sigma/fabric.h"
#include "tandrel/sigma/resumption_record.h"
#include "platform/clock.h"
#include "tandrel/transport/mailbox.h"
#include "tandrel/transport/params.h"
#include "tandrel/transport/session.h"

namespace tandrel::transport {

// One handshake step's answer; opcode 0 means nothing to send.
using Reply = pase::Reply;

// What a completed handshake gives to make a secure session of.
struct established {
  std::uint16_t localID = 0;
  std::uint16_t peerID = 0;
  message::SessionKeys keys;
  bool initiator = false;
  SessionParams params;
  bool isCASE = false;
  std::uint8_t fabricIndex = 0;
  std::optional<sigma::Fabric> fabric;  // the CASE fabric
  std::uint64_t localNode = 0;
  std::uint64_t peerNode = 0;
  std::vector<std::uint32_t> peerCATs;
  bool resumed = false;
  std::optional<sigma::Resumption> resumption;  // CASE only: the record to keep
};

// A handshake in progress, PASE or CASE, either side.
class handshake {
 public:
  struct step {
    Reply reply;
    std::optional<platform::Error> err;  // a failure may still come with a reply
  };
  virtual ~handshake() = default;
  [[nodiscard]] virtual step Handle(std::uint8_t opcode, Bytes payload) = 0;
  // The session once complete.
  [[nodiscard]] virtual std::optional<established> result() = 0;
  // "PASE" or "CASE", for log lines.
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Initiators only: the first message.
  [[nodiscard]] virtual platform::Result<Reply> Start() { return platform::Fail("transport: not an initiator"); }
};

struct exKey {
  std::uint16_t id = 0;
  bool mine = false;  // this node opened the exchange
  friend auto operator<=>(const exKey&, const exKey&) = default;
};

struct unsecuredKey {
  std::uint64_t eph = 0;  // the initiator's ephemeral node ID
  bool weInit = false;
  friend auto operator<=>(const unsecuredKey&, const unsecuredKey&) = default;
};

struct outstanding {
  std::uint32_t counter = 0;
  std::vector<std::uint8_t> pkt;  // retransmissions write these same bytes
  int sendCount = 0;              // retransmissions made so far
  platform::Clock::Timer timer;
  std::uint64_t gen = 0;          // which arming a timer body belongs to
  // Kept only when tracing, for the retransmission's trace record.
  std::optional<message::ProtocolHeader> ph;
  std::vector<std::uint8_t> payload;
};

struct exchange {
  exKey key;
  std::optional<std::uint32_t> pendingAck;
  platform::Clock::Timer ackTimer;
  std::uint64_t ackGen = 0;
  std::unique_ptr<outstanding> retrans;
  bool closing = false;
  std::unique_ptr<handshake> hs;
  std::uint16_t reservedID = 0;
  std::shared_ptr<Mailbox<SessionPtr>> paseDone;  // a waiting initiator's answer slot
  std::shared_ptr<Mailbox<Message>> respCh;       // a waiting Request's answer slot
  std::shared_ptr<Mailbox<Message>> conv;         // the conversation, once taken over
  std::function<void(const Message&)> next;       // the conversation's handler for its next message
};

struct peer {
  platform::net::Addr addr;
  std::optional<platform::Clock::Time> lastRx;
  message::PeerCounter peerCounter;
  // Counters of messages refused for want of room, and so never processed:
  // their resends are taken even once newer counters have moved the
  // duplicate window past them. Bounded; the oldest go first.
  std::set<std::uint32_t> refused;
  std::optional<SessionParams> params;  // the peer's, for secure peers
  std::map<exKey, std::shared_ptr<exchange>> exchanges;
  std::uint64_t eph = 0;
  bool weInit = false;
  platform::Clock::Timer expiry;  // a responder-side unsecured peer's handshake limit
  platform::Clock::Time progressed{};  // a responder-side unsecured peer's last handshake step
  bool secure = false;
  std::uint16_t localID = 0;
  std::uint16_t peerID = 0;
  std::uint64_t localNode = 0;
  std::uint64_t peerNode = 0;
  std::optional<message::Cipher> sealer;
  std::optional<message::Cipher> opener;
  message::LocalCounter local;
  std::shared_ptr<Session> session;
};

}  // namespace tandrel::transport
