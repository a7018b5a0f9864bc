/*
 * Tests the state file from the single atomic write up to whole bridge starts, using real files in
 * temporary folders. A gated writer holds the first write so that tests can line up saves behind
 * it and then count writes and check who failed. A fake clock drives the auto-off delays, so a
 * restart in the middle of a delay runs without real waiting. Several tests compare the file's
 * exact text, so a change to key order, indent or the final newline breaks them.
 */
#include "internal/virtual/states.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "pellow/hap/status.h"
#include "platform/file.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::virtualdev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the bridge's ID store. New keys get 2, 3, 4 and so on, and a known key gets its
// earlier number again, which lets a test compare accessory IDs across two starts.
class virtualTestIDs final : public bridge::IDs {
 public:
  platform::Result<std::uint64_t> AID(std::string_view key) override {
    auto [it, added] = aids.try_emplace(std::string(key), aids.size() + 2);
    return it->second;
  }
  platform::Result<std::uint64_t> Block(std::string_view, std::string_view) override { return 1; }
  std::int64_t Setting(std::string_view, std::int64_t def) override { return def; }
  platform::Result<void> SetSetting(std::string_view, std::int64_t) override { return {}; }
  std::map<std::string, std::uint64_t> aids;
};

// With the default of 0 seconds the device has no auto-off.
VirtualAccount virtualTestEntry(std::string id, std::int64_t seconds = 0) {
  return {.ID = std::move(id), .Name = "Porch", .Kind = "switch", .AutoOffSeconds = seconds};
}

std::string virtualTestFileOf(const std::string& dir) { return dir + "/virtual-state.json"; }

mode_t virtualTestMode(const std::string& path) {
  struct stat st{};
  // Gives 0 when the file cannot be examined, so a missing file fails the mode checks instead of
  // passing them.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(WriteFileAtomic, ReplacesOwnerOnlyAndLeavesNoTemporary) {
  platform::testing::TempDir tmp("vstate");
  const std::string path = tmp.path() + "/hue.json";
  // The old file starts as 0644, so finding 0600 afterwards shows that the new file's mode took
  // over and the old one was not kept.
  ASSERT_TRUE(platform::WriteFileAtomic(path, "old", {.mode = 0644, .temp_prefix = ".x-", .sync_dir = false}));
  ASSERT_EQ(virtualTestMode(path), 0644u);
  ASSERT_TRUE(writeFileAtomic(path, "new"));
  EXPECT_EQ(*platform::ReadFile(path), "new");
  EXPECT_EQ(virtualTestMode(path), 0600u);
  // Only hue.json may remain; a leftover temporary would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

  // A rename over a folder fails: the temporary goes again.
  fs::create_directory(tmp.path() + "/taken");
  fs::create_directory(tmp.path() + "/taken/x");
  EXPECT_FALSE(writeFileAtomic(tmp.path() + "/taken", "data"));
  // The two entries are hue.json and the folder "taken"; a temporary left by the failed rename
  // would be a third.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
  EXPECT_FALSE(writeFileAtomic(tmp.path() + "/missing/file", "data"));
}

TEST(VirtualStates, Load) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    std::vector<std::string> restored;
    bool err;
  };
  // The "kept, off and deleted" case has one device on, one off, and one that is on but no longer
  // among the entries; only the first is restored. Its unknown key "x" must not cause an error.
  const Case cases[] = {
      {"no file", nullptr, {}, false},
      {"broken", "{\"devices\": ", {}, true},
      {"wrong kind", R"({"devices":{"a1":{"on":"yes"}}})", {}, true},
      {"bad time", R"({"devices":{"a1":{"on":true,"off_at":"soon"}}})", {}, true},
      {"not an object", "[]", {}, true},
      {"kept, off and deleted", R"({"devices":{"a1":{"on":true},"a2":{"on":false},"gone":{"on":true}},"x":1})",
       {"a1"},
       false},
      {"null devices", R"({"devices":null})", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir tmp("vstate");
    if (c.file != nullptr) ASSERT_TRUE(writeFileAtomic(virtualTestFileOf(tmp.path()), c.file));
    auto [vs, err] = loadVirtualStates(tmp.path(), {virtualTestEntry("a1"), virtualTestEntry("a2")});
    // The record must exist even when loading failed, since the loop below, like startVirtual,
    // uses it regardless of the error.
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(err.has_value(), c.err);
    if (err) EXPECT_TRUE(err->Text().starts_with("virtual-state.json: ")) << err->Text();
    // Each ID is asked for in each case, so states that should have been dropped are checked as
    // well as those kept.
    for (const char* id : {"a1", "a2", "gone"}) {
      const bool want = std::find(c.restored.begin(), c.restored.end(), id) != c.restored.end();
      EXPECT_EQ(vs->restore(id).has_value(), want) << id;
    }
  }
}

TEST(VirtualStates, SaverWritesTheWholeFile) {
  platform::testing::TempDir tmp("vstate");
  const std::string path = virtualTestFileOf(tmp.path());
  // "old" is on in the file but is not passed to the load below, so it should vanish at the next
  // save, while b2 must survive a save made for a1.
  ASSERT_TRUE(writeFileAtomic(path, R"({"devices":{"old":{"on":true},"b2":{"on":true,"off_at":"2026-05-01T09:00:00Z"}}})"));
  auto [vs, err] = loadVirtualStates(tmp.path(), {virtualTestEntry("a1"), virtualTestEntry("b2", 3600)});
  ASSERT_FALSE(err);
  auto b2 = vs->restore("b2");
  ASSERT_TRUE(b2);
  EXPECT_EQ(*b2, (State{.On = true, .OffAt = std::chrono::sys_days(std::chrono::May / 1 / 2026) + 9h}));

  const auto at = std::chrono::sys_days(std::chrono::May / 1 / 2026) + 10h + 30s;
  ASSERT_TRUE(vs->saver("a1")(State{.On = true, .OffAt = at}));
  // The device no longer saved ("old") leaves the file with this save.
  EXPECT_EQ(*platform::ReadFile(path),
            "{\n  \"devices\": {\n    \"a1\": {\n      \"on\": true,\n      \"off_at\": \"2026-05-01T10:00:30Z\"\n"
            "    },\n    \"b2\": {\n      \"on\": true,\n      \"off_at\": \"2026-05-01T09:00:00Z\"\n    }\n  }\n}\n");
  EXPECT_EQ(virtualTestMode(path), 0600u);
  // A default State is off, so this removes b2 from the file instead of storing it as off.
  ASSERT_TRUE(vs->saver("b2")(State{}));
  // Saving a1 again without a time must also drop the "off_at" written before, as a state is
  // replaced and not merged.
  ASSERT_TRUE(vs->saver("a1")(State{.On = true, .OffAt = std::nullopt}));
  EXPECT_EQ(*platform::ReadFile(path), "{\n  \"devices\": {\n    \"a1\": {\n      \"on\": true\n    }\n  }\n}\n");
  ASSERT_TRUE(vs->saver("a1")(State{}));
  // With no device on, the file stays in place and holds an empty object.
  EXPECT_EQ(*platform::ReadFile(path), "{\n  \"devices\": {}\n}\n");
}

TEST(VirtualStates, FailedSaveKeepsMemory) {
  platform::testing::TempDir tmp("vstate");
  const std::string dir = tmp.path() + "/bridge";
  // The folder does not exist yet. Loading treats that as a missing file and succeeds; the first
  // save is what fails.
  auto [vs, err] = loadVirtualStates(dir, {virtualTestEntry("a1"), virtualTestEntry("a2")});
  ASSERT_FALSE(err);
  EXPECT_FALSE(vs->saver("a1")(State{.On = true, .OffAt = std::nullopt}));  // no folder yet
  EXPECT_FALSE(vs->restore("a1"));
  fs::create_directory(dir);
  // The write for a2 starts from memory, so a1 would appear in the file if its failed save had
  // left anything behind.
  ASSERT_TRUE(vs->saver("a2")(State{.On = true, .OffAt = std::nullopt}));
  EXPECT_EQ(*platform::ReadFile(virtualTestFileOf(dir)),
            "{\n  \"devices\": {\n    \"a2\": {\n      \"on\": true\n    }\n  }\n}\n");
}

// A file writer that holds the first write until the test lets it go, and
// counts and keeps what each write put in the file.
class gatedWriter {
 public:
  FileWriter Func() {
    return [this](const std::string& path, std::string_view data) -> platform::Result<void> {
      std::unique_lock lk(mu_);
      // Numbers this call from 1. The count goes up before the wait, so WaitHeld can return while
      // the write is still held.
      const std::size_t n = ++writes_;
      cv_.notify_all();
      // Only the first call can block here; later ones pass because n is above 1. Waiting releases
      // mu_, which lets Open and Writes get in meanwhile.
      cv_.wait(lk, [&] { return n > 1 || open_; });
      // While failing_ is 0 no write fails, since n starts at 1.
      if (n == failing_) return platform::Fail("write: disk full");
      auto w = writeFileAtomic(path, data);
      if (w) last_ = std::string(data);
      return w;
    };
  }
  // Waits until the first write is held.
  void WaitHeld() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return writes_ >= 1; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // The nth write (from 1) fails, the file left as it was.
  void Fail(std::size_t n) {
    std::lock_guard lk(mu_);
    failing_ = n;
  }
  std::size_t Writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t writes_ = 0;
  std::size_t failing_ = 0;
  bool open_ = false;
  std::string last_;
};

// Waits until n saves wait behind the write under way (at most 60 s, for a
// loaded machine).
bool virtualTestQueued(virtualStates& vs, std::size_t n) {
  // Polls, because a save joining the queue signals nothing a test could wait on. Giving up with
  // false makes the caller's assertion fail instead of hanging.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (vs.waiting() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// A HomeKit write is answered only once the file holds it: through the
// bridge's own start, the file is there when the write returns, and a save
// held in its write does not return before the write has ended.
TEST(VirtualStates, AnsweredOnlyOnceTheFileHoldsIt) {
  platform::testing::TempDir tmp("vstate");
  platform::testing::FakeClock clock;
  virtualTestIDs ids;
  accounts::Accounts accts;
  ASSERT_TRUE(accounts::SetDriverList<VirtualAccount>(accts, "virtual", {virtualTestEntry("a1")}));
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto accs = startVirtual(ctx, tmp.path(), ids, {}, accts, &clock);
  ASSERT_EQ(accs.size(), 1u);
  ASSERT_TRUE(accs[0]->Services.at(1)->Char("25")->OnWrite(true));
  EXPECT_EQ(*platform::ReadFile(virtualTestFileOf(tmp.path())),
            "{\n  \"devices\": {\n    \"a1\": {\n      \"on\": true\n    }\n  }\n}\n");
  // Ends the first start before a second record is opened on the same file, as each record writes
  // the file from its own memory.
  cancel();

  gatedWriter gate;
  // Loads a1 as on from the file just written, so the off save below has something to remove.
  auto [vs, err] = loadVirtualStates(tmp.path(), {virtualTestEntry("a1")}, gate.Func());
  ASSERT_FALSE(err);
  std::atomic<bool> answered{false};
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("save", [&, save = vs->saver("a1")] {
    EXPECT_TRUE(save(State{}));
    answered = true;
  }));
  gate.WaitHeld();
  // Cannot fail by bad timing: the writer is known to be held, and the save returns only after its
  // write.
  EXPECT_FALSE(answered);
  gate.Open();
  tasks.Wait();
  EXPECT_TRUE(answered);
  EXPECT_EQ(*platform::ReadFile(virtualTestFileOf(tmp.path())), "{\n  \"devices\": {}\n}\n");
}

// Saves that come while a write is under way share the next write: eight
// switches written at once cost two file writes, and each save returns with
// its change in the file.
TEST(VirtualStates, SavesWaitingForAWriteShareTheNext) {
  platform::testing::TempDir tmp("vstate");
  gatedWriter gate;
  std::vector<VirtualAccount> entries;
  // The IDs run from s0 to s7; s0 makes the held write and the other seven queue behind it.
  for (int i = 0; i < 8; ++i) entries.push_back(virtualTestEntry("s" + std::to_string(i)));
  auto [vs, err] = loadVirtualStates(tmp.path(), entries, gate.Func());
  ASSERT_FALSE(err);
  std::atomic<int> heldInFile{0};
  {
    platform::TaskGroup tasks;
    for (int i = 0; i < 8; ++i) {
      const std::string id = "s" + std::to_string(i);
      ASSERT_TRUE(tasks.Go("save " + id, [&, id, save = vs->saver(id)] {
        ASSERT_TRUE(save(State{.On = true, .OffAt = std::nullopt}));
        // Reads the file through a fresh record as soon as the save returns. Asking vs instead
        // would only show memory.
        auto [saved, e] = loadVirtualStates(tmp.path(), entries);
        if (!e && saved->restore(id)) ++heldInFile;
      }));
      // Without this wait, other saves could join s0's group before it is taken, and the queue
      // would never reach seven.
      if (i == 0) gate.WaitHeld();  // the first save's write is under way
    }
    // All seven must be queued before the gate opens, or a late one could need a third write.
    ASSERT_TRUE(virtualTestQueued(*vs, 7));
    gate.Open();
  }
  // One write for s0 and one for the seven that waited.
  EXPECT_EQ(gate.Writes(), 2u);
  EXPECT_EQ(heldInFile, 8);
  for (const auto& e : entries) EXPECT_TRUE(vs->restore(e.ID)) << e.ID;
}

// A write that fails fails every save it held, and leaves none of their
// changes in memory: the next write holds only what came after.
TEST(VirtualStates, FailedWriteFailsEverySaveItHeld) {
  platform::testing::TempDir tmp("vstate");
  gatedWriter gate;
  // Write 1 holds a1 alone and succeeds; write 2 holds a2 and a3 together and fails.
  gate.Fail(2);
  const std::vector<VirtualAccount> entries = {virtualTestEntry("a1"), virtualTestEntry("a2"),
                                               virtualTestEntry("a3"), virtualTestEntry("a4")};
  auto [vs, err] = loadVirtualStates(tmp.path(), entries, gate.Func());
  ASSERT_FALSE(err);
  std::atomic<int> refused{0};
  {
    platform::TaskGroup tasks;
    ASSERT_TRUE(tasks.Go("a1", [save = vs->saver("a1")] { EXPECT_TRUE(save(State{.On = true, .OffAt = std::nullopt})); }));
    // Makes sure a1 is alone in the first write before a2 and a3 start.
    gate.WaitHeld();
    for (const char* id : {"a2", "a3"}) {
      ASSERT_TRUE(tasks.Go(id, [&, save = vs->saver(id)] {
        auto r = save(State{.On = true, .OffAt = std::nullopt});
        if (!r && r.error().Text() == "write: disk full") ++refused;
      }));
    }
    // Both must be waiting before the gate opens, so that the failing write holds the two of them.
    ASSERT_TRUE(virtualTestQueued(*vs, 2));
    gate.Open();
  }
  // Both saves get the writer's own error text, though only one of them called the writer.
  EXPECT_EQ(refused, 2);
  EXPECT_FALSE(vs->restore("a2"));
  EXPECT_FALSE(vs->restore("a3"));
  // The third write starts from memory, which holds just a1, so the file ends with a1 and a4.
  ASSERT_TRUE(vs->saver("a4")(State{.On = true, .OffAt = std::nullopt}));
  EXPECT_EQ(gate.Writes(), 3u);
  EXPECT_EQ(*platform::ReadFile(virtualTestFileOf(tmp.path())),
            "{\n  \"devices\": {\n    \"a1\": {\n      \"on\": true\n    },\n    \"a4\": {\n"
            "      \"on\": true\n    }\n  }\n}\n");
}

// Every read of the file while tasks save at once decodes whole.
TEST(VirtualStates, FileNeverTornDuringBursts) {
  platform::testing::TempDir tmp("vstate");
  const std::vector<VirtualAccount> entries = {virtualTestEntry("a1"), virtualTestEntry("a2", 60)};
  auto [vs, err] = loadVirtualStates(tmp.path(), entries);
  ASSERT_FALSE(err);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, broken{0};
  const auto at = std::chrono::sys_days(std::chrono::May / 1 / 2026) + 10h;
  {
    platform::TaskGroup tasks;
    ASSERT_TRUE(tasks.Go("reader", [&] {
      // Asks for at least one read, so the test cannot pass unread when the savers finish before
      // the reader gets going.
      while (!done || reads == 0) {
        // Before the first save there is no file, and loading would succeed without having decoded
        // anything, so such rounds are not counted.
        if (!fs::exists(virtualTestFileOf(tmp.path()))) continue;
        auto [got, e] = loadVirtualStates(tmp.path(), entries);
        ++reads;
        if (e) ++broken;
      }
    }));
    {
      // A group of its own in an inner block, so that the savers finish before done is set. The
      // reader thus runs alongside the whole burst.
      platform::TaskGroup savers;
      ASSERT_TRUE(savers.Go("a1", [a1 = vs->saver("a1")] {
        // Even rounds turn a1 on and odd ones off, so the file keeps gaining and losing an entry
        // while it is read.
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(a1(State{.On = i % 2 == 0, .OffAt = std::nullopt}));
      }));
      ASSERT_TRUE(savers.Go("a2", [&, a2 = vs->saver("a2")] {
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(a2(State{.On = true, .OffAt = at + std::chrono::seconds(i)}));
      }));
    }
    done = true;
  }
  EXPECT_EQ(broken, 0);
  auto [last, e] = loadVirtualStates(tmp.path(), entries);
  ASSERT_FALSE(e);
  EXPECT_FALSE(last->restore("a1"));  // the last, 199, is off
  // Each a2 save moves the time on by a second; the last, i = 199, must be the one left in the
  // file.
  EXPECT_EQ(last->restore("a2")->OffAt, at + 199s);
}

// The switch of startVirtual's accessory.
std::shared_ptr<pellow::hap::Characteristic> virtualTestPower(const pellow::hap::Accessory& a) {
  return a.Services.at(1)->Char("25");
}

TEST(StartVirtual, RunningDelayCarriesOnAcrossARestart) {
  platform::testing::TempDir tmp("vstate");
  platform::testing::FakeClock clock;
  virtualTestIDs ids;
  accounts::Accounts accts;
  // Four entries: a1 turns off after 10 minutes, "bad id" has an ID that is refused, a3 has no
  // delay, and "huge" asks for 2^62 seconds, which would overflow as nanoseconds.
  ASSERT_TRUE(accounts::SetDriverList<VirtualAccount>(
      accts, "virtual",
      {virtualTestEntry("a1", 600), {.ID = "bad id", .Name = "X", .Kind = "switch", .AutoOffSeconds = 0},
       virtualTestEntry("a3"), virtualTestEntry("huge", std::int64_t{1} << 62)}));
  platform::testing::LogLines log;

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto accs = startVirtual(ctx, tmp.path(), ids, log.Func(), accts, &clock);
  ASSERT_EQ(accs.size(), 2u);  // the bad ID and the delay out of range are left out
  EXPECT_EQ(accs[0]->AID, ids.aids.at("virtual:a1"));
  EXPECT_EQ(accs[1]->AID, ids.aids.at("virtual:a3"));
  ASSERT_TRUE(virtualTestPower(*accs[0])->OnWrite(true));
  ASSERT_TRUE(virtualTestPower(*accs[1])->OnWrite(true));
  // Uses up 4 of the 10 minutes before the bridge stops.
  clock.Advance(4min);
  cancel();
  // The accessory outlives its device's closing, so a late write must be answered with an error
  // and not accepted.
  auto closed = virtualTestPower(*accs[0])->OnWrite(false);
  ASSERT_FALSE(closed);
  EXPECT_EQ(pellow::hap::toStatus(closed.error()).Code, pellow::hap::kUnableToCommunicate);
  // Closing must also cancel a1's pending auto-off; left behind, it would still fire on the shared
  // clock in the second start.
  EXPECT_EQ(clock.Pending(), 0u);

  // The next start: a1 has 6 minutes left, a3 stays on.
  auto [ctx2, cancel2] = platform::WithCancel(platform::Context::Background());
  auto again = startVirtual(ctx2, tmp.path(), ids, log.Func(), accts, &clock);
  ASSERT_EQ(again.size(), 2u);
  // The restarted device asks for the same key, so it keeps its accessory ID.
  EXPECT_EQ(again[0]->AID, accs[0]->AID);
  EXPECT_TRUE(std::get<bool>(virtualTestPower(*again[0])->Value()));
  EXPECT_TRUE(std::get<bool>(virtualTestPower(*again[1])->Value()));
  // One second short of the remaining 6 minutes a1 must still be on. A delay started afresh would
  // pass here, but would fail the check one second later.
  clock.Advance(6min - 1s);
  EXPECT_TRUE(std::get<bool>(virtualTestPower(*again[0])->Value()));
  clock.Advance(1s);
  EXPECT_FALSE(std::get<bool>(virtualTestPower(*again[0])->Value()));
  // The auto-off is saved like any other change: a1 has left the file, while a3 is still on.
  EXPECT_EQ(*platform::ReadFile(virtualTestFileOf(tmp.path())),
            "{\n  \"devices\": {\n    \"a3\": {\n      \"on\": true\n    }\n  }\n}\n");
  cancel2();
  // A missing state file and the skipped entries log nothing, in both starts.
  EXPECT_EQ(log.All(), "");
}

TEST(StartVirtual, BrokenStateFileStartsOffAndIsRewritten) {
  platform::testing::TempDir tmp("vstate");
  platform::testing::FakeClock clock;
  virtualTestIDs ids;
  accounts::Accounts accts;
  ASSERT_TRUE(accounts::SetDriverList<VirtualAccount>(accts, "virtual", {virtualTestEntry("a1")}));
  // The text is two closing braces short, so parsing fails although a1 itself reads as on.
  ASSERT_TRUE(writeFileAtomic(virtualTestFileOf(tmp.path()), R"({"devices":{"a1":{"on":true})"));
  platform::testing::LogLines log;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto accs = startVirtual(ctx, tmp.path(), ids, log.Func(), accts, &clock);
  ASSERT_EQ(accs.size(), 1u);
  EXPECT_FALSE(std::get<bool>(virtualTestPower(*accs[0])->Value()));
  const std::string all = log.All();
  EXPECT_TRUE(all.starts_with("virtual devices: virtual-state.json: ")) << all;
  EXPECT_TRUE(all.ends_with("; they start off\n")) << all;
  // Exactly one line is logged for the broken file.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
  ASSERT_TRUE(virtualTestPower(*accs[0])->OnWrite(true));
  // The first save replaces the broken text with a whole new file, so nobody has to delete it by
  // hand.
  EXPECT_EQ(*platform::ReadFile(virtualTestFileOf(tmp.path())),
            "{\n  \"devices\": {\n    \"a1\": {\n      \"on\": true\n    }\n  }\n}\n");
  cancel();
}

}  // namespace
}  // namespace brivanta::virtualdev
