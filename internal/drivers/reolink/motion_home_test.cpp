// A Reolink camera accessory's motion and view switches against Home, with
// real peers: the accessory over a fake camera on loopback, served on a HAP
// server, and the pinned hap-controller playing Home
// (tests/reolink-home/motion.js). The camera is kept awake; once Home has
// subscribed (the script makes a file), the camera pushes a motion alarm,
// which must reach Home as a motion event; Home then turns a view switch
// on, which must move the camera to that view, and the switch must spring
// back off. Skipped without node, npm or ffmpeg.
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "internal/drivers/reolink/accessory.h"
#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/drivers/reolink/testdata/fake_reolink.h"
#include "internal/hapcam/testing/served.h"
#include "platform/task_group.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::reolink {
namespace {

namespace fs = std::filesystem;
using hapcam::testing::ServedAccessory;
using testing::eventually;
using testing::FakeIDs;
using testing::fakeReolink;

TEST(ReolinkHomeMotion, AlarmReachesHomeAndAViewSwitchMovesTheCamera) {
  const std::string peers = BRIVANTA_REOLINK_PEERS_BUILD;
  auto ready = hapcam::testing::ControllerReady(
      BRIVANTA_HAP_CONTROLLER_DIR, peers,
      {std::string(BRIVANTA_REOLINK_HOME_DIR) + "/motion.js", BRIVANTA_HAP_PEER_JS});
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: the Reolink end-to-end test needs them";

  platform::testing::LogLines log;
  fakeReolink cam;
  cam.SetViews({{3, "Door"}, {8, "Gate"}});
  FakeIDs ids;
  auto a = Accessory::New(ids, cam.Dial(), {}, log.Func(),
                          {.Name = "Porch", .Serial = "S1", .Record = true, .Awake = true,
                           .Views = {{3, "Door"}, {8, "Gate"}}});
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  // Before served: its Stop (at the latest its destructor) ends the tasks'
  // context, then they are waited for.
  platform::TaskGroup tasks;
  ServedAccessory served({.Name = "Porch", .Services = a->Services, .Logf = log.Func(), .Closing = [&, cancel = cancel] {
                            cancel();
                            a->Close();
                          }});
  auto started = served.Start();
  ASSERT_TRUE(started) << started.error().Text();

  const fs::path subscribed = served.Dir() / "subscribed";
  (void)tasks.Go("keep awake", [&, ctx = ctx] { a->KeepAwake(ctx); }, cancel);
  ASSERT_TRUE(eventually([&] { return cam.Subscribed(); })) << log.All();
  // The alarm goes out once Home listens; a run that fails ends the wait.
  (void)tasks.Go("alarm", [&, ctx = ctx] {
    while (!ctx.Done() && !fs::exists(subscribed)) (void)ctx.Wait(std::chrono::milliseconds(5));
    cam.PushAlarm("MD");
  });

  const auto [out, ok] = hapcam::testing::RunNode(
      peers, fmt::format("motion.js {} {} Door '{}'", served.Port(), ServedAccessory::kCode, subscribed.string()), 60);
  EXPECT_TRUE(ok) << out << log.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;

  // The switch moved the camera to its view, and only that.
  int moves = 0;
  for (const auto& r : cam.Requests()) {
    if (r.msg.cmd != 19) continue;
    ++moves;
    EXPECT_NE(r.payload.find("<id>3</id>\n<command>toPos</command>"), std::string::npos) << r.payload;
  }
  EXPECT_EQ(moves, 1);
  EXPECT_TRUE(log.Has("reolink Porch: to view \"Door\" for Home")) << log.All();
  EXPECT_TRUE(log.Has("reolink Porch: kept awake, listening for motion"));
  EXPECT_TRUE(served.Stop());
}

}  // namespace
}  // namespace brivanta::drivers::reolink
