// A Reolink camera accessory against Home, with real peers: the accessory
// over a fake camera on loopback, served on a HAP server, and the pinned
// hap-controller playing Home (tests/reolink-home/motion.js). The camera is
// kept awake; once Home subscribed, the camera pushes a motion alarm, which
// must reach Home as a motion event; Home then turns a view switch on, which
// must move the camera to that view, and the switch must spring back off.
// Skipped without node or npm.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "internal/drivers/reolink/accessory.h"
#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/drivers/reolink/testdata/fake_reolink.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/server.h"
#include "pellow/identity/file_store.h"
#include "platform/net/tcp.h"
#include "platform/task_group.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/node_peer.h"

namespace brivanta::drivers::reolink {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::FakeIDs;
using testing::fakeReolink;

constexpr const char* kHomeCode = "031-45-154";

// Runs node with the script line, where the controller is installed, and
// hands each line it prints to `line` as it comes; whether it exited with 0,
// and everything it printed. The script bounds each of its waits; the
// timeout only ends one that hangs.
std::pair<bool, std::string> runHome(const std::string& args, const std::function<void(const std::string&)>& line) {
  const std::string cmd = fmt::format("cd '{}' && timeout 60 node {} 2>&1", BRIVANTA_REOLINK_HOME_BUILD, args);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {false, "popen failed"};
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    std::fputs(buf, stdout);
    out += buf;
    line(buf);
  }
  const int st = ::pclose(p);
  return {WIFEXITED(st) && WEXITSTATUS(st) == 0, out};
}

TEST(ReolinkHome, AlarmReachesHomeAndAViewSwitchMovesTheCamera) {
  const std::string src = BRIVANTA_HAP_CONTROLLER_DIR;
  auto ready = platform::testing::InstallNodePeer(
      src, BRIVANTA_REOLINK_HOME_BUILD,
      {std::string(BRIVANTA_REOLINK_HOME_DIR) + "/motion.js", src + "/steps.js", BRIVANTA_HAP_PEER_JS},
      "hap-controller");
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node and npm are not installed: the Reolink end-to-end test needs them";

  const fs::path tmp = fs::temp_directory_path() / ("reolink-home-" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp);

  platform::testing::LogLines log;
  fakeReolink cam;
  cam.SetViews({{3, "Door"}, {8, "Gate"}});
  FakeIDs ids;
  auto a = Accessory::New(ids, cam.Dial(), {}, log.Func(),
                          {.Name = "Porch", .Serial = "S1", .Record = true, .Awake = true,
                           .Views = {{3, "Door"}, {8, "Gate"}}});

  auto acc = std::make_shared<pellow::hap::Accessory>(1);
  acc->Services = a->Services;
  acc->Number();
  pellow::hap::Server server;
  server.Code = kHomeCode;
  server.Name = "Porch";
  server.Category = 17;
  server.Logf = log.Func();
  auto store = pellow::identity::OpenFileStore((tmp / "hap.json").string());
  ASSERT_TRUE(store) << store.error().Text();
  server.Store = store->get();
  ASSERT_TRUE(server.SetAccessories({acc}));
  auto ln = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(ln) << ln.error().Text();

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  (void)tasks.Go("hap serve", [&] { (void)server.Serve(**ln); });
  // Stops everything on every way out, before the tasks are waited for.
  struct stopAll {
    std::function<void()> fn;
    ~stopAll() { fn(); }
  } stop{[&] {
    cancel();
    a->Close();
    (void)server.Close();
  }};
  (void)tasks.Go("keep awake", [&, ctx = ctx] { a->KeepAwake(ctx); }, cancel);
  ASSERT_TRUE(eventually([&] { return cam.Subscribed(); })) << log.All();

  const auto [ok, out] = runHome(fmt::format("motion.js {} {} Door", (*ln)->Addr().port, kHomeCode),
                                 [&](const std::string& l) {
                                   if (l.starts_with("step subscribe ")) cam.PushAlarm("MD");
                                 });
  EXPECT_TRUE(ok) << out << log.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;

  // The switch moved the camera to its view, and only that.
  bool moved = false;
  for (const auto& r : cam.Requests()) {
    if (r.msg.cmd == 19) {
      EXPECT_NE(r.payload.find("<id>3</id>\n<command>toPos</command>"), std::string::npos) << r.payload;
      moved = true;
    }
  }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(log.Has("reolink Porch: to view \"Door\" for Home")) << log.All();
  EXPECT_TRUE(log.Has("reolink Porch: kept awake, listening for motion"));

  fs::remove_all(tmp);
}

}  // namespace
}  // namespace brivanta::drivers::reolink
