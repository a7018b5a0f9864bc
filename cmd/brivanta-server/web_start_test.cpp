#include "cmd/brivanta-server/web_start.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/brivanta-server/bridge_start.h"
#include "internal/bridge/bridge.h"
#include "internal/health/registry.h"
#include "internal/ui/server.h"
#include "platform/testing/temp_dir.h"

namespace brivanta {
namespace {

TEST(SettingsPage, Table) {
  EXPECT_EQ(settingsPage("Brivanta", "Hue Fade"), "/files/hue.json");
  EXPECT_EQ(settingsPage("Brivanta", "Door Reminder"), "/files/doorwatch.json");
  EXPECT_EQ(settingsPage("Rain Bird", "ESP-TM2"), "/files/irrigation.json");
  EXPECT_EQ(settingsPage("brivanta", "Hue Fade"), "");
  EXPECT_EQ(settingsPage("Brivanta", "Switch"), "");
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
