#include "platform/net/first_byte.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
}  // namespace platform::net
