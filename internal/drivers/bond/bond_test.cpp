/*
 * Runs the add, the list, the card and the start against two fake bridges. BondGlue routes fixed
 * addresses to them through one HTTP client, and net() puts a given list of addresses in place of
 * the search. run() drives the command with typed input and returns its result with the printed
 * text. Tests then read the saved entries back, and several build on what their earlier steps
 * saved or locked, so the order of steps within a test matters.
 */
#include "internal/drivers/bond/bond.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/bond/fake_bridge_test.h"

namespace brivanta::drivers::bond {
namespace {

using testing::fakeBridge;

// Two bridges on the network: 192.0.2.10 (also answering at 192.0.2.11, a
// second address of the same bridge) and 192.0.2.20.
class BondGlue : public driver::testing::glueTest<Config> {
 public:
  // Three devices for bridge a: the bidet's type has no kind, so it is saved and listed but never
  // shown. Bridge b has no devices.
  BondGlue() : glueTest(kName) {
    a.AddDevice("cf1", {{"name", "Fan"}, {"type", "CF"}, {"actions", {"TurnOn", "TurnLightOn"}}}, {},
                {{"max_speed", 4}});
    a.AddDevice("lt1", {{"name", "Lamp"}, {"type", "LT"}, {"actions", {"TurnOn"}}});
    a.AddDevice("bd1", {{"name", "Bidet"}, {"type", "BD"}});
    via = testing::Via({a.Route("192.0.2.10"), a.Route("192.0.2.11"), b.Route("192.0.2.20"), testing::Gone("192.0.2.99")});
  }
  // The list is copied into the callback, which is called after the parameter is gone; the HTTP
  // client is only borrowed from the fixture.
  bondNet net(std::vector<std::string> found) {
    return {.Find = [found](const platform::Context&) -> platform::Result<std::vector<std::string>> { return found; },
            .HTTP = via.get()};
  }
  driver::testing::ranCommand run(std::vector<std::string> args, const std::string& input = "",
                                  std::vector<std::string> found = {}) {
    // A temporary file stands for standard input; without the rewind the command would read from
    // its end and find nothing.
    std::FILE* in = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    auto r = driver::testing::runCommand([&](std::FILE* f) { return runBond(args, in, f, net(found)); });
    std::fclose(in);
    return r;
  }

  // Declared before via, which is built from their routes, so via is destroyed first.
  fakeBridge a{"ZZBLA1", "tokA"}, b{"ZZBLB2", "tokB"};
  std::unique_ptr<platform::http::Client> via;
};

TEST_F(BondGlue, CommandErrors) {
  // Locked so that the add with a valid address and no token ends in kUnplug; the other cases fail
  // before a bridge is asked.
  a.SetLocked(true);
  const driver::testing::failingCommand cases[] = {
      {{}, "bond add or bond list"},
      {{"remove", "-dir", tmp.path()}, "unknown command bond remove: add, list"},
      {{"add", "-dir", tmp.path(), "extra"}, "unexpected arguments: [extra]"},
      {{"add", "-dir", tmp.path(), "-ip", "192.0.2.300"}, R"("192.0.2.300" isn't an IP address like 192.168.1.20)"},
      {{"add", "-dir", tmp.path(), "-ip", "192.0.2.10"}, kUnplug},
      // The token is never an option.
      {{"add", "-dir", tmp.path(), "-token", "tokA"}, "flag provided but not defined: -token"},
  };
  // The empty line answers the token prompt with no token.
  driver::testing::expectFailures([&](const std::vector<std::string>& args) { return run(args, "\n"); }, cases);
  EXPECT_TRUE(saved().empty());
  // A typed address the add would refuse is said before the token is asked for.
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", "192.0.2.300"}, "tok\n");
  EXPECT_FALSE(r);
  // The prompt's text must be missing from the output, which shows that the address was checked
  // first.
  EXPECT_EQ(out.find("Local token"), std::string::npos) << out;
}

TEST_F(BondGlue, AddByAddressAndList) {
  // The spaces around the address must be trimmed, and the empty line makes the add ask the bridge
  // for its token, hence tokA below.
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", " 192.0.2.10 "}, "\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out,
            "Local token from the Bond app (empty if the bridge was just plugged in): "
            "saved ZZBLA1 (192.0.2.10, 3 devices)\nrestart brivanta-server -bridge -dir " + tmp.path() + " to show them in Home\n");
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].Token, "tokA");
  EXPECT_EQ(saved()[0].Devices.size(), 3u);
  // Index 1 is the fan: the devices are saved as bd1, cf1, lt1, not in the order they were added
  // to the fake.
  EXPECT_EQ(saved()[0].Devices[1].MaxSpeed, 4);
  // The file holds tokens, so only its owner may read or write it.
  EXPECT_EQ(accountsMode(), 0600);

  // Again at its other address, the token piped in: one entry, in place, updated.
  a.SetLocked(true);
  // With no model, the list must fall back to "Bond Bridge".
  a.SetModel("");
  // The bridge is locked now, so this works only because a typed token skips pairing.
  auto [r2, out2] = run({"add", "-dir", tmp.path(), "-ip", "192.0.2.11", "-token-stdin"}, "tokA\n");
  ASSERT_TRUE(r2) << r2.error().Text();
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].Host, "192.0.2.11");
  // The token must not be echoed in the output.
  EXPECT_EQ(out2.find("tokA"), std::string::npos);

  auto [r3, out3] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(r3);
  EXPECT_EQ(out3, "ZZBLA1  192.0.2.11  Bond Bridge  3 devices\n  bd1  BD  Bidet\n  cf1  CF  Fan\n  lt1  LT  Lamp\n");

  // A token the bridge refuses.
  auto [r4, out4] = run({"add", "-dir", tmp.path(), "-ip", "192.0.2.20"}, "wrong\n");
  ASSERT_FALSE(r4);
  // Bridge b isn't locked, yet its own token isn't used: the typed one is tried and refused.
  EXPECT_EQ(r4.error().Text(), "the Bond Bridge at 192.0.2.20 didn't take that token; check it in the Bond app");
}

TEST_F(BondGlue, Discovery) {
  // Two addresses of one bridge save it once; the locked one is skipped.
  b.SetLocked(true);
  auto made = linkBond(platform::Context::Background(), bridgeDir(), "", "",
                       net({"192.0.2.10", "192.0.2.11", "192.0.2.20"}));
  ASSERT_TRUE(made) << made.error().Text();
  // Three addresses make one entry: .10 and .11 are both ZZBLA1, and the locked .20 doesn't fail
  // the add while another bridge succeeds.
  ASSERT_EQ(made->size(), 1u);
  EXPECT_EQ(saved().size(), 1u);

  // Bridge b is still locked from above, so now neither gives out its token and the unplug message
  // is the result.
  a.SetLocked(true);
  auto locked = linkBond(platform::Context::Background(), bridgeDir(), "", "", net({"192.0.2.10", "192.0.2.20"}));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().Text(), kUnplug);
  auto none = linkBond(platform::Context::Background(), bridgeDir(), "", "", net({"192.0.2.99"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no Bond Bridge answered; check it's on and on this network, or give its IP address");
}

// A typed token goes to the one bridge found, never to several.
TEST_F(BondGlue, TypedTokenGoesToOneBridgeOnly) {
  // With both locked, only the typed token can lead to a saved entry.
  a.SetLocked(true);
  b.SetLocked(true);
  auto two = linkBond(platform::Context::Background(), bridgeDir(), "", "tokA", net({"192.0.2.10", "192.0.2.20"}));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Text(), "2 Bond Bridges answered; give the IP address of the one the token is for");
  // The bridges were asked for their version, so there are requests to look at; none may carry the
  // token.
  for (const fakeBridge* f : {&a, &b}) {
    for (const auto& r : f->Requests()) EXPECT_EQ(r.Header("BOND-Token"), "") << r.path;
  }
  EXPECT_TRUE(saved().empty());
  // Two addresses of one bridge are one bridge.
  auto one = linkBond(platform::Context::Background(), bridgeDir(), "", "tokA", net({"192.0.2.10", "192.0.2.11"}));
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(saved().size(), 1u);
  // Bridge b wasn't among the addresses found, so its devices must not have been read.
  EXPECT_EQ(b.Count("/v2/devices"), 0);
}

TEST_F(BondGlue, CardAndRow) {
  ui::Integration card = bondIntegration(bridgeDir(), net({"192.0.2.10"}));
  ASSERT_EQ(card.Fields.size(), 2u);
  EXPECT_EQ(card.Fields[0].Name, "ip");
  EXPECT_EQ(card.Fields[1].Name, "bond_token");
  EXPECT_EQ(card.Fields[1].Type, "password");
  EXPECT_TRUE(card.Local);
  EXPECT_EQ(card.Status(), "");
  std::map<std::string, std::string> keep;
  // No fields are filled in, so the card takes the search's one address and the token the bridge
  // gives out.
  auto res = card.Submit(platform::Context::Background(), 0, {}, keep);
  ASSERT_TRUE(res) << res.error().Text();
  // Two lines for three saved devices: the bidet is left out.
  EXPECT_EQ(res->Found, (std::vector<std::string>{"Fan (Fan)", "Lamp (Light)"}));
  EXPECT_EQ(card.Status(), "Already set up: 1 Bond Bridge added. Adding a bridge again updates its address and devices.");
  // An entry without devices still gives one line, so the user sees that the bridge was added.
  EXPECT_EQ(foundLines({Config{.BondID = "ZZ9", .Host = "h", .Model = "", .Firmware = "", .Token = "t", .Devices = {}}}),
            std::vector<std::string>{"Bond Bridge ZZ9 (no devices yet)"});

  // Loaded after Submit, so the row's lines come from what the card really saved.
  auto acc = accounts::Load(bridgeDir());
  ASSERT_TRUE(acc);
  const driver::driver row = Row();
  EXPECT_EQ(row.Accounts(*acc)[0].Kind, "Bond Bridge");
  EXPECT_EQ(row.Accounts(*acc)[0].Name, "ZZBLA1");
  EXPECT_EQ(row.Saved(*acc)[0].Label, "Bond Bridge ZZBLA1");
  EXPECT_EQ(row.Services, std::vector<std::string>{"_bond._tcp"});
}

TEST(BondStart, DevicesUnderTheHealthRegistry) {
  driver::testing::startEnv s;
  // Four devices on two bridges: lt1 has no name, bd1 has a type that isn't shown, and lt2 sits
  // behind a bridge without a token.
  s.env.Accounts.Extra[kName] = R"([
    {"bondid":"ZZ1","host":"192.0.2.10","token":"t","devices":[
      {"id":"cf1","name":"Fan","type":"CF","actions":["TurnOn","TurnLightOn"]},
      {"id":"lt1","type":"LT"},{"id":"bd1","type":"BD"}]},
    {"bondid":"ZZ2","host":"192.0.2.20","token":"","devices":[{"id":"lt2","type":"LT"}]}])";
  const driver::driverRun got = startBond(s.env);
  // Only cf1 and lt1 remain, and the registry below must list the same two.
  EXPECT_EQ(got.Accessories.size(), 2u);
  const auto listed = s.reg.List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Name, "Bond Fan");
  EXPECT_EQ(listed[1].Name, "Bond lt1");
  EXPECT_TRUE(s.log.Has("bond: the bridge at 192.0.2.20 isn't fully saved; add it again")) << s.log.All();
  s.cancel();

  driver::testing::startEnv bad;
  // A number where the ID's text belongs makes the whole list unreadable: nothing starts, and the
  // log says so.
  bad.env.Accounts.Extra[kName] = R"([{"bondid": 5}])";
  EXPECT_TRUE(startBond(bad.env).Accessories.empty());
  EXPECT_FALSE(bad.log.All().empty());
}

}  // namespace
}  // namespace brivanta::drivers::bond
