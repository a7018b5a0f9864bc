#include "tandrel/cluster/door_lock.h"

#include <gtest/gtest.h>

#include "tandrel/cluster/testdata/bench.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;
using namespace testing;

dm::Ctx caseCtx() {
  dm::Ctx ctx;
  ctx.Subject = dm::Subject{.AuthMode = dm::AuthMode::kCASE, .FabricIndex = 1, .NodeID = 0x1122};
  ctx.Timed = true;
  return ctx;
}

struct LockBench {
  platform::testing::FakeClock time;
  Recorder rec;
  std::shared_ptr<DoorLock> l = NewDoorLock(2, kLocked);
  Log calls;

  explicit LockBench(bool callbacks = true) {
    l->clock = &time;
    if (callbacks) {
      l->OnLock = [this](Requester r) { calls.push_back(fmt::format("lock {} {:#x}", r.FabricIndex, r.NodeID)); };
      l->OnUnlock = [this](Requester r) { calls.push_back(fmt::format("unlock {} {:#x}", r.FabricIndex, r.NodeID)); };
    }
    rec.Add({l});
  }
};

constexpr const char* kUnlockedBy1122 = "ev 0x2 p2: 15 24 00 01 24 01 07 34 02 24 03 01 25 04 22 11 18";
constexpr const char* kUnlockedByNobody = "ev 0x2 p2: 15 24 00 01 24 01 00 34 02 34 03 34 04 18";

TEST(ClusterDoorLock, AttributionWindow) {
  struct Case {
    const char* name;
    std::chrono::seconds later;
    const char* event;
  };
  const Case cases[] = {
      {"within 60 s", 5s, kUnlockedBy1122},
      {"after 61 s", 61s, kUnlockedByNobody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockBench b;
    EXPECT_EQ(Invoke(*b.l, 0x01, "15 18", caseCtx()), "SUCCESS");
    EXPECT_EQ(b.calls, Log{"unlock 1 0x1122"});
    EXPECT_EQ(b.l->State(), std::optional<LockState>(kLocked)) << "unchanged until the device says so";
    EXPECT_EQ(b.l->Pending(), (std::pair<LockOperationType, bool>(kOpUnlock, true)));
    b.time.Advance(c.later);
    b.l->SetState(kUnlocked);
    EXPECT_EQ(b.rec.Take(), (Log{"0x0", c.event}));
    EXPECT_EQ(Read(*b.l, 0x0000), "04 02");
    EXPECT_EQ(b.l->Pending(), (std::pair<LockOperationType, bool>(0, false)));
  }
}

TEST(ClusterDoorLock, Refusals) {
  struct Case {
    const char* name;
    bool callbacks;
    std::uint32_t cmd;
    const char* fields;
    const char* want;
    Log events;
  };
  const char* err_lock = "ev 0x3 p2: 15 24 00 00 24 01 07 24 02 00 34 03 24 04 01 25 05 22 11 18";
  const Case cases[] = {
      {"with a PIN code", true, 0x00, "15 30 00 04 31 32 33 34 18", "FAILURE", {err_lock}},
      {"with an empty PIN code", true, 0x00, "15 30 00 00 18", "FAILURE", {err_lock}},
      {"without OnLock", false, 0x00, "15 18", "FAILURE", {err_lock}},
      {"PIN code as a string", true, 0x00, "15 2c 00 01 31 18", "INVALID_COMMAND", {}},
      {"unknown command", true, 0x03, "15 18", "UNSUPPORTED_COMMAND", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockBench b(c.callbacks);
    EXPECT_EQ(Invoke(*b.l, c.cmd, c.fields, caseCtx()), c.want);
    EXPECT_EQ(b.rec.Take(), c.events);
    EXPECT_TRUE(b.calls.empty());
    EXPECT_FALSE(b.l->Pending().second);
  }
  LockBench b;
  for (std::uint32_t attr : {0x0000u, 0x0001u, 0x0002u, 0x0025u, 0x0026u, 0x0003u}) {
    SCOPED_TRACE(attr);
    EXPECT_EQ(Write(*b.l, attr, "04 01"), "UNSUPPORTED_WRITE");
  }
  EXPECT_EQ(Read(*b.l, 0x0026), "05 f6 ff");
  EXPECT_EQ(Read(*b.l, 0x0025), "04 00");
  EXPECT_EQ(Read(*b.l, 0x0002), "09");
  EXPECT_EQ(Read(*b.l, 0x0001), "04 02");
  EXPECT_EQ(Read(*b.l, 0x0003), "UNSUPPORTED_ATTRIBUTE");
  EXPECT_EQ(Read(*NewDoorLock(2, std::nullopt), 0x0000), "14");
  EXPECT_TRUE(b.l->Info().Cmd(0x00)->Timed);
  EXPECT_TRUE(b.l->Info().Cmd(0x01)->Timed);
}

TEST(ClusterDoorLock, PaseHasNoNode) {
  LockBench b;
  dm::Ctx ctx;
  ctx.Subject = dm::Subject{.AuthMode = dm::AuthMode::kPASE, .FabricIndex = 0, .NodeID = 0x77};
  EXPECT_EQ(Invoke(*b.l, 0x01, "15 18", ctx), "SUCCESS");
  EXPECT_EQ(b.calls, Log{"unlock 0 0x0"});
  b.l->SetState(kUnlocked);
  EXPECT_EQ(b.rec.Take(), (Log{"0x0", "ev 0x2 p2: 15 24 00 01 24 01 07 34 02 34 03 34 04 18"}))
      << "a remote source with no fabric and no node";
}

TEST(ClusterDoorLock, States) {
  LockBench b;
  // Already locked, nothing pending: nothing.
  b.l->SetState(kLocked);
  EXPECT_TRUE(b.rec.Take().empty());
  // A pending Lock confirmed by the same state: the event, no report.
  ASSERT_EQ(Invoke(*b.l, 0x00, "15 18", caseCtx()), "SUCCESS");
  b.l->SetState(kLocked);
  EXPECT_EQ(b.rec.Take(), Log{"ev 0x2 p2: 15 24 00 00 24 01 07 34 02 24 03 01 25 04 22 11 18"});
  // NotFullyLocked reports, emits nothing and leaves a request pending.
  ASSERT_EQ(Invoke(*b.l, 0x01, "15 18", caseCtx()), "SUCCESS");
  b.l->SetState(kNotFullyLocked);
  EXPECT_EQ(b.rec.Take(), Log{"0x0"});
  EXPECT_EQ(b.l->Pending(), (std::pair<LockOperationType, bool>(kOpUnlock, true)));
  // The device reaching a state by itself: no requester.
  b.l->SetState(kLocked);
  EXPECT_EQ(b.rec.Take(), (Log{"0x0", "ev 0x2 p2: 15 24 00 00 24 01 00 34 02 34 03 34 04 18"}));
  EXPECT_TRUE(b.l->Pending().second) << "a Lock state does not settle an Unlock request";
  // Unknown again: reported, no event.
  b.l->SetState(std::nullopt);
  EXPECT_EQ(b.rec.Take(), Log{"0x0"});
  EXPECT_EQ(Read(*b.l, 0x0000), "14");
  b.l->SetState(kUnlatched);
  EXPECT_EQ(b.rec.Take(), (Log{"0x0", "ev 0x2 p2: 15 24 00 04 24 01 00 34 02 34 03 34 04 18"}));
}

TEST(ClusterDoorLock, FailedAndAlarm) {
  LockBench b;
  ASSERT_EQ(Invoke(*b.l, 0x00, "15 18", caseCtx()), "SUCCESS");
  b.l->Failed(kOpUnlock);
  EXPECT_TRUE(b.rec.Take().empty()) << "not the pending operation";
  b.l->Failed(kOpLock);
  EXPECT_EQ(b.rec.Take(), Log{"ev 0x3 p2: 15 24 00 00 24 01 07 24 02 00 34 03 24 04 01 25 05 22 11 18"});
  EXPECT_EQ(b.l->Pending(), (std::pair<LockOperationType, bool>(0, false)));
  b.l->Failed(kOpLock);
  EXPECT_TRUE(b.rec.Take().empty());
  // An expired request is not failed.
  ASSERT_EQ(Invoke(*b.l, 0x00, "15 18", caseCtx()), "SUCCESS");
  b.time.Advance(60s);
  EXPECT_FALSE(b.l->Pending().second);
  b.l->Failed(kOpLock);
  EXPECT_TRUE(b.rec.Take().empty());

  b.l->Alarm(4);
  EXPECT_EQ(b.rec.Take(), Log{"ev 0x0 p2: 15 24 00 04 18"});
  // The owner may call back from its callback.
  b.l->OnUnlock = [&](Requester) { b.l->SetState(kUnlocked); };
  ASSERT_EQ(Invoke(*b.l, 0x01, "15 18", caseCtx()), "SUCCESS");
  EXPECT_EQ(b.rec.Take(), (Log{"0x0", kUnlockedBy1122}));
}

}  // namespace
}  // namespace tandrel::cluster
