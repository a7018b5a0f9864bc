// The shared lightbulb served by the accessory server to a real HomeKit
// controller: the hap-controller package for Node.js, pinned in
// tests/hap-controller, installed with npm ci into this package's build tree,
// running testdata/lightbulb.js against a bridge on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/testing/node_peer.h"
#include "platform/testing/shell.h"
#include "internal/lights/bulb.h"
#include "internal/lights/testdata/light.h"
#include "internal/lights/testdata/schedule.h"
#include "pellow/hap/server.h"
#include "pellow/identity/file_store.h"
#include "platform/task_group.h"

namespace brivanta::lights {
namespace {

namespace fs = std::filesystem;
namespace hap = pellow::hap;
using platform::Context;

// A light that does what it is told, with brightness in steps of 5.
class SteppedLight final : public testing::RecordingLight {
 public:
  SteppedLight() {
    state_.Brightness = 25;
    state_.Mired = 300;
  }

 private:
  platform::Result<void> applyLocked(const Change& c) override {
    if (c.On) state_.On = *c.On;
    if (c.Brightness) state_.Brightness = std::floor(*c.Brightness / 5) * 5;
    if (c.Mired) state_.Mired = *c.Mired;
    if (c.Hue && c.Sat) {
      state_.HasColor = true;
      state_.Hue = *c.Hue;
      state_.Sat = *c.Sat;
      state_.Mired = 0;
    }
    return {};
  }
};

class LampIDs final : public IDs {
 public:
  std::uint64_t AID(std::string_view) override { return 2; }
  std::uint64_t Block(std::string_view, std::string_view) override { return 1; }
};

TEST(HapController, LightbulbPairsReadsWritesAndFollowsTheLight) {
  const std::string dir = BRIVANTA_LIGHTS_CONTROLLER_BUILD;
  auto ready = platform::testing::InstallNodePeer(
      BRIVANTA_HAP_CONTROLLER_DIR, dir, {BRIVANTA_LIGHTS_SCRIPT, BRIVANTA_HAP_CONTROLLER_DIR "/steps.js"},
      "hap-controller");
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node and npm are not installed: the real-controller test of the lightbulb needs them";

  const fs::path tmp = testing::FreshTestDir("lights-peer-");
  auto ids = pellow::identity::OpenFileStore((tmp / "hap.json").string());
  ASSERT_TRUE(ids) << ids.error().Text();
  auto store = Store::OpenStore((tmp / "lights-state.json").string());

  SteppedLight light;
  LampIDs numbering;
  std::vector<std::string> log;
  std::mutex logMu;
  auto bulb = Bulb::New("lamp:1", "Desk lamp", "Test lamp", light, store.get(),
                        Caps{true, true, 153, 454, true}, numbering, [&](std::string_view l) {
                          std::lock_guard lk(logMu);
                          log.emplace_back(l);
                        });
  bulb->Poll = std::chrono::milliseconds(100);

  auto bridge = std::make_shared<hap::Accessory>(1);
  bridge->Services = {hap::NewInfo(hap::Info{.Name = "Bridge", .Manufacturer = "", .Model = "", .Serial = "",
                                             .Firmware = "", .Identify = nullptr}),
                      hap::NewProtocolInfo()};
  bridge->Number();
  hap::Server s;
  s.Store = ids->get();
  s.Code = "031-45-154";
  s.Name = "Bridge";
  s.Category = 2;
  ASSERT_TRUE(s.SetAccessories({bridge, bulb->Accessory}));
  auto ln = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(ln) << ln.error().Text();
  platform::TaskGroup serving;
  serving.Go("hap serve", [&] { EXPECT_TRUE(s.Serve(**ln)); });
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  platform::TaskGroup running;
  running.Go("bulb", [&, ctx = ctx] { bulb->Run(ctx); });
  light.WaitPolls(2);  // the first poll has shown the light's state

  constexpr std::uint64_t h = 16;
  const std::string supported = platform::json::Base64(pellow::adaptive::Supported(h + 3, h + 4));
  const std::string cmd = fmt::format("cd '{}' && node lightbulb.js {} 031-45-154 2 '{}' '{}' 2>&1", dir,
                                      (*ln)->Addr().port, supported, testing::Schedule(h + 3, h + 4));
  const auto [st, out] = platform::testing::Run(cmd);
  EXPECT_EQ(st, 0) << out;
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;

  // The four values of one request reached the light as one change.
  Change want;
  want.On = true;
  want.Brightness = 42;
  want.Hue = 120;
  want.Sat = 50;
  const auto applied = light.Applied();
  EXPECT_NE(std::find(applied.begin(), applied.end(), want), applied.end());
  EXPECT_FALSE(store->Adaptive("lamp:1").empty()) << "the schedule is kept in lights-state.json";

  cancel();
  running.Wait();
  ASSERT_TRUE(s.Close());
  serving.Wait();
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace brivanta::lights
