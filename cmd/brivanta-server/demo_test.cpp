#include "cmd/brivanta-server/demo_site.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cmd/brivanta-server/commands.h"
#include "cmd/brivanta-server/testing/capture.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

namespace fs = std::filesystem;

int demoModeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

TEST(DemoWrite, RefusesAFolderThatHoldsAnything) {
  platform::testing::TempDir tmp("demo-write");
  const ui::DemoSite site = {{"index.html", "<p>home</p>"}, {"files/hue-json/index.html", "<p>hue</p>"}};
  fs::create_directory(tmp.path() + "/empty");
  fs::create_directory(tmp.path() + "/full");
  std::ofstream(tmp.path() + "/full/keep.txt") << "mine";
  std::ofstream(tmp.path() + "/file") << "x";
  fs::create_directory(tmp.path() + "/hidden");
  std::ofstream(tmp.path() + "/hidden/.keep") << "";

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
    auto r = writeSite(c.out, site);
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
  EXPECT_FALSE(fs::exists(tmp.path() + "/full/index.html"));
}

TEST(DemoCommand, ArgumentsAndTheOutputFolder) {
  platform::testing::TempDir tmp("demo-cmd");
  std::ofstream(tmp.path() + "/keep.txt") << "mine";
  const struct {
    std::string name;
    Args args;
    std::string err;
  } cases[] = {
      {"no -out", {"-base", "/x"}, "usage: brivanta-server demo -out DIR [-base /helper/demo]"},
      {"a word left over", {"-out", tmp.path() + "/new", "extra"},
       "usage: brivanta-server demo -out DIR [-base /helper/demo]"},
      {"a bad option", {"-nope"}, "flag provided but not defined: -nope"},
      {"a folder in use", {"--out=" + tmp.path()}, tmp.path() + " is not empty; give a new or empty folder"},
  };
  for (const auto& c : cases) {
    platform::Result<void> r;
    (void)captureOutput([&](std::FILE* f) { r = runDemo(c.args, f); });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.err) << c.name;
  }
  EXPECT_EQ(*platform::ReadFile(tmp.path() + "/keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(tmp.path() + "/new"));

  platform::Result<void> help;
  const std::string usage = captureOutput([&](std::FILE* f) { help = runDemo({"-h"}, f); });
  EXPECT_TRUE(help);
  EXPECT_NE(usage.find("the site path the pages are served under"), std::string::npos);
}

TEST(DemoCommand, WritesTheSite) {
  platform::testing::TempDir tmp("demo-site");
  const std::string out = tmp.path() + "/site";
  platform::Result<void> r;
  const std::string said = captureOutput([&](std::FILE* f) { r = runDemo({"-out", out, "-base", "/d/"}, f); });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(said.starts_with("demo: ")) << said;
  EXPECT_TRUE(said.ends_with(" files in " + out + " (/d/)\n")) << said;
  const auto page = platform::ReadFile(out + "/devices/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<p class=\"demo-banner\">A demo of the <a href=\"/helper/\">"), std::string::npos);
  EXPECT_EQ(page->find("%s"), std::string::npos);
  EXPECT_NE(page->find("/d/devices/\">\n<meta name=\"robots\" content=\"noindex\">"), std::string::npos);
  EXPECT_TRUE(fs::exists(out + "/files/hue-json/index.html"));
  EXPECT_TRUE(fs::exists(out + "/app.css"));
}

}  // namespace
}  // namespace brivanta
