// A Ring account end to end: its accessories served on a bridge on
// loopback, the pinned hap-controller playing Home (testdata/ring_home.js),
// the fake Ring cloud and the fake location hub behind it. Home's switch
// write reaches the hub's socket, the chime's ding and snooze reach the
// cloud, and the ding switch's return to off reaches Home as an event.
// Skipped without node and npm.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/ring/hap_account.h"
#include "internal/drivers/ring/testing/account_env.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/server.h"
#include "pellow/identity/file_store.h"
#include "platform/net/tcp.h"
#include "platform/testing/shell.h"

namespace brivanta::drivers::ring {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::AccountEnv;
using testing::MakeItem;
namespace hap = pellow::hap;

std::string idOf(const hap::Accessory& a, const hap::Service& s) {
  return fmt::format("{}.{}", a.AID, s.Char("25")->IID);
}

TEST(RingHome, ControllerWritesReachTheHubAndTheCloud) {
  auto& files = testing::hubFiles();
  if (!files.skip.empty()) GTEST_SKIP() << files.skip;
  const std::string dir = BRIVANTA_RING_CONTROLLER_BUILD;
  auto ready = platform::testing::InstallNodePeer(
      BRIVANTA_HAP_CONTROLLER_DIR, dir, {BRIVANTA_RING_HOME_SCRIPT, BRIVANTA_HAP_CONTROLLER_DIR "/steps.js"},
      "hap-controller");
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node and npm are not installed: the Ring end-to-end test needs them";

  AccountEnv env;
  env.cloud->RequireSession(false);
  env.Devices(R"({"chimes":[{"id":5,"description":"Hall","do_not_disturb":{"seconds_left":0}}]})");
  ASSERT_TRUE(env.StartHub({{"hub-a", ordered_json::array({testing::hubDoc({{"zid", "z-sw"}, {"deviceType", "switch"}},
                                                                  {{"on", false}})})}}));
  auto acc =
      env.Make({MakeItem("switch", "z-sw", "Lamp"), MakeItem("chime", "5", "Hall")}, AccountEnv::On::kSystemClock);
  ASSERT_TRUE(acc);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup running;
  ASSERT_TRUE(running.Go("account", [acc, ctx = ctx] { acc->Run(ctx); }));
  ASSERT_TRUE(testing::Eventually([&] { return acc->online() && acc->locs.at("L1")->Online(); }));

  platform::testing::TempDir state("ring-home");
  auto store = pellow::identity::OpenFileStore(state.path() + "/hap.json");
  ASSERT_TRUE(store) << store.error().Text();
  auto bridge = std::make_shared<hap::Accessory>(1);
  bridge->Services = {hap::NewInfo({.Name = "Bridge",
                                    .Manufacturer = "",
                                    .Model = "",
                                    .Serial = "",
                                    .Firmware = "",
                                    .Identify = nullptr}),
                      hap::NewProtocolInfo()};
  bridge->Number();
  hap::Server s;
  s.Store = store->get();
  s.Code = "031-45-154";
  s.Name = "Bridge";
  s.Category = 2;
  std::vector<std::shared_ptr<hap::Accessory>> all = {bridge};
  all.insert(all.end(), acc->Accessories.begin(), acc->Accessories.end());
  ASSERT_TRUE(s.SetAccessories(all));
  auto ln = platform::net::ListenTCP(*platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(ln) << ln.error().Text();
  platform::TaskGroup serving;
  ASSERT_TRUE(serving.Go("hap serve", [&] { EXPECT_TRUE(s.Serve(**ln)); }));

  const auto& lamp = *acc->Accessories[0];
  const auto& chime = acc->chimes.at("ring:chime:5");
  const json ids = {{"aids", {acc->Accessories[0]->AID, acc->Accessories[1]->AID}},
                    {"switch", idOf(lamp, *lamp.Services[1])},
                    {"ding", idOf(*acc->Accessories[1], *chime.ding)},
                    {"snooze", idOf(*acc->Accessories[1], *chime.snooze)}};
  const auto [st, out] = platform::testing::Run(
      fmt::format("cd '{}' && node ring_home.js {} 031-45-154 '{}' 2>&1", dir, (*ln)->Addr().port, ids.dump()));
  EXPECT_EQ(st, 0) << out;
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;

  // The switch's write on the hub's socket.
  auto set = env.hub->Wait(
      [](const json& j) {
        return j.value("event", "") == "message" && j["data"]["msg"].value("msg", "") == "DeviceInfoSet";
      },
      "the switch's setting");
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["data"]["msg"]["body"][0], json({{"zid", "z-sw"}, {"device", {{"v1", {{"on", true}}}}}}));
  // The chime's calls at the cloud.
  env.tasks.Wait();
  auto played = env.cloud->Requests(testing::Host::kAPI, "/clients_api/chimes/5/play_sound");
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(json::parse(played[0].body), json({{"kind", "ding"}}));
  auto snoozed = env.cloud->Requests(testing::Host::kAPI, "/clients_api/chimes/5/do_not_disturb");
  ASSERT_EQ(snoozed.size(), 1u);
  EXPECT_EQ(json::parse(snoozed[0].body), json({{"time", 1440}}));

  cancel();
  running.Wait();
  ASSERT_TRUE(s.Close());
  serving.Wait();
}

}  // namespace
}  // namespace brivanta::drivers::ring
