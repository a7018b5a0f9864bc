#pragma once
// Harness runs transport nodes for tests: each on its own loopback UDP socket
// behind a LossyConn, all on one FakeClock, with a seeded random source, and
// with their log lines, trace records and sessions collected.
//
//   Harness h;
//   auto& a = h.Add(), & b = h.Add();       // a answers the stand-in handshake
//   auto s = h.Open(b, a, 0x20);            // a session from b to a
//   auto t = h.MustOpen(b, a);              // the same, or the test fails
//
// Thread-safety: the collected records may be read from the test task while
// the nodes run; Handler is swapped only before traffic that reaches it.
// Lifetime: nodes close and are destroyed with the Harness.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "tandrel/transport/node.h"
#include "tandrel/transport/testing/lossy_conn.h"
#include "tandrel/transport/testing/node_access.h"

namespace tandrel::transport::testing {

// A seeded random source whose one-byte reads (the retransmission jitter)
// give 0, so timeouts are the low ends of their ranges.
[[nodiscard]] platform::RandomReader SeededRandom(std::uint32_t seed);

// Polls cond until it holds or 10 seconds pass; true when it held.
bool WaitFor(const std::function<bool()>& cond);

// Payloads as text: B views a string's bytes, S makes a string of bytes.
inline Bytes B(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline std::string S(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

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
  // Everything this side writes from now on is lost: it answers nothing.
  void Mute() const { conn->SetFilter([](Bytes) { return LossyConn::Fate::kDrop; }); }
};

// Takes the exchange of the first message that reaches a side's handler, so
// a test can go on talking on it; later messages to the handler are ignored.
// Made before traffic reaches the side; replaces its handler, which may
// outlive it.
class FirstExchange {
 public:
  explicit FirstExchange(Side& s);
  // Waits for the first message; its exchange, or nullopt when none came
  // within 10 seconds.
  [[nodiscard]] std::optional<Exchange> Wait() const;

 private:
  struct taken {
    std::optional<Exchange> conv;  // written once, before done is set
    std::atomic<bool> done{false};
  };
  const std::shared_ptr<taken> taken_ = std::make_shared<taken>();
};

class Harness {
 public:
  Harness() : clock(std::make_shared<platform::testing::FakeClock>()) {}
  ~Harness();

  enum class Serve { kYes, kNo };
  enum class Handshakes { kStandIn, kReal };
  // A node on 127.0.0.1, by default answering the stand-in handshake; cfg's
  // callbacks are replaced by the collecting ones.
  Side& Add(Serve serve = Serve::kYes, Config cfg = {}, Handshakes hs = Handshakes::kStandIn);
  // A session from `from` to `to` through the stand-in handshake.
  [[nodiscard]] platform::Result<SessionPtr> Open(Side& from, Side& to, std::uint8_t opcode = 0x20);
  // Open for tests that need the session, not its opening: throws when it
  // does not open, which fails the test.
  [[nodiscard]] SessionPtr MustOpen(Side& from, Side& to, std::uint8_t opcode = 0x20);

  // Waits until every datagram the nodes handed to their sockets has been
  // read and handled by a node of this harness, and nothing more is being
  // sent; true when that happened within 10 seconds. Tests move the clock
  // only once the network is quiet, so a loaded machine's slow delivery
  // never looks like a lost datagram. Only for tests whose nodes talk
  // to each other alone.
  bool Settle();

  const std::shared_ptr<platform::testing::FakeClock> clock;

 private:
  std::vector<std::unique_ptr<Side>> sides_;
  std::uint32_t seed_ = 1;
};

}  // namespace tandrel::transport::testing
