#include "internal/update/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/capture.h"
#include "internal/update/fake_downloads.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::update {
namespace {

namespace fs = std::filesystem;

// The version of the program under test.
const std::string version = "3.1.0";

TEST(UpdateHow, PerSystem) {
  struct Case {
    const char* name;
    const char* os;
    const char* dir;
    bool unit;
    const char* request;
    bool button;
    const char* steps_start;  // empty: no steps
    const char* link_text;
    bool command;
  } const cases[] = {
      {"standard Linux install", "linux", "/var/lib/brivanta-server", true, "/var/lib/brivanta-server/update-request",
       true, "", "", false},
      {"standard dir written loosely", "linux", "/var/lib//brivanta-server/", true,
       "/var/lib//brivanta-server/update-request", true, "", "", false},
      {"Linux, another dir", "linux", "/home/me/.brivanta-server", true, "", false,
       "On the computer the helper runs on, paste this into a terminal.", "", true},
      {"Linux without the unit", "linux", "/var/lib/brivanta-server", false, "", false,
       "On the computer the helper runs on", "", true},
      {"Mac", "darwin", "/x", true, "", false, "On the Mac the helper runs on, download the new installer",
       "Get the Mac installer", true},
      {"Windows", "windows", "C:/x", false, "", false, "Download the new version for Windows, stop the Brivanta Helper task, put the new brivanta-server.exe over the old one at C:/bin/brivanta-server.exe, then start the task again.",
       "Download it", false},
      {"another system", "freebsd", "/x", false, "", false,
       "Download the new version for this computer and put it in place of the old one.", "Download it", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ways w = How(c.os, c.dir, "C:/bin/brivanta-server.exe", c.unit);
    EXPECT_EQ(w.request, c.request);
    EXPECT_EQ(w.how.Button, c.button);
    EXPECT_TRUE(w.how.Steps.starts_with(c.steps_start)) << w.how.Steps;
    EXPECT_EQ(w.how.Steps.empty(), std::string_view(c.steps_start).empty());
    EXPECT_EQ(w.how.LinkText, c.link_text);
    EXPECT_EQ(w.how.Link.empty(), std::string_view(c.link_text).empty());
    if (c.command) {
      EXPECT_TRUE(w.how.Command.starts_with("curl -fsSL https://")) << w.how.Command;
      EXPECT_TRUE(w.how.Command.ends_with("/install.sh | sh")) << w.how.Command;
    } else {
      EXPECT_EQ(w.how.Command, "");
    }
  }
}

class UpdateGlue : public ::testing::Test {
 protected:
  void SetUp() override { client_ = downloads_.client(""); }
  void Serve(int status, std::string body) { downloads_.Serve(status, std::move(body)); }
  std::pair<platform::Result<void>, std::string> Update(const std::vector<std::string>& args) {
    platform::Result<void> r;
    std::string text =
        platform::testing::captureOutput([&](std::FILE* out) { r = update::Run(args, out, version, client_); });
    return {r, text};
  }

  platform::testing::TempDir tmp_{"update"};
  std::string dir_ = tmp_.path();
  testing::FakeDownloads downloads_;
  Client client_;
};

TEST_F(UpdateGlue, CheckSubcommand) {
  Serve(200, "99.0.0\n");
  auto [r, out] = Update({"-check"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, fmt::format("Version 99.0.0 is out; this is {}.\n", version));

  Serve(200, version);
  std::tie(r, out) = Update({"-check"});
  ASSERT_TRUE(r);
  EXPECT_EQ(out, fmt::format("This is {}; {} offers {}.\n", version, BaseHost(), version));

  Serve(404, "");
  std::tie(r, out) = Update({"-check"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "VERSION.txt: 404 Not Found");
  EXPECT_EQ(out, "");
}

TEST_F(UpdateGlue, CardAndRequestFile) {
  Updater u;
  CheckerOptions c;
  c.client = client_;
  c.Current = "1.0.0";
  u.check = std::make_unique<Checker>(c);
  auto ways = How("linux", "/var/lib/brivanta-server", "/usr/bin/brivanta-server", true);
  u.how = ways.how;
  u.request = dir_ + "/update-request";

  EXPECT_EQ(u.state().Latest, "") << "nothing before the first check";
  EXPECT_TRUE(u.state().Button);
  Serve(200, "1.2.0");
  const ui::UpdateInfo fresh = u.now(platform::Context::Background());
  EXPECT_EQ(fresh.Current, "1.0.0");
  EXPECT_EQ(fresh.Latest, "1.2.0");
  EXPECT_TRUE(fresh.Newer);
  EXPECT_EQ(fresh.Err, "");
  EXPECT_FALSE(fresh.On) << "the web page sets it";
  Serve(500, "");
  const ui::UpdateInfo failed = u.now(platform::Context::Background());
  EXPECT_EQ(failed.Latest, "1.2.0") << "the last version found stays shown";
  EXPECT_EQ(failed.Err, BaseHost() + " didn't answer (VERSION.txt: 500 Internal Server Error).");

  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(u.start());
  const std::string text = *platform::ReadFile(u.request);
  ASSERT_TRUE(text.ends_with("\n"));
  const long long secs = std::stoll(text);
  EXPECT_GE(secs, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
}

}  // namespace
}  // namespace brivanta::update
