// A Blink camera end to end, with real peers: the fake live-view server
// streams MPEG-TS that Debian's ffmpeg made, in its 9-byte frames over TLS,
// the camera's accessory is served on loopback, and the pinned
// hap-controller plays Home (tests/camera-live/reolink.js, which checks any
// camera): it pairs, checks the services, watches a live view that ffmpeg
// receives over SRTP and decodes, and takes a picture. Skipped without node,
// npm or ffmpeg.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/blink/camera.h"
#include "internal/drivers/blink/fake_cloud_test.h"
#include "internal/drivers/blink/fake_immis_test.h"
#include "internal/hapcam/testing/served.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/shell.h"

namespace brivanta::drivers::blink {
namespace {

using hapcam::testing::ServedAccessory;
using platform::Context;
using testing::reply;

TEST(BlinkHome, WatchesTheLiveViewAndTakesAPicture) {
  const std::string live = BRIVANTA_CAMERA_LIVE_DIR;
  auto ready = hapcam::testing::ControllerReady(BRIVANTA_HAP_CONTROLLER_DIR, BRIVANTA_BLINK_PEERS_BUILD,
                                                {live + "/reolink.js", live + "/home.js"});
  ASSERT_TRUE(ready) << ready.error().Text();
  if (!*ready) GTEST_SKIP() << "node, npm or ffmpeg is not installed: the camera's end-to-end test needs them";
  const std::string path = ::testing::TempDir() + "/blink-home.ts";
  const auto made = platform::testing::Run(
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=15 "
      "-f lavfi -i sine=frequency=440:sample_rate=16000 -t 20 -c:v libx264 -profile:v baseline -g 15 -bf 0 "
      "-pix_fmt yuv420p -c:a aac -ac 1 -f mpegts " +
      path + " 2>&1");
  if (made.status != 0) GTEST_SKIP() << "ffmpeg made no MPEG-TS (is libx264 there?)";
  const std::string ts = platform::testing::Run("cat " + path).out;
  std::vector<std::uint8_t> frames;
  for (std::size_t at = 0; at < ts.size(); at += 188 * 20) {
    const std::size_t n = std::min<std::size_t>(188 * 20, ts.size() - at);
    const auto f = testing::mediaFrame(std::span(reinterpret_cast<const std::uint8_t*>(ts.data()) + at, n));
    frames.insert(frames.end(), f.begin(), f.end());
  }
  testing::FakeImmis immis(frames);

  testing::FakeBlink fake;
  {
    std::lock_guard lock(fake.mu);
    fake.nextRefresh = "";
    fake.homeReply = R"({"networks":[{"id":7}],"cameras":[{"id":1,"network_id":7,"thumbnail":"/pic/a.jpg"}]})";
    fake.hook = [&immis](const testing::ServerRequest& r) -> std::optional<testing::ServerResponse> {
      if (r.path == "/api/v6/accounts/42/networks/7/cameras/1/liveview") {
        return reply(200, R"({"command_id":55,"polling_interval":1,"server":")" + immis.Address() + "\"}");
      }
      if (r.path == "/network/7/command/55") {
        return reply(200, R"({"status_code":908,"commands":[{"id":55,"state_condition":"running"}]})");
      }
      if (r.path == "/network/7/command/55/done/") return reply(200, "{}");
      return std::nullopt;
    };
  }
  auto c = fake.Account();
  platform::testing::LogLines log;
  driver::testing::testIDs ids;
  auto a = Account::New(c, {{.ID = 7, .Name = "Home"}}, ids, log.Func());
  ASSERT_TRUE(a);
  std::shared_ptr<Account> acc = std::move(*a);
  acc->dial = immis.Dial();
  auto cam = acc->NewCamera(ids, {.ID = 1, .NetworkID = 7, .Name = "Porch", .Serial = "SER1"});

  ServedAccessory served({.Name = "Porch",
                          .Services = cam->Services,
                          .Snapshot = [cam](std::uint64_t aid, std::int64_t w,
                                            std::int64_t h) { return cam->HAPSnapshot(aid, w, h); },
                          .Logf = [&log](const std::string& l) { log.Func()(l); },
                          .Closing = [cam] { cam->Close(); }});
  ASSERT_TRUE(served.Start());
  const auto [out, ok] = hapcam::testing::RunNode(
      BRIVANTA_BLINK_PEERS_BUILD, fmt::format("reolink.js {} {} {}", served.Port(), ServedAccessory::kCode,
                                              hapcam::testing::ShortTypes(cam->Services)));
  EXPECT_TRUE(ok) << out << log.All();
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;
  EXPECT_TRUE(served.Stop());
  EXPECT_EQ(log.All().find("blink camera Porch: live view ended"), std::string::npos) << log.All();
}

}  // namespace
}  // namespace brivanta::drivers::blink
