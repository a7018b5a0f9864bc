#pragma once
// Harness runs transport nodes for tests: each on its own loopback UDP socket
// behind a LossyConn, all on one FakeClock, with a seeded random source, and
// with their log lines, trace records and sessions collected.
//
//   Harness h;
//   auto& a = h.Add(), & b = h.Add();       // a answers the stand-in handshake
//   auto s = h.Open(b, a, 0x20);            // a session from b to a
//
// Thread-safety: the collected records may be read from the test task while
// the nodes run; Handler is swapped only before traffic that reaches it.
// Lifetime: nodes close and are destroyed with the Harness.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tandrel/transport/node.h"
#include "tandrel/transport/testing/fake_clock.h"
#include "tandrel/transport/testing/lossy_conn.h"
#include "tandrel/transport/testing/node_access.h"

namespace tandrel::transport::testing {

// A seeded random source whose one-byte reads (the retransmission jitter)
// give 0, so timeouts are the low ends of their ranges.
[[nodiscard]] platform::RandomReader SeededRandom(std::uint32_t seed);

// Polls cond until it holds or 10 seconds pass; true when it held.
bool WaitFor(const std::function<bool()>& cond);

struct Side {
  std::unique_ptr<Node> node;
  LossyConn* conn = nullptr;  // owned by node
  std::jthread serving;

  mutable std::mutex mu;
  // Guarded by mu.
  std::vector<std::string> logs;
  std::vector<TraceEvent> traces;
  std::vector<SessionPtr> responded;  // OnSession
  std::function<void(const Message&)> handler;

  [[nodiscard]] bool Logged(std::string_view text) const;
  [[nodiscard]] bool LoggedStartingWith(std::string_view prefix) const;
  [[nodiscard]] std::vector<TraceEvent> Traces() const;
  // Waits for everything handed to the event loop so far to have run.
  void Sync() const { (void)node->Sessions(); }
};

class Harness {
 public:
  Harness() : clock(std::make_shared<FakeClock>()) {}
  ~Harness();

  enum class Serve { kYes, kNo };
  enum class Handshakes { kStandIn, kReal };
  // A node on 127.0.0.1, by default answering the stand-in handshake; cfg's
  // callbacks are replaced by the collecting ones.
  Side& Add(Serve serve = Serve::kYes, Config cfg = {}, Handshakes hs = Handshakes::kStandIn);
  // A session from `from` to `to` through the stand-in handshake.
  [[nodiscard]] platform::Result<SessionPtr> Open(Side& from, Side& to, std::uint8_t opcode = 0x20);

  // Waits until every datagram the nodes handed to their sockets has been
  // read and handled by a node of this harness, and nothing more is being
  // sent; true when that happened within 10 seconds. Tests move the clock
  // only once the network is quiet, so a loaded machine's slow delivery
  // never looks like a lost datagram. Only for tests whose nodes talk
  // to each other alone.
  bool Settle();

  const std::shared_ptr<FakeClock> clock;

 private:
  std::vector<std::unique_ptr<Side>> sides_;
  std::uint32_t seed_ = 1;
};

}  // namespace tandrel::transport::testing
