#include "internal/drivers/daikin/daikin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/driver/testing/glue.h"
#include "internal/driver/testing/listed.h"
#include "internal/driver/testing/start_checks.h"
#include "internal/drivers/daikin/fake_adapter_test.h"
#include "platform/http/client.h"

namespace brivanta::drivers::daikin {
namespace {

// A state folder, two fake adapters and the network the adds see: the first
// answers at 10.0.0.20, the second (failing unless told) at 10.0.0.21, and
// discovery finds what found holds.
class DaikinGlue : public driver::testing::glueTest<Config> {
 public:
  DaikinGlue()
      : glueTest(kName),
        http_({.timeout = std::chrono::seconds(5), .tls = {}, .https_only = false, .max_redirects = 0,
               .proxy = platform::http::Proxy::kNone,
               .connect_to = {"10.0.0.20:80:" + fake.Host(), "10.0.0.21:80:" + other.Host()}}) {
    net.HTTP = &http_;
    net.Find = [this](const platform::Context&) -> platform::Result<std::vector<Config>> {
      if (findErr) return platform::Fail(*findErr);
      return found;
    };
    std::lock_guard lk(other.mu);
    other.status = 500;
  }
  driver::testing::ranCommand run(std::vector<std::string> args) {
    return driver::testing::runCommand([&](std::FILE* f) { return runDaikin(args, nullptr, f, net); });
  }
  void save(std::vector<Config> list) {
    ASSERT_TRUE(accounts::UpdateDriverList<Config>(bridgeDir(), kName, [&](std::vector<Config>) {
      return platform::Result<std::vector<Config>>(list);
    }));
  }

  testing::fakeAdapter fake, other;
  daikinNet net;
  std::vector<Config> found;
  std::optional<platform::Error> findErr;

 private:
  platform::http::Client http_;
};

const Config kLiving{.ID = "a1b2c3d4e5f6", .Name = "Living", .Host = "10.0.0.20", .Model = "0AB9",
                     .Firmware = "1.14.48", .Fan = true, .Swing = true, .Outdoor = true};

TEST_F(DaikinGlue, CommandErrors) {
  const driver::testing::failingCommand cases[] = {
      {{}, "daikin add or daikin list"},
      {{"remove", "-dir", tmp.path()}, "unknown command daikin remove: add, list"},
      {{"add", "extra"}, "unexpected arguments: [extra]"},
      {{"add", "-dir", tmp.path(), "-ip", "192.168.1.300"}, R"("192.168.1.300" isn't an IP address like 192.168.1.20)"},
      {{"add", "-dir", tmp.path(), "-ip", "10.0.0.21"},
       "No Daikin air conditioner answered at that address. Check it's on and on the same network."},
      {{"add", "-dir", tmp.path()},
       "no Daikin air conditioners answered; check they're on and on this network, or give the IP address"},
  };
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a); }, cases);
  findErr = platform::Error("udp: no broadcast");
  auto [r, out] = run({"add", "-dir", tmp.path()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "couldn't look for Daikin units: udp: no broadcast");
  EXPECT_TRUE(saved().empty());
  auto [listed, text] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(listed);
  EXPECT_EQ(text, "") << "nothing saved prints nothing";
}

TEST_F(DaikinGlue, AddByAddressAndList) {
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", " 10.0.0.20 "});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "saved Living (10.0.0.20)\nrestart brivanta-server -bridge -dir " + tmp.path() + " to show them in Home\n");
  EXPECT_EQ(saved(), std::vector<Config>{kLiving});
  EXPECT_EQ(accountsMode(), 0600);
  save({kLiving, {.ID = "001122334455", .Name = "", .Host = "10.0.0.9"}});
  auto [listed, text] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(listed);
  EXPECT_EQ(text, "Living  10.0.0.20  a1b2c3d4e5f6  0AB9  1.14.48\nDaikin  10.0.0.9  001122334455  -  -\n");
}

TEST_F(DaikinGlue, AddingAgainKeepsTheSavedName) {
  save({{.ID = "a1b2c3d4e5f6", .Name = "Den", .Host = "10.0.0.9"}, {.ID = "001122334455", .Host = "10.0.0.8"}});
  ASSERT_TRUE(run({"add", "-dir", tmp.path(), "-ip", "10.0.0.20"}).first);
  Config want = kLiving;
  want.Name = "Den";
  ASSERT_EQ(saved().size(), 2u);
  EXPECT_EQ(saved()[0], want) << "new host, saved name";
  ASSERT_TRUE(run({"add", "-dir", tmp.path(), "-ip", "10.0.0.20", "-name", "Office"}).first);
  EXPECT_EQ(saved()[0].Name, "Office");
}

TEST_F(DaikinGlue, DiscoveryLoadsEachUnitAndSkipsThoseThatFail) {
  found = {{.ID = "001122334455", .Host = "10.0.0.21"}, {.ID = "a1b2c3d4e5f6", .Host = "10.0.0.20"}};
  {
    std::lock_guard lk(fake.mu);
    fake.answers["/common/basic_info"] = "ret=OK,mac=a1b2c3d4e5f6,ver=1_2";
  }
  auto [r, out] = run({"add", "-dir", tmp.path()});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "saved Daikin (10.0.0.20)\nrestart brivanta-server -bridge -dir " + tmp.path() + " to show them in Home\n");
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].Name, "Daikin") << "no name anywhere";
  EXPECT_TRUE(saved()[0].Fan) << "loaded again for its features";
}

TEST_F(DaikinGlue, TheCard) {
  const ui::Integration card = daikinIntegration(bridgeDir(), net);
  ASSERT_TRUE(driver::testing::isAddressCard(
      card, {"daikin", "Daikin", "The unit's IP address", "Leave it empty to look for Daikin units on your network",
             "Only with an IP address; otherwise each keeps the name it has in Daikin's app"}));
  EXPECT_EQ(card.About,
            "Daikin air conditioners and heat pumps with a Wi-Fi adapter in the Home app, on your home network.");
  EXPECT_EQ(card.Status(), "");
  std::map<std::string, std::string> kept;
  auto r = card.Submit(platform::Context::Background(), 0, {{"ip", {"10.0.0.20"}}}, kept);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Found, std::vector<std::string>{"Living"});
  EXPECT_EQ(card.Status(), "Already set up: 1 air conditioner added. Adding a unit again updates its address.");
  save({kLiving, {.ID = "001122334455", .Host = "10.0.0.8"}});
  EXPECT_EQ(card.Status(), "Already set up: 2 air conditioners added. Adding a unit again updates its address.");
}

TEST(DaikinLists, AccountLinesAndSavedEntries) {
  EXPECT_TRUE(driver::testing::listsAs(
      kName, R"([{"id":"a1b2c3d4e5f6","name":"Den","host":"10.0.0.2"},{"id":"001122334455","host":"10.0.0.3"}])", "{}",
      accountLines, savedEntries,
      {{"Daikin", "Den", "10.0.0.2", "a1b2c3d4e5f6", "Den"},
       {"Daikin", "001122334455", "10.0.0.3", "001122334455", "Daikin 10.0.0.3"}}));
}

TEST_F(DaikinGlue, StartRunsEachSavedUnit) {
  driver::testing::startEnv s;
  s.env.Accounts.Extra[kName] = R"([{"id":"a1b2c3d4e5f6","name":"Den","host":")" + fake.Host() +
                                R"("},{"name":"Lost","host":"10.0.0.3"},{"id":"001122334455","host":"127.0.0.1:1"}])";
  const driver::driverRun got = startDaikin(s.env);
  ASSERT_EQ(got.Accessories.size(), 2u);
  EXPECT_TRUE(s.log.Has("daikin: Lost has no MAC address"));
  ASSERT_TRUE(driver::testing::hasUnits(s.reg, "daikin", {"Den", "Daikin 127.0.0.1:1"}));
  ASSERT_TRUE(s.clock.WaitForTimers(2));
  EXPECT_EQ(s.reg.List()[0].State, health::State::kOK);
  EXPECT_EQ(s.reg.List()[1].Fails, 1);
  s.cancel();
}

TEST(DaikinStart, AListThatDoesNotDecodeStartsNothing) {
  driver::testing::startEnv s;
  s.env.Accounts.Extra[kName] = R"([{"id": 5}])";
  EXPECT_TRUE(startDaikin(s.env).Accessories.empty());
  EXPECT_NE(s.log.Line("daikin: "), "");
}

}  // namespace
}  // namespace brivanta::drivers::daikin
