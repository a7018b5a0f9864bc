#include "internal/drivers/elgato/elgato.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/driver/testing/glue.h"
#include "internal/driver/testing/listed.h"
#include "internal/driver/testing/start_checks.h"
#include "internal/drivers/elgato/fake_light_test.h"
#include "internal/health/registry.h"

namespace brivanta::drivers::elgato {
namespace {

// A state folder, a fake light answering as 10.0.0.30 and 10.0.0.31, and
// the network the adds see: discovery finds what found holds.
class ElgatoGlue : public driver::testing::glueTest<Config> {
 public:
  ElgatoGlue() : glueTest(kName) {
    net.HTTP = fake.HTTP();
    net.Find = [this](const platform::Context&) -> platform::Result<std::vector<std::string>> {
      if (findErr) return platform::Fail(*findErr);
      return found;
    };
  }
  driver::testing::ranCommand run(const std::vector<std::string>& args) {
    return driver::testing::runCommand([&](std::FILE* f) { return runElgato(args, nullptr, f, net); });
  }
  void edit(const std::function<void(testing::fakeLight&)>& f) {
    std::lock_guard lk(fake.mu);
    f(fake);
  }

  testing::fakeLight fake;
  elgatoNet net;
  std::vector<std::string> found;
  std::optional<platform::Error> findErr;
};

TEST_F(ElgatoGlue, CommandErrors) {
  const driver::testing::failingCommand cases[] = {
      {{}, "elgato add or elgato list"},
      {{"add", "extra"}, "unexpected arguments: [extra]"},
      {{"remove", "-dir", tmp.path()}, "unknown command elgato remove: add, list"},
      {{"add", "-dir", tmp.path(), "-ip", "10.0.0.300"}, R"("10.0.0.300" isn't an IP address like 192.168.1.20)"},
  };
  driver::testing::expectFailures([&](const auto& args) { return run(args); }, cases);
  auto [help, usage] = run({"add", "-h"});
  EXPECT_TRUE(help);
  EXPECT_NE(usage.find("brivanta-server elgato add"), std::string::npos) << usage;
  EXPECT_NE(usage.find("with add: the light's IP address; without it, every light found on the network is added"),
            std::string::npos)
      << usage;
  EXPECT_TRUE(saved().empty());
}

TEST_F(ElgatoGlue, AddByAddressSavesOwnerOnlyAndLists) {
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", "10.0.0.30", "-name", " Key "});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "saved Key (10.0.0.30, Elgato Key Light)\nrestart brivanta-server -bridge -dir " + tmp.path() + " to show them in Home\n");
  EXPECT_EQ(saved(), (std::vector<Config>{{"BW33J1A02345", "Key", "10.0.0.30", "Elgato Key Light", "1.0.3", 1, false}}));
  EXPECT_EQ(accountsMode(), 0600);

  // Adding again without a name takes the device's own; an entry without a
  // model lists as "light".
  ASSERT_TRUE(accounts::UpdateDriverList<Config>(bridgeDir(), kName, [](std::vector<Config> s) {
    s.push_back({"X9", "", "10.0.0.9", "", "", 0, false});
    return platform::Result<std::vector<Config>>(std::move(s));
  }));
  found = {"10.0.0.31", "10.0.0.30"};  // two ways to one light: the first wins
  auto [again, out2] = run({"add", "-dir", tmp.path(), "-name", "Ignored"});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(out2, "saved Desk key (10.0.0.31, Elgato Key Light)\nrestart brivanta-server -bridge -dir " + tmp.path() + " to show them in Home\n");
  auto [listed, text] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(listed);
  EXPECT_EQ(text, "Desk key  10.0.0.31  BW33J1A02345  Elgato Key Light\nElgato  10.0.0.9  X9  light\n");
}

// A light that names itself with control characters (a terminal title, a
// bell, a clear) has them printed escaped, by add and by list; what is saved
// is the name as it came.
TEST_F(ElgatoGlue, ANameIsPrintedWithoutItsControlCharacters) {
  const std::string hostile("Desk\0\x1b]0;pwned\x07\x1b[2J", 19);
  edit([&](testing::fakeLight& f) { f.info["displayName"] = hostile; });
  const std::string shown = R"(Desk\x00\x1b]0;pwned\x07\x1b[2J)";
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", "10.0.0.30"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "saved " + shown + " (10.0.0.30, Elgato Key Light)\nrestart brivanta-server -bridge -dir " +
                     tmp.path() + " to show them in Home\n");
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].Name, hostile);
  auto [listed, text] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(listed);
  EXPECT_EQ(text, shown + "  10.0.0.30  BW33J1A02345  Elgato Key Light\n");
}

TEST_F(ElgatoGlue, TheProbeCountsLightsAndColour) {
  struct Case {
    const char* name;
    const char* product;
    const char* lights;
    std::int64_t count;
    bool color;
  };
  const Case cases[] = {
      {"a strip without hue", "Elgato Light Strip", R"({"numberOfLights":1,"lights":[{"on":1,"temperature":200}]})", 1,
       true},
      {"a hue whatever the name", "Elgato Key Light", R"({"numberOfLights":1,"lights":[{"on":1,"hue":20}]})", 1, true},
      {"more listed than counted", "Elgato Key Light", R"({"numberOfLights":1,"lights":[{"on":1},{"on":0}]})", 2,
       false},
      {"more counted than listed", "Elgato Key Light", R"({"numberOfLights":3,"lights":[]})", 3, false},
  };
  for (const Case& c : cases) {
    edit([&](testing::fakeLight& f) {
      f.info["productName"] = c.product;
      f.lights = nlohmann::json::parse(c.lights);
    });
    auto got = probeElgato(platform::Context::Background(), "10.0.0.30", net);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->Lights, c.count) << c.name;
    EXPECT_EQ(got->Color, c.color) << c.name;
  }
}

TEST_F(ElgatoGlue, LinkErrors) {
  const auto ctx = platform::Context::Background();
  struct Case {
    const char* name;
    std::function<void(ElgatoGlue&)> setUp;
    std::string ip;
    std::string want;  // the error's beginning
  };
  const Case cases[] = {
      {"discovery fails", [](ElgatoGlue& t) { t.findErr = platform::Error("mdns: no socket to browse from"); }, "",
       "couldn't look for Elgato lights: mdns: no socket to browse from"},
      {"nothing found", [](ElgatoGlue&) {}, "",
       "no Elgato lights answered; check they're on and on this network, or give the IP address"},
      {"found ones fail", [](ElgatoGlue& t) {
         t.found = {"10.0.0.30"};
         t.edit([](testing::fakeLight& f) { f.lightsOverride = platform::http::ServerResponse{500, {}, ""}; });
       }, "", "no Elgato lights answered; check they're on and on this network, or give the IP address"},
      {"nothing at the address", [](ElgatoGlue& t) {
         t.edit([](testing::fakeLight& f) { f.override = platform::http::ServerResponse{404, {}, ""}; });
       }, "10.0.0.30", "couldn't reach an Elgato light at 10.0.0.30: elgato: GET /elgato/accessory-info: 404 Not Found"},
      {"blank serial", [](ElgatoGlue& t) { t.edit([](testing::fakeLight& f) { f.info["serialNumber"] = "  "; }); },
       "10.0.0.30", "the device at 10.0.0.30 didn't say its serial number; is it an Elgato light?"},
      {"no lights answer", [](ElgatoGlue& t) {
         t.edit([](testing::fakeLight& f) { f.lightsOverride = platform::http::ServerResponse{500, {}, ""}; });
       }, "10.0.0.30", "couldn't read the lights at 10.0.0.30: elgato: GET /elgato/lights: 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    found.clear();
    findErr.reset();
    edit([](testing::fakeLight& f) {
      f.info = nlohmann::json::parse(testing::kKeyLightInfo);
      f.override.reset();
      f.lightsOverride.reset();
    });
    c.setUp(*this);
    auto r = linkElgato(ctx, bridgeDir(), "", c.ip, net);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
  }
  EXPECT_TRUE(saved().empty());
}

TEST_F(ElgatoGlue, TheCard) {
  const ui::Integration card = elgatoIntegration(bridgeDir(), net);
  ASSERT_TRUE(driver::testing::isAddressCard(
      card, {"elgato", "Elgato lights", "The light's IP address",
             "Leave it empty to look for Elgato lights on your network",
             "Only with an IP address; the light's own name otherwise"}));
  EXPECT_EQ(card.About, "Elgato Key Light, Ring Light and Light Strip in the Home app, on your home network.");
  EXPECT_EQ(card.Status(), "");

  std::map<std::string, std::string> kept;
  found = {"10.0.0.30"};
  auto r = card.Submit(platform::Context::Background(), 0, {}, kept);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Found, std::vector<std::string>{"Desk key (Light)"});
  EXPECT_EQ(card.Status(), "Already set up: 1 light added. Adding a light again updates its address.");
  ASSERT_TRUE(accounts::UpdateDriverList<Config>(bridgeDir(), kName, [](std::vector<Config> s) {
    s.push_back({"X9", "", "10.0.0.9", "", "", 0, false});
    return platform::Result<std::vector<Config>>(std::move(s));
  }));
  EXPECT_EQ(card.Status(), "Already set up: 2 lights added. Adding a light again updates its address.");
}

TEST(ElgatoLists, AccountLinesAndSavedEntries) {
  EXPECT_TRUE(driver::testing::listsAs(
      kName, R"([{"id":"KL1","name":"Desk","ip":"10.0.0.2"},{"id":"KL2","ip":"10.0.0.3"}])", R"({"not":"a list"})",
      accountLines, savedEntries,
      {{"Elgato light", "Desk", "10.0.0.2", "KL1", "Elgato Desk"},
       {"Elgato light", "KL2", "10.0.0.3", "KL2", "Elgato 10.0.0.3"}}));
}

TEST_F(ElgatoGlue, StartRunsEachSavedDeviceUnderTheHealthRegistry) {
  driver::testing::startEnv s;
  s.env.Accounts.Extra[kName] = R"([{"id":"BW33J1A02345","name":"Desk","ip":"10.0.0.30","lights":2},)"
                              R"({"id":"","name":"Lost","ip":"10.0.0.3"},{"id":"KL7","ip":"10.0.0.31"}])";

  const driver::driverRun got = startElgato(s.env, net);
  ASSERT_EQ(got.Accessories.size(), 3u) << "two lights of the first, one of the last";
  EXPECT_EQ(got.Accessories[1]->AID, s.ids.aidOf("elgato:BW33J1A02345:2"));
  EXPECT_TRUE(s.log.Has("elgato: Lost has no serial number saved; add it again"));
  ASSERT_TRUE(driver::testing::hasUnits(s.reg, "elgato", {"Elgato Desk", "Elgato 10.0.0.31"}));
  // Each polls at once and then waits on the clock.
  ASSERT_TRUE(s.clock.WaitForTimers(2));
  EXPECT_EQ(s.reg.List()[0].State, health::State::kOK);
  s.cancel();

  s.env.Accounts.Extra[kName] = R"([{"id": 5}])";
  EXPECT_TRUE(startElgato(s.env, net).Accessories.empty());
  EXPECT_TRUE(s.log.Has(R"(elgato: accounts.json: elgato: json: cannot decode number into "id" of type string)"));
}

TEST(ElgatoRow, TheRow) {
  const driver::driver d = Row();
  EXPECT_EQ(d.Name, "elgato");
  EXPECT_EQ(d.Brand, "Elgato");
  EXPECT_EQ(d.Services, std::vector<std::string>{"_elg._tcp"});
  EXPECT_TRUE(d.MACs.empty());
  EXPECT_TRUE(d.Run && d.Start && d.Integration && d.Accounts && d.Saved);
}

}  // namespace
}  // namespace brivanta::drivers::elgato
