#include "platform/webrtc/ice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/net/testnet.h"
#include "platform/net/udp.h"
#include "platform/task.h"
#include "platform/webrtc/testing/turn_server.h"

namespace platform::webrtc {
namespace {

using namespace std::chrono_literals;

// A bound on every wait, so a broken agent fails the test instead of hanging
// it; each wait ends as soon as what it waits for has happened.
constexpr auto kIceTestPatience = 30s;

// One agent and what its callbacks have reported.
class IceProbe {
 public:
  explicit IceProbe(ICEConfig cfg) {
    auto a = ICEAgent::New(cfg);
    if (!a) {
      ADD_FAILURE() << a.error().Text();
      return;
    }
    agent = std::move(*a);
    agent->OnCandidate([this](const std::string& line) { note([&] { candidates.push_back(line); }); });
    agent->OnGatheringDone([this] { note([&] { gathered = true; }); });
    agent->OnState([this](ICEState s) { note([&] { states.push_back(s); }); });
    agent->OnReceive([this](std::span<const std::uint8_t> d) {
      note([&] { received.emplace_back(d.begin(), d.end()); });
      if (echo) (void)agent->Send(d);
    });
  }
  // The agent goes first: its Close still runs the kClosed callback.
  ~IceProbe() { agent.reset(); }

  // Waits until pred holds under the lock; false when patience runs out.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock l(mu);
    return cv.wait_for(l, kIceTestPatience, pred);
  }
  bool WaitState(ICEState s) {
    return WaitFor([&] { return std::find(states.begin(), states.end(), s) != states.end(); });
  }

  std::unique_ptr<ICEAgent> agent;
  std::atomic<bool> echo{false};
  // Set once Close has returned: any callback after that is a fault.
  std::atomic<bool> closed{false};
  std::atomic<int> late_callbacks{0};

  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  std::vector<std::string> candidates;
  bool gathered = false;
  std::vector<ICEState> states;
  std::vector<std::vector<std::uint8_t>> received;
  std::vector<std::thread::id> callback_threads;

 private:
  template <typename F>
  void note(F f) {
    if (closed) ++late_callbacks;
    {
      std::lock_guard l(mu);
      f();
      callback_threads.push_back(std::this_thread::get_id());
    }
    cv.notify_all();
  }
};

ICEConfig iceLoopback(bool controlling) {
  return {.Controlling = controlling, .STUNServers = {}, .LocalAddresses = {"127.0.0.1"}};
}

// Gathers on both and hands each side's credentials and candidates to the
// other. b is given a's candidates before its own credentials and before it
// gathers, as when a trickled candidate overtakes the description. Without
// b's candidates, a learns b's address from b's checks alone.
enum class IceGiveA { kYes, kNo };
void iceConnect(IceProbe& a, IceProbe& b, IceGiveA give_a = IceGiveA::kYes) {
  ASSERT_TRUE(a.agent->Gather());
  ASSERT_TRUE(a.WaitFor([&] { return a.gathered; }));
  std::vector<std::string> from_a;
  {
    std::lock_guard l(a.mu);
    from_a = a.candidates;
  }
  ASSERT_FALSE(from_a.empty());
  for (const auto& c : from_a) ASSERT_TRUE(b.agent->AddRemoteCandidate(c)) << c;
  b.agent->RemoteGatheringDone();
  ASSERT_TRUE(b.agent->SetRemoteCredentials(a.agent->LocalUfrag(), a.agent->LocalPassword()));
  ASSERT_TRUE(b.agent->Gather());
  ASSERT_TRUE(b.WaitFor([&] { return b.gathered; }));
  ASSERT_TRUE(a.agent->SetRemoteCredentials(b.agent->LocalUfrag(), b.agent->LocalPassword()));
  if (give_a == IceGiveA::kYes) {
    for (const auto& c : b.agent->LocalCandidates()) ASSERT_TRUE(a.agent->AddRemoteCandidate("a=" + c)) << c;
    a.agent->RemoteGatheringDone();
  }
  ASSERT_TRUE(a.WaitState(ICEState::kConnected));
  ASSERT_TRUE(b.WaitState(ICEState::kConnected));
}

std::vector<std::uint8_t> iceDatagram(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(seed + i);
  return d;
}

// Sends datagrams until the other side has received `want`: Send only says
// a datagram left, and a check's answer may still be on its way when the
// first ones go.
void iceSendUntilReceived(IceProbe& from, IceProbe& to, const std::vector<std::uint8_t>& d, std::size_t want) {
  auto deadline = std::chrono::steady_clock::now() + kIceTestPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(from.agent->Send(d));
    std::unique_lock l(to.mu);
    if (to.cv.wait_for(l, 100ms, [&] { return to.received.size() >= want; })) return;
  }
  FAIL() << "datagrams did not arrive";
}

TEST(ICEAgent, ConnectsOnLoopbackAndCarriesDatagramsBothWays) {
  IceProbe a(iceLoopback(true));
  IceProbe b(iceLoopback(false));
  ASSERT_TRUE(a.agent && b.agent);

  auto early = a.agent->Send(iceDatagram(10, 0));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), "ice: not connected");

  iceConnect(a, b);
  if (HasFatalFailure()) return;

  // Every datagram size up to the bound crosses intact, in both directions.
  for (std::size_t n : {std::size_t{1}, std::size_t{200}, std::size_t{1500}}) {
    SCOPED_TRACE(n);
    const auto d = iceDatagram(n, static_cast<std::uint8_t>(n));
    std::size_t at_b, at_a;
    {
      std::lock_guard l(b.mu);
      at_b = b.received.size();
    }
    {
      std::lock_guard l(a.mu);
      at_a = a.received.size();
    }
    iceSendUntilReceived(a, b, d, at_b + 1);
    iceSendUntilReceived(b, a, d, at_a + 1);
    std::lock_guard la(a.mu), lb(b.mu);
    EXPECT_EQ(b.received.back(), d);
    EXPECT_EQ(a.received.back(), d);
  }
  auto big = a.agent->Send(iceDatagram(1501, 0));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Text().starts_with("ice: ")) << big.error().Text();

  for (IceProbe* p : {&a, &b}) {
    std::lock_guard l(p->mu);
    // Checks first, then connected, never failed.
    ASSERT_FALSE(p->states.empty());
    EXPECT_EQ(p->states.front(), ICEState::kChecking);
    EXPECT_EQ(std::count(p->states.begin(), p->states.end(), ICEState::kFailed), 0);
    // Callbacks run on the agent's own task, never on a caller's.
    ASSERT_FALSE(p->callback_threads.empty());
    for (auto id : p->callback_threads) {
      EXPECT_EQ(id, p->callback_threads.front());
      EXPECT_NE(id, std::this_thread::get_id());
    }
  }
}

// A receiving bound drops the datagrams above it whole and passes those up
// to it; the sender's own bound is unchanged.
TEST(ICEAgent, DropsDatagramsAboveItsReceiveMTU) {
  IceProbe a(iceLoopback(true));
  ICEConfig bounded = iceLoopback(false);
  bounded.ReceiveMTU = 1472;
  IceProbe b(bounded);
  ASSERT_TRUE(a.agent && b.agent);
  iceConnect(a, b);
  if (HasFatalFailure()) return;
  // Datagrams keep their order on loopback: the large ones come first, so
  // once the small one is in, any large one would be too.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.agent->Send(iceDatagram(1473, 1)));
  iceSendUntilReceived(a, b, iceDatagram(1472, 2), 1);
  std::lock_guard l(b.mu);
  for (const auto& d : b.received) EXPECT_EQ(d, iceDatagram(1472, 2));
}

// Only b's checks can find the pair here, and b holds nothing but the
// candidates it queued before it had credentials or candidates of its own.
TEST(ICEAgent, CandidatesQueuedBeforeCredentialsAndGatherAreUsed) {
  IceProbe a(iceLoopback(true));
  IceProbe b(iceLoopback(false));
  ASSERT_TRUE(a.agent && b.agent);
  iceConnect(a, b, IceGiveA::kNo);
}

// A callback may close its own agent: it does not wait for itself, and the
// owner's later Close or destructor finishes the job.
TEST(ICEAgent, CloseFromACallbackDoesNotHang) {
  IceProbe a(iceLoopback(true));
  IceProbe b(iceLoopback(false));
  ASSERT_TRUE(a.agent && b.agent);
  iceConnect(a, b);
  if (HasFatalFailure()) return;
  std::atomic<bool> closed_inside{false};
  a.agent->OnReceive([&](std::span<const std::uint8_t>) {
    a.agent->Close();
    closed_inside = true;
  });
  const auto d = iceDatagram(10, 1);
  auto deadline = std::chrono::steady_clock::now() + kIceTestPatience;
  while (!closed_inside && std::chrono::steady_clock::now() < deadline) (void)b.agent->Send(d);
  ASSERT_TRUE(closed_inside);
  auto r = a.agent->Send(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "ice: closed");
  a.agent->Close();
}

TEST(ICEAgent, LocalCandidatesAndCredentials) {
  IceProbe a(iceLoopback(false));
  IceProbe b(iceLoopback(false));
  ASSERT_TRUE(a.agent && b.agent);
  const std::string ice_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  EXPECT_GE(a.agent->LocalUfrag().size(), 4u);
  EXPECT_GE(a.agent->LocalPassword().size(), 22u);
  EXPECT_EQ(a.agent->LocalUfrag().find_first_not_of(ice_chars), std::string::npos);
  EXPECT_EQ(a.agent->LocalPassword().find_first_not_of(ice_chars), std::string::npos);
  EXPECT_NE(a.agent->LocalUfrag(), b.agent->LocalUfrag());
  EXPECT_NE(a.agent->LocalPassword(), b.agent->LocalPassword());

  ASSERT_TRUE(a.agent->Gather());
  ASSERT_TRUE(a.agent->Gather());  // a second call changes nothing
  ASSERT_TRUE(a.WaitFor([&] { return a.gathered; }));
  std::lock_guard l(a.mu);
  EXPECT_EQ(a.agent->LocalCandidates(), a.candidates);
  ASSERT_EQ(a.candidates.size(), 1u);
  const std::string& c = a.candidates[0];
  EXPECT_TRUE(c.starts_with("candidate:")) << c;
  EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
  EXPECT_NE(c.find(" typ host"), std::string::npos) << c;
  // The line is accepted back as a remote candidate, with or without "a=".
  EXPECT_TRUE(b.agent->AddRemoteCandidate(c));
  EXPECT_TRUE(b.agent->AddRemoteCandidate("a=" + c + "\r\n"));
}

TEST(ICEAgent, RefusesRemoteCandidatesAndCredentials) {
  IceProbe a(iceLoopback(false));
  ASSERT_TRUE(a.agent);
  struct Case {
    const char* name;
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {"host", "candidate:1 1 udp 2130706431 192.0.2.1 50000 typ host", true},
      {"upper-case transport, a= prefix", "a=candidate:1 1 UDP 2130706431 192.0.2.1 50001 typ host", true},
      {"browser extensions",
       "candidate:842163049 1 udp 1677729535 203.0.113.7 51234 typ srflx raddr 10.0.0.2 rport 51234 generation 0 "
       "ufrag EsAw network-cost 999",
       true},
      {"tcp", "candidate:2 1 tcp 1518280447 192.0.2.1 9 typ host tcptype active", false},
      {"IPv6", "candidate:3 1 udp 2122262783 2001:db8::1 50000 typ host", false},
      {"IPv4 in IPv6", "candidate:3 1 udp 2122262783 ::ffff:192.0.2.1 50000 typ host", false},
      {"mDNS name", "candidate:4 1 udp 2122262783 1f4712db-ea17-4bcf-a596-105139dfd8bf.local 54400 typ host", false},
      {"other name", "candidate:4 1 udp 2122262783 example.com 54400 typ host", false},
      {"port above 65535", "candidate:5 1 udp 2130706431 192.0.2.1 70000 typ host", false},
      {"port 0", "candidate:5 1 udp 2130706431 192.0.2.1 0 typ host", false},
      {"no typ", "candidate:6 1 udp 2130706431 192.0.2.1 50000 host", false},
      {"unknown type", "candidate:6 1 udp 2130706431 192.0.2.1 50000 typ bogus", false},
      {"priority not a number", "candidate:6 1 udp high 192.0.2.1 50000 typ host", false},
      {"truncated", "candidate:7 1 udp 2130706431", false},
      {"not a candidate", "garbage", false},
      {"empty", "", false},
      {"overlong", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = c.line ? c.line : "candidate:1 1 udp 1 192.0.2.1 5 typ host " + std::string(2000, 'x');
    auto r = a.agent->AddRemoteCandidate(line);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Text());
    if (!r) {
      EXPECT_TRUE(r.error().Text().starts_with("ice: ")) << r.error().Text();
    }
  }

  // At most 32 remote candidates: the three above and 29 more are taken.
  for (int i = 0; i < 29; ++i) {
    ASSERT_TRUE(
        a.agent->AddRemoteCandidate("candidate:9 1 udp 1 192.0.2.9 " + std::to_string(40000 + i) + " typ host"));
  }
  auto over = a.agent->AddRemoteCandidate("candidate:9 1 udp 1 192.0.2.9 39999 typ host");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "ice: more than 32 remote candidates");

  struct Creds {
    const char* name;
    std::string ufrag, pwd;
    bool ok;
  };
  const std::string pwd22(22, 'p');
  const Creds creds[] = {
      {"ufrag too short", "abc", pwd22, false},
      {"password too short", "abcd", std::string(21, 'p'), false},
      {"not ice-char", "ab:d", pwd22, false},
      {"ufrag too long", std::string(257, 'u'), pwd22, false},
      {"shortest", "abcd", pwd22, true},
      {"same again", "abcd", pwd22, true},
      {"changed", "abce", pwd22, false},
  };
  for (const Creds& c : creds) {
    SCOPED_TRACE(c.name);
    auto r = a.agent->SetRemoteCredentials(c.ufrag, c.pwd);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_TRUE(r.error().Text().starts_with("ice: ")) << r.error().Text();
    }
  }
}

TEST(ICEAgent, RefusesBadConfig) {
  const ICEConfig cfgs[] = {
      {.STUNServers = {}, .LocalAddresses = {"not an address"}},
      {.STUNServers = {}, .LocalAddresses = {"::1"}},  // IPv6 only: nothing to gather on
  };
  for (const auto& cfg : cfgs) {
    auto a = ICEAgent::New(cfg);
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().Text().starts_with("ice: ")) << a.error().Text();
  }
  // No thread for the agent's task: an error, not an agent that never runs.
  platform::testing::FailTaskStarts(1, "ice agent");
  auto a = ICEAgent::New(iceLoopback(false));
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().Text().starts_with("ice: ")) << a.error().Text();
}

std::size_t iceCount(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(ICEAgent, CloseWhileTrafficFlowsEndsEverything) {
  {
    // Whatever GLib sets up once per process is set up before counting.
    IceProbe warm(iceLoopback(true));
    ASSERT_TRUE(warm.agent);
    ASSERT_TRUE(warm.agent->Gather());
    ASSERT_TRUE(warm.WaitFor([&] { return warm.gathered; }));
  }
  const std::size_t threads = iceCount("/proc/self/task");
  const std::size_t fds = iceCount("/proc/self/fd");
  {
    IceProbe a(iceLoopback(true));
    IceProbe b(iceLoopback(false));
    ASSERT_TRUE(a.agent && b.agent);
    iceConnect(a, b);
    if (HasFatalFailure()) return;

    // a answers each datagram from its callback while b keeps sending.
    a.echo = true;
    std::atomic<bool> stop{false};
    auto sender = platform::Go("ice test sender", [&] {
      const auto d = iceDatagram(100, 7);
      while (!stop) (void)b.agent->Send(d);
    });
    ASSERT_TRUE(a.WaitFor([&] { return a.received.size() >= 100; }));
    ASSERT_TRUE(b.WaitFor([&] { return b.received.size() >= 10; }));

    a.agent->Close();
    a.closed = true;
    {
      std::lock_guard l(a.mu);
      ASSERT_FALSE(a.states.empty());
      EXPECT_EQ(a.states.back(), ICEState::kClosed);
    }
    auto after = a.agent->Send(iceDatagram(10, 0));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().Text(), "ice: closed");
    EXPECT_FALSE(a.agent->AddRemoteCandidate("candidate:1 1 udp 1 192.0.2.1 5 typ host"));
    EXPECT_FALSE(a.agent->Gather());
    a.agent->Close();  // again: nothing happens

    // More traffic towards the closed agent reaches no callback of it.
    for (int i = 0; i < 200; ++i) (void)b.agent->Send(iceDatagram(100, 8));
    stop = true;
    sender.join();
    EXPECT_EQ(a.late_callbacks, 0);
    b.agent.reset();  // the destructor closes
    a.agent.reset();
  }
  // A joined thread may stay listed for a moment after it ended.
  auto deadline = std::chrono::steady_clock::now() + kIceTestPatience;
  while (iceCount("/proc/self/task") > threads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_LE(iceCount("/proc/self/task"), threads);
  EXPECT_EQ(iceCount("/proc/self/fd"), fds);
}

// A peer that goes without a word is noticed once it stops answering the
// consent checks (some seconds: libnice's own timing).
TEST(ICEAgent, VanishedPeerIsADrop) {
  IceProbe a(iceLoopback(true));
  IceProbe b(iceLoopback(false));
  ASSERT_TRUE(a.agent && b.agent);
  iceConnect(a, b);
  if (HasFatalFailure()) return;
  b.agent.reset();
  ASSERT_TRUE(a.WaitState(ICEState::kFailed));
  {
    std::lock_guard l(a.mu);
    ASSERT_GE(a.states.size(), 3u);
    const std::vector<ICEState> tail(a.states.end() - 3, a.states.end());
    EXPECT_EQ(tail, (std::vector<ICEState>{ICEState::kConnected, ICEState::kDisconnected, ICEState::kFailed}));
  }
  auto r = a.agent->Send(iceDatagram(10, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "ice: not connected");
}

// Answers STUN binding requests as a server behind a NAT would: with a
// mapped address of its choosing (203.0.113.7:40000), so the agent sees a
// server-reflexive address different from its host one. Like an RFC 5389
// server it answers a request without the magic cookie (the classic form,
// which libnice sends to STUN servers) with MAPPED-ADDRESS and one with the
// cookie with XOR-MAPPED-ADDRESS as well.
class IceStunResponder {
 public:
  IceStunResponder() {
    auto c = net::UDPConn::Listen(net::Addr{net::IP::V4(127, 0, 0, 1), 0});
    if (!c) {
      ADD_FAILURE() << c.error().Text();
      return;
    }
    conn_ = std::move(*c);
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    task_ = platform::Go("ice test stun", [this, ctx = ctx] { serve(ctx); });
  }
  ~IceStunResponder() {
    if (cancel_) cancel_();
  }
  std::uint16_t Port() const { return conn_->LocalAddr().port; }
  std::atomic<int> answered{0};

 private:
  static void attribute(std::vector<std::uint8_t>& out, std::uint16_t type, std::uint16_t port,
                        const std::uint8_t (&ip)[4]) {
    out.insert(out.end(), {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0x00, 0x08, 0x00,
                           0x01, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)});
    out.insert(out.end(), ip, ip + 4);
  }

  void serve(const Context& ctx) {
    std::uint8_t buf[1500];
    while (true) {
      auto got = conn_->ReadFrom(ctx, buf);
      if (!got) return;
      if (got->size < 20 || buf[0] != 0x00 || buf[1] != 0x01) continue;  // binding requests only
      const bool cookie = buf[4] == 0x21 && buf[5] == 0x12 && buf[6] == 0xA4 && buf[7] == 0x42;
      std::vector<std::uint8_t> out = {0x01, 0x01, 0x00, static_cast<std::uint8_t>(cookie ? 24 : 12)};
      out.insert(out.end(), buf + 4, buf + 20);  // the transaction id (with the cookie)
      const std::uint8_t mapped[4] = {203, 0, 113, 7};
      attribute(out, 0x0001, 40000, mapped);
      if (cookie) {
        const std::uint8_t x[4] = {203 ^ 0x21, 0 ^ 0x12, 113 ^ 0xA4, 7 ^ 0x42};
        attribute(out, 0x0020, 40000 ^ 0x2112, x);
      }
      if (conn_->WriteTo(ctx, out, got->from)) ++answered;
    }
  }

  std::unique_ptr<net::UDPConn> conn_;
  CancelFunc cancel_;
  std::jthread task_;  // last: joins before conn_ goes
};

TEST(ICEAgent, GathersServerReflexiveCandidateByName) {
  IceStunResponder stun;
  // "localhost" takes the path that resolves a name.
  IceProbe a({.STUNServers = {"localhost:" + std::to_string(stun.Port())}, .LocalAddresses = {"127.0.0.1"}});
  ASSERT_TRUE(a.agent);
  ASSERT_TRUE(a.agent->Gather());
  ASSERT_TRUE(a.WaitFor([&] { return a.gathered; }));
  std::lock_guard l(a.mu);
  ASSERT_GT(stun.answered, 0);
  std::string srflx;
  for (const auto& c : a.candidates) {
    if (c.find(" typ srflx") != std::string::npos) srflx = c;
  }
  ASSERT_FALSE(srflx.empty()) << "no server-reflexive candidate among " << a.candidates.size();
  EXPECT_NE(srflx.find(" 203.0.113.7 40000 typ srflx raddr 127.0.0.1 rport "), std::string::npos) << srflx;
}

// A STUN server whose name does not resolve gives way to the next one. In a
// network of its own, so the name's lookup fails at once.
TEST(ICEAgent, TakesTheFirstSTUNServerThatResolves) {
  auto net = net::TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  (*net)->Run(net::TestNetwork::kA, [&] {
    IceStunResponder stun;
    IceProbe a({.STUNServers = {"stun.invalid:3478", "localhost:" + std::to_string(stun.Port())},
                .LocalAddresses = {"127.0.0.1"}});
    ASSERT_TRUE(a.agent);
    ASSERT_TRUE(a.agent->Gather());
    ASSERT_TRUE(a.WaitFor([&] { return a.gathered; }));
    std::lock_guard l(a.mu);
    EXPECT_GT(stun.answered, 0);
    EXPECT_TRUE(std::any_of(a.candidates.begin(), a.candidates.end(),
                            [](const std::string& c) { return c.find(" typ srflx") != std::string::npos; }));
  });
}

bool iceHasCandidate(IceProbe& a, const std::string& part) {
  std::lock_guard l(a.mu);
  return std::any_of(a.candidates.begin(), a.candidates.end(),
                     [&](const std::string& c) { return c.find(part) != std::string::npos; });
}

// Of several STUN servers the first may not answer: the next ones are asked
// too, and one that answers gives the reflexive candidate. Servers the
// agent can't use (IPv6, a bad port, no STUN or TURN address) are left out
// rather than failing the agent.
TEST(ICEAgent, AsksEverySTUNServerAndLeavesOutWhatItCantUse) {
  auto silent = net::UDPConn::Listen(net::Addr{net::IP::V4(127, 0, 0, 1), 0});
  ASSERT_TRUE(silent) << silent.error().Text();
  IceStunResponder stun;
  IceProbe a({.STUNServers = {"127.0.0.1:" + std::to_string((*silent)->LocalAddr().port), "127.0.0.1:0",
                              "[::1]:3478"},
              .Servers = {{.URLs = {"stun:[2001:db8::1]:3478", "turns:127.0.0.1?transport=udp", "http://127.0.0.1/",
                                    "stun:127.0.0.1:" + std::to_string(stun.Port()) + "?x=1"},
                           .Username = "",
                           .Credential = ""}},
              .LocalAddresses = {"127.0.0.1"}});
  ASSERT_TRUE(a.agent);
  ASSERT_TRUE(a.agent->Gather());
  ASSERT_TRUE(a.WaitFor([&] { return a.gathered; }));
  EXPECT_GT(stun.answered, 0);
  EXPECT_TRUE(iceHasCandidate(a, " 203.0.113.7 40000 typ srflx "));
}

// A TURN server of the signalling's ICE servers gives a relayed candidate,
// its credential taken as given.
TEST(ICEAgent, GathersARelayedCandidateThroughTURN) {
  testing::TurnServer turn("cam-user", "cam-secret");
  IceProbe a({.STUNServers = {},
              .Servers = {{.URLs = {"turn:127.0.0.1:" + std::to_string(turn.Port()) + "?transport=udp"},
                           .Username = "cam-user",
                           .Credential = "cam-secret"}},
              .LocalAddresses = {"127.0.0.1"}});
  ASSERT_TRUE(a.agent);
  ASSERT_TRUE(a.agent->Gather());
  ASSERT_TRUE(a.WaitFor([&] { return a.gathered; }));
  EXPECT_EQ(turn.granted, 1);
  EXPECT_TRUE(iceHasCandidate(a, " 198.51.100.9 50000 typ relay ")) << a.agent->LocalCandidates().size();
}

// A peer that can be reached only through a relay is still reached. b sits
// on the loopback of its own namespace, where a cannot send; the TURN
// server listens on b's side of the link and relays from b's loopback.
// Every datagram between them goes through the relay.
TEST(ICEAgent, ConnectsThroughATURNRelayWhenThePeerIsOutOfReach) {
  auto net = net::TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  std::optional<testing::TurnServer> turn;
  std::optional<IceProbe> a, b;
  (*net)->Run(net::TestNetwork::kB, [&] {
    turn.emplace("cam-user", "cam-secret",
                 testing::TurnServer::Relaying{.listen = (*net)->Address4(net::TestNetwork::kB),
                                               .relay_ip = net::IP::V4(127, 0, 0, 1)});
    b.emplace(iceLoopback(false));
  });
  const std::string url =
      "turn:" + (*net)->Address4(net::TestNetwork::kB).String() + ":" + std::to_string(turn->Port()) + "?transport=udp";
  (*net)->Run(net::TestNetwork::kA, [&] {
    a.emplace(ICEConfig{.Controlling = true,
                        .STUNServers = {},
                        .Servers = {{.URLs = {url}, .Username = "cam-user", .Credential = "cam-secret"}},
                        .LocalAddresses = {(*net)->Address4(net::TestNetwork::kA).String()}});
    ASSERT_TRUE(a->agent);
    ASSERT_TRUE(a->agent->Gather());
  });
  ASSERT_TRUE(a->agent && b->agent);
  ASSERT_TRUE(a->WaitFor([&] { return a->gathered; }));
  ASSERT_TRUE(iceHasCandidate(*a, " typ relay "));
  (*net)->Run(net::TestNetwork::kB, [&] { iceConnect(*a, *b); });
  if (HasFatalFailure()) return;
  const int before = turn->relayed;
  iceSendUntilReceived(*a, *b, iceDatagram(1200, 3), 1);
  iceSendUntilReceived(*b, *a, iceDatagram(1200, 4), 1);
  EXPECT_GT(turn->relayed, before);
  b.reset();
  a.reset();
}

TEST(ICEAgent, GathersOnEveryIPv4InterfaceButLoopback) {
  auto net = net::TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  (*net)->Run(net::TestNetwork::kA, [&] {
    IceProbe a({});
    ASSERT_TRUE(a.agent);
    ASSERT_TRUE(a.agent->Gather());
    ASSERT_TRUE(a.WaitFor([&] { return a.gathered; }));
    // va holds 192.0.2.1 and fe80::a, lo 127.0.0.1: only the first is used.
    const auto got = a.agent->LocalCandidates();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(" 192.0.2.1 "), std::string::npos) << got[0];
  });
}

}  // namespace
}  // namespace platform::webrtc
