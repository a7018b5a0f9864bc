/*
 * Runs the counters through tables of cases with known results. Local counters start from fixed
 * random bytes, so the first value is predictable. Peer counters run scripts: each step is
 * verified, committed only if accepted, and the final maximum and window are compared, which also
 * catches a refused step that changed state. The Kind of a script selects a matching pair of
 * verify and commit methods.
 */
#include "tandrel/message/counter.h"

#include <gtest/gtest.h>

#include "tandrel/message/errors.h"

namespace tandrel::message {
namespace {

// Repeats the given bytes to fill any output length; the list must not be empty, because its size
// is the divisor. The lambda holds its own copy, so it can outlive the argument.
platform::RandomReader Fixed(std::vector<std::uint8_t> bytes) {
  return [bytes](std::span<std::uint8_t> out) -> platform::Result<void> {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes[i % bytes.size()];
    return {};
  };
}

TEST(LocalCounter, StartsBelow2To28) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> rand;
    std::uint32_t first;
  };
  // The last case reads 01 02 03 14 as 0x14030201, the mask drops the top digit to give
  // 0x04030201, and the first Next returns one more.
  const Case cases[] = {
      {"all ones keep 28 bits", {0xFF, 0xFF, 0xFF, 0xFF}, 0x10000000},
      {"zero", {0, 0, 0, 0}, 1},
      {"little-endian", {0x01, 0x02, 0x03, 0x14}, 0x04030202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lc = NewLocalCounter(Fixed(c.rand));
    ASSERT_TRUE(lc);
    EXPECT_EQ(lc->Next().value(), c.first);
  }
  const platform::Error broken("random: broken");
  auto r = NewLocalCounter([&](std::span<std::uint8_t>) -> platform::Result<void> { return platform::Fail(broken); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), broken));
}

TEST(LocalCounter, ExhaustionIsFinal) {
  LocalCounter c(0xFFFFFFFE);
  EXPECT_EQ(c.Next().value(), 0xFFFFFFFFu);
  // Repeated calls show that a failed Next leaves the last value in place and never wraps to 0.
  for (int i = 0; i < 3; ++i) {
    auto r = c.Next();
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), ErrCounterExhausted));
    EXPECT_EQ(r.error().Text(), "message: message counter exhausted");
    EXPECT_EQ(c.Last(), 0xFFFFFFFFu);
  }
}

enum class Kind { kUnicast, kGroup, kTrustFirstGroup, kUnencrypted };

// One step of a replay-window script: verify, and commit when accepted.
struct Step {
  std::uint32_t counter;
  const char* want;  // "" accepted, else the error text
};

platform::Result<void> Verify(PeerCounter& p, Kind k, std::uint32_t c) {
  switch (k) {
    case Kind::kUnicast:
      return p.VerifyEncryptedUnicast(c);
    case Kind::kGroup:
      return p.VerifyGroup(c);
    case Kind::kTrustFirstGroup:
      return p.VerifyOrTrustFirstGroup(c);
    case Kind::kUnencrypted:
      return p.VerifyUnencrypted(c);
  }
  return {};
}

void Commit(PeerCounter& p, Kind k, std::uint32_t c) {
  switch (k) {
    case Kind::kUnicast:
      return p.CommitEncryptedUnicast(c);
    case Kind::kGroup:
    // Trusting the first counter differs only in the verify step, so both group kinds share one
    // commit.
    case Kind::kTrustFirstGroup:
      return p.CommitGroup(c);
    case Kind::kUnencrypted:
      return p.CommitUnencrypted(c);
  }
}

TEST(PeerCounter, ReplayWindowScripts) {
  constexpr const char* kDup = "message: duplicate message counter";
  constexpr const char* kUnsync = "message: peer counter not synchronised";
  struct Case {
    const char* name;
    Kind kind;
    bool sync;
    std::uint32_t sync_to;
    std::vector<Step> steps;
    std::uint32_t want_max;
    std::uint32_t want_window;
  };
  // In the first script, committing 1 and 5 gives window 0x18 (counters 1 and 0), 3 adds bit 1,
  // and 40 is 35 ahead, which clears it all. Then 7 is 33 behind and refused, while 8 is 32 behind
  // and takes bit 31. In the roll-over case 0 is 16 ahead of 0xFFFFFFF0, so the old maximum lands
  // in bit 15.
  const Case cases[] = {
      {"unicast window",
       Kind::kUnicast,
       true,
       0,
       {{1, ""}, {5, ""}, {3, ""}, {3, kDup}, {5, kDup}, {0, kDup}, {40, ""}, {7, kDup}, {8, ""}, {8, kDup}},
       40,
       // bits of 39..8 relative to 40: 8 is d=32 (bit 31)
       0x80000000},
      {"unicast equal is a duplicate", Kind::kUnicast, true, 10, {{10, kDup}, {11, ""}}, 11, 0x1},
      {"unicast unsynchronised", Kind::kUnicast, false, 0, {{1, kUnsync}}, 0, 0},
      {"unicast no roll-over: 0 after 0xFFFFFFF0 is behind",
       Kind::kUnicast,
       true,
       0xFFFFFFF0,
       {{0, kDup}},
       0xFFFFFFF0,
       0},
      {"group roll-over: 0 after 0xFFFFFFF0 is ahead", Kind::kGroup, true, 0xFFFFFFF0, {{0, ""}}, 0, 1u << 15},
      {"group unknown sender", Kind::kGroup, false, 0, {{7, kUnsync}}, 0, 0},
      {"group trust first", Kind::kTrustFirstGroup, false, 0, {{1234, ""}, {1234, kDup}, {1233, ""}}, 1234, 0x1},
      {"group half-range ahead is behind",
       Kind::kGroup,
       true,
       100,
       {{100 + 0x80000000u, kDup}, {100 + 0x7FFFFFFFu, ""}},
       100 + 0x7FFFFFFFu,
       0},
      {"commit 33 ahead empties the window", Kind::kUnicast, true, 0, {{1, ""}, {34, ""}}, 34, 0},
      {"commit 32 ahead keeps only the old max", Kind::kUnicast, true, 0, {{32, ""}}, 32, 0x80000000},
      {"unencrypted behind the window resynchronises",
       Kind::kUnencrypted,
       true,
       1000,
       {{999, ""}, {5, ""}, {5, kDup}, {6, ""}},
       6,
       0x1},
      {"unencrypted first message trusted", Kind::kUnencrypted, false, 0, {{77, ""}, {77, kDup}, {76, ""}, {76, kDup}},
       77, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each case keeps one script's window out of the next.
    PeerCounter p;
    if (c.sync) p.Sync(c.sync_to);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.counter);
      auto r = Verify(p, c.kind, s.counter);
      if (*s.want == '\0') {
        // A failed ASSERT leaves the whole test, so no commit follows a wrong verdict.
        ASSERT_TRUE(r) << r.error().Text();
        Commit(p, c.kind, s.counter);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), s.want);
      }
    }
    // Compared after refused steps too: the unsynchronised scripts must end with both values still
    // 0.
    EXPECT_EQ(p.Max(), c.want_max);
    EXPECT_EQ(p.Window(), c.want_window);
  }
}

TEST(PeerCounter, DuplicateAndUnsyncAreIdentities) {
  PeerCounter p;
  EXPECT_TRUE(platform::Is(p.VerifyEncryptedUnicast(1).error(), ErrNotSynchronised));
  // Sync(0) makes 0 the accepted maximum, so the same kind of call now fails as a duplicate and no
  // longer as unsynchronised.
  p.Sync(0);
  EXPECT_TRUE(p.Synced());
  EXPECT_TRUE(platform::Is(p.VerifyEncryptedUnicast(0).error(), ErrDuplicate));
}

}  // namespace
}  // namespace tandrel::message
