#include "internal/ui/file_stamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

namespace fs = std::filesystem;

void put(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  ASSERT_TRUE(f) << path;
}

// Sets the file's change time to a second of its own, so a change is seen
// however coarse the file system's clock.
void stampAt(const std::string& path, long second) {
  const timespec times[2] = {{second, 0}, {second, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every kind of change, made after the watch has kept a stamp, is seen by
// the next call, as a stat would see it; a file reached through a symbolic
// link or a second link is stat'ed every time, since its changes through the
// other name are reported in another folder or not at all.
TEST(WatchedStampTest, SeesEveryChangeMadeBeforeTheCall) {
  struct change {
    const char* name;
    std::function<void(const std::string& dir, const std::string& path)> make;
  };
  const std::vector<change> changes = {
      {"written in place, longer",
       [](const std::string&, const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "more", 4), 4);
         ::close(fd);
       }},
      {"its time set", [](const std::string&, const std::string& p) { stampAt(p, 1700000000); }},
      {"replaced by a rename",
       [](const std::string& d, const std::string& p) {
         put(d + "/ui.json.tmp", "{\"new\": true}");
         fs::rename(d + "/ui.json.tmp", p);
       }},
      {"removed", [](const std::string&, const std::string& p) { fs::remove(p); }},
      {"made again", [](const std::string&, const std::string& p) { put(p, "{}"); }},
      {"removed and renamed back",
       [](const std::string& d, const std::string& p) {
         fs::rename(p, d + "/aside");
         fs::rename(d + "/aside", p);
         stampAt(p, 1700000100);
       }},
  };
  platform::testing::TempDir dir("stamp");
  const std::string path = dir.path() + "/ui.json";
  put(path, "{}");
  watchedStamp w(path);
  EXPECT_EQ(w.now(), stampOf(path));
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    const fileStamp before = w.now();
    c.make(dir.path(), path);
    const fileStamp after = stampOf(path);
    ASSERT_NE(after, before) << "the change must move the stamp";
    EXPECT_EQ(w.now(), after);
    // Another file of the folder changing leaves the stamp as it is.
    put(dir.path() + "/state.json", c.name);
    EXPECT_EQ(w.now(), after);
  }
}

TEST(WatchedStampTest, OtherNamesOfTheFileAreStatEachTime) {
  struct link {
    const char* name;
    std::function<void(const std::string& target, const std::string& path)> make;
  };
  const std::vector<link> links = {
      {"a symbolic link", [](const std::string& t, const std::string& p) { fs::create_symlink(t, p); }},
      {"a second link", [](const std::string& t, const std::string& p) { fs::create_hard_link(t, p); }},
  };
  for (const link& l : links) {
    SCOPED_TRACE(l.name);
    platform::testing::TempDir dir("stamp"), elsewhere("stamp-target");
    const std::string target = elsewhere.path() + "/real.json", path = dir.path() + "/ui.json";
    put(target, "{}");
    l.make(target, path);
    watchedStamp w(path);
    EXPECT_EQ(w.now(), stampOf(path));
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "more", 4), 4);
    ::close(fd);
    EXPECT_EQ(w.now(), stampOf(path));
    EXPECT_EQ(w.now().size, 6);
  }
}

// The folder moved away: the watch stops trusting its reports and stats.
TEST(WatchedStampTest, FolderMovedAwayFallsBackToStat) {
  platform::testing::TempDir root("stamp");
  const std::string dir = root.path() + "/state", path = dir + "/ui.json";
  fs::create_directory(dir);
  put(path, "{}");
  watchedStamp w(path);
  EXPECT_EQ(w.now(), stampOf(path));
  fs::rename(dir, root.path() + "/old");
  fs::create_directory(dir);
  put(path, "{\"fresh\": 1}");
  EXPECT_EQ(w.now(), stampOf(path));
  EXPECT_EQ(w.now().size, 12);
}

}  // namespace
}  // namespace brivanta::ui
