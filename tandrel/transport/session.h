#pragma once
// What message handlers see of the transport: the Session a message came on,
// the Message itself, and the Exchange of a conversation that a handler took
// over or opened.
//
// Thread-safety: every operation may be called from any task, handlers on
// the delivery task included; the ones that act on transport state wait for
// the node's event loop (so never call them from Logf or Trace).
// Lifetime: the Node must outlive every Session, Message and Exchange it
// hands out being used; they hold the session and exchange as checkable
// handles, so one that was closed in the meantime gives an error, never a
// dangling reference.
// Errors: ErrNodeClosed once the node or the session is closed;
// ErrExchangeClosed for an exchange that is closing or gone; ErrOutstanding
// for a second reliable message before the first is acknowledged;
// ErrGroupNoExchange on a group message; ErrNoAck after five unacknowledged
// sends; the caller's context error when it ends first.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/ip.h"
#include "tandrel/message/keys.h"
#include "tandrel/sigma/fabric.h"
#include "tandrel/transport/mailbox.h"

namespace tandrel::transport {

class Node;
class Exchange;
struct Message;
struct exchange;
struct peer;

using Bytes = std::span<const std::uint8_t>;

// A secure session, or the record of one group message. Its fields are fixed
// when it is made.
class Session {
 public:
  std::uint16_t LocalSessionID = 0;
  std::uint16_t PeerSessionID = 0;
  platform::net::Addr PeerAddr;  // when established; not updated afterwards
  bool CASE = false;
  std::optional<sigma::Fabric> Fabric;  // the CASE session's fabric; unset for PASE and groups
  std::uint64_t PeerNodeID = 0;  // 0 for PASE; a group message's sender
  std::vector<std::uint32_t> PeerCATs;
  bool Resumed = false;
  bool Group = false;
  std::uint16_t GroupID = 0;

  // The group key's fabric, the CASE fabric, or the fabric bound to a PASE
  // session (0 until bound).
  [[nodiscard]] std::uint8_t FabricIndex() const;
  // Ties a PASE session to the fabric just added on it; nothing otherwise.
  void BindFabric(std::uint8_t fabric_index) const;
  [[nodiscard]] const message::Key& AttestationChallenge() const { return challenge_; }
  // Closes the session without waiting (nothing is sent to the peer).
  void Close() const;
  [[nodiscard]] std::string String() const;

  // Sends one request on a new exchange and waits for its response.
  [[nodiscard]] platform::Result<Message> Request(const platform::Context& ctx, std::uint16_t protocol_id,
                                                  std::uint8_t opcode, Bytes payload) const;
  // Opens an exchange with a conversation, for a series of messages.
  [[nodiscard]] platform::Result<Exchange> NewExchange() const;

 private:
  friend class Node;
  friend struct Message;
  friend class Exchange;
  Node* node_ = nullptr;
  std::weak_ptr<peer> p_;
  std::uint8_t fabric_ = 0;  // a group key's or a CASE session's
  message::Key challenge_{};
  mutable std::atomic<std::uint32_t> bound_{0};
};

using SessionPtr = std::shared_ptr<const Session>;

// One application message as a handler receives it.
struct Message {
  SessionPtr Session;
  std::uint16_t ProtocolID = 0;
  std::uint16_t VendorID = 0;
  std::uint8_t Opcode = 0;
  std::vector<std::uint8_t> Payload;

  // Answers once, reliably, on the exchange the peer opened; the exchange
  // then closes.
  [[nodiscard]] platform::Result<void> Reply(std::uint8_t opcode, Bytes payload) const;
  // Takes the exchange over for a conversation; must be called before the
  // handler returns. Later messages on it go to the Exchange's Receive.
  [[nodiscard]] platform::Result<transport::Exchange> Exchange() const;

 private:
  friend class Node;
  friend class Exchange;
  std::shared_ptr<exchange> ex_;  // unset while the message waits in a conversation's inbox
};

// An exchange with a conversation.
class Exchange {
 public:
  [[nodiscard]] const SessionPtr& Session() const { return s_; }
  // Sends one reliable message; gives back once it is written.
  [[nodiscard]] platform::Result<void> Send(std::uint16_t protocol_id, std::uint8_t opcode, Bytes payload) const;
  // The next message of the conversation. A conversation keeps at most 8
  // unread messages; more are refused unacknowledged, so the peer sends
  // them again.
  [[nodiscard]] platform::Result<Message> Receive(const platform::Context& ctx) const;
  // Hands the conversation's next message to fn on the delivery task instead
  // of to Receive, once; a message already waiting goes to fn at once. It
  // lets a conversation wait without holding a task. fn is dropped unrun
  // when the exchange closes first.
  [[nodiscard]] platform::Result<void> OnNext(std::function<void(const Message&)> fn) const;
  // Closes the exchange without waiting; a pending acknowledgement is sent.
  void Close() const;

 private:
  friend class Node;
  friend class Session;
  friend struct Message;
  SessionPtr s_;
  std::shared_ptr<exchange> ex_;
  std::shared_ptr<Mailbox<Message>> conv_;
};

}  // namespace tandrel::transport
