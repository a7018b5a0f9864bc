/*
 * Checks which targets writeDemoSite accepts and what it leaves on disk. A temporary folder is
 * first filled with an empty folder, two that hold a file and a plain file; a table then pairs
 * each target with the error expected. Accepted targets are checked for content and modes, refused
 * ones for the exact message.
 */
#include "internal/ui/demo_site.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

namespace fs = std::filesystem;

// Permission bits only, or -1 when the path can't be read, which matches no expected mode.
int demoModeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

TEST(DemoWrite, RefusesAFolderThatHoldsAnything) {
  platform::testing::TempDir tmp("demo-write");
  const DemoSite site = {{"index.html", "<p>home</p>"}, {"files/hue-json/index.html", "<p>hue</p>"}};
  fs::create_directory(tmp.path() + "/empty");
  fs::create_directory(tmp.path() + "/full");
  std::ofstream(tmp.path() + "/full/keep.txt") << "mine";
  std::ofstream(tmp.path() + "/file") << "x";
  fs::create_directory(tmp.path() + "/hidden");
  // An empty file with a leading dot is enough to make the folder count as not empty.
  std::ofstream(tmp.path() + "/hidden/.keep") << "";

  // An empty err means the write must succeed.
  const struct {
    std::string name, out, err;
  } cases[] = {
      {"a new folder and its parents", tmp.path() + "/new/site", ""},
      {"an empty folder", tmp.path() + "/empty", ""},
      {"a folder with a file", tmp.path() + "/full", tmp.path() + "/full is not empty; give a new or empty folder"},
      {"a folder with a hidden file", tmp.path() + "/hidden",
       tmp.path() + "/hidden is not empty; give a new or empty folder"},
      {"a file", tmp.path() + "/file", tmp.path() + "/file exists and is not a folder; give a new or empty folder"},
  };
  for (const auto& c : cases) {
    auto r = writeDemoSite(c.out, site);
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Text(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(*platform::ReadFile(c.out + "/files/hue-json/index.html"), "<p>hue</p>") << c.name;
    EXPECT_EQ(demoModeOf(c.out + "/index.html"), 0644) << c.name;
    EXPECT_EQ(demoModeOf(c.out + "/files/hue-json"), 0755) << c.name;
  }
  // What was there stays.
  EXPECT_EQ(*platform::ReadFile(tmp.path() + "/full/keep.txt"), "mine");
  // The refusal has to come before the first write, so no page may appear beside the kept file.
  EXPECT_FALSE(fs::exists(tmp.path() + "/full/index.html"));
}

}  // namespace
}  // namespace brivanta::ui
