#include "platform/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

TEST_F(FileTest, ReadMissingIsErrNotExist) {
  auto r = ReadFile(dir_ + "/none");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
  auto w = WriteFileAtomic(dir_ + "/no/such/dir/f", "x");
  EXPECT_FALSE(w);
}

}  // namespace
}  // namespace platform
