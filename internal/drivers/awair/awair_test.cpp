#include "internal/drivers/awair/awair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "internal/driver/testing/glue.h"
#include "internal/driver/testing/listed.h"
#include "internal/drivers/awair/fake_monitor_test.h"
#include "platform/http/client.h"

namespace brivanta::drivers::awair {
namespace {

// A state folder and a fake monitor that answers at 10.0.0.30 (and at
// 10.0.0.31, another address of the same monitor); nothing answers at
// 10.0.0.32.
class AwairGlue : public driver::testing::glueTest<Config> {
 public:
  AwairGlue()
      : glueTest(kName),
        http_({.timeout = std::chrono::seconds(5), .tls = {}, .https_only = false, .max_redirects = 0,
               .proxy = platform::http::Proxy::kNone,
               .connect_to = {"10.0.0.30:80:" + fake.Host(), "10.0.0.31:80:" + fake.Host(), "10.0.0.32:80:127.0.0.1:1"}}) {
    net.HTTP = &http_;
  }
  driver::testing::ranCommand run(std::vector<std::string> args) {
    return driver::testing::runCommand([&](std::FILE* f) { return runAwair(args, nullptr, f, net); });
  }

  testing::fakeMonitor fake;
  awairNet net;

 private:
  platform::http::Client http_;
};

TEST_F(AwairGlue, CommandErrors) {
  const driver::testing::failingCommand cases[] = {
      {{}, "awair add -ip <ip> [-name n] [-co2 ppm] or awair list"},
      {{"remove", "-dir", tmp.path()}, "unknown command awair remove: add, list"},
      {{"list", "extra"}, "unexpected arguments: [extra]"},
      {{"add", "-dir", tmp.path()}, "give the monitor's IP address; it's in the Awair app under Local API, and in "
                                    "your router's list"},
      {{"add", "-dir", tmp.path(), "-ip", "192.168.1.300"}, R"("192.168.1.300" isn't an IP address like 192.168.1.20)"},
      {{"add", "-dir", tmp.path(), "-ip", "10.0.0.32"},
       "No Awair answered at 10.0.0.32. Turn on Local API for it in the Awair app (Awair+ > Awair APIs > Local API)."},
  };
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a); }, cases);
  {
    std::lock_guard lk(fake.mu);
    fake.settings = R"({"wifi_mac":"00:11"})";
  }
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", "10.0.0.30"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "the device at 10.0.0.30 didn't say its Awair ID; is it an Awair monitor?");
  EXPECT_TRUE(saved().empty());
}

TEST_F(AwairGlue, AddAndList) {
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", "10.0.0.30", "-co2", "100"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "saved Awair Element (10.0.0.30, Awair Element): CO2 high at 400 ppm\n"
                 "restart brivanta-server -bridge -dir " + tmp.path() + " to show it in Home\n");
  EXPECT_EQ(accountsMode(), 0600);
  ASSERT_TRUE(run({"add", "-dir", tmp.path(), "-ip", "10.0.0.30", "-co2", "9000", "-name", "Bedroom"}).first);
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].CO2Alert, 5000);
  EXPECT_EQ(saved()[0].Name, "Bedroom");
  auto [listed, text] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(listed);
  EXPECT_EQ(text, "Bedroom  10.0.0.30  awair-element_1234  CO2 high at 5000 ppm\n");
  ASSERT_TRUE(accounts::UpdateDriverList<Config>(bridgeDir(), kName, [](std::vector<Config> l) {
    l.push_back({.ID = "awair-r2_9", .IP = "10.0.0.9"});
    return platform::Result<std::vector<Config>>(l);
  }));
  EXPECT_EQ(run({"list", "-dir", tmp.path()}).second,
            "Bedroom  10.0.0.30  awair-element_1234  CO2 high at 5000 ppm\nAwair  10.0.0.9  awair-r2_9  CO2 high at "
            "1000 ppm\n");
}

TEST_F(AwairGlue, AddingAgainWithoutALevelKeepsTheSavedOne) {
  ASSERT_TRUE(run({"add", "-dir", tmp.path(), "-ip", "10.0.0.30", "-co2", "800"}).first);
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", "10.0.0.31"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "saved Awair Element (10.0.0.31, Awair Element): CO2 high at 800 ppm\n"
                 "restart brivanta-server -bridge -dir " + tmp.path() + " to show it in Home\n");
  ASSERT_EQ(saved().size(), 1u) << "one entry per ID, replaced in place";
  EXPECT_EQ(saved()[0], (Config{.ID = "awair-element_1234", .Name = "Awair Element", .IP = "10.0.0.31",
                                .MAC = "70:88:6B:12:34:56", .Firmware = "1.2.8", .CO2Alert = 800}));

  // A saved monitor without a level has the one list shows for it, 1000.
  ASSERT_TRUE(accounts::UpdateDriverList<Config>(bridgeDir(), kName, [](std::vector<Config> l) {
    l[0].CO2Alert = 0;
    return platform::Result<std::vector<Config>>(l);
  }));
  auto [again, said] = run({"add", "-dir", tmp.path(), "-ip", "10.0.0.30"});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_TRUE(said.starts_with("saved Awair Element (10.0.0.30, Awair Element): CO2 high at 1000 ppm\n")) << said;
  EXPECT_EQ(run({"list", "-dir", tmp.path()}).second,
            "Awair Element  10.0.0.30  awair-element_1234  CO2 high at 1000 ppm\n");
}

TEST_F(AwairGlue, TheCard) {
  const ui::Integration card = awairIntegration(bridgeDir(), net);
  EXPECT_EQ(card.ID, "awair");
  EXPECT_EQ(card.Steps.size(), 2u);
  ASSERT_EQ(card.Fields.size(), 2u);
  EXPECT_FALSE(card.Fields[0].Optional);
  EXPECT_TRUE(card.Fields[1].Optional);
  EXPECT_EQ(card.Status(), "");
  std::map<std::string, std::string> kept;
  auto r = card.Submit(platform::Context::Background(), 0, {{"ip", {"10.0.0.30"}}}, kept);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Found, std::vector<std::string>{"Awair Element"});
  EXPECT_EQ(saved()[0].CO2Alert, 1000) << "a new monitor's level";
  ASSERT_TRUE(run({"add", "-dir", tmp.path(), "-ip", "10.0.0.30", "-co2", "700"}).first);
  r = card.Submit(platform::Context::Background(), 0, {{"ip", {"10.0.0.30"}}, {"name", {"Bedroom"}}}, kept);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Found, std::vector<std::string>{"Bedroom (Awair Element)"});
  EXPECT_EQ(saved()[0].CO2Alert, 700) << "the web keeps the saved level";
  EXPECT_EQ(card.Status(), "Already set up: 1 monitor added. Adding a monitor again updates its address.");
}

// An address typed with bytes after a NUL is refused by the card before
// anything is asked or saved: the bytes would otherwise be saved and shown.
TEST_F(AwairGlue, TheCardRefusesAnAddressWithMoreAfterIt) {
  const ui::Integration card = awairIntegration(bridgeDir(), net);
  std::map<std::string, std::string> kept;
  auto r = card.Submit(platform::Context::Background(), 0, {{"ip", {std::string("10.0.0.30\0\x1b[2J", 14)}}}, kept);
  ASSERT_FALSE(r) << r->Found.front();
  EXPECT_EQ(r.error().Text(), R"("10.0.0.30\x00\x1b[2J" isn't an IP address like 192.168.1.20)");
  EXPECT_TRUE(saved().empty());
}

TEST(AwairLists, AccountLinesAndSavedEntries) {
  EXPECT_TRUE(driver::testing::listsAs(
      kName, R"([{"id":"awair-r2_1","name":"Den","ip":"10.0.0.2"},{"id":"awair-r2_2","ip":"10.0.0.3"}])",
      R"({"not":"a list"})", accountLines, savedEntries,
      {{"Awair monitor", "Den", "10.0.0.2", "awair-r2_1", "Awair Den"},
       {"Awair monitor", "awair-r2_2", "10.0.0.3", "awair-r2_2", "Awair 10.0.0.3"}}));
}

TEST_F(AwairGlue, Start) {
  driver::testing::startEnv s;
  s.env.Accounts.Extra[kName] = R"([{"id":"awair-r2_1","name":"Den","ip":"127.0.0.1"},{"name":"Lost","ip":"10.0.0.3"}])";
  const driver::driverRun got = startAwair(s.env);
  ASSERT_EQ(got.Accessories.size(), 1u);
  EXPECT_TRUE(s.log.Has("awair: Lost has no Awair ID saved; add it again"));
  ASSERT_EQ(s.reg.List().size(), 1u);
  EXPECT_EQ(s.reg.List()[0].Name, "Awair Den");
  s.cancel();
}

}  // namespace
}  // namespace brivanta::drivers::awair
