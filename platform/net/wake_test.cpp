/*
 * Checks magic packets byte by byte for accepted and refused texts, then sends them over loopback
 * UDP and compares what arrives. Listeners take a free port and pass it on to the sender. The
 * 200-byte buffers are larger than the packet, so a datagram that is too long would show in its
 * size.
 */
#include "platform/net/wake.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/context.h"
#include "platform/net/udp.h"

namespace platform::net {
namespace {

TEST(MagicPacket, Notations) {
  const auto want = MagicPacket("a4:5e:60:0b:1c:2d");
  ASSERT_TRUE(want);
  EXPECT_EQ(want->size(), 102u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*want)[i], 0xFF);
  const std::uint8_t mac[] = {0xa4, 0x5e, 0x60, 0x0b, 0x1c, 0x2d};
  for (std::size_t r = 0; r < 16; ++r) {
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*want)[6 + 6 * r + i], mac[i]);
  }
  for (const char* same : {"A4-5E-60-0B-1C-2D", "a45e.600b.1c2d", "A4:5e:60:0B:1c:2D"}) {
    EXPECT_EQ(MagicPacket(same), want) << same;
  }
  // These cover wrong lengths, mixed separators in a text of the right length, a letter beyond f,
  // digits without separators, and a trailing space.
  for (const char* bad : {"", "a4:5e:60:0b:1c", "a4:5e:60:0b:1c:2d:3e:4f", "a4:5e-60:0b:1c:2d", "g4:5e:60:0b:1c:2d",
                          "a45e600b1c2d", "a45e.600b.1c2", "a4:5e:60:0b:1c:2d "}) {
    EXPECT_FALSE(MagicPacket(bad)) << bad;
  }
}

TEST(SendBroadcast, ReachesALoopbackListener) {
  auto l = UDPConn::Listen(Addr{IP::V4(127, 0, 0, 1), 0});
  ASSERT_TRUE(l);
  const auto p = MagicPacket("01:02:03:04:05:06");
  ASSERT_TRUE(SendBroadcast((*l)->LocalAddr().String(), *p));
  std::array<std::uint8_t, 200> buf{};
  auto d = (*l)->ReadFrom(Context::Background(), buf);
  ASSERT_TRUE(d) << d.error().Text();
  ASSERT_EQ(d->size, 102u);
  EXPECT_TRUE(std::equal(p->begin(), p->end(), buf.begin()));
  // Both are refused before a socket is opened: the first parses but isn't IPv4, the second has no
  // address and port.
  EXPECT_FALSE(SendBroadcast("[::1]:9", *p));
  EXPECT_FALSE(SendBroadcast("nowhere", *p));
}

// The packet Debian's wakeonlan sends, captured on loopback, is ours byte for
// byte.
TEST(MagicPacket, SameAsWakeonlan) {
  if (std::system("command -v wakeonlan >/dev/null 2>&1") != 0) GTEST_SKIP() << "wakeonlan is not installed";
  auto l = UDPConn::Listen(Addr{IP::V4(127, 0, 0, 1), 0});
  ASSERT_TRUE(l);
  const std::string cmd =
      fmt::format("wakeonlan -i 127.0.0.1 -p {} A8:23:FE:01:02:0B >/dev/null 2>&1", (*l)->LocalAddr().port);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::array<std::uint8_t, 200> buf{};
  auto d = (*l)->ReadFrom(Context::Background(), buf);
  ASSERT_TRUE(d) << d.error().Text();
  // Written in another notation and letter case than the command's argument; both stand for the
  // same six bytes.
  const auto want = MagicPacket("a8-23-fe-01-02-0b");
  ASSERT_EQ(d->size, want->size());
  EXPECT_TRUE(std::equal(want->begin(), want->end(), buf.begin()));
}

}  // namespace
}  // namespace platform::net
