#include "platform/net/tcp.h"

#include <gtest/gtest.h>

namespace platform::net {
namespace {

// A listener on loopback that takes one connection at a time.
std::unique_ptr<Listener> MustListenTCP() {
  auto l = ListenTCP(*Addr::Parse("127.0.0.1:0"));
  EXPECT_TRUE(l) << l.error().Text();
  return l ? std::move(*l) : nullptr;
}

TEST(DialTCP, ByNameReachesTheListener) {
  auto l = MustListenTCP();
  ASSERT_TRUE(l);
  auto c = DialTCP(Context::Background(), "localhost", l->Addr().port);
  ASSERT_TRUE(c) << c.error().Text();
  auto in = l->Accept(Context::Background());
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ((*in)->RemoteAddr(), (*c)->LocalAddr());
}

TEST(DialTCP, LookupWithAnEndedContextGivesItsError) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto c = DialTCP(ctx, "localhost", 1);
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrCanceled)) << c.error().Text();
  EXPECT_EQ(c.error().Text(), "dial tcp: context canceled");
}

TEST(DialTCP, EndedLookupsGiveBackTheirPlace) {
  auto l = MustListenTCP();
  ASSERT_TRUE(l);
  // Far more lookups, one after another, than may run at once: a lookup that
  // kept its place would leave the later ones waiting until their deadline.
  for (int i = 0; i < 40; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(20));
    auto c = DialTCP(ctx, "localhost", l->Addr().port);
    ASSERT_TRUE(c) << i << ": " << c.error().Text();
    auto in = l->Accept(ctx);
    ASSERT_TRUE(in) << in.error().Text();
  }
}

}  // namespace
}  // namespace platform::net
