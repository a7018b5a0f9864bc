/*
 * Add ties a node to a Side: the callbacks it puts in the config append to that Side's lists under
 * its mutex, and incoming messages go to the handler the Side holds at that moment. Settle
 * compares what the nodes count as received with what their connections passed on, to tell when
 * nothing is in flight. The rest is polling and teardown around these two.
 */
#include "tandrel/transport/testing/harness.h"

#include <random>

namespace tandrel::transport::testing {

platform::RandomReader SeededRandom(std::uint32_t seed) {
  // Copies of the returned function share this generator and its mutex, so they draw on one
  // sequence instead of repeating the same bytes.
  auto gen = std::make_shared<std::mt19937>(seed);
  auto mu = std::make_shared<std::mutex>();
  return [gen, mu](std::span<std::uint8_t> out) -> platform::Result<void> {
    // Returns before the generator is touched, so one-byte reads don't shift the bytes that later
    // reads get.
    if (out.size() == 1) {
      out[0] = 0;
      return {};
    }
    std::lock_guard lk(*mu);
    for (auto& b : out) b = static_cast<std::uint8_t>((*gen)());
    return {};
  };
}

bool WaitFor(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

bool Side::Logged(std::string_view text) const {
  std::lock_guard lk(mu);
  for (const auto& l : logs) {
    if (l == text) return true;
  }
  return false;
}

bool Side::LoggedStartingWith(std::string_view prefix) const {
  std::lock_guard lk(mu);
  for (const auto& l : logs) {
    if (l.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<TraceEvent> Side::Traces() const {
  std::lock_guard lk(mu);
  return traces;
}

FirstExchange::FirstExchange(Side& s) {
  std::lock_guard lk(s.mu);
  s.handler = [t = taken_](const Message& m) {
    if (t->done) return;
    auto ex = m.Exchange();
    if (!ex) return;  // Wait finds nothing taken
    t->conv = *ex;
    // Set last: Wait reads conv without a lock once it sees done. When Exchange failed above, done
    // stays false and the next message is tried.
    t->done = true;
  };
}

std::optional<Exchange> FirstExchange::Wait() const {
  if (!WaitFor([&] { return taken_->done.load(); })) return std::nullopt;
  return taken_->conv;
}

Harness::~Harness() {
  // Every node is closed before the first join, so no join waits on a task whose node is still
  // open.
  for (auto& s : sides_) (void)s->node->Close();
  for (auto& s : sides_) {
    if (s->serving.joinable()) s->serving.join();
  }
}

Side& Harness::Add(Serve serve, Config cfg, Handshakes hs) {
  // On the heap, so that sp, which the callbacks and the serving task capture, stays valid when
  // sides_ grows.
  auto side = std::make_unique<Side>();
  Side* sp = side.get();
  auto udp = platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0});
  if (!udp) throw std::runtime_error(udp.error().Text());
  auto lossy = std::make_unique<LossyConn>(std::move(*udp));
  sp->conn = lossy.get();
  // Nodes without a Rand of their own get seeds 1, 2 and so on, so their random bytes differ from
  // each other.
  if (!cfg.Rand) cfg.Rand = SeededRandom(seed_++);
  cfg.Logf = [sp](std::string_view l) {
    std::lock_guard lk(sp->mu);
    sp->logs.emplace_back(l);
  };
  cfg.Trace = [sp](const TraceEvent& e) {
    std::lock_guard lk(sp->mu);
    sp->traces.push_back(e);
  };
  cfg.OnSession = [sp](const SessionPtr& s) {
    std::lock_guard lk(sp->mu);
    sp->responded.push_back(s);
  };
  cfg.Handler = [sp](const Message& m) {
    std::function<void(const Message&)> h;
    {
      std::lock_guard lk(sp->mu);
      // Copied out so that the handler runs without mu, which the log and trace callbacks also
      // take.
      h = sp->handler;
    }
    if (h) h(m);
  };
  auto node = NodeTestAccess::New(std::move(lossy), std::move(cfg), *clock);
  if (!node) throw std::runtime_error(node.error().Text());
  sp->node = std::move(*node);
  if (hs == Handshakes::kStandIn) NodeTestAccess::UseFakeHandshakes(*sp->node);
  if (serve == Serve::kYes) {
    sp->serving = std::jthread([sp] { (void)sp->node->Serve(); });
  }
  sides_.push_back(std::move(side));
  return *sp;
}

bool Harness::Settle() {
  auto sums = [&] {
    std::pair<std::int64_t, std::size_t> out{0, 0};
    for (auto& s : sides_) {
      out.first += s->node->Stats().Received;
      out.second += s->conn->PassedCount();
    }
    return out;
  };
  return WaitFor([&] {
    const auto before = sums();
    // Syncing between the two samples lets queued work run. Equal samples mean nothing moved
    // meanwhile; with 5 datagrams passed and 4 received, one is still on its way and the poll goes
    // on.
    for (auto& s : sides_) s->Sync();
    const auto after = sums();
    return before == after && static_cast<std::size_t>(after.first) == after.second;
  });
}

platform::Result<SessionPtr> Harness::Open(Side& from, Side& to, std::uint8_t opcode) {
  return NodeTestAccess::Open(*from.node, platform::Context::Background(), to.node->LocalAddr(), opcode, 0xA0A, 0xB0B,
                              1);
}

SessionPtr Harness::MustOpen(Side& from, Side& to, std::uint8_t opcode) {
  auto s = Open(from, to, opcode);
  if (!s) throw std::runtime_error(s.error().Text());
  return *s;
}

}  // namespace tandrel::transport::testing
