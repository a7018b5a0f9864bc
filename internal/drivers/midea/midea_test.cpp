#include "internal/drivers/midea/midea.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/midea/hap.h"

namespace brivanta::drivers::midea {
namespace {

const std::string kToken(128, 'a');
const std::string kKey(64, 'b');

// A state folder and the units discovery finds; the host discovery was
// asked about is kept.
class MideaGlue : public driver::testing::glueTest<mideaAccount> {
 public:
  MideaGlue() : glueTest(kName) {
    discover = [this](const platform::Context&, const std::string& host)
        -> std::pair<std::vector<Found>, std::optional<platform::Error>> {
      asked = host;
      ++discoveries;
      return {found, std::nullopt};
    };
  }
  driver::testing::ranCommand run(std::vector<std::string> args, const std::string& input = "") {
    return driver::testing::runCommand([&](std::FILE* f) {
      std::FILE* in = std::tmpfile();
      std::fputs(input.c_str(), in);
      std::rewind(in);
      auto r = runMidea(args, in, f, discover);
      std::fclose(in);
      return r;
    });
  }
  platform::Result<std::vector<mideaAccount>> link(const mideaAdd& add) {
    return linkMidea(platform::Context::Background(), bridgeDir(), add, discover);
  }

  discoverFunc discover;
  std::vector<Found> found;
  std::string asked;
  int discoveries = 0;
};

const Found kV2{.ID = 101, .Host = "10.0.0.20", .Port = 6444, .Serial = "S2", .SSID = "net_ac_1", .Version = 2, .AC = true};
const Found kV3{.ID = 303, .Host = "10.0.0.30", .Port = 6444, .Serial = "S3", .SSID = "net_ac_2", .Version = 3, .AC = true};
const Found kFridge{.ID = 404, .Host = "10.0.0.40", .Serial = "S4", .SSID = "net_ca_3", .Version = 2, .AC = false};

TEST_F(MideaGlue, CommandErrors) {
  const driver::testing::failingCommand cases[] = {
      {{}, "midea add or midea list"},
      {{"remove", "-dir", tmp.path()}, "midea remove: want add or list"},
      {{"list", "-dir", tmp.path(), "stray"}, "unexpected arguments: [stray]"},
      {{"add", "-dir", tmp.path(), "-host", "kitchen"}, R"("kitchen" isn't an IP address)"},
      {{"add", "-dir", tmp.path(), "-host", "fe80::1"}, R"("fe80::1" isn't an IP address)"},
      {{"add", "-dir", tmp.path()}, "no Midea air conditioner answered; check it's on the same network"},
  };
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a); }, cases);
  EXPECT_EQ(discoveries, 1) << "a bad host stops before discovery";
  EXPECT_TRUE(saved().empty());
  // The token never rides on the command line.
  auto [r, out] = run({"add", "-dir", tmp.path(), "-token", kToken});
  ASSERT_FALSE(r);
}

TEST_F(MideaGlue, AddEveryUnitAndList) {
  found = {kV2, kV3, kFridge};
  auto [r, out] = run({"add", "-dir", tmp.path(), "-name", "ignored"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(asked, "");
  EXPECT_EQ(out, "saved Air conditioner 101 at 10.0.0.20\nrestart the helper to bring them into Home\n");
  ASSERT_EQ(saved().size(), 1U);
  EXPECT_EQ(saved()[0], (mideaAccount{.ID = 101, .Host = "10.0.0.20", .Serial = "S2", .Version = 2}));

  found = {kV3};
  auto only3 = link({});
  ASSERT_FALSE(only3);
  EXPECT_EQ(only3.error().Text(),
            "found a newer (version 3) air conditioner: type its IP address with its token and key");

  auto [listed, text] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(listed);
  EXPECT_EQ(text, "Air conditioner 101  10.0.0.20  v2  midea:101\n");
}

TEST_F(MideaGlue, AddVersion3ByHost) {
  found = {kV3};
  // The token and key come from standard input, cleaned.
  auto [r, out] = run({"add", "-dir", tmp.path(), "-host", "10.0.0.30", "-name", " Office ", "-v3-stdin"},
                      "  " + std::string(128, 'A') + "\n" + kKey + "\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(asked, "10.0.0.30");
  ASSERT_EQ(saved().size(), 1U);
  EXPECT_EQ(saved()[0], (mideaAccount{.ID = 303, .Host = "10.0.0.30", .Name = "Office", .Serial = "S3",
                                      .Version = 3, .Token = kToken, .Key = kKey}));
  EXPECT_EQ(out.find(kKey), std::string::npos);

  // Again without a token or name, at a new address: the saved ones stay.
  found = {Found{kV3.ID, "10.0.0.31", 6444, "S3b", "net_ac_2", 3, true}};
  auto again = link({.Host = "10.0.0.31"});
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_EQ(saved().size(), 1U);
  EXPECT_EQ(saved()[0].Host, "10.0.0.31");
  EXPECT_EQ(saved()[0].Serial, "S3b");
  EXPECT_EQ(saved()[0].Name, "Office");
  EXPECT_EQ(saved()[0].Token, kToken);
  EXPECT_EQ(saved()[0].Key, kKey);

  auto bad = link({.Host = "10.0.0.31", .Token = std::string(127, 'a'), .Key = kKey});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "the token should be 128 hex digits");
  auto badKey = link({.Host = "10.0.0.31", .Token = kToken, .Key = "zz"});
  ASSERT_FALSE(badKey);
  EXPECT_EQ(badKey.error().Text(), "the key should be 64 hex digits");
  EXPECT_EQ(saved()[0].Host, "10.0.0.31");

  // A version 2 unit ignores a typed token and key.
  found = {kV2};
  auto v2 = link({.Host = "10.0.0.20", .Token = kToken, .Key = kKey});
  ASSERT_TRUE(v2);
  EXPECT_EQ(saved().back().Token, "");
}

// A saved list that doesn't read is named before the token is asked for.
TEST_F(MideaGlue, ADamagedListIsNamedBeforeThePrompt) {
  found = {kV3};
  std::filesystem::create_directories(bridgeDir());
  {
    std::ofstream f(bridgeDir() + "/accounts.json", std::ios::trunc);
    f << R"({"midea": 5})";
  }
  auto [r, out] = run({"add", "-dir", tmp.path(), "-host", "10.0.0.30"}, kToken + "\n" + kKey + "\n");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text(), "");
  EXPECT_EQ(out, "") << "said before the prompt";
  EXPECT_EQ(discoveries, 0);
}

TEST_F(MideaGlue, ClientsAndStart) {
  auto c = mideaClient({.ID = 5, .Host = "10.0.0.5", .Version = 3, .Token = kToken, .Key = kKey});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Token.size(), 64U);
  EXPECT_EQ(c->Key.size(), 32U);
  EXPECT_EQ(mideaClient({.Version = 3, .Token = "ab", .Key = kKey}).error().Text(), "the token isn't 128 hex digits");
  EXPECT_EQ(mideaClient({.Version = 3, .Token = kToken, .Key = "ab"}).error().Text(), "the key isn't 64 hex digits");

  driver::testing::startEnv se;
  driver::driverRun run;
  const std::vector<mideaAccount> list = {{.ID = 7, .Host = "127.0.0.1", .Version = 3, .Token = "ab", .Key = kKey},
                                          {.ID = 8, .Host = "127.0.0.1", .Name = "Den", .Version = 2}};
  auto devs = startMideaList(se.env, run, list);
  EXPECT_EQ(devs.size(), 1U);
  EXPECT_EQ(run.Accessories.size(), 1U);
  EXPECT_TRUE(se.log.WaitFor("midea 7: the token isn't 128 hex digits"));
  se.cancel();
}

TEST_F(MideaGlue, RowAndCard) {
  const driver::driver d = Row();
  EXPECT_EQ(d.Name, "midea");
  EXPECT_EQ(d.Brand, "Midea");
  EXPECT_EQ(d.MACs.size(), 47U);
  found = {kV2};
  ASSERT_TRUE(link({}));
  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a);
  auto lines = d.Accounts(*a);
  ASSERT_EQ(lines.size(), 1U);
  auto entries = d.Saved(*a);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].Ident, "midea:101");
  EXPECT_EQ(entries[0].Label, "Air conditioner 101 (air conditioner)");

  const ui::Integration in = mideaIntegration(bridgeDir(), discover);
  for (const auto& f : in.Fields) EXPECT_NE(f.Name, "token") << "the add page's own field";
  EXPECT_EQ(in.Fields.size(), 4U);
  found = {kV2, Found{.ID = 102, .Host = "10.0.0.21", .SSID = "x_AC", .Version = 2, .AC = true}};
  std::map<std::string, std::string> carried;
  auto res = in.Submit(platform::Context::Background(), 0, {}, carried);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Found, (std::vector<std::string>{"Air conditioner 101 (air conditioner)",
                                                  "Air conditioner 102 (air conditioner)"}));
  EXPECT_EQ(in.Status(), "Already set up: 2 air conditioners. Adding one again updates its address.");
}

}  // namespace
}  // namespace brivanta::drivers::midea
