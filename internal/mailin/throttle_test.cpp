#include "internal/mailin/throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace brivanta::mailin {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using Time = SignInThrottle::Time;

// A run of refusals and checks of one peer, each at a moment after the start.
TEST(SignInThrottle, Table) {
  enum Op { kRefuse, kAccept, kWait };
  struct Step {
    Op op;
    SignInThrottle::Duration at;    // after the start
    SignInThrottle::Duration want;  // Refused's lock-out, or Wait's answer
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"four refusals cost nothing",
       {{kRefuse, seconds(0), {}}, {kRefuse, seconds(1), {}}, {kRefuse, seconds(2), {}}, {kRefuse, seconds(3), {}},
        {kWait, seconds(3), {}}}},
      {"the fifth locks out for a minute",
       {{kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}},
        {kRefuse, seconds(10), minutes(1)}, {kWait, seconds(40), seconds(30)}, {kWait, seconds(70), {}}}},
      {"each refusal after doubles, up to 16 minutes",
       {{kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}},
        {kRefuse, minutes(0), minutes(1)}, {kRefuse, minutes(1), minutes(2)}, {kRefuse, minutes(3), minutes(4)},
        {kRefuse, minutes(7), minutes(8)}, {kRefuse, minutes(15), minutes(16)}, {kRefuse, minutes(31), minutes(16)},
        {kRefuse, minutes(47), minutes(16)}, {kWait, minutes(50), minutes(13)}}},
      {"a good sign-in forgets",
       {{kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}},
        {kAccept, seconds(1), {}}, {kRefuse, seconds(2), {}}, {kWait, seconds(2), {}}}},
      {"an hour of quiet forgets",
       {{kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}},
        {kRefuse, minutes(61), {}}, {kWait, minutes(61), {}}}},
      {"quiet inside an hour does not",
       {{kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}}, {kRefuse, seconds(0), {}},
        {kRefuse, minutes(59), minutes(1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignInThrottle t;
    const Time start{};
    int i = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(i++);
      switch (s.op) {
        case kRefuse: EXPECT_EQ(t.Refused("10.0.0.7", start + s.at), s.want); break;
        case kAccept: t.Accepted("10.0.0.7"); break;
        case kWait: EXPECT_EQ(t.Wait("10.0.0.7", start + s.at), s.want); break;
      }
    }
    // Another peer is never touched by this one's refusals.
    EXPECT_EQ(t.Wait("10.0.0.8", start + c.steps.back().at), SignInThrottle::Duration::zero());
  }
}

TEST(SignInThrottle, StaysWithinItsPeers) {
  SignInThrottle t({.peers = 3});
  const Time start{};
  // A locked-out peer survives strangers crowding in after it, and the
  // record never holds more than its bound.
  for (int i = 0; i < 5; ++i) (void)t.Refused("10.0.0.1", start);
  for (int i = 2; i < 40; ++i) {
    (void)t.Refused("10.0.0." + std::to_string(i), start + seconds(i));
    EXPECT_LE(t.Size(), 3u);
  }
  EXPECT_EQ(t.Wait("10.0.0.1", start + seconds(40)), seconds(20));
  // Of the strangers the latest was kept: four more refusals make its five.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.Refused("10.0.0.39", start + seconds(41)), SignInThrottle::Duration::zero());
  EXPECT_EQ(t.Refused("10.0.0.39", start + seconds(41)), minutes(1));
}

}  // namespace
}  // namespace brivanta::mailin
