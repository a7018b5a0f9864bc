/*
 * Checks both timing functions against tables of exact expected values, with jitter and the
 * current time passed in, so no result depends on chance or on a real clock.
 */
#include "tandrel/transport/timing.h"

#include <gtest/gtest.h>

namespace tandrel::transport {
namespace {

using std::chrono::milliseconds;

TEST(RetransTimeout, Table) {
  // The ranges of the retransmission table: jitter 0 gives the low end,
  // jitter 255 the high end.
  struct Case {
    std::uint32_t base;
    int send_count;
    long low, high;
  };
  // Send counts 0 and 1 share a row's values because the exponent is clamped at 0. For base 300
  // and count 2: 300 × 1127 / 1024 = 330, × 16 / 10 = 528, and with jitter 255, 528 × 1279 / 1024
  // = 659.
  const Case cases[] = {
      {300, 0, 330, 412},   {300, 1, 330, 412},   {300, 2, 528, 659},   {300, 3, 844, 1054},
      {300, 4, 1351, 1687}, {500, 0, 550, 686},   {500, 1, 550, 686},   {500, 2, 880, 1099},
      {500, 3, 1408, 1758}, {500, 4, 2252, 2812},
      {500, 9, 3604, 4501},  // the backoff stops growing at 1.6⁴
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "base " << c.base << " sendCount " << c.send_count);
    EXPECT_EQ(RetransTimeout(c.base, c.send_count, 0), milliseconds(c.low));
    EXPECT_EQ(RetransTimeout(c.base, c.send_count, 255), milliseconds(c.high));
  }
}

TEST(BaseInterval, PicksActiveOrIdleFieldByField) {
  const SessionParams node = DefaultParams();  // idle 500, active 300, threshold 4000
  // A fixed instant, so the ages below are exact to the millisecond and can sit right on either
  // side of a threshold.
  const auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  SessionParams peer{};
  peer.IdleInterval = 700;  // active and threshold left 0: the node's are used
  SessionParams short_threshold{};
  short_threshold.ActiveThreshold = 100;
  short_threshold.ActiveInterval = 50;
  struct Case {
    const char* name;
    std::optional<SessionParams> peer;
    std::optional<milliseconds> since;  // time since the peer's last message
    std::uint32_t want;
  };
  // The pairs 3999/4000 and 99/100 pin the strict threshold comparison. The last row also shows
  // the fallback per field: the peer's threshold of 100 applies, yet its idle interval is 0, so
  // the node's 500 is used.
  const Case cases[] = {
      {"never heard from: idle", std::nullopt, std::nullopt, 500},
      {"just heard: active", std::nullopt, milliseconds(0), 300},
      {"3999 ms ago: active", std::nullopt, milliseconds(3999), 300},
      {"4000 ms ago: idle", std::nullopt, milliseconds(4000), 500},
      {"peer's idle interval", peer, milliseconds(5000), 700},
      {"peer without active interval: the node's", peer, milliseconds(10), 300},
      {"peer's threshold and active interval", short_threshold, milliseconds(99), 50},
      {"past the peer's threshold", short_threshold, milliseconds(100), 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::chrono::steady_clock::time_point> last;
    // Without an age, last stays empty, which stands for a peer never heard from.
    if (c.since) last = now - *c.since;
    EXPECT_EQ(BaseInterval(c.peer, node, last, now), c.want);
  }
}

}  // namespace
}  // namespace tandrel::transport
