/*
 * Checks how saved cameras are laid out as accessories, how successive bootstraps become motion,
 * rings and faults, and how Run paces its polls. Bootstraps are either built with cam and given
 * straight to Console::apply, or served by the fake console and read through a Client by Poll.
 * Results are read back from the characteristics by their type, the way Home would find them. Run
 * is stepped by a FakeClock that client and console share, so no test sleeps for the 3 s.
 */
#include "internal/drivers/unifiprotect/hap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/unifiprotect/fake_console_test.h"
#include "pellow/hap/chars.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::unifiprotect {
namespace {

// std::get throws when the value is of another kind, so a characteristic that changed its format
// fails the test instead of passing unseen.
std::string textOf(const pellow::hap::Service& s, const char* type) {
  return std::get<std::string>(s.Char(type)->Value());
}
bool motionOf(const HomeCamera& c) { return std::get<bool>(c.motion->Char("22")->Value()); }
bool activeOf(const HomeCamera& c) { return std::get<bool>(c.motion->Char("75")->Value()); }
// The fault is a number, 0 or 1, unlike motion and active, which are bools; asking for a bool here
// would throw.
std::int64_t faultOf(const HomeCamera& c) { return std::get<std::int64_t>(c.motion->Char("77")->Value()); }

// The times are bare numbers, as apply just compares them with the record before. Type and flags
// stay unset: whether a camera has a bell comes from the saved Device, not from this record.
Camera cam(std::string id, bool connected, std::int64_t lastMotion, std::int64_t lastRing, bool moving = false) {
  return Camera{.ID = std::move(id), .IsConnected = connected, .IsMotionDetected = moving, .LastMotion = lastMotion,
                .LastRing = lastRing};
}

TEST(ProtectAccessory, Layout) {
  driver::testing::testIDs ids;
  auto door = newCamera(ids, {.ID = "d1", .Name = "Door", .Mac = "AA:BB", .Model = "G4 Doorbell",
                              .Firmware = "4.69.55", .Doorbell = true});
  ASSERT_TRUE(door) << door.error().Text();
  // Information, motion and bell, in the order newCamera adds them; Services[0] below relies on
  // it.
  ASSERT_EQ(door->Accessory->Services.size(), 3u);
  const auto& info = *door->Accessory->Services[0];
  EXPECT_EQ(textOf(info, "20"), "Ubiquiti");
  EXPECT_EQ(textOf(info, "30"), "AA:BB");
  EXPECT_EQ(textOf(info, "52"), "4.69.55");
  EXPECT_EQ(door->Accessory->AID, ids.aidOf("unifiprotect:d1"));
  EXPECT_FALSE(door->motion->Primary);
  // The motion block starts at 16: the service takes 16 and its four characteristics 17 to 20,
  // which is why the name, the last, is 20. The bell has a block of its own from 32, so it does
  // not depend on how many numbers motion uses.
  EXPECT_EQ(door->motion->IID, 16u);
  std::vector<std::string> types;
  for (const auto& c : door->motion->Chars) types.push_back(c->Type);
  EXPECT_EQ(types, (std::vector<std::string>{"22", "75", "77", "23"}));
  EXPECT_EQ(door->motion->Chars[3]->IID, 20u);
  EXPECT_EQ(textOf(*door->motion, "23"), "Door");
  ASSERT_TRUE(door->bell);
  EXPECT_TRUE(door->bell->Primary);
  EXPECT_EQ(door->bell->Type, "121");
  EXPECT_EQ(door->bell->IID, 32u);
  // The switch event reads as null and takes only the single press.
  const auto& press = *door->bell->Chars[0];
  EXPECT_EQ(press.Type, "73");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(press.Value()));
  EXPECT_EQ(press.ValidValues, std::vector<std::int64_t>{0});

  struct Case {
    Device d;
    const char* name;
    const char* model;
    const char* serial;
    const char* firmware;
  };
  // The first case has an ID and nothing else, so name, model and serial all fall back, the serial
  // to the ID. In the second "4.69.55-beta" is not digits and dots; newCamera passes an empty
  // firmware, which shows as "1.0.0".
  const Case cases[] = {
      {{.ID = "c1"}, "Protect camera", "UniFi Protect", "c1", "1.0.0"},
      {{.ID = "c2", .Name = "Yard", .Model = "G4 Pro", .Firmware = "4.69.55-beta"}, "Yard", "G4 Pro", "c2", "1.0.0"},
  };
  for (const Case& c : cases) {
    auto got = newCamera(ids, c.d);
    ASSERT_TRUE(got);
    const auto& inf = *got->Accessory->Services[0];
    EXPECT_EQ(textOf(inf, "23"), c.name);
    EXPECT_EQ(textOf(inf, "21"), c.model);
    EXPECT_EQ(textOf(inf, "30"), c.serial);
    EXPECT_EQ(textOf(inf, "52"), c.firmware);
    EXPECT_TRUE(got->motion->Primary);
    EXPECT_FALSE(got->bell);
    EXPECT_EQ(got->Accessory->Services.size(), 2u);
  }

  // The market name wins when there is one, and the type stands in when it is empty. The type
  // alone also makes the saved camera a doorbell, with no flag set.
  EXPECT_EQ(Saved(Camera{.ID = "x", .Type = "UVC G4 Doorbell", .MarketName = ""}).Model, "UVC G4 Doorbell");
  EXPECT_TRUE(Saved(Camera{.ID = "x", .Type = "UVC G4 Doorbell"}).Doorbell);
  EXPECT_EQ(Saved(Camera{.ID = "x", .Type = "UVC G4", .MarketName = "G4 Bullet"}).Model, "G4 Bullet");
}

// The changes between two bootstraps as Home sees them.
TEST(ProtectAccessory, ApplyTurnsChangesIntoEvents) {
  testing::fakeConsole f;
  driver::testing::testIDs ids;
  // The client is not asked for anything here: the test calls apply itself, so it needs no
  // username or password.
  auto con = NewConsole(Client::New({.Addr = f.Addr()}),
                        {{.ID = "door", .Doorbell = true}, {.ID = ""}, {.ID = "yard"}}, ids, nullptr);
  ASSERT_TRUE(con);
  Console& c = **con;
  ASSERT_EQ(c.Cameras.size(), 2u);  // the one without an ID gets none
  // References into Cameras stay valid because nothing is added to it after NewConsole.
  HomeCamera& door = c.Cameras[0];
  HomeCamera& yard = c.Cameras[1];

  // Right after start: recent rings and motion are only recorded.
  c.apply({.Cameras = {cam("door", true, 100, 50), cam("yard", true, 100, 50)}});
  EXPECT_FALSE(motionOf(door));
  EXPECT_FALSE(motionOf(yard));
  EXPECT_EQ(door.rings, 0);
  EXPECT_EQ(faultOf(yard), 0);
  EXPECT_TRUE(activeOf(yard));

  // Motion for the one poll in which lastMotion grew; a ring on the
  // doorbell only; a later record of one ID counts.
  c.apply({.Cameras = {cam("door", true, 100, 52), cam("yard", true, 90, 0), cam("yard", true, 101, 60)}});
  EXPECT_FALSE(motionOf(door));
  EXPECT_EQ(door.rings, 1);  // grew twice since the last poll: one press
  // The later record's 101 is above the 100 kept from the last poll. The earlier one, 90, would
  // have shown no motion.
  EXPECT_TRUE(motionOf(yard));
  // Its lastRing grew from 50 to 60 too, but a camera saved without the doorbell mark has no bell
  // to press.
  EXPECT_EQ(yard.rings, 0);
  c.apply({.Cameras = {cam("door", true, 100, 52), cam("yard", true, 101, 60)}});
  // 101 against 101 is no growth, so motion shown by the time alone ends with the next poll.
  EXPECT_FALSE(motionOf(yard));
  EXPECT_EQ(door.rings, 1);
  // isMotionDetected shows as it is.
  c.apply({.Cameras = {cam("door", true, 100, 52, true), cam("yard", false, 101, 60, true)}});
  EXPECT_TRUE(motionOf(door));
  EXPECT_TRUE(motionOf(yard));
  EXPECT_EQ(faultOf(yard), 1);  // listed but not connected: a fault that still moves
  EXPECT_FALSE(activeOf(yard));

  // Missing: motion kept, a fault; back with a ring from meanwhile: one press.
  c.apply({.Cameras = {cam("yard", true, 101, 60)}});
  EXPECT_TRUE(motionOf(door));
  EXPECT_EQ(faultOf(door), 1);
  EXPECT_FALSE(activeOf(door));
  c.apply({.Cameras = {cam("door", true, 100, 53), cam("yard", true, 101, 60)}});
  // 53 is compared with 52, the record from before the absence; had the gap dropped it, this ring
  // would have been taken for an old one.
  EXPECT_EQ(door.rings, 2);
  EXPECT_EQ(faultOf(door), 0);
  EXPECT_TRUE(activeOf(door));
}

TEST(ProtectAccessory, FailedPollsAndTheirLog) {
  testing::fakeConsole f;
  // The second camera is listed but not connected, so its fault comes from the bootstrap and must
  // outlast the recovery below.
  f.SetBootstrap(R"({"cameras":[{"id":"a","isConnected":true},{"id":"b","isConnected":false}]})");
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  driver::testing::testIDs ids;
  auto client = Client::New({.Addr = f.Addr(), .Username = "admin", .Password = "console-pw", .clock = &clock});
  auto con = NewConsole(client, {{.ID = "a"}, {.ID = "b"}}, ids, log.Func(), &clock);
  ASSERT_TRUE(con);
  Console& c = **con;
  ASSERT_TRUE(c.Poll(platform::Context::Background()));
  EXPECT_EQ(faultOf(c.Cameras[0]), 0);
  EXPECT_EQ(faultOf(c.Cameras[1]), 1);

  // Each queued answer serves one read, so three polls fail and the fourth gets the bootstrap set
  // above again. The session from the first poll still holds, so no sign-in comes between.
  f.Script("/proxy/protect/api/bootstrap", platform::http::ServerResponse::Text(500, ""));
  f.Script("/proxy/protect/api/bootstrap", platform::http::ServerResponse::Text(500, ""));
  f.Script("/proxy/protect/api/bootstrap", platform::http::ServerResponse::Text(500, ""));
  for (int i = 1; i <= 3; ++i) {
    auto r = c.Poll(platform::Context::Background());
    ASSERT_FALSE(r);
    // Poll does not log; Run calls note after it, and the test does the same by hand.
    c.note(r);
    // Failures 1 and 2 leave the fault at 0, and the third, equal to kMissesShown, sets it.
    EXPECT_EQ(faultOf(c.Cameras[0]), i < 3 ? 0 : 1) << "after failure " << i;
  }
  // One good read clears the count and the first camera's fault. Its result is not given to note,
  // so the failure text stays remembered and the repeats below add no line.
  ASSERT_TRUE(c.Poll(platform::Context::Background()));
  EXPECT_EQ(faultOf(c.Cameras[0]), 0);
  EXPECT_EQ(faultOf(c.Cameras[1]), 1);

  // Has to match the format in Console::note: the driver, the address, then the error's own text.
  const std::string line = "unifiprotect " + f.Addr() + ": /proxy/protect/api/bootstrap answered 500 Internal Server Error";
  const platform::Result<void> failed = platform::Fail("/proxy/protect/api/bootstrap answered 500 Internal Server Error");
  for (int i = 0; i < 100; ++i) c.note(failed);
  // An empty result is a success and makes note forget the last text.
  c.note({});
  c.note(failed);
  const std::string all = log.All();
  std::size_t times = 0;
  // The newline ties the match to the end of a line, so a longer message that starts the same
  // would not be counted.
  for (auto at = all.find(line + "\n"); at != std::string::npos; at = all.find(line + "\n", at + 1)) ++times;
  // The three failed polls and the hundred that follow share one line; a
  // success lets the next failure be logged again.
  EXPECT_EQ(times, 2u) << all;
}

TEST(ProtectAccessory, RunPollsEveryThreeSeconds) {
  testing::fakeConsole f;
  platform::testing::FakeClock clock;
  driver::testing::testIDs ids;
  auto client = Client::New({.Addr = f.Addr(), .Username = "admin", .Password = "console-pw", .clock = &clock});
  auto con = NewConsole(client, {{.ID = "a"}}, ids, nullptr, &clock);
  ASSERT_TRUE(con);
  std::vector<bool> reports;
  // Report is called on Run's task while the vector belongs to the test, so both sides take this
  // lock.
  std::mutex mu;
  (*con)->Report = [&](const std::optional<platform::Error>& e) {
    std::lock_guard lk(mu);
    // Report gets no error for a good poll, so true stands for success.
    reports.push_back(!e);
  };
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  {
    platform::TaskGroup tasks;
    (void)tasks.Go("protect run", [&, c = ctx] { (*con)->Run(c); });
    // Run sleeps after it has polled and reported, so a waiting timer means the first round is
    // through. Advancing the clock sooner could make that poll seem to outlast its tick.
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_TRUE(clock.DueIn(kPollEvery));
    clock.Advance(kPollEvery);
    ASSERT_TRUE(clock.WaitForTimers(1));
    // The poll at 3 s took no fake time and the next is due at 6 s, so again the full interval is
    // left.
    EXPECT_TRUE(clock.DueIn(kPollEvery));
    // Run returns only once ctx has ended, so this must come before the task group goes out of
    // scope.
    cancel();
  }
  // One poll at the start and one at 3 s; the cancel ends the sleep before a third.
  EXPECT_EQ(f.Requests("/proxy/protect/api/bootstrap").size(), 2u);
  std::lock_guard lk(mu);
  EXPECT_EQ(reports, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace brivanta::drivers::unifiprotect
