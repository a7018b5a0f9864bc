#pragma once
// What a transport Node is made with, what it reports, and the trace record
// of each message on a secure session or group.
//
// Thread-safety: plain values. The callbacks run as the fields say; none may
// wait for the transport unless it says so.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/net/ip.h"
#include "platform/random.h"
#include "tandrel/cert/cert.h"
#include "tandrel/sigma/fabric.h"
#include "tandrel/sigma/resumption_record.h"
#include "tandrel/spake2p/verifier.h"
#include "tandrel/transport/params.h"

namespace tandrel::transport {

class Session;
struct Message;

// One message sent or received on a secure session, or one group message
// received. Unsecured (handshake) messages are never traced.
struct TraceEvent {
  bool Sent = false;
  bool Retransmitted = false;
  bool Duplicate = false;
  platform::net::Addr Peer;      // the peer's current address; a group sender's address
  std::uint16_t SessionID = 0;   // local session ID; the group session ID for a group message
  std::uint16_t ExchangeID = 0;
  bool Initiator = false;
  std::uint16_t ProtocolID = 0;
  std::uint8_t Opcode = 0;
  std::uint32_t Counter = 0;
  bool NeedsAck = false;
  std::optional<std::uint32_t> Ack;
  std::vector<std::uint8_t> Payload;  // in the clear
  bool Group = false;
};

struct Config {
  // The PASE responder's verifier; unset refuses every new PASE attempt.
  std::optional<spake2p::Verifier> Verifier;
  // The PBKDF salt and iteration count given to PASE initiators.
  std::vector<std::uint8_t> Salt;
  std::uint32_t Iterations = 0;
  // The fabrics CASE answers for, asked afresh for every Sigma1 and every
  // resumption record kept; unset refuses every new CASE attempt. Runs on
  // the event loop.
  std::function<std::vector<sigma::Fabric>()> Fabrics;
  // The clock of the CASE handshakes' certificate checks (its wall time);
  // unset: no validity check. The transport's own timing does not use it.
  // Must outlive the node.
  platform::Clock* CertClock = nullptr;
  // The CASE resumption records to start with (as saved at the last run).
  std::vector<sigma::Resumption> Resumptions;
  // The whole list of kept resumption records, after every change; each call
  // gets its own copy, and the last call carries the current list. Runs on
  // the delivery task.
  std::function<void(std::vector<sigma::Resumption>)> OnResumptions;
  // Replaces the default session parameters as a whole.
  std::optional<SessionParams> Params;
  // Empty: the system's cryptographic random source.
  platform::RandomReader Rand;
  // Each session established as responder. Runs on the delivery task.
  std::function<void(const std::shared_ptr<Session>&)> OnSession;
  // Each application message. Runs on the delivery task, one at a time in
  // arrival order; it may use every operation of the transport. Empty:
  // messages are acknowledged and otherwise ignored.
  std::function<void(const Message&)> Handler;
  // The clock of acknowledgements, retransmissions, handshake limits and
  // receive times; unset: platform::SystemClock(). Must outlive the node.
  platform::Clock* clock = nullptr;
  // Every log line of the transport. Runs on the event loop.
  platform::LogFunc Logf;
  // One record per traced message. Runs on the event loop.
  std::function<void(const TraceEvent&)> Trace;
};

// Counts since New.
struct Stats {
  std::int64_t Sent = 0;             // datagrams written without a socket error
  std::int64_t Received = 0;         // datagrams read, before decoding
  std::int64_t Retransmissions = 0;
  std::int64_t Duplicates = 0;       // secure, unsecured and group
  std::int64_t Dropped = 0;
};

// The group keys of one fabric: an operational group key and the groups this
// node serves with it. A key with no groups is not installed.
struct GroupKey {
  std::uint8_t FabricIndex = 0;
  std::vector<std::uint8_t> Key;  // 16 bytes
  std::vector<std::uint16_t> Groups;
};

}  // namespace tandrel::transport
