// The blink command with piped answers and the add card's two steps against
// the fake cloud.
#include "internal/drivers/blink/blink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/blink/camera.h"
#include "internal/drivers/blink/fake_cloud_test.h"
#include "internal/drivers/blink/link.h"
#include "internal/health/registry.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::blink {
namespace {

using platform::Context;
using testing::FakeBlink;

struct commandRun {
  platform::Result<void> result;
  std::string out;
};

commandRun runWith(const std::vector<std::string>& args, const std::string& input, const Endpoints& cloud) {
  std::FILE* in = ::tmpfile();
  std::fputs(input.c_str(), in);
  std::rewind(in);
  std::FILE* out = ::tmpfile();
  commandRun r{runBlink(args, in, out, cloud), {}};
  std::rewind(out);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) r.out.append(buf, n);
  std::fclose(in);
  std::fclose(out);
  return r;
}

struct BlinkCommand : ::testing::Test {
  FakeBlink fake;
  platform::testing::TempDir dir{"blink-cmd"};
};

// A roots setting whose file can't be read trusts no server, rather than
// quietly falling back to the system's roots.
TEST(BlinkEndpoints, UnreadableRootsTrustNothing) {
  ::setenv("BRIVANTA_BLINK_ROOTS", "/nonexistent/blink-roots.pem", 1);
  const Endpoints e = EndpointsFromEnvironment();
  ::unsetenv("BRIVANTA_BLINK_ROOTS");
  EXPECT_FALSE(e.RootsPEM.empty());
  EXPECT_EQ(e.RootsPEM.find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST_F(BlinkCommand, LoginWithACodeThenList) {
  {
    std::lock_guard lock(fake.mu);
    fake.signInStatus = 412;
    fake.homeReply = R"({"networks":[{"id":7,"name":"Home"}],"owls":[{"id":3,"network_id":7,"name":"Hall"}]})";
  }
  auto r = runWith({"login", "-dir", dir.path(), "-email", "me@example.com"}, "secret\n 123456 \n", fake.Cloud());
  ASSERT_TRUE(r.result) << r.result.error().Text() << "\n" << r.out;
  EXPECT_NE(r.out.find("Home (system: arm and disarm)\nHall (Blink Mini)\nsaved 1 system, 1 camera; restart "
                       "brivanta-server -bridge -dir " +
                       dir.path() + " to show them in Home\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("secret"), std::string::npos);
  auto l = runWith({"list", "-dir", dir.path()}, "", fake.Cloud());
  ASSERT_TRUE(l.result);
  EXPECT_EQ(l.out, "me@example.com (1 system, 1 camera)\n  system Home  7\n  Hall  Blink Mini  3\n");
  auto saved = accounts::Load(dir.path() + "/bridge");
  ASSERT_TRUE(saved);
  const auto lines = accountLines(*saved);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Kind, "Blink");
  EXPECT_EQ(lines[0].Name, "me@example.com");
  EXPECT_EQ(lines[0].Detail, "1 system, 1 camera");
  const auto entries = savedEntries(*saved);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Ident, "me@example.com");
  EXPECT_EQ(entries[0].Label, "Blink me@example.com (1 system, 1 camera)");
}

TEST_F(BlinkCommand, Refusals) {
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* err;
  };
  const std::string d = dir.path();
  const Case cases[] = {
      {{}, "", "blink login or blink list"},
      {{"login", "-dir", d}, "", "-email is needed"},
      {{"login", "-dir", d, "-email", "me@example.com"}, "wrong\n", "Blink refused the email or password"},
      {{"list", "-dir", d, "extra"}, "", "unexpected arguments: [extra]"},
      {{"logout", "-dir", d}, "", "unknown command blink logout: login, list"},
  };
  for (const Case& c : cases) {
    auto r = runWith(c.args, c.input, fake.Cloud());
    ASSERT_FALSE(r.result) << c.err;
    EXPECT_EQ(r.result.error().Text(), c.err);
  }
  {
    std::lock_guard lock(fake.mu);
    fake.signInStatus = 412;
  }
  auto bad = runWith({"login", "-dir", d, "-email", "me@example.com"}, "secret\n000\n", fake.Cloud());
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().Text(), "blink: the verification code wasn't accepted");
}

TEST_F(BlinkCommand, CardAsksForTheCodeAndLinks) {
  {
    std::lock_guard lock(fake.mu);
    fake.signInStatus = 412;
  }
  const auto in = blinkIntegration(dir.path(), fake.Cloud());
  for (const auto& f : in.Fields) EXPECT_NE(f.Name, "token");
  std::map<std::string, std::string> state;
  const Context ctx = Context::Background();
  auto first = in.Submit(ctx, 0, {{"email", {" me@example.com "}}, {"password", {"secret"}}}, state);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Prompt, "Blink sent you a verification code by email or text. Enter it.");
  ASSERT_TRUE(first->Fields);
  EXPECT_EQ(first->Fields->at(0).Name, "code");
  auto wrong = in.Submit(ctx, 1, {{"code", {"1"}}}, state);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "that code isn't right; check it and try again");
  auto done = in.Submit(ctx, 1, {{"code", {" 123456 "}}}, state);
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(done->Found, (std::vector<std::string>{"Home (system: arm and disarm)", "Blink camera (Blink Camera)"}));
  auto again = in.Submit(ctx, 1, {{"code", {"123456"}}}, state);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "that sign-in has ended; start again with the email and password");
  EXPECT_EQ(in.Status(),
            "Already set up: 1 account linked, with 2 devices. Signing in to the same account again only updates its "
            "settings and devices; a different account is added beside it.");
  auto empty = in.Submit(ctx, 0, {}, state);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "enter the email and password you use in the Blink app");
}

TEST_F(BlinkCommand, DevicePagesAndTheirChoices) {
  const std::string bridge = dir.path() + "/bridge";
  ASSERT_TRUE(accounts::UpdateDriverList<BlinkAccount>(
      bridge, "blink", [](std::vector<BlinkAccount>) -> platform::Result<std::vector<BlinkAccount>> {
        return std::vector<BlinkAccount>{{.Email = "me@example.com",
                                          .Networks = {{.ID = 7, .Name = "Home"}},
                                          .Cameras = {{.ID = 1, .NetworkID = 7, .Kind = "mini", .Battery = true},
                                                      {.ID = 2, .NetworkID = 7, .Name = "Door", .Kind = "doorbell"}}}};
      }));
  auto a = accounts::Load(bridge);
  ASSERT_TRUE(a);
  const auto refs = blinkRefs(*a);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].Key, "blink:7");
  EXPECT_EQ(refs[0].Model, "Blink system");
  EXPECT_EQ(refs[1].Key, "blink:7:camera:1");
  EXPECT_EQ(refs[1].Name, "Blink camera");
  EXPECT_EQ(refs[2].Model, "Blink Video Doorbell");
  auto [sys, found] = blinkPage("blink:7", *a);
  ASSERT_TRUE(found);
  EXPECT_EQ(sys.What, "Blink system (its sync module and cameras)");
  EXPECT_EQ(sys.Form->Fields.size(), 1u);
  auto [wired, ok] = blinkPage("blink:7:camera:2", *a);
  ASSERT_TRUE(ok);
  EXPECT_EQ(wired.Facts.at(1).Value, "no, it's wired");
  EXPECT_EQ(wired.Form->Fields.size(), 1u) << "no battery saving for a wired camera";
  EXPECT_FALSE(blinkPage("blink:9", *a).second);

  ui::Object values;
  values["show"] = ui::Node::Bool(false);
  values["save_battery"] = ui::Node::Bool(true);
  ASSERT_TRUE(blinkSave(bridge, "blink:7:camera:1", values));
  ASSERT_TRUE(blinkSave(bridge, "blink:7:camera:2", values));
  a = accounts::Load(bridge);
  ASSERT_TRUE(a);
  auto [mini, there] = blinkPage("blink:7:camera:1", *a);
  ASSERT_TRUE(there);
  EXPECT_EQ(mini.Facts.back().Value, "no");
  EXPECT_EQ(mini.Form->Fields.size(), 2u);
  EXPECT_TRUE(mini.Values->at("save_battery").boolean);
  EXPECT_FALSE(blinkPage("blink:7:camera:2", *a).first.Values->contains("save_battery"));
  auto gone = blinkSave(bridge, "blink:7:camera:9", values);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "no Blink device blink:7:camera:9");
}

// A system and camera shared into a second saved account are listed in both
// entries: a page's choice reaches every copy, so neither account shows
// what the page turned off.
TEST_F(BlinkCommand, APageChoiceReachesEveryAccountThatListsTheDevice) {
  const std::string bridge = dir.path() + "/bridge";
  const BlinkAccount shared{.Email = "",
                            .Networks = {{.ID = 7, .Name = "Home"}},
                            .Cameras = {{.ID = 1, .NetworkID = 7, .Kind = "mini", .Battery = true}}};
  ASSERT_TRUE(accounts::UpdateDriverList<BlinkAccount>(
      bridge, "blink", [&](std::vector<BlinkAccount>) -> platform::Result<std::vector<BlinkAccount>> {
        BlinkAccount me = shared, partner = shared;
        me.Email = "me@example.com";
        partner.Email = "partner@example.com";
        return std::vector<BlinkAccount>{me, partner};
      }));
  ui::Object values;
  values["show"] = ui::Node::Bool(false);
  values["save_battery"] = ui::Node::Bool(true);
  ASSERT_TRUE(blinkSave(bridge, "blink:7:camera:1", values));
  ASSERT_TRUE(blinkSave(bridge, "blink:7", values));
  auto a = accounts::Load(bridge);
  ASSERT_TRUE(a);
  const auto list = accounts::ListOf<BlinkAccount>(*a, "blink");
  ASSERT_EQ(list.size(), 2u);
  for (const BlinkAccount& e : list) {
    EXPECT_TRUE(e.Networks.at(0).Hidden) << e.Email;
    EXPECT_TRUE(e.Cameras.at(0).Hidden) << e.Email;
    EXPECT_TRUE(e.Cameras.at(0).SaveBattery) << e.Email;
  }
}

}  // namespace
}  // namespace brivanta::drivers::blink

namespace brivanta::drivers::blink {
namespace {

// The saved accounts on the bridge: a health entry per complete account with
// its shown systems, a camera server per shown camera, filed in the account
// before its poll runs; an incomplete entry is named and skipped.
TEST(BlinkStart, AccountsSystemsAndCameraServers) {
  FakeBlink fake;
  platform::testing::TempDir dir{"blink-start"};
  const std::string bridge = (std::filesystem::path(dir.path()) / "bridge").string();
  ASSERT_TRUE(accounts::UpdateDriverList<BlinkAccount>(
      bridge, std::string(kListName), [](std::vector<BlinkAccount>) -> platform::Result<std::vector<BlinkAccount>> {
        return std::vector<BlinkAccount>{
            {.Email = "a@example.com",
             .HardwareID = "HW",
             .Refresh = "R1",
             .Tier = "u011",
             .AccountID = 42,
             .Networks = {{.ID = 7, .Name = "Home"}, {.ID = 8, .Name = "Cabin", .Hidden = true}},
             .Cameras = {{.ID = 1, .NetworkID = 7, .Name = "Porch", .Kind = "camera", .Hidden = true},
                         {.ID = 2, .NetworkID = 8, .Name = "Door", .Kind = "doorbell"},
                         {.ID = 3, .NetworkID = 7, .Kind = "mini"}}},
            {.Email = "b@example.com", .HardwareID = "HW2"}};
      }));
  auto a = accounts::Load(bridge);
  ASSERT_TRUE(a);
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  driver::testing::testIDs ids;
  health::Registry reg({.Logf = {}, .clock = &clock, .Unpolled = {}});
  platform::TaskGroup tasks;
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  driver::driverEnv env;
  env.Ctx = ctx;
  env.Dir = bridge;
  env.Accounts = *a;
  env.IDs = &ids;
  env.Health = &reg;
  env.Code = "031-45-154";
  env.Logger = log.Func();
  env.Clock = &clock;
  env.Tasks = &tasks;
  driver::driverRun run = startBlink(env, fake.Cloud());
  EXPECT_EQ(run.Accessories.size(), 1u) << "the hidden system has none";
  std::vector<std::string> cams;
  for (const auto& c : run.Cameras) cams.push_back(c.key + " " + c.ca->String());
  EXPECT_EQ(cams, (std::vector<std::string>{"blink:8:camera:2 blink camera Door", "blink:7:camera:3 blink camera 3"}))
      << "a hidden system's shown cameras are served; a hidden camera is not";
  const auto* door = dynamic_cast<const CameraAccessory*>(run.Cameras[0].ca.get());
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(door->Category(), 18);
  EXPECT_EQ(dynamic_cast<const CameraAccessory*>(run.Cameras[1].ca.get())->Category(), 17);
  std::vector<std::string> units;
  for (const auto& st : reg.List()) units.push_back(st.Kind + " " + st.Name + " " + std::to_string(st.Devices));
  EXPECT_EQ(units, std::vector<std::string>{"blink Blink a@example.com 1"});
  EXPECT_TRUE(log.Has("blink b@example.com: incomplete entry; add it again")) << log.All();
  cancel();
  for (auto& c : run.Cameras) c.ca->Close();
}

}  // namespace
}  // namespace brivanta::drivers::blink
