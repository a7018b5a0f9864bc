/*
 * Drives the client's schedule, clock and rain delay calls against a fake controller reached over
 * plain HTTP, and tests SaveBackup and the program bounds directly. Most tests follow one path:
 * set the fake's state, call the client, then compare the returned error, the logged lines, the
 * controller's pages and the backup file. The fake's pages and command log are shared with the
 * code that serves requests, so tests reach them only through Locked. The count of changing
 * commands in that log is what shows that a dry run, a refusal or a matching schedule wrote
 * nothing.
 */
#include "internal/drivers/rainbird/schedule.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "internal/drivers/rainbird/client.h"
#include "internal/drivers/rainbird/fake_module_test.h"
#include "platform/file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::rainbird {
namespace {

// The cases sit on both sides of each limit. Days is a bit mask that may use bits 1 to 6: 7E
// passes, while 01, 80 and an empty mask fail. Minutes runs from 1 to 90 and Start from 0 to 540
// minutes after midnight. Evening is either 0, meaning none, or 1140 to 1260, which is 19*60 to
// 21*60.
TEST(Program, Bounds) {
  const Program ok{0x7E, 10, 360, 0};
  EXPECT_TRUE(ok.valid());
  struct Case {
    Program p;
    bool good;
  };
  const Case cases[] = {
      {{0x01, 10, 360, 0}, false}, {{0x80, 10, 360, 0}, false}, {{0x00, 10, 360, 0}, false},
      {{0x02, 0, 360, 0}, false},  {{0x02, 91, 360, 0}, false}, {{0x02, 10, 541, 0}, false},
      {{0x02, 10, -1, 0}, false},  {{0x02, 90, 540, 0}, true},  {{0x02, 10, 0, 1139}, false},
      {{0x02, 10, 0, 1261}, false}, {{0x02, 10, 0, 1140}, true}, {{0x02, 10, 0, 1260}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.p.valid().has_value(), c.good) << c.p.Days << " " << c.p.Evening;
  EXPECT_EQ(Program({0x01, 10, 360, 0}).valid().error().Text(),
            "rainbird: program {Days:1 Minutes:10 Start:360 Evening:0} is out of bounds");
  EXPECT_EQ(Program({0x02, 10, 0, 1139}).valid().error().Text(),
            "rainbird: the evening start must be 19:00 to 21:00, or none");
}

// A client wired to its own fake controller, with a 1 ms gap so that runs of commands stay quick.
// logf captures this, so the fixture must stay where it was built: a copy would go on appending to
// the lines of the first object.
struct Tm2Client {
  testing::FakeModule m{{.tls = false}};
  Client c;
  platform::testing::TempDir dir{"rainbird-schedule"};
  std::vector<std::string> lines;
  LogFunc logf = [this](std::string_view l) { lines.emplace_back(l); };
  Tm2Client() {
    c.Addr = m.Addr();
    c.Password = "hunter2";
    c.Scheme = "http";
    c.Gap = std::chrono::milliseconds(1);
  }
  // The bridge folder isn't made by the tests, so a successful backup also shows that missing
  // parent folders are created.
  std::string backup() const { return dir.path() + "/bridge/irrigation-X-original.json"; }
  Pages pages() {
    return m.Locked([](testing::Tm2& t) { return t.pages; });
  }
  // Counts the logged commands that changing() classes as altering the controller; reads don't
  // count. The log is never cleared here, so a test that makes several calls must compare counts
  // taken before and after.
  std::size_t writes() {
    return m.Locked([](testing::Tm2& t) {
      std::size_t n = 0;
      for (const Bytes& b : t.log) n += changing(b[0]) ? 1 : 0;
      return n;
    });
  }
};

// Chosen so that each field is easy to find in the pages: 2A sets day bits 1, 3 and 5, 15 minutes
// is 0F, 300 is 05:00 or 01 2C, and 1200 is 20:00 or 04 B0.
const Program kTarget{0x2A, 15, 300, 1200};

TEST(Configure, WritesProgramAWithABackupAndReadsItBack) {
  Tm2Client t;
  const Pages before = t.pages();
  auto [changed, err] = t.c.Configure(platform::Context::Background(), kTarget, t.backup(), true, t.logf);
  ASSERT_FALSE(err) << err->Text();
  EXPECT_TRUE(changed);
  const Pages after = t.pages();
  // Only byte 3, the day mask, differs from the original page, going from 7E to 2A. The 64 near
  // the end is the 100% budget of the log line.
  EXPECT_EQ(after.at(0x10), (Bytes{0xA0, 0x00, 0x10, 0x2A, 0x00, 0x00, 0x01, 0x64, 0x00}));
  // Start times are two bytes each, high byte first: 01 2C is 300 and 04 B0 is 1200. FF FF marks a
  // start that is off.
  EXPECT_EQ(after.at(0x60), (Bytes{0xA0, 0x00, 0x60, 0x01, 0x2C, 0x04, 0xB0, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Run times are two-byte values too. The 00 0F at bytes 3 and 4 is zone 1's 15 minutes and the
  // one at bytes 9 and 10 is zone 2's; the pairs between them belong to other programs and stay
  // zero.
  EXPECT_EQ(after.at(0x80),
            (Bytes{0xA0, 0x00, 0x80, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(after.at(0x11), before.at(0x11));
  EXPECT_EQ(t.lines, (std::vector<std::string>{
                         "irrigation: program A target: days 2A, start 05:00, evening start 20:00, zones 1 and 2 15 "
                         "min each, budget 100%",
                         "irrigation: program A written and read back"}));
  auto saved = platform::ReadFile(t.backup());
  ASSERT_TRUE(saved);
  // The saved pages still show days 7E, start 01 68 (360) and 10 minutes (0A), which proves they
  // were read before the first write. The keys come out in ascending order because Pages is a
  // std::map.
  EXPECT_EQ(*saved,
            "{\"10\":\"a000107e0000016400\",\"11\":\"a00011000000\",\"12\":\"a00012000000\",\"60\":"
            "\"a0006001"
            "68ffffffffffff\",\"61\":\"a00061ffffffffffffffff\",\"62\":\"a00062ffffffffffffffff\",\"80\":"
            "\"a00080000a00000000000a00000000\",\"81\":\"a00081000000000000000000000000\"}\n");
  struct stat st{};
  ASSERT_EQ(::stat(t.backup().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Again: nothing to do, and the first backup stays.
  t.lines.clear();
  // Taken before the second call because the log still holds the first call's writes. An equal
  // count afterwards means the second call at most read.
  const std::size_t writes = t.writes();
  auto [again, err2] = t.c.Configure(platform::Context::Background(), kTarget, t.backup(), true, t.logf);
  EXPECT_FALSE(again);
  EXPECT_FALSE(err2);
  EXPECT_EQ(t.lines, std::vector<std::string>{"irrigation: the schedule already matches"});
  EXPECT_EQ(t.writes(), writes);
  // A different program is written, yet the file must still equal the first backup. The controller
  // now holds kTarget, so replacing the file here would lose the schedule that was there
  // originally.
  auto [other, err3] = t.c.Configure(platform::Context::Background(), {0x02, 20, 300, 0}, t.backup(), true, t.logf);
  ASSERT_FALSE(err3);
  EXPECT_EQ(*platform::ReadFile(t.backup()), *saved);
  // With no evening start the other starts are all off.
  EXPECT_EQ(t.pages().at(0x60), (Bytes{0xA0, 0x00, 0x60, 0x01, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Configure, DryRunAndRefusals) {
  Tm2Client t;
  // With the apply argument false, changed means that the schedule would change. The single log
  // line is the target; the "written" line must not appear.
  auto [changed, err] = t.c.Configure(platform::Context::Background(), kTarget, t.backup(), false, t.logf);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(err);
  EXPECT_EQ(t.lines.size(), 1u);
  EXPECT_EQ(t.writes(), 0u);
  EXPECT_FALSE(platform::ReadFile(t.backup()));

  struct Case {
    std::function<void(testing::Tm2&)> set;
    std::string text;
  };
  // Each case breaks one precondition of an otherwise acceptable controller. Model 000A also
  // carries the name ESP-TM2, so the refusal has to go by the ID and not by the name.
  const Case cases[] = {
      {[](testing::Tm2& m) { m.pages[0x61][5] = 0x01; },
       "rainbird: program B or C has a start; check the controller by hand"},
      {[](testing::Tm2& m) { m.pages[0x80][5] = 0x01; },
       "rainbird: another zone or program has run times; check the controller by hand"},
      {[](testing::Tm2& m) { m.pages[0x62].pop_back(); }, "rainbird: start page 62 has 10 bytes"},
      {[](testing::Tm2& m) { m.pages[0x10].push_back(0); },
       "rainbird: the schedule pages aren't the ESP-TM2 shape this was checked on"},
      {[](testing::Tm2& m) { m.model = 0x000A; },
       "rainbird: schedule work is only verified on the ESP-TM2 model 0005, not 000A"},
      {[](testing::Tm2& m) { m.active = 2; }, ErrZoneRunning.Text()},
  };
  for (const Case& k : cases) {
    // A fresh controller per case keeps one case's damage out of the next. Besides the error text,
    // each refusal must come before the first write and before a backup file exists.
    Tm2Client u;
    u.m.Locked([&](testing::Tm2& m) { k.set(m); });
    auto [ch, e] = u.c.Configure(platform::Context::Background(), kTarget, u.backup(), true, u.logf);
    ASSERT_TRUE(e) << k.text;
    EXPECT_EQ(e->Text(), k.text);
    EXPECT_EQ(u.writes(), 0u) << k.text;
    EXPECT_FALSE(platform::ReadFile(u.backup())) << k.text;
  }
}

TEST(Configure, AFailedWriteRollsBack) {
  Tm2Client t;
  const Pages before = t.pages();
  // One refusal, aimed at page 80, fails the new schedule but lets the same page through when the
  // old one is put back.
  t.m.Locked([](testing::Tm2& m) {
    m.failWrites = 1;
    m.failPage = 0x80;
  });
  auto [changed, err] = t.c.Configure(platform::Context::Background(), kTarget, t.backup(), true, t.logf);
  ASSERT_TRUE(err);
  // changed is true even though the old schedule is back: it tells that writes were begun, not
  // that the new program stands.
  EXPECT_TRUE(changed);
  EXPECT_EQ(err->Text(),
            "rainbird: the schedule write failed and the old schedule is back: rainbird: command 21 refused: "
            "incompatible data");
  EXPECT_EQ(t.pages(), before);  // program A keeps its start times
  EXPECT_TRUE(platform::ReadFile(t.backup()));

  // When putting back fails too, the error gives both failures and where
  // the old pages are kept.
  Tm2Client u;
  // A second refusal on page 60 outlasts the failed write and also hits the first step of putting
  // back, which turns the starts off.
  u.m.Locked([](testing::Tm2& m) {
    m.failWrites = 2;
    m.failPage = 0x60;
  });
  auto [c2, e2] = u.c.Configure(platform::Context::Background(), kTarget, u.backup(), true, u.logf);
  ASSERT_TRUE(e2);
  EXPECT_NE(e2->Text().find("rainbird: turning the starts off failed (rainbird: command 21 refused"),
            std::string::npos)
      << e2->Text();
  EXPECT_NE(e2->Text().find("the old pages are in " + u.backup()), std::string::npos);
}

// A slow module (7 s a command from the first write on) refuses page 80,
// and the caller gives up as putting back begins: the old pages still all
// go back, since putting back has its own 45 s from when it begins.
TEST(Configure, PuttingBackHasItsOwnTimeAfterSlowWrites) {
  // Declared before the client, which keeps a pointer to it, so the clock outlives the client.
  platform::testing::FakeClock clock;
  clock.SetAutoAdvance(true);  // the quiet gaps pass at once
  Tm2Client t;
  t.c.clock = &clock;
  const Pages before = t.pages();
  auto [ctx, cancelCtx] = platform::WithCancel(platform::Context::Background());
  // A plain variable that the lambda below can capture; some compilers don't accept a structured
  // binding there.
  const platform::CancelFunc cancel = cancelCtx;
  t.m.Locked([&](testing::Tm2& m) {
    m.failWrites = 1;
    m.failPage = 0x80;
    // The order inside matters. refused is tested before it is updated, so cancel() runs on the
    // command after the refused write to page 80, which is the first of putting back. slow stays
    // set from the first command 21 on, so six commands already use 42 of the 45 seconds. c[2] is
    // read only for command 21, as shorter commands lack that byte.
    m.onCommand = [&, slow = false, refused = false](const Bytes& c) mutable {
      slow = slow || c[0] == 0x21;
      if (slow) clock.Advance(std::chrono::seconds(7));
      if (refused) cancel();
      refused = refused || (c[0] == 0x21 && c[2] == 0x80);
    };
  });
  auto [changed, err] = t.c.Configure(ctx, kTarget, t.backup(), true, t.logf);
  ASSERT_TRUE(err);
  EXPECT_TRUE(changed);
  EXPECT_EQ(err->Text(),
            "rainbird: the schedule write failed and the old schedule is back: rainbird: command 21 refused: "
            "incompatible data");
  EXPECT_EQ(t.pages(), before);
}

TEST(Backup, KeepsTheFirstAndNeedsAPath) {
  platform::testing::TempDir dir{"rainbird-schedule"};
  EXPECT_EQ(SaveBackup("", {}).error().Text(), "rainbird: no backup path");
  const std::string path = dir.path() + "/b.json";
  ASSERT_TRUE(SaveBackup(path, {{0x10, {0xA0, 0x00, 0x10}}}));
  // The second call succeeds without writing, so the file must still end in 10 and not 11.
  ASSERT_TRUE(SaveBackup(path, {{0x10, {0xA0, 0x00, 0x11}}}));
  EXPECT_EQ(*platform::ReadFile(path), "{\"10\":\"a00010\"}\n");
  // A folder that cannot be made leaves nothing.
  ASSERT_TRUE(platform::WriteFileAtomic(dir.path() + "/file", "x"));
  // The parent is a regular file, so making the folder fails whatever the user's rights are, which
  // a permission-based test could not promise under root.
  EXPECT_FALSE(SaveBackup(dir.path() + "/file/b.json", {}));
}

// The limit is inclusive: 119 seconds either way is left alone and 120 is corrected.
TEST(Clock, SetsOnlyWhenTwoMinutesOff) {
  using namespace std::chrono;
  // The fake reads 2026-06-01 06:00:00.
  const auto ctrl = sys_days(year(2026) / 6 / 1) + hours(6);
  struct Case {
    seconds off;
    bool set;
  };
  for (const Case k : {Case{seconds(119), false}, Case{seconds(-119), false}, Case{seconds(120), true}}) {
    Tm2Client t;
    // A zone at UTC-7: the wall clock is what counts.
    const auto now = ctrl + k.off + hours(7);
    // For an offset of 120 s, now is 13:02 UTC and the -25200 s zone makes it 06:02 local, two
    // minutes ahead of the controller's 06:00.
    auto r = t.c.SyncClock(platform::Context::Background(), now, -7 * 3600, true, t.logf);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(t.writes() != 0, k.set) << k.off.count();
    if (k.set) {
      EXPECT_EQ(t.lines, (std::vector<std::string>{
                             "irrigation: the controller's clock is 2m0s off; setting it to 2026-06-01T06:02:00-07:00",
                             "irrigation: controller clock set and read back"}));
      EXPECT_EQ(t.m.Locked([](testing::Tm2& m) { return m.minute; }), 2);
    } else {
      EXPECT_TRUE(t.lines.empty());
    }
  }
  // Here the real time is an hour behind the controller, so the difference is logged with a minus
  // sign. The false argument makes it a dry run: one line, no write.
  Tm2Client dry;
  ASSERT_TRUE(dry.c.SyncClock(platform::Context::Background(), ctrl - hours(1), 0, false, dry.logf));
  EXPECT_EQ(dry.writes(), 0u);
  EXPECT_EQ(dry.lines.size(), 1u);
  EXPECT_NE(dry.lines[0].find("-1h0m0s off"), std::string::npos) << dry.lines[0];
  // Clock bytes out of range are an error, not a trap.
  Tm2Client bad;
  // Hour 24 is the 18 in the reported reply.
  bad.m.Locked([](testing::Tm2& m) { m.hour = 24; });
  EXPECT_EQ(bad.c.SyncClock(platform::Context::Background(), ctrl, 0, true, bad.logf).error().Text(),
            "rainbird: clock reply 90 18 00 00");
  Tm2Client month;
  // Unlike a bad hour, an impossible month doesn't stop the sync; the clock is set and the month
  // becomes 6.
  month.m.Locked([](testing::Tm2& m) { m.month = 15; });
  EXPECT_TRUE(month.c.SyncClock(platform::Context::Background(), ctrl, 0, true, month.logf));
  EXPECT_EQ(month.m.Locked([](testing::Tm2& m) { return m.month; }), 6);
}

TEST(RainDelay, SetAndReadBack) {
  Tm2Client t;
  EXPECT_EQ(t.c.SetRainDelay(platform::Context::Background(), 15).error().Text(),
            "rainbird: a rain delay is 0 to 14 days");
  // The range check comes before any traffic, so a refused value costs no request.
  EXPECT_EQ(t.m.Requests(), 0u);
  ASSERT_TRUE(t.c.SetRainDelay(platform::Context::Background(), 1));
  EXPECT_EQ(*t.c.RainDelay(platform::Context::Background()), 1);
}

}  // namespace
}  // namespace brivanta::drivers::rainbird
