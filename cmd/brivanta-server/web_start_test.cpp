#include "cmd/brivanta-server/web_start.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/brivanta-server/bridge_start.h"
#include "cmd/brivanta-server/commands.h"
#include "platform/testing/capture.h"
#include "internal/bridge/bridge.h"
#include "internal/health/registry.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

TEST(ShellQuote, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"/usr/local/bin/brivanta-server", "/usr/local/bin/brivanta-server"},
      {"/home/ann/My Helper", "'/home/ann/My Helper'"},
      {"/tmp/it's", "'/tmp/it'\\''s'"},
      // Left bare, the shell would drop the backslashes.
      {"C:\\Users\\ann", "'C:\\Users\\ann'"},
      {"a$(reboot)", "'a$(reboot)'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shellQuote(c.in), c.want);
  }
}

TEST(SettingsPage, Table) {
  EXPECT_EQ(settingsPage("Brivanta", "Hue Fade"), "/files/hue.json");
  EXPECT_EQ(settingsPage("Brivanta", "Door Reminder"), "/files/doorwatch.json");
  EXPECT_EQ(settingsPage("Rain Bird", "ESP-TM2"), "/files/irrigation.json");
  EXPECT_EQ(settingsPage("brivanta", "Hue Fade"), "");
  EXPECT_EQ(settingsPage("Brivanta", "Switch"), "");
}

class UICommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brivanta-uicmd-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  platform::Result<void> Run(Args args, std::string& out) {
    platform::Result<void> r;
    out = platform::testing::captureOutput([&](std::FILE* f) { r = runUI(args, f); });
    return r;
  }
  std::string dir_;
};

TEST_F(UICommandTest, UsageAndMissingFile) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "usage: brivanta-server ui code|reset [-dir DIR]"},
      {{"show"}, "usage: brivanta-server ui code|reset [-dir DIR]"},
      {{"code", "-dir", dir_, "extra"}, "unexpected arguments: [extra]"},
      {{"code", "-dir", dir_}, "no ui.json in " + dir_ + " yet: start the helper (with the web page on) first"},
      {{"reset", "-dir", dir_}, "no ui.json in " + dir_ + ": nothing to reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string out;
    auto r = Run(c.args, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
  }
  std::string out;
  EXPECT_TRUE(Run({"code", "-h"}, out));
}

TEST_F(UICommandTest, CodeThenPasswordThenReset) {
  const std::string path = dir_ + "/ui.json";
  {
    auto s = ui::Store::OpenStore(path);
    ASSERT_TRUE(s);
  }
  std::string out;
  ASSERT_TRUE(Run({"code", "-dir", dir_}, out));
  auto code = ui::ReadSetupCode(path);
  ASSERT_TRUE(code);
  EXPECT_EQ(out, "Web page setup code: " + ui::FormatCode(*code) +
                     "\nOpen the helper's page (port 8750 unless -ui says otherwise) and type it in to set a "
                     "password.\n");

  {
    auto s = ui::Store::OpenStore(path);
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->SetPassword("correct horse battery"));
  }
  ASSERT_TRUE(Run({"code", "-dir", dir_}, out));
  EXPECT_EQ(out, "The web page has a password already. brivanta-server ui reset clears it and makes a new code.\n");

  ASSERT_TRUE(Run({"reset", "-dir", dir_}, out));
  auto fresh = ui::ReadSetupCode(path);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->empty());
  EXPECT_EQ(out, "Password cleared; every browser is signed out.\nWeb page setup code: " + ui::FormatCode(*fresh) +
                     "\n");
}

TEST(WebConfig, BindingsFollowTheRunningParts) {
  platform::testing::TempDir dir("webconfig");
  options o;
  o.dir = dir.path();
  o.name = "Helper";
  uiRun run;
  run.o = &o;
  run.su = {20202021, 3840, "AABBCCDDEEFF"};

  auto cfg = webConfig(run, nullptr, nullptr);
  EXPECT_FALSE(cfg.BridgeCode);
  EXPECT_FALSE(cfg.CameraCodes);
  EXPECT_FALSE(cfg.RestartDriver);
  EXPECT_FALSE(cfg.CameraSettings);
  EXPECT_FALSE(cfg.Update);
  EXPECT_FALSE(cfg.StartUpdate);
  ASSERT_TRUE(cfg.MatterCode);
  auto matter = cfg.MatterCode();
  ASSERT_TRUE(matter) << matter.error().Text();
  EXPECT_EQ(matter->Code, "3497-011-2332");
  EXPECT_EQ(matter->QR, "MT:Y.K90AFN00KA0648G00");
  EXPECT_EQ(cfg.Files.size(), 5u);
  EXPECT_GE(cfg.Integrations.size(), 11u);
  EXPECT_FALSE(cfg.Discovered);
  EXPECT_FALSE(cfg.Scan);
  ASSERT_TRUE(cfg.Accounts);
  EXPECT_TRUE(cfg.Accounts().empty());  // no accounts.json yet

  auto open = [&dir](const std::string& sub, const std::string& name) {
    auto b = bridge::Bridge::Open(dir.path() + "/" + sub, name);
    EXPECT_TRUE(b) << b.error().Text();
    return b ? *b : nullptr;
  };
  bridgeRun br;
  br.b = open("bridge", "Brivanta Bridge");
  ASSERT_TRUE(br.b);
  run.bridge = &br;
  cfg = webConfig(run, nullptr, nullptr);
  ASSERT_TRUE(cfg.BridgeCode);
  EXPECT_FALSE(cfg.CameraCodes);  // neither cameras nor child bridges
  EXPECT_FALSE(cfg.RestartDriver);  // no drivers' registry
  br.health = std::make_unique<health::Registry>(health::Registry::Options{});
  cfg = webConfig(run, nullptr, nullptr);
  ASSERT_TRUE(cfg.RestartDriver);
  auto restarted = cfg.RestartDriver("nosuch");
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error().Text(), "health: no such driver to restart");
  auto code = cfg.BridgeCode();
  ASSERT_TRUE(code);
  EXPECT_EQ(code->Code, br.b->Server().Code);
  EXPECT_TRUE(code->QR.starts_with("X-HM://")) << code->QR;

  childServed child;
  child.b = open("child", "Garden");
  served cam;
  cam.b = open("cam", "Porch");
  ASSERT_TRUE(child.b && cam.b);
  br.cams.push_back(cam);
  br.children.push_back(child);
  cfg = webConfig(run, nullptr, nullptr);
  ASSERT_TRUE(cfg.CameraCodes);
  auto codes = cfg.CameraCodes();
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].Name, "Garden");
  EXPECT_TRUE(codes[0].Bridge);
  EXPECT_EQ(codes[1].Name, "Porch");
  EXPECT_FALSE(codes[1].Bridge);
  EXPECT_FALSE(codes[1].Paired);
  EXPECT_NE(codes[0].Text, codes[1].Text);
  EXPECT_TRUE(codes[1].Text.starts_with("X-HM://")) << codes[1].Text;
}

}  // namespace
}  // namespace brivanta
