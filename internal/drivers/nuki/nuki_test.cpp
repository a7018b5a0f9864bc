/*
 * Drives the Nuki command, the link step, the web card and the start, and checks what is printed,
 * which addresses are asked and what ends up saved. The fixture routes its HTTP client to fake
 * bridges, replaces the finder with a fixed list and feeds each command its input from a temporary
 * file. Saved accounts stay in the fixture's directory for the length of a test, so a later add in
 * the same test meets what an earlier one wrote.
 */
#include "internal/drivers/nuki/nuki.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/nuki/fake_bridge_test.h"

namespace brivanta::drivers::nuki {
namespace {

using testing::fakeBridge;
using testing::lockEntry;

TEST(NukiLocal, Addresses) {
  for (const char* yes : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.30", "169.254.1.1", "fd00::5",
                          "fc00::1", "fe80::1", "::ffff:192.168.1.30"}) {
    EXPECT_TRUE(nukiLocal(yes)) << yes;
  }
  for (const char* no : {"127.0.0.1", "::1", "8.8.8.8", "172.32.0.1", "192.0.2.2", "2001:db8::1", "nope", ""}) {
    EXPECT_FALSE(nukiLocal(no)) << no;
  }
}

// One bridge at 192.168.1.30 (also at 10.0.0.30), found by the finder
// with a public address that must never be asked.
class NukiGlue : public driver::testing::glueTest<Config> {
 public:
  NukiGlue() : glueTest(kName) {
    // The second device has no name, so the tests below also see how a nameless one is printed.
    b.SetList(nlohmann::json::array({lockEntry(11, 0, "Front", {{"state", 1}}), lockEntry(12, 2, "", {{"state", 1}})}));
    // Two addresses lead to the same fake, so one bridge ID answers at both and a second add must
    // update the entry instead of adding one. The public address has a route too, so a request to
    // it would be recorded.
    via = testing::Via({b.Route("192.168.1.30"), b.Route("10.0.0.30", 8081), pub.Route("8.8.8.8")});
  }
  nukiNet net(std::vector<Found> found) {
    // The list is copied into the function, but the HTTP client is only borrowed from the fixture.
    return {.Find = [found](const platform::Context&) -> platform::Result<std::vector<Found>> { return found; },
            .HTTP = via.get()};
  }
  driver::testing::ranCommand run(std::vector<std::string> args, const std::string& input = "",
                                  std::vector<Found> found = {}) {
    // runNuki reads from a FILE*, so the input is written to a temporary file and rewound; reading
    // past it meets end of file, not a waiting terminal.
    std::FILE* in = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    auto r = driver::testing::runCommand([&](std::FILE* f) { return runNuki(args, in, f, net(found)); });
    std::fclose(in);
    return r;
  }
  // Members are destroyed in reverse order, so the client goes before the fakes it routes to.
  fakeBridge b, pub{99, "other"};
  std::unique_ptr<platform::http::Client> via;
};

TEST_F(NukiGlue, CommandErrors) {
  // Each case gets one empty line as input. For the plain -ip case that means no token typed and
  // no button pressed, which ends in kPressButton.
  const driver::testing::failingCommand cases[] = {
      {{}, "nuki add or nuki list"},
      {{"remove", "-dir", tmp.path()}, "unknown command nuki remove: add, list"},
      {{"add", "-dir", tmp.path(), "extra"}, "unexpected arguments: [extra]"},
      {{"add", "-dir", tmp.path(), "-ip", "bridge.local"}, R"("bridge.local" isn't an IP address like 192.168.1.20)"},
      {{"add", "-dir", tmp.path(), "-ip", "192.168.1.30", "-port", "0"}, "0 isn't a port; the bridge's is usually 8080"},
      {{"add", "-dir", tmp.path(), "-ip", "192.168.1.30"}, kPressButton},
      {{"add", "-dir", tmp.path(), "-token", "nuk1tok"}, "flag provided but not defined: -token"},
  };
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a, "\n"); }, cases);
  EXPECT_TRUE(saved().empty());
  // A typed address the add would refuse is said before the token is asked for.
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", "bridge.local"}, "tok\n");
  EXPECT_FALSE(r);
  // A token was waiting in the input, so the missing prompt shows that the address is checked
  // first.
  EXPECT_EQ(out.find("API token"), std::string::npos) << out;
}

TEST_F(NukiGlue, AddByButtonTokenAndFinder) {
  b.Press();
  auto [r, out] = run({"add", "-dir", tmp.path(), "-ip", "192.168.1.30"}, "\n");
  ASSERT_TRUE(r) << r.error().Text();
  // The input is not echoed, so "saved" follows the prompt on the same line.
  EXPECT_EQ(out, "API token from the Nuki app (empty after pressing the button): "
                 "saved 12345678 (192.168.1.30, 2 devices)\nrestart brivanta-server -bridge -dir " + tmp.path() + " to show them in Home\n");
  ASSERT_EQ(saved().size(), 1u);
  // Nothing was typed, so this token came from the bridge after the press.
  EXPECT_EQ(saved()[0].Token, "nuk1tok");
  // The file holds tokens, hence reading and writing for its owner alone.
  EXPECT_EQ(accountsMode(), 0600);

  // The token piped in; found by the finder at another address and port,
  // twice; the public address is never asked.
  b.Press(false);
  auto [r2, out2] = run({"add", "-dir", tmp.path(), "-token-stdin"}, "nuk1tok\n",
                        {{.ID = 1, .IP = "8.8.8.8", .Port = 8080}, {.ID = 1, .IP = "10.0.0.30", .Port = 8081},
                         {.ID = 1, .IP = "10.0.0.30", .Port = 8081}});
  ASSERT_TRUE(r2) << r2.error().Text();
  EXPECT_TRUE(pub.Requests().empty());
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].Host, "10.0.0.30");
  EXPECT_EQ(saved()[0].Port, 8081);

  auto [r3, out3] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(r3);
  EXPECT_EQ(out3, "12345678  10.0.0.30:8081  Nuki Bridge 2.14.3  2 devices\n  11  Smart Lock  Front\n  12  Opener  \n");

  // The input ends without a newline and is still taken as the token.
  auto [r4, out4] = run({"add", "-dir", tmp.path(), "-ip", "192.168.1.30", "-token-stdin"}, "wrong");
  ASSERT_FALSE(r4);
  EXPECT_EQ(r4.error().Text(), "the Nuki Bridge at 192.168.1.30 didn't take that token; check it in the Nuki app");
  // An empty address makes linkNuki use the finder. Its only result is public and gets dropped, so
  // the message is the one for no answer.
  auto none = linkNuki(platform::Context::Background(), bridgeDir(), "", 8080, "", net({{.ID = 1, .IP = "8.8.8.8", .Port = 8080}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no Nuki Bridge answered; check it's on and on this network, or give its IP address");
}

// Without the finder's setting, a search says so and asks nobody.
TEST_F(NukiGlue, FinderUnset) {
  ::unsetenv("BRIVANTA_NUKI_FINDER");
  // A null Find takes the program's own finder, which reads the environment; the HTTP client stays
  // the fake one, so a stray request would show up in b.
  auto r = linkNuki(platform::Context::Background(), bridgeDir(), "", 8080, "", {.Find = nullptr, .HTTP = via.get()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "couldn't look for a Nuki Bridge: Nuki's bridge finder isn't set (BRIVANTA_NUKI_FINDER); give the "
            "bridge's IP address");
  EXPECT_TRUE(b.Requests().empty());
}

TEST_F(NukiGlue, CardAndRow) {
  b.Press();
  ui::Integration card = nukiIntegration(bridgeDir(), net({{.ID = 1, .IP = "192.168.1.30", .Port = 8080}}));
  ASSERT_EQ(card.Fields.size(), 2u);
  EXPECT_EQ(card.Fields[1].Name, "nuki_token");
  EXPECT_EQ(card.Steps.size(), 3u);
  EXPECT_EQ(card.Status(), "");
  std::map<std::string, std::string> keep;
  // No field is filled in, so the address comes from the finder and the token from the pressed
  // button.
  auto res = card.Submit(platform::Context::Background(), 0, {}, keep);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Found, (std::vector<std::string>{"Front (Smart Lock)", "12 (Opener)"}));
  // The card was built before the add, so its status is worked out at each call.
  EXPECT_EQ(card.Status(), "Already set up: 1 Nuki Bridge added. Adding a bridge again updates its address and locks.");
  EXPECT_EQ(foundLocks({Config{.BridgeID = "7", .Host = "", .Port = 0, .Firmware = "", .Token = "", .Devices = {}}}),
            std::vector<std::string>{"Nuki Bridge 7 (no locks yet)"});
  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a);
  const driver::driver row = Row();
  EXPECT_EQ(row.Accounts(*a)[0].Kind, "Nuki Bridge");
  EXPECT_EQ(row.Saved(*a)[0].Label, "Nuki Bridge 12345678");
  EXPECT_TRUE(row.Services.empty());
}

TEST(NukiStart, BridgesUnderTheHealthRegistry) {
  driver::testing::startEnv s;
  // Bridge 1 yields both accessories, a lock and an Opener. Bridge 2 has an empty token and is
  // only logged. Bridge 3 has a single device of type 1, which gives neither an accessory nor a
  // registry entry.
  s.env.Accounts.Extra[kName] = R"([
    {"bridge_id":"1","host":"192.168.1.30","token":"t","devices":[{"id":11,"type":0,"name":"Front"},{"id":12,"type":2}]},
    {"bridge_id":"2","host":"192.168.1.31","token":"","devices":[{"id":21,"type":0}]},
    {"bridge_id":"3","host":"192.168.1.32","token":"t","devices":[{"id":31,"type":1}]}])";
  const driver::driverRun got = startNuki(s.env);
  EXPECT_EQ(got.Accessories.size(), 2u);
  const auto listed = s.reg.List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Name, "Nuki Front");
  EXPECT_TRUE(s.log.Has("nuki: the bridge at 192.168.1.31 isn't fully saved; add it again")) << s.log.All();
  s.cancel();
}

}  // namespace
}  // namespace brivanta::drivers::nuki
