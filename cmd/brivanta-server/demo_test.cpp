#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cmd/brivanta-server/commands.h"
#include "platform/testing/capture.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

namespace fs = std::filesystem;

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
    (void)platform::testing::captureOutput([&](std::FILE* f) { r = runDemo(c.args, f); });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.err) << c.name;
  }
  EXPECT_EQ(*platform::ReadFile(tmp.path() + "/keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(tmp.path() + "/new"));

  platform::Result<void> help;
  const std::string usage = platform::testing::captureOutput([&](std::FILE* f) { help = runDemo({"-h"}, f); });
  EXPECT_TRUE(help);
  EXPECT_NE(usage.find("the site path the pages are served under"), std::string::npos);
}

TEST(DemoCommand, WritesTheSite) {
  platform::testing::TempDir tmp("demo-site");
  const std::string out = tmp.path() + "/site";
  platform::Result<void> r;
  const std::string said =
      platform::testing::captureOutput([&](std::FILE* f) { r = runDemo({"-out", out, "-base", "/d/"}, f); });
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
