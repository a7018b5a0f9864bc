/*
 * Tests the restore of a snapshot over a live state directory, from staging it to swapping it in.
 * Tests fill a scratch directory with kLive, stage kStaged and compare the whole tree with
 * Restored(), so a lost, stray or torn file shows as a difference. Crashes are made in two ways:
 * Crash fails one chosen change through the TEST_ entry points, or a test builds the half-finished
 * state by hand from the marker files. A later plain Apply then plays the next start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/snapshot/snapshot.h"
#include "internal/snapshot/test_util.h"

namespace brivanta::snapshot {
namespace {

using platform::Result;
using testing::MakeSnapshot;
using testing::ScratchDir;
namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

// A live state directory: kept files, files a snapshot never holds, and a
// backup of an earlier restore.
const Tree kLive = {
    {"setup.json", R"({"old":1})"},
    {"state.json", R"({"Fabrics":[{}]})"},
    {"bridge/accounts.json", "[]"},
    {"bridge/bridges/main/hap.json", R"({"m":1})"},
    {"ui.json", R"({"user":"me"})"},
    {"web-tls.pem", "PEM"},
    {"graphs.json.gz", "GZ"},
    {"before-restore/setup.json", R"({"older":1})"},
};
// What a restore brings: one file fewer (state.json), one new folder.
const Tree kStaged = {
    {"setup.json", R"({"new":1})"},
    {"bridge/accounts.json", R"(["x"])"},
    {"bridge/bridges/kids/hap.json", R"({"k":1})"},
    {"homes/one.json", "1"},
};

void Fill(const ScratchDir& d, const Tree& t) {
  for (const auto& [p, data] : t) d.Write(p, data);
}

// The directory after a complete restore of kStaged over kLive.
Tree Restored() {
  Tree want = kStaged;
  for (const char* p : {"ui.json", "web-tls.pem", "graphs.json.gz"}) want[p] = kLive.at(p);
  // The older backup is replaced, not merged: before-restore/setup.json becomes {"old":1} instead
  // of {"older":1}. With 4 staged, 3 untouched and 4 backed-up files the expected tree has 11
  // entries.
  for (const char* p : {"setup.json", "state.json", "bridge/accounts.json", "bridge/bridges/main/hap.json"}) {
    want[std::string("before-restore/") + p] = kLive.at(p);
  }
  return want;
}

mode_t ModeOf(const std::string& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(Restore, StageThenApply) {
  ScratchDir d;
  Fill(d, kLive);
  ASSERT_TRUE(Stage(d.path(), MakeSnapshot(kStaged)));
  EXPECT_TRUE(Staged(d.path()));
  // Tree counts files and not folders: four staged files, two of them below bridge/, plus the
  // marker make 5.
  EXPECT_EQ(d.Tree("restore").size(), kStaged.size() + 1) << "the files and .ready";
  EXPECT_EQ(ModeOf(d.at("restore")), 0700u);
  EXPECT_EQ(ModeOf(d.at("restore/setup.json")), 0600u);
  EXPECT_EQ(d.Read("setup.json"), kLive.at("setup.json")) << "nothing live changes before the next start";

  auto got = Apply(d.path());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, MakeSnapshot(kStaged).Names());
  EXPECT_EQ(d.Tree(), Restored());
  EXPECT_FALSE(Staged(d.path()));
  EXPECT_FALSE(d.Exists("restore"));
  EXPECT_FALSE(d.Exists(".restore-complete"));
  EXPECT_EQ(ModeOf(d.at("homes")), 0700u);
  EXPECT_EQ(ModeOf(d.at("homes/one.json")), 0600u);

  // An ordinary start finds nothing staged. Apply must then succeed with an empty list and leave
  // before-restore alone, which the unchanged tree shows.
  auto again = Apply(d.path());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty()) << "nothing staged";
  EXPECT_EQ(d.Tree(), Restored());
}

TEST(Restore, StagingRulesAndUnstage) {
  ScratchDir d;
  Fill(d, kLive);
  ASSERT_TRUE(Stage(d.path(), MakeSnapshot(kStaged)));
  auto twice = Stage(d.path(), MakeSnapshot(kStaged));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Text(), "a restore already waits; cancel it before choosing another");
  ASSERT_TRUE(Unstage(d.path()));
  EXPECT_FALSE(Staged(d.path()));
  EXPECT_FALSE(d.Exists("restore"));
  ASSERT_TRUE(Stage(d.path(), MakeSnapshot(kStaged))) << "after Unstage it stages again";

  // Once live files may have moved, neither Stage nor Unstage touches it.
  d.Write("restore/.moving", "");
  // Both calls run while the list is built, before the first pass, when .ready and .moving exist
  // together, so their texts may differ.
  for (auto r : {Unstage(d.path()), Stage(d.path(), MakeSnapshot(kStaged))}) {
    ASSERT_FALSE(r);
    if (Staged(d.path())) {
      // Stage sees .ready first.
      EXPECT_TRUE(r.error().Text() == "the restore has already begun; restart the helper to finish it" ||
                  r.error().Text() == "a restore already waits; cancel it before choosing another");
    }
  }
  fs::remove(d.at("restore/.ready"));
  auto s = Stage(d.path(), MakeSnapshot(kStaged));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "the restore has already begun; restart the helper to finish it");
  auto u = Unstage(d.path());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().Text(), "the restore has already begun; restart the helper to finish it");

  // A staging folder without markers is the remains of a Stage that stopped.
  ScratchDir e;
  Fill(e, kLive);
  e.Write("restore/setup.json", "{}");
  ASSERT_TRUE(Stage(e.path(), MakeSnapshot(kStaged)));
  EXPECT_EQ(e.Tree("restore").size(), kStaged.size() + 1);
}

TEST(Restore, ApplyRefusesToDiscardRecoveryFiles) {
  ScratchDir d;
  Fill(d, kLive);
  // .moved says that the live files were already moved aside, yet .ready is gone. Deleting
  // restore/ now could destroy files still needed to finish, so Apply must fail and change
  // nothing.
  d.Write("restore/.moved", "");
  d.Write("restore/setup.json", "{}");
  const Tree before = d.Tree();
  auto r = Apply(d.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "restore marker missing; refusing to discard recovery files");
  EXPECT_EQ(d.Tree(), before);

  // Without a marker of a begun restore, the folder is a stopped Stage's and goes.
  ScratchDir e;
  Fill(e, kLive);
  e.Write("restore/setup.json", "{}");
  auto ok = Apply(e.path());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
  EXPECT_FALSE(e.Exists("restore"));
}

// A hook that stops the n-th change of the directory, as a crash there would.
struct Crash {
  // Counted from 1. With at = 3 the first two changes pass, the third fails, and a later call
  // would pass again, since the hook tests for equality.
  int at;
  int seen = 0;
  // The hook points to this Crash, which must therefore outlive the operation that uses it. One
  // Crash serves one run, since seen is not reset.
  ChangeHook hook() {
    return [this](std::string_view, std::string_view) -> Result<void> {
      if (++seen == at) return platform::Fail("crash");
      return {};
    };
  }
};

TEST(Restore, ApplyInterruptedAtEveryStepFinishesOnTheNextStart) {
  int steps = 0;
  // The loop has no upper bound: it ends on the first run in which Apply makes fewer than at
  // changes. If a whole Apply made 25 changes, runs 1 to 25 would crash, run 26 would succeed and
  // steps would be 25.
  for (int at = 1;; ++at) {
    SCOPED_TRACE(at);
    ScratchDir d;
    Fill(d, kLive);
    ASSERT_TRUE(Stage(d.path(), MakeSnapshot(kStaged)));
    Crash crash{at};
    auto first = TEST_ApplyWith(d.path(), crash.hook());
    if (first) {
      steps = at - 1;
      EXPECT_EQ(d.Tree(), Restored());
      break;
    }
    ASSERT_EQ(first.error().Text(), "crash");
    EXPECT_FALSE(d.Exists("restore/.ready") && d.Exists(".restore-complete")) << "one staging folder only";
    auto next = Apply(d.path());
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ(d.Tree(), Restored()) << "the next start completes the restore, never a mixture";
  }
  // Guards against a loop that ends too early: if changes bypassed the hook, few crashes would be
  // played and the test would pass without having tried much.
  EXPECT_GT(steps, 20) << "every change was offered to the hook";
}

TEST(Restore, ApplyInterruptedTwiceStillFinishes) {
  // A second crash while finishing the first one's work.
  for (int at = 1; at < 60; at += 3) {
    SCOPED_TRACE(at);
    ScratchDir d;
    Fill(d, kLive);
    ASSERT_TRUE(Stage(d.path(), MakeSnapshot(kStaged)));
    Crash one{at}, two{2};
    // An at beyond the last change lets the first Apply finish, which leaves nothing to recover
    // from. The second call's result is ignored, because a recovery with fewer than two changes
    // left succeeds.
    if (TEST_ApplyWith(d.path(), one.hook())) continue;
    (void)TEST_ApplyWith(d.path(), two.hook());
    auto last = Apply(d.path());
    ASSERT_TRUE(last) << last.error().Text();
    EXPECT_EQ(d.Tree(), Restored());
  }
}

TEST(Restore, StageInterruptedAtEveryStepLeavesTheLiveDirectory) {
  for (int at = 1;; ++at) {
    SCOPED_TRACE(at);
    ScratchDir d;
    Fill(d, kLive);
    Crash crash{at};
    if (TEST_StageWith(d.path(), MakeSnapshot(kStaged), crash.hook())) break;
    Tree live = d.Tree();
    std::erase_if(live, [](const auto& e) { return e.first.starts_with("restore/"); });
    EXPECT_EQ(live, kLive) << "staging never touches a live file";
    if (Staged(d.path())) {
      // The marker was made last, so a restore that waits is whole.
      EXPECT_EQ(d.Tree("restore").size(), kStaged.size() + 1);
    } else {
      // Without the marker, Apply clears the leftovers as a start would. The restore is then
      // staged anew, so that both branches reach the final Apply with a whole restore.
      auto applied = Apply(d.path());
      ASSERT_TRUE(applied);
      EXPECT_TRUE(applied->empty()) << "a half-staged restore is dropped, not applied";
      EXPECT_EQ(d.Tree(), kLive);
      ASSERT_TRUE(Stage(d.path(), MakeSnapshot(kStaged)));
    }
    ASSERT_TRUE(Apply(d.path()));
    EXPECT_EQ(d.Tree(), Restored());
  }
}

TEST(Restore, ResumesAHalfDoneMove) {
  // A crash after .moving with half the live files moved: the rest move, and
  // before-restore keeps what was moved first.
  ScratchDir d;
  Fill(d, kLive);
  ASSERT_TRUE(Stage(d.path(), MakeSnapshot(kStaged)));
  // From here the state is built by hand: the earlier backup is gone, and two of the four live
  // files to be replaced are in the new one. An Apply that emptied before-restore again would lose
  // {"old":1}, and Restored() would no longer match.
  fs::remove_all(d.at("before-restore"));
  d.Write("restore/.moving", "");
  fs::create_directories(d.at("before-restore/bridge"));
  fs::rename(d.at("bridge/accounts.json"), d.at("before-restore/bridge/accounts.json"));
  fs::rename(d.at("setup.json"), d.at("before-restore/setup.json"));
  ASSERT_TRUE(Apply(d.path()));
  EXPECT_EQ(d.Tree(), Restored());
}

TEST(Restore, RewritesFilesAfterACrashWhileWriting) {
  ScratchDir d;
  Fill(d, kLive);
  ASSERT_TRUE(Stage(d.path(), MakeSnapshot(kStaged)));
  fs::remove_all(d.at("before-restore"));
  d.Write("restore/.moving", "");
  // With .moved present the moving is finished. All four replaced files must therefore be in
  // before-restore already, and only the writing remains.
  d.Write("restore/.moved", "");
  for (const char* p : {"setup.json", "state.json", "bridge/accounts.json", "bridge/bridges/main/hap.json"}) {
    fs::create_directories(fs::path(d.at(std::string("before-restore/") + p)).parent_path());
    fs::rename(d.at(p), d.at(std::string("before-restore/") + p));
  }
  // setup.json was already written in full, while bridge/.restore-file holds 3 of the 5 bytes of
  // the new accounts.json. Apply must leave neither the fragment nor that temporary name behind.
  d.Write("setup.json", R"({"new":1})");
  d.Write("bridge/.restore-file", R"(["x)");  // torn while writing
  ASSERT_TRUE(Apply(d.path()));
  EXPECT_EQ(d.Tree(), Restored());
}

TEST(Restore, PathsNeverLeaveTheStateDirectory) {
  ScratchDir outside;
  // The names match files that a restore would reach through a link, so a followed link would hit
  // a real file. The last loop reads one back to show that it is unchanged.
  outside.Write("accounts.json", "outside");
  outside.Write("setup.json", "outside");

  {
    SCOPED_TRACE("a live folder that is a link");
    ScratchDir d;
    Fill(d, {{"setup.json", "{}"}});
    fs::create_symlink(outside.path(), d.at("bridge"));
    auto r = Stage(d.path(), MakeSnapshot(kStaged));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), R"(unsafe file type at "bridge/accounts.json")");
    EXPECT_FALSE(d.Exists("restore"));
  }
  {
    SCOPED_TRACE("a live destination that is a link");
    ScratchDir d;
    Fill(d, {{"bridge/x.txt", "x"}});
    fs::create_symlink(outside.at("setup.json"), d.at("setup.json"));
    auto r = Stage(d.path(), MakeSnapshot(kStaged));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), R"(unsafe file type at "setup.json")");
  }
  {
    SCOPED_TRACE("a live destination that is a folder");
    ScratchDir d;
    Fill(d, {{"setup.json/x", "x"}});
    auto r = Stage(d.path(), MakeSnapshot(kStaged));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "snapshot destination is not a file");
  }
  struct Case {
    const char* name;
    // Runs after a successful Stage, so it is Apply's own checks that must catch the change.
    std::function<void(const ScratchDir&)> tamper;
    std::string want;
  } const staged[] = {
      {"staged file swapped for a link",
       [&](const ScratchDir& d) {
         fs::remove(d.at("restore/bridge/accounts.json"));
         fs::create_symlink(outside.at("accounts.json"), d.at("restore/bridge/accounts.json"));
       },
       "snapshot paths must not be symlinks"},
      {"staged folder swapped for a link",
       [&](const ScratchDir& d) {
         fs::remove_all(d.at("restore/bridge"));
         fs::create_symlink(outside.path(), d.at("restore/bridge"));
       },
       "snapshot paths must not be symlinks"},
      {"marker that is a link",
       [&](const ScratchDir& d) {
         fs::create_symlink(outside.at("setup.json"), d.at("restore/.moving"));
       },
       R"(unsafe file type at ".moving")"},
      {"restore folder that is a link",
       [&](const ScratchDir& d) {
         // The link leads to a folder without a .ready, and yet Apply must fail here and not treat
         // the restore as absent.
         fs::remove_all(d.at("restore"));
         fs::create_symlink(outside.path(), d.at("restore"));
       },
       R"(unsafe file type at "restore/.ready")"},
      {"a staged path a snapshot can't hold", [&](const ScratchDir& d) { d.Write("restore/notes.txt", "x"); },
       "invalid staged snapshot path"},
      {"a staged device name", [&](const ScratchDir& d) { d.Write("restore/CON.json", "{}"); },
       "invalid staged snapshot path"},
      {"a staged folder too deep", [&](const ScratchDir& d) { d.Write("restore/a/b/c/d.json", "{}"); },
       "invalid snapshot directory"},
      {"staged case aliases", [&](const ScratchDir& d) { d.Write("restore/Bridge/y.json", "{}"); },
       "the snapshot has case-aliased paths"},
  };
  for (const Case& c : staged) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    Fill(d, kLive);
    ASSERT_TRUE(Stage(d.path(), MakeSnapshot(kStaged)));
    c.tamper(d);
    // Taken after the tampering, so the comparison shows what Apply alone did.
    const Tree before = d.Tree();
    auto r = Apply(d.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(d.Tree(), before) << "nothing moved";
    EXPECT_EQ(outside.Read("accounts.json"), "outside");
  }
}

}  // namespace
}  // namespace brivanta::snapshot
