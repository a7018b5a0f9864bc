#include "cmd/brivanta-server/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/setupcode/show.h"
#include "platform/testing/capture.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

namespace fs = std::filesystem;

struct Out {
  platform::Result<void> r;
  std::string text;
};

Out runArgs(const std::vector<std::string>& args) {
  Out o;
  o.text = platform::testing::captureOutput([&](std::FILE* f) { o.r = run(args, f); });
  return o;
}

class PinTest : public ::testing::Test {
 protected:
  platform::testing::TempDir tmp_{"pin"};
  std::string base_ = tmp_.path(), dir_ = base_ + "/state/d";
};

// The commands that read the state make no state directory: typed without
// the -dir the helper runs with, they would otherwise show the code of a new,
// empty one.
TEST_F(PinTest, ReadingCommandsReportAMissingStateDirectory) {
  const std::vector<std::vector<std::string>> commands = {
      {"-pin", "-dir", dir_},
      {"ui", "code", "-dir", dir_},
      {"ui", "reset", "-dir", dir_},
      {"bridge", "pin", "-dir", dir_},
      {"bridge", "pin", "-dir", dir_, "-camera", "Porch"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto o = runArgs(args);
    ASSERT_FALSE(o.r);
    EXPECT_EQ(o.r.error().Text(), "no state directory " + dir_ +
                                      ": the helper makes it when it first starts; start it first, or give the -dir "
                                      "it runs with");
    EXPECT_FALSE(fs::exists(base_ + "/state")) << "nothing made on the way";
  }
  ASSERT_TRUE(platform::WriteFileAtomic(base_ + "/file", "x"));
  auto notDir = runArgs({"-pin", "-dir", base_ + "/file"});
  ASSERT_FALSE(notDir.r);
  EXPECT_EQ(notDir.r.error().Text(), base_ + "/file is not a directory");
}

TEST_F(PinTest, FirstPinCreatesTheSetupThenShowsTheSameCode) {
  ASSERT_TRUE(platform::MkdirAllPrivate(dir_));
  auto first = runArgs({"-pin", "-dir", dir_, "-ui", "off"});
  ASSERT_TRUE(first.r) << first.r.error().Text();
  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "/setup.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(first.text.rfind("Setup code: ", 0), 0u) << first.text;
  EXPECT_NE(first.text.find("\nQR code text: MT:"), std::string::npos);
  EXPECT_NE(first.text.find("\xE2\x96\x88"), std::string::npos) << "the QR code is drawn";
  EXPECT_EQ(first.text.find("\x1b["), std::string::npos) << "no colour escapes into a file";
  EXPECT_NE(first.text.find("In the Home app, tap + then Add Accessory"), std::string::npos);
  auto second = runArgs({"-pin", "-dir", dir_});
  ASSERT_TRUE(second.r);
  EXPECT_EQ(second.text.substr(0, 40), first.text.substr(0, 40));
}

TEST_F(PinTest, KnownCodesAndPairedNote) {
  fs::create_directories(dir_);
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/setup.json",
                                        R"({"passcode":20202021,"discriminator":3840,"uniqueID":"A1"})" "\n"));
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/state.json", R"({"Fabrics":[{},{}]})"));
  auto o = runArgs({"-pin", "-dir", dir_, "-open"});
  ASSERT_TRUE(o.r) << o.r.error().Text();
  EXPECT_EQ(o.text.rfind("Setup code: 3497-011-2332\nQR code text: MT:Y.K90AFN00KA0648G00\n\n", 0), 0u) << o.text;
  EXPECT_TRUE(o.text.ends_with("\nPaired already, on 2 Matter fabrics (one Apple home usually has two). To add it "
                               "again, remove it in the Home app or run it once with -reset.\n"));
  EXPECT_FALSE(fs::exists(dir_ + "/pair.html")) << "no page for a paired node";
}

TEST_F(PinTest, OpenWritesAnOwnerOnlyPageOnADesktopOnly) {
  std::vector<std::string> opened;
  auto savedDesktop = setupcode::hasDesktop;
  auto savedOpen = setupcode::openFile;
  setupcode::openFile = [&](const std::string& p) -> platform::Result<void> {
    opened.push_back(p);
    return platform::Fail("no browser here");
  };
  setupcode::hasDesktop = [] { return false; };
  ASSERT_TRUE(platform::MkdirAllPrivate(dir_));
  auto remote = runArgs({"-pin", "-open", "-dir", dir_});
  ASSERT_TRUE(remote.r);
  EXPECT_FALSE(fs::exists(dir_ + "/pair.html"));
  EXPECT_TRUE(opened.empty());

  setupcode::hasDesktop = [] { return true; };
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ + "/pair.html", "old", {.mode = 0644}));
  auto local = runArgs({"-pin", "-open", "-dir", dir_});
  setupcode::hasDesktop = savedDesktop;
  setupcode::openFile = savedOpen;
  ASSERT_TRUE(local.r);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(local.text.ends_with("Couldn't open " + dir_ + "/pair.html in the browser: no browser here\n"));
  auto page = platform::ReadFile(dir_ + "/pair.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<img src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "/pair.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PinTest, VersionHelpAndServing) {
  auto v = runArgs({"-version"});
  ASSERT_TRUE(v.r);
  EXPECT_FALSE(fs::exists(base_ + "/state")) << "-version creates nothing";
  EXPECT_TRUE(runArgs({"-h"}).r) << "help is success";
  auto bad = runArgs({"-port", "x"});
  ASSERT_FALSE(bad.r);
  // Serving needs the interface it was given (serve_test.cpp serves).
  auto serve = runArgs({"-dir", dir_, "-iface", "brv-none0"});
  ASSERT_FALSE(serve.r);
}

}  // namespace
}  // namespace brivanta
