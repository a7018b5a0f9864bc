#include "internal/drivers/nuki/client.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/drivers/nuki/fake_bridge_test.h"
#include "platform/http/test_server.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/local_zone.h"

namespace brivanta::drivers::nuki {
namespace {

using testing::fakeBridge;
using testing::lockEntry;
using testing::Via;

// 2025-03-07T18:04:09Z.
const auto kWhen = std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours(18) +
                   std::chrono::minutes(4) + std::chrono::seconds(9) + std::chrono::milliseconds(700);

TEST(NukiHash, KnownAnswer) {
  // The stamp is UTC, whatever the machine's zone.
  const platform::testing::LocalZone berlin("Europe/Berlin");
  auto q = hashedToken(kWhen, 256, "abc");
  EXPECT_EQ(q["ts"], "2025-03-07T18:04:09Z");
  EXPECT_EQ(q["rnr"], "256");
  // sha256("2025-03-07T18:04:09Z,256,abc")
  const std::string text = "2025-03-07T18:04:09Z,256,abc";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_EQ(q["hash"], platform::HexEncode(platform::Sha256Sum(std::span<const std::uint8_t>(p, text.size()))));
  EXPECT_EQ(q["hash"].size(), 64u);
  EXPECT_EQ(hashedToken(kWhen, 0, "x")["rnr"], "0");
  EXPECT_EQ(hashedToken(kWhen, 65535, "x")["rnr"], "65535");
}

TEST(NukiClient, QueriesCarryTheHashNotTheToken) {
  fakeBridge b;
  b.SetList(nlohmann::json::array({lockEntry(123456789, 0, "Front", {{"state", 1}})}));
  auto via = Via({b.Route("10.0.0.7"), b.Route("fd00::5")});
  std::uint8_t next = 0;
  platform::testing::FakeClock clock{std::chrono::system_clock::time_point(kWhen)};
  const Client c{.Host = "10.0.0.7", .Port = 0, .Token = "nuk1tok", .HTTP = via.get(), .Clock = &clock,
                 .Rand = [&next](std::span<std::uint8_t> out) {
                   out[0] = 1;
                   out[1] = next++;
                   return true;
                 }};
  const auto bg = platform::Context::Background();
  auto in = c.Info(bg);
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ(in->HardwareID, 12345678);
  ASSERT_TRUE(c.LockAction(bg, 123456789, 0, 2));
  EXPECT_EQ(b.Actions(), std::vector<std::string>{"action=2 deviceType=0 nukiId=123456789 nowait=1"});
  auto reqs = b.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string h = hashedToken(kWhen, 256, "nuk1tok")["hash"];
  EXPECT_EQ(reqs[0].target, "/info?hash=" + h + "&rnr=256&ts=2025-03-07T18%3A04%3A09Z");
  EXPECT_TRUE(reqs[1].target.starts_with("/lockAction?action=2&deviceType=0&hash=")) << reqs[1].target;
  EXPECT_NE(reqs[1].target.find("&nowait=1&nukiId=123456789&rnr=257&ts="), std::string::npos) << reqs[1].target;
  for (const auto& r : reqs) EXPECT_EQ(r.target.find("nuk1tok"), std::string::npos);

  const Client v6{.Host = "fd00::5", .Port = 70000, .Token = "nuk1tok", .HTTP = via.get()};
  EXPECT_EQ(v6.port(), 8080);
  ASSERT_TRUE(v6.List(bg)) << v6.List(bg).error().Text();
}

TEST(NukiClient, FailuresAndLoad) {
  fakeBridge b;
  auto via = Via({b.Route("10.0.0.7")});
  const auto bg = platform::Context::Background();
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().Text(); };
  const Client noHost{.Host = "", .Port = 0, .Token = "t", .HTTP = via.get()};
  const Client noToken{.Host = "10.0.0.7", .Port = 0, .Token = "", .HTTP = via.get()};
  const Client wrong{.Host = "10.0.0.7", .Port = 0, .Token = "wrong", .HTTP = via.get()};
  const Client good{.Host = "10.0.0.7", .Port = 0, .Token = "nuk1tok", .HTTP = via.get()};
  EXPECT_EQ(text(noHost.Info(bg)), "nuki: no address");
  EXPECT_EQ(text(noToken.List(bg)), "nuki: the bridge no longer accepts this helper; add it again");
  EXPECT_EQ(text(good.LockAction(bg, 0, 0, 1)), "nuki: bad device id");
  EXPECT_TRUE(b.Requests().empty());
  EXPECT_TRUE(platform::Is(wrong.Info(bg).error(), ErrRejected));
  EXPECT_EQ(b.Refused(), 1);

  // The token while the button is pressed only.
  EXPECT_TRUE(platform::Is(noToken.Auth(bg).error(), ErrNoToken));
  b.Press();
  EXPECT_EQ(text(noToken.Auth(bg)), "ok");
  b.Override("/auth", 200, R"({"success":false,"token":"x"})");
  EXPECT_TRUE(platform::Is(noToken.Auth(bg).error(), ErrNoToken));

  struct {
    int status;
    const char* want;
  } statuses[] = {{500, "nuki: info: Internal Server Error"},
                  {403, "nuki: forbidden"},
                  {404, "nuki: the bridge doesn't know this lock"},
                  {503, "nuki: the bridge is busy; try again in a moment"}};
  for (const auto& s : statuses) {
    b.Override("/info", s.status, "");
    EXPECT_EQ(text(good.Info(bg)), s.want);
  }
  b.Override("/info", 200, "");
  EXPECT_EQ(text(good.Info(bg)), "nuki: info isn't Nuki's JSON");
  b.Override("/info", 200, R"({"ids":{"hardwareId":0}})");
  EXPECT_EQ(text(Load(bg, good)), "nuki: the bridge answered without its id");
  b.Override("/lockAction", 200, R"({"success":false})");
  EXPECT_EQ(text(good.LockAction(bg, 123456789, 0, 2)), "nuki: action 2 on 123456789: the bridge couldn't reach the lock");

  fakeBridge ok;
  ok.SetList(nlohmann::json::array({lockEntry(1, 4, "Front", {{"state", 1}, {"doorsensorState", 2}}),
                                    lockEntry(2, 1, "Box", nullptr), lockEntry(3, 5, "Five", nullptr),
                                    lockEntry(0, 0, "Zero", nullptr), lockEntry(4, 2, "Opener", nullptr),
                                    lockEntry(5, 0, "Back", {{"state", 3}, {"doorsensorState", 4}})}));
  auto via2 = Via({ok.Route("10.0.0.8")});
  auto cfg = Load(bg, Client{.Host = "10.0.0.8", .Port = 0, .Token = "nuk1tok", .HTTP = via2.get()});
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->toJSON().dump(),
            R"({"bridge_id":"12345678","host":"10.0.0.8","port":8080,"firmware":"2.14.3","token":"nuk1tok","devices":[)"
            R"({"id":1,"type":4,"name":"Front","firmware":"3.5.6","door_sensor":true},)"
            R"({"id":4,"type":2,"name":"Opener","firmware":"3.5.6"},{"id":5,"type":0,"name":"Back","firmware":"3.5.6"}]})");
  auto back = Config::fromJSON(cfg->toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *cfg);
}

// A bridge busy reaching its locks may take most of its 10 s to answer; the
// shared local client's own shorter time-out (5 s) must not cut it.
TEST(NukiClient, SlowAnswerWithinTenSeconds) {
  fakeBridge b;
  b.Slow("/info", std::chrono::seconds(7));
  // No client given: the package's own, as the bridge runs it.
  const Client c{.Host = "127.0.0.1", .Port = b.Port(), .Token = "nuk1tok", .HTTP = nullptr};
  auto in = c.Info(platform::Context::Background());
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ(in->HardwareID, 12345678);
}

TEST(NukiFinder, Discover) {
  auto srv = platform::http::testing::TestServer::Start(
      [](const platform::http::ServerRequest& r) -> platform::http::ServerResponse {
        if (r.path != "/discover/bridges") return platform::http::ServerResponse::Text(404, "");
        return {200, {}, R"({"bridges":[{"bridgeId":1,"ip":"192.168.1.30","port":0},{"bridgeId":2,"ip":"nope","port":1},
                             {"bridgeId":3,"ip":"fd00::9","port":8081}],"errorCode":0})"};
      },
      {.tls = true, .common_name = "finder.test", .dns_names = {"finder.test"}});
  const platform::http::Client via({.timeout = std::chrono::seconds(5),
                                    .tls = {.ca_pem = srv->CertPEM(), .pin_sha256 = {}, .server_name = {},
                                            .verify_cert = nullptr},
                                    .https_only = true, .max_redirects = 0, .proxy = platform::http::Proxy::kNone,
                                    .connect_to = {"finder.test:443:127.0.0.1:" + std::to_string(srv->Port())}});
  auto found = Discover(platform::Context::Background(), "finder.test", &via);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].IP, "192.168.1.30");
  EXPECT_EQ((*found)[0].Port, 8080);
  EXPECT_EQ((*found)[1].Port, 8081);
  EXPECT_EQ(decodeFinder(R"({"bridges":[],"errorCode":3})").error().Text(),
            "nuki: looking for bridges: Nuki's server answered error 3");
  EXPECT_EQ(decodeFinder("[").error().Text(), "nuki: looking for bridges: the answer isn't Nuki's JSON");
  // A finder whose certificate isn't trusted is refused.
  const platform::http::Client untrusting({.timeout = std::chrono::seconds(5), .tls = {}, .https_only = true,
                                           .max_redirects = 0, .proxy = platform::http::Proxy::kNone,
                                           .connect_to = {"finder.test:443:127.0.0.1:" + std::to_string(srv->Port())}});
  auto refused = Discover(platform::Context::Background(), "finder.test", &untrusting);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("nuki: looking for bridges: ")) << refused.error().Text();
  EXPECT_EQ(refused.error().Text().find("https://"), std::string::npos) << refused.error().Text();
}

}  // namespace
}  // namespace brivanta::drivers::nuki
