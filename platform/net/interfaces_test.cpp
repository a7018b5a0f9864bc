/*
 * Checks the listing and both lookups against an interface set known in advance, inside a test
 * network; where that network can't be made, the test is skipped.
 */
#include "platform/net/interfaces.h"

#include <gtest/gtest.h>

#include "platform/net/testnet.h"

namespace platform::net {
namespace {

TEST(Interfaces, ListsTheTestNetworksInterfaces) {
  auto net = TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  (*net)->Run(TestNetwork::kA, [&] {
    // A failed ASSERT in here leaves only this lambda, not the whole test.
    auto all = Interfaces();
    ASSERT_TRUE(all) << all.error().Text();
    // Asserted, not just expected, because the next line indexes the list.
    ASSERT_EQ(all->size(), 2u) << "lo and va";
    const Interface& lo = (*all)[0];
    EXPECT_EQ(lo.name, "lo");
    EXPECT_TRUE(lo.loopback);
    EXPECT_TRUE(lo.up);
    EXPECT_TRUE(lo.hardware_addr.empty()) << "an all-zero address counts as none";

    auto va = InterfaceByName("va");
    ASSERT_TRUE(va) << va.error().Text();
    EXPECT_GT(va->index, lo.index);
    EXPECT_TRUE(va->up);
    EXPECT_TRUE(va->multicast);
    EXPECT_FALSE(va->loopback);
    EXPECT_FALSE(va->point_to_point);
    EXPECT_EQ(va->hardware_addr.size(), 6u);
    ASSERT_GE(va->addrs.size(), 2u);
    EXPECT_EQ(va->addrs[0], (IfAddr{IP::V4(192, 0, 2, 1), 24})) << "IPv4 first";
    bool has6 = false;
    // The IPv6 address is looked for at any position, since only IPv4 coming first is promised.
    for (const auto& a : va->addrs) has6 = has6 || (a == IfAddr{(*net)->Address6(TestNetwork::kA), 64});
    EXPECT_TRUE(has6) << "fe80::a/64 without zone";

    auto same = InterfaceByIndex(va->index);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->name, "va");

    // A missing name must give the sentinel for Is and also a text naming the interface.
    auto none = InterfaceByName("nosuchif0");
    ASSERT_FALSE(none);
    EXPECT_TRUE(Is(none.error(), ErrNoInterface));
    EXPECT_EQ(none.error().Text(), "interface nosuchif0: no such network interface");
  });
}

}  // namespace
}  // namespace platform::net
