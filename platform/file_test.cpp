#include "platform/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/task_group.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brivanta-file-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FileTest, AtomicWriteReplacesWholeAndSetsMode) {
  const std::string p = dir_ + "/state.json";
  ASSERT_TRUE(WriteFileAtomic(p, "old", {.mode = 0644}));
  ASSERT_TRUE(WriteFileAtomic(p, "new", {.mode = 0600, .temp_prefix = ".state-", .sync_dir = true}));
  EXPECT_EQ(*ReadFile(p), "new");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only whatever the old file had";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
}

// A file another user's process wrote keeps its owner when replaced (only
// root may give a file away; anyone may keep their own).
TEST_F(FileTest, AtomicWriteGivesTheOwnerAsked) {
  const std::string p = dir_ + "/ui.json";
  const uid_t uid = ::geteuid() == 0 ? 4321 : ::geteuid();
  const gid_t gid = ::geteuid() == 0 ? 4321 : ::getegid();
  ASSERT_TRUE(WriteFileAtomic(p, "one", {.owner = std::pair{uid, gid}}));
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  if (::geteuid() != 0) {
    EXPECT_FALSE(WriteFileAtomic(p, "two", {.owner = std::pair{uid + 1, gid}}));
    EXPECT_EQ(*ReadFile(p), "one");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(FileTest, WriteFailingMidwayLeavesOldFileAndNoTemporary) {
  const std::string p = dir_ + "/state.json";
  ASSERT_TRUE(WriteFileAtomic(p, "old"));
  // In a child process, cap the file size so the write of the new content
  // fails part of the way through.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = WriteFileAtomic(p, std::string(100000, 'x'));
    ::_exit(r ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report its failure";
  EXPECT_EQ(*ReadFile(p), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A new file is created whole or not at all, and never over what is there.
TEST_F(FileTest, WriteNewNeverReplaces) {
  struct Case {
    const char* name;
    std::function<void(const std::string& p)> before;  // what is at p first
    bool exists;                                        // the write finds ErrExist
    std::string left;                                   // p's content after
  };
  const Case cases[] = {
      {"nothing there", [](const std::string&) {}, false, "new"},
      {"a file", [](const std::string& p) { ASSERT_TRUE(WriteFileAtomic(p, "old")); }, true, "old"},
      {"an empty file", [](const std::string& p) { ASSERT_TRUE(WriteFileAtomic(p, "")); }, true, ""},
      {"a dangling link", [](const std::string& p) { fs::create_symlink("nowhere", p); }, true, "<missing>"},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, true, "<folder>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string p = dir_ + "/setup.json";
    c.before(p);
    auto r = WriteFileNew(p, "new", {.mode = 0600, .temp_prefix = ".setup.json.", .sync_dir = true});
    EXPECT_EQ(r.has_value(), !c.exists);
    if (!r) {
      EXPECT_TRUE(Is(r.error(), ErrExist)) << r.error().Text();
      EXPECT_EQ(r.error().Text(), "link " + p + ": File exists");
    }
    const std::string left = fs::is_directory(p) ? "<folder>" : ReadFile(p).value_or("<missing>");
    EXPECT_EQ(left, c.left);
    if (c.exists) continue;
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
  }
  auto missing = WriteFileNew(dir_ + "/no/such/dir/f", "x");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(Is(missing.error(), ErrExist));
}

// Writers racing to create one file: exactly one wins, and the file holds
// its bytes whole.
TEST_F(FileTest, WriteNewHasOneWinner) {
  const std::string p = dir_ + "/setup.json";
  constexpr int kWriters = 8;
  std::array<Result<void>, kWriters> got;
  {
    TaskGroup tasks;
    for (int i = 0; i < kWriters; ++i) {
      (void)tasks.Go("writer", [&, i] { got[i] = WriteFileNew(p, std::string(100000, static_cast<char>('a' + i))); });
    }
  }
  int winner = -1;
  for (int i = 0; i < kWriters; ++i) {
    if (got[i]) {
      EXPECT_EQ(winner, -1) << "two writers won";
      winner = i;
    } else {
      EXPECT_TRUE(Is(got[i].error(), ErrExist)) << got[i].error().Text();
    }
  }
  ASSERT_NE(winner, -1);
  EXPECT_EQ(*ReadFile(p), std::string(100000, static_cast<char>('a' + winner)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(FileTest, ReadMissingIsErrNotExist) {
  auto r = ReadFile(dir_ + "/none");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
  auto w = WriteFileAtomic(dir_ + "/no/such/dir/f", "x");
  EXPECT_FALSE(w);
}

// A writer killed mid-write leaves its temporary behind; removing stale
// temporaries takes exactly such files and keeps every other one.
TEST_F(FileTest, RemoveStaleTempsTakesOnlyTemporaries) {
  const std::string p = dir_ + "/state.json";
  ASSERT_TRUE(WriteFileAtomic(p, "old"));
  // The child dies by SIGXFSZ part of the way through writing its temporary.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    (void)WriteFileAtomic(p, std::string(100000, 'x'), {.temp_prefix = ".state-"});
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename() != "state.json") left.push_back(e.path().filename().string());
  }
  ASSERT_EQ(left.size(), 1u) << "the killed writer's temporary";

  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {".state-a1B2c3", true},
      {".config-zzzzzz", true},
      {"state.json", false},           // the real files
      {"config.json", false},
      {".state-a1B2c", false},          // too short a suffix
      {".state-a1B2c3d", false},        // too long
      {".state-a1B2-3", false},         // not a letter or digit
      {".other-a1B2c3", false},         // another prefix
      {"x.state-a1B2c3", false},        // the prefix not at the start
  };
  for (const Case& c : cases) {
    if (!fs::exists(dir_ + "/" + c.name)) {
      ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + c.name, "k"));
    }
  }
  fs::create_directory(dir_ + "/.state-dir123");
  fs::create_symlink(dir_ + "/config.json", dir_ + "/.state-link12");

  const std::string_view prefixes[] = {".state-", ".config-"};
  auto removed = RemoveStaleTemps(dir_, prefixes);
  ASSERT_TRUE(removed) << removed.error().Text();
  std::vector<std::string> want = {".config-zzzzzz", ".state-a1B2c3", left[0]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*removed, want);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir_ + "/" + c.name), !c.removed);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/" + left[0]));
  EXPECT_EQ(*ReadFile(p), "old");
  EXPECT_TRUE(fs::is_directory(dir_ + "/.state-dir123")) << "a directory is not a temporary";
  EXPECT_TRUE(fs::is_symlink(dir_ + "/.state-link12")) << "a link is not followed or removed";
  EXPECT_EQ(*ReadFile(dir_ + "/config.json"), "k");

  auto none = RemoveStaleTemps(dir_ + "/missing", prefixes);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace platform
