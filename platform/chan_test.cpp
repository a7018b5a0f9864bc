/*
 * Exercises the channel's blocking rules: order and draining after a close, the unbuffered
 * handover between two threads, and a receive ended by its context.
 */
#include "platform/chan.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/timer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Chan, BufferedKeepsOrderAndDrainsAfterClose) {
  Chan<int> c(3);
  auto bg = Context::Background();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Send(bg, i));
  EXPECT_FALSE(c.TrySend(9)) << "full";
  c.Close();
  // The queue is still full, so this returns only because Send's wait also ends on closed_.
  EXPECT_FALSE(c.Send(bg, 4));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*c.Recv(bg), i);
  auto r = c.Recv(bg);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrChanClosed));
}

TEST(Chan, UnbufferedSendWaitsForReceiver) {
  Chan<int> c(0);
  std::atomic<bool> sent{false};
  std::jthread t([&] {
    ASSERT_TRUE(c.Send(Context::Background(), 5));
    sent = true;
  });
  // A slow thread start can't fail the check, since sent stays false until the receive below.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(*c.Recv(Context::Background()), 5);
}

TEST(Chan, RecvEndsWithContext) {
  Chan<int> c(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  AfterFunc(10ms, cancel);
  auto r = c.Recv(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  // An already ended context fails at once without deadlock.
  EXPECT_FALSE(c.Recv(ctx));
}

}  // namespace
}  // namespace platform
