#include "platform/net/first_byte.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/capped.h"
#include "platform/net/socket.h"
#include "platform/net/test_peer.h"
#include "platform/testing/fake_clock.h"

namespace platform::net {
namespace {

using std::chrono::seconds;

// Waits until the listener holds n connections; false past a generous bound.
bool WaitForWaiting(const FirstByteListener& l, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + seconds(30);
  while (l.Waiting() != n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class FirstByte : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tcp = ListenTCP(*Addr::Parse("127.0.0.1:0"));
    ASSERT_TRUE(tcp) << tcp.error().Text();
    at_ = (*tcp)->Addr();
    auto l = AwaitFirstByte(std::move(*tcp), kWait, &clock_);
    ASSERT_TRUE(l) << l.error().Text();
    l_ = std::move(*l);
  }
  void TearDown() override {
    l_.reset();
    for (int fd : clients_) ::close(fd);
  }

  int Client() {
    const int fd = ConnectFrom(IP::V4(127, 0, 0, 1), at_);
    EXPECT_GE(fd, 0);
    clients_.push_back(fd);
    return fd;
  }

  static constexpr auto kWait = seconds(10);
  testing::FakeClock clock_;
  Addr at_;
  std::unique_ptr<FirstByteListener> l_;
  std::vector<int> clients_;
};

TEST_F(FirstByte, SilentClientsHoldNoTaskAndATalkerIsHandedOutAtOnce) {
  Client();
  ASSERT_TRUE(WaitForWaiting(*l_, 1));
  const int before = ProcessThreads();
  for (int i = 0; i < 40; ++i) Client();
  ASSERT_TRUE(WaitForWaiting(*l_, 41));
  EXPECT_EQ(ProcessThreads(), before) << "forty more silent clients, no more threads";

  // The clock stands still, so only the byte can hand this one out.
  const int talker = Client();
  ASSERT_EQ(::send(talker, "hello", 5, 0), 5);
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(30));
  auto c = l_->Accept(ctx);
  ASSERT_TRUE(c) << c.error().Text();
  std::uint8_t buf[16];
  auto n = (*c)->Read(ctx, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), *n), "hello") << "the bytes stay unread";
  EXPECT_EQ(l_->Waiting(), 41u);
}

TEST_F(FirstByte, SilentClientsAreDroppedWhenTheirWaitEnds) {
  const int early = Client();
  ASSERT_TRUE(WaitForWaiting(*l_, 1));
  ASSERT_TRUE(clock_.WaitForTimers(1)) << "the poller watches it";
  clock_.Advance(seconds(6));
  const int late = Client();
  ASSERT_TRUE(WaitForWaiting(*l_, 2));

  clock_.Advance(seconds(4));
  EXPECT_TRUE(ClosedByServer(early));
  ASSERT_TRUE(WaitForWaiting(*l_, 1)) << "the later one waits on";

  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(kWait);
  EXPECT_TRUE(ClosedByServer(late));
  EXPECT_TRUE(WaitForWaiting(*l_, 0));
}

TEST_F(FirstByte, AClientThatLeavesUnheardIsNeverHandedOut) {
  const int gone = Client();
  ASSERT_TRUE(WaitForWaiting(*l_, 1));
  ::shutdown(gone, SHUT_WR);
  ASSERT_TRUE(WaitForWaiting(*l_, 0));
  const int talker = Client();
  ASSERT_EQ(::send(talker, "x", 1, 0), 1);
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(30));
  auto c = l_->Accept(ctx);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->RemoteAddr().port, [&] {
    SockAddr me;
    me.len = sizeof me.ss;
    (void)::getsockname(talker, me.ptr(), &me.len);
    return FromSockAddr(me.ptr(), me.len).port;
  }());
}

TEST_F(FirstByte, CloseDropsTheWaitingAndEndsAccept) {
  const int silent = Client();
  const int talker = Client();
  ASSERT_EQ(::send(talker, "x", 1, 0), 1);
  ASSERT_TRUE(l_->Close());
  EXPECT_TRUE(ClosedByServer(silent));
  EXPECT_TRUE(ClosedByServer(talker)) << "on its way to Accept, or still watched: closed either way";
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(30));
  auto r = l_->Accept(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrListenerClosed)) << r.error().Text();
  EXPECT_EQ(l_->Waiting(), 0u);
}

TEST_F(FirstByte, AcceptFollowsItsContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto r = l_->Accept(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
}

// A server's side of the hand-off: what it was given, on which task, and
// whether it has room or gives connections back.
class FakeTaker final : public Taker {
 public:
  bool Room() override {
    if (hold.load()) {
      std::unique_lock lk(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lk, [&] { return !hold.load(); });
    }
    const bool yes = room.load();
    if (!yes) answered();
    return yes;
  }
  std::unique_ptr<Conn> Take(std::unique_ptr<Conn> c) override {
    if (give_back.load()) {
      answered();
      return c;
    }
    std::lock_guard lk(mu);
    taken.push_back(std::move(c));
    on_caller = on_caller || std::this_thread::get_id() == caller;
    ++offers;
    cv.notify_all();
    return nullptr;
  }
  // Waits until n offers in all were answered.
  void WaitOffers(int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return offers >= n; });
  }
  // The port the n-th connection taken came from, once there is one.
  std::uint16_t TakenFrom(std::size_t n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return taken.size() > n; });
    return taken[n]->RemoteAddr().port;
  }
  void WaitEntered() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return entered; });
    entered = false;
  }
  void Release() {
    std::lock_guard lk(mu);
    hold = false;
    cv.notify_all();
  }

  std::atomic<bool> room{true}, give_back{false}, hold{false};
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  std::vector<std::unique_ptr<Conn>> taken;
  bool on_caller = false;
  bool entered = false;
  int offers = 0;  // refused for room, given back or taken

 private:
  void answered() {
    std::lock_guard lk(mu);
    ++offers;
    cv.notify_all();
  }
};

std::uint16_t LocalPort(int fd) {
  SockAddr me;
  me.len = sizeof me.ss;
  (void)::getsockname(fd, me.ptr(), &me.len);
  return FromSockAddr(me.ptr(), me.len).port;
}

// A connection whose bytes are in goes to the taker from the listener's
// own task while it has room; Accept gets it when the taker has none, or
// gives it back. A silent client is the poller's as ever: never offered
// while silent, dropped when its wait ends, offered once it speaks.
TEST_F(FirstByte, TheTakerGetsWhatIsReadyWhileItHasRoom) {
  FakeTaker taker;
  ASSERT_TRUE(l_->HandTo(&taker));
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(30));
  const auto talk = [&] {
    const int fd = Client();
    EXPECT_EQ(::send(fd, "GET", 3, 0), 3);
    return LocalPort(fd);
  };
  const std::uint16_t at_once = talk();
  EXPECT_EQ(taker.TakenFrom(0), at_once);

  struct Row {
    const char* name;
    bool room, give_back;
  };
  for (const Row& row : {Row{"no room", false, false}, Row{"given back", true, true}}) {
    SCOPED_TRACE(row.name);
    taker.room = row.room;
    taker.give_back = row.give_back;
    int offers = 0;
    {
      std::lock_guard lk(taker.mu);
      offers = taker.offers;
    }
    const std::uint16_t first = talk();
    taker.WaitOffers(offers + 1);
    taker.room = true;
    taker.give_back = false;
    auto c = l_->Accept(ctx);
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ((*c)->RemoteAddr().port, first);
  }
  const std::uint16_t again = talk();
  EXPECT_EQ(taker.TakenFrom(1), again) << "with the queue empty, the taker again";

  const int early = Client();
  ASSERT_TRUE(WaitForWaiting(*l_, 1));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(kWait);
  EXPECT_TRUE(ClosedByServer(early));
  const int late = Client();
  ASSERT_TRUE(WaitForWaiting(*l_, 1));
  ASSERT_EQ(::send(late, "GET", 3, 0), 3);
  EXPECT_EQ(taker.TakenFrom(2), LocalPort(late)) << "from the poller, once it spoke";
  std::lock_guard lk(taker.mu);
  EXPECT_EQ(taker.taken.size(), 3u);
  EXPECT_FALSE(taker.on_caller) << "taken on the listener's tasks";
}

// Close waits for a hand-off in progress (here held in its look at the
// room), after which the taker may go; the connection the taker was given
// is its own.
TEST_F(FirstByte, CloseWaitsForTheTakeInProgress) {
  FakeTaker taker;
  taker.hold = true;
  ASSERT_TRUE(l_->HandTo(&taker));
  const int talker = Client();
  ASSERT_EQ(::send(talker, "GET", 3, 0), 3);
  taker.WaitEntered();
  std::atomic<bool> closed{false};
  std::jthread closer([&] {
    (void)l_->Close();
    closed = true;
  });
  // Accept sees the end once Close has begun.
  auto r = l_->Accept(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrListenerClosed)) << r.error().Text();
  EXPECT_FALSE(closed.load()) << "Close returned while the taker was still at work";
  taker.Release();
  closer.join();
  EXPECT_EQ(taker.TakenFrom(0), LocalPort(talker));
  std::lock_guard lk(taker.mu);
  const std::uint8_t ok[] = {'o', 'k'};
  ASSERT_TRUE(taker.taken[0]->Write(Context::Background(), ok)) << "the taker's, not closed by the listener";
  char got[2] = {};
  ASSERT_EQ(::recv(talker, got, 2, MSG_WAITALL), 2);
  EXPECT_EQ(std::string(got, 2), "ok");
}

// Clients already queued when accepting starts: one whose bytes are in is
// handed out at once (without the poller's round), one that left before
// its first byte is dropped there, and a silent one waits as ever.
TEST(FirstByteAtAccept, QueuedClientsAreSortedAsTheyAreAccepted) {
  auto tcp = ListenTCP(*Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(tcp) << tcp.error().Text();
  const Addr at = (*tcp)->Addr();
  // Connected, and their bytes or ends sent, before anything accepts: the
  // system queues them with the connections.
  const int leaver = ConnectFrom(IP::V4(127, 0, 0, 1), at);
  ASSERT_EQ(::shutdown(leaver, SHUT_WR), 0);
  const int silent = ConnectFrom(IP::V4(127, 0, 0, 1), at);
  const int talker = ConnectFrom(IP::V4(127, 0, 0, 1), at);
  ASSERT_EQ(::send(talker, "GET", 3, 0), 3);
  testing::FakeClock clock;
  auto l = AwaitFirstByte(std::move(*tcp), seconds(10), &clock);
  ASSERT_TRUE(l) << l.error().Text();
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(30));
  auto c = (*l)->Accept(ctx);
  ASSERT_TRUE(c) << c.error().Text();
  std::uint8_t buf[8];
  auto n = (*c)->Read(ctx, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), *n), "GET") << "the bytes stay unread";
  EXPECT_TRUE(ClosedByServer(leaver));
  EXPECT_TRUE(WaitForWaiting(**l, 1)) << "the silent one waits";
  (*l).reset();
  EXPECT_TRUE(ClosedByServer(silent));
  for (int fd : {leaver, silent, talker}) ::close(fd);
}

// Under the caps, silent clients from one host take that host's places only:
// another host is still let in and served.
TEST(FirstByteOverCaps, SilentClientsFromOneHostLeaveRoomForOthers) {
  auto tcp = ListenTCP(*Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(tcp) << tcp.error().Text();
  const Addr at = (*tcp)->Addr();
  testing::FakeClock clock;
  auto l = AwaitFirstByte(CapConnections(std::move(*tcp), {.total = 8, .per_peer = 4}), seconds(10), &clock);
  ASSERT_TRUE(l) << l.error().Text();
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(ConnectFrom(IP::V4(127, 0, 0, 1), at));
  ASSERT_TRUE(WaitForWaiting(**l, 4));
  const int refused = ConnectFrom(IP::V4(127, 0, 0, 1), at);
  EXPECT_TRUE(ClosedByServer(refused));
  const int other = ConnectFrom(IP::V4(127, 0, 0, 2), at);
  ASSERT_EQ(::send(other, "GET", 3, 0), 3);
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(30));
  auto c = (*l)->Accept(ctx);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->RemoteAddr().ip, IP::V4(127, 0, 0, 2));
  EXPECT_EQ((*l)->Waiting(), 4u);
  (*l).reset();
  for (int fd : silent) ::close(fd);
  ::close(refused);
  ::close(other);
}

// Over a socket on which the system holds each connection until its first
// bytes are in, a talker is accepted before a silent client that connected
// earlier, its bytes already there (so it never goes through the poller);
// the silent one still comes, a second or so later, and waits out its time
// in the poller as ever.
TEST(FirstByteOverHeldConnections, TalkersPassSilentClientsWhoStillWaitTheirTime) {
  auto tcp = ListenTCP(*Addr::Parse("127.0.0.1:0"), {.clients_speak_first = true});
  ASSERT_TRUE(tcp) << tcp.error().Text();
  const Addr at = (*tcp)->Addr();
  const int silent = ConnectFrom(IP::V4(127, 0, 0, 1), at);
  const int talker = ConnectFrom(IP::V4(127, 0, 0, 1), at);
  ASSERT_EQ(::send(talker, "GET", 3, 0), 3);
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(30));
  auto first = (*tcp)->Accept(ctx);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ((*first)->RemoteAddr().port, LocalPort(talker)) << "the silent one, though connected first, is held";
  char b;
  EXPECT_EQ(::recv((*first)->PollFd(), &b, 1, MSG_PEEK | MSG_DONTWAIT), 1) << "accepted with its bytes in";

  testing::FakeClock clock;
  auto l = AwaitFirstByte(std::move(*tcp), seconds(10), &clock);
  ASSERT_TRUE(l) << l.error().Text();
  ASSERT_TRUE(WaitForWaiting(**l, 1)) << "let through without a byte, to wait in the poller";
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(seconds(10));
  EXPECT_TRUE(ClosedByServer(silent));
  EXPECT_TRUE(WaitForWaiting(**l, 0));
  for (int fd : {silent, talker}) ::close(fd);
}

}  // namespace
}  // namespace platform::net
