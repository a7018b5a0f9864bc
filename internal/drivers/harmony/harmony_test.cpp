// The glue: the address check, adding and listing from the command line and
// the card against the in-memory hub, the saved entry's merge, the row's
// lists and the start.
#include "internal/drivers/harmony/harmony.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/harmony/fake_hub_test.h"

namespace brivanta::drivers::harmony {
namespace {

TEST(HarmonyHost, Checks) {
  struct Case {
    const char* typed;
    const char* want;  // the checked address, or the error
    bool ok;
  };
  const Case cases[] = {
      {" 192.168.1.30 ", "192.168.1.30", true},
      {"2001:DB8::0:1", "2001:db8::1", true},
      {"harmony-hub", "harmony-hub", true},
      {"192.168.1.300", "192.168.1.300", true},
      {"", "type the hub's IP address", false},
      {"  ", "type the hub's IP address", false},
      {"10.0.0.1:8088", R"("10.0.0.1:8088" isn't an IP address)", false},
      {"hub/x", R"("hub/x" isn't an IP address)", false},
      {"a hub", R"("a hub" isn't an IP address)", false},
      {"-hub", R"("-hub" isn't an IP address)", false},
      {"user@hub", R"("user@hub" isn't an IP address)", false},
      {"hub?x=1", R"("hub?x=1" isn't an IP address)", false},
      {"hub#x", R"("hub#x" isn't an IP address)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto h = checkHarmonyHost(c.typed);
    // This has to be an ASSERT: the next line takes the value or the error by c.ok, and reading
    // the one that isn't there would be invalid.
    ASSERT_EQ(h.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *h : h.error().Text(), c.want);
  }
}

// Runs the real glue against one in-memory hub and a temporary accounts file. Whatever address is
// typed, net() leads to that same hub, so adds at different addresses meet the same remote ID;
// hosts keeps the addresses asked for.
class HarmonyGlue : public driver::testing::glueTest<harmonyAccount> {
 public:
  HarmonyGlue() : glueTest(kName) {}
  harmonyNet net() {
    // The lambda holds this, so a net or a card made from it must not outlive the fixture.
    return {.NewClient = [this](const std::string& host) {
      hosts.push_back(host);
      return hub.NewClient();
    }};
  }
  // Captures what the command prints. The null stands for standard input, which runHarmony doesn't
  // use.
  driver::testing::ranCommand run(std::vector<std::string> args) {
    return driver::testing::runCommand([&](std::FILE* f) { return runHarmony(args, nullptr, f, net()); });
  }
  testing::fakeHub hub;
  std::vector<std::string> hosts;
};

TEST_F(HarmonyGlue, AddListAndAddAgain) {
  auto [r, out] = run({"add", "-dir", tmp.path(), "-host", "192.168.1.30"});
  ASSERT_TRUE(r) << r.error().Text();
  // The count is 2 although three activities are saved, since "-1" has no switch. The part after
  // the semicolon isn't in the text that runHarmony's Link returns.
  EXPECT_EQ(out, "saved Harmony Hub at 192.168.1.30 with 2 activities; restart the helper to bring it into Home\n");
  // Exactly one client is made per add, and it gets the checked address.
  EXPECT_EQ(hosts, std::vector<std::string>{"192.168.1.30"});
  auto saved = this->saved();
  ASSERT_EQ(saved.size(), 1u);
  // "-1" stays in the saved list, and the empty name is saved as empty: "Harmony Hub" is filled in
  // by label when shown.
  EXPECT_EQ(saved[0], (harmonyAccount{.ID = "12345678",
                                      .Host = "192.168.1.30",
                                      .Domain = "svcs.myharmony.com",
                                      .Name = "",
                                      .Activities = {{"-1", "PowerOff"}, {"101", "Watch TV"}, {"102", "Listen to Music"}}}));
  // The owner alone may read and write the accounts file.
  EXPECT_EQ(accountsMode(), 0600);

  auto [l, listed] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_EQ(listed, "Harmony Hub  192.168.1.30  harmony:12345678  2 activities\n");

  // Named, then again without a name: the name stays, and so does the place.
  ASSERT_TRUE(run({"add", "-dir", tmp.path(), "-host", "192.168.1.31", "-name", "Living Room"}).first);
  ASSERT_TRUE(run({"add", "-dir", tmp.path(), "-host", "192.168.1.32"}).first);
  saved = this->saved();
  // Three adds at three addresses still give one entry, because the merge goes by the hub's ID and
  // not by its host.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Name, "Living Room");
  EXPECT_EQ(saved[0].Host, "192.168.1.32");
  // A name typed on a later add replaces the saved one; only an empty name keeps it.
  ASSERT_TRUE(run({"add", "-dir", tmp.path(), "-host", "192.168.1.32", "-name", "Den"}).first);
  EXPECT_EQ(this->saved()[0].Name, "Den");
}

TEST_F(HarmonyGlue, CommandErrors) {
  // Only the last case gets as far as the hub, and its text joins the typed address with the
  // client's own error. The two address errors before it come from checkHarmonyHost, ahead of any
  // client being made.
  hub.provisionStatus = 503;
  const std::string dir = tmp.path();
  const driver::testing::failingCommand cases[] = {
      {{}, "harmony add or harmony list"},
      {{"remove", "-dir", dir}, "harmony remove: want add or list"},
      {{"add", "-dir", dir, "x"}, "unexpected arguments: [x]"},
      {{"add", "-dir", dir}, "type the hub's IP address"},
      {{"add", "-dir", dir, "-host", "10.0.0.1:8088"}, R"("10.0.0.1:8088" isn't an IP address)"},
      {{"add", "-dir", dir, "-host", "192.168.1.30"},
       "no Harmony Hub answers at 192.168.1.30: harmony: provisioning: 503 Service Unavailable"},
  };
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a); }, cases);
  // None of the failing adds may leave an entry behind, and listing an empty file is a success
  // that prints nothing.
  EXPECT_TRUE(saved().empty());
  auto [l, listed] = run({"list", "-dir", dir});
  ASSERT_TRUE(l);
  EXPECT_EQ(listed, "");
}

TEST_F(HarmonyGlue, CardAndRow) {
  ui::Integration card = harmonyIntegration(bridgeDir(), net());
  EXPECT_EQ(card.ID, "harmony");
  EXPECT_EQ(card.Name, "Logitech Harmony Hub");
  EXPECT_TRUE(card.Local);
  ASSERT_EQ(card.Fields.size(), 2u);
  EXPECT_EQ(card.Fields[0].Name, "host");
  EXPECT_EQ(card.Fields[0].Label, "IP address");
  EXPECT_FALSE(card.Fields[0].Optional);
  EXPECT_EQ(card.Fields[1].Name, "name");
  EXPECT_TRUE(card.Fields[1].Optional);
  // Status is called before and after the submit on the same card, so it must read the saved list
  // at each call rather than once when the card is made.
  EXPECT_EQ(card.Status(), "");
  std::map<std::string, std::string> keep;
  // Each form field carries a list of values, hence the inner braces.
  auto res = card.Submit(platform::Context::Background(), 0,
                         {{"host", {"192.168.1.30"}}, {"name", {"Living Room"}}}, keep);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Found, std::vector<std::string>{"Living Room (2 activities)"});
  EXPECT_EQ(card.Status(), "Already set up: 1 hub. Adding it again reads its activities and address again.");

  // The row's lists work on loaded accounts, so the file is read again here, after the submit has
  // written it.
  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a);
  const driver::driver row = Row();
  EXPECT_EQ(row.Brand, "Logitech Harmony");
  ASSERT_EQ(row.Accounts(*a).size(), 1u);
  EXPECT_EQ(row.Accounts(*a)[0].Kind, "Harmony Hub");
  EXPECT_EQ(row.Accounts(*a)[0].Name, "Living Room");
  EXPECT_EQ(row.Accounts(*a)[0].Detail, "192.168.1.30");
  EXPECT_EQ(row.Saved(*a)[0].Ident, "12345678");
  EXPECT_EQ(row.Saved(*a)[0].Label, "Living Room (Harmony Hub)");
}

// Without the origin setting nothing reaches the hub, and the card says what
// is missing rather than that the hub didn't answer; nothing is saved.
TEST_F(HarmonyGlue, CardWithoutTheOriginSetting) {
  ::unsetenv("BRIVANTA_HARMONY_ORIGIN");
  // Clears the origin on the client itself, so the result doesn't depend on what the in-memory
  // hub's client is given.
  harmonyNet bare{.NewClient = [this](const std::string&) {
    Client c = hub.NewClient();
    c.Origin.clear();
    return c;
  }};
  ui::Integration card = harmonyIntegration(bridgeDir(), bare);
  std::map<std::string, std::string> keep;
  auto res = card.Submit(platform::Context::Background(), 0, {{"host", {"192.168.1.30"}}}, keep);
  ASSERT_FALSE(res);
  EXPECT_TRUE(platform::Is(res.error(), ErrNoOrigin));
  // The text is the client's own. Had linkHarmony wrapped it like other provisioning errors, it
  // would start with "no Harmony Hub answers at".
  EXPECT_EQ(res.error().Text(), "harmony: the hub's web-application origin isn't set (BRIVANTA_HARMONY_ORIGIN)");
  EXPECT_TRUE(hub.provisions.empty());
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(card.Status(), "");
}

// Starting must not depend on a hub answering: each saved hub gets its accessory and its registry
// entry while the dial fails.
TEST(HarmonyStart, HubsUnderTheHealthRegistry) {
  driver::testing::startEnv s;
  // The second entry leaves out domain and activities, and the first leaves out name, so the
  // optional keys are covered as well.
  s.env.Accounts.Extra[kName] =
      R"([{"id":"1","host":"192.0.2.1","domain":"d","activities":[{"id":"-1","label":"Off"},{"id":"5","label":"TV"}]},)"
      R"({"id":"2","host":"192.0.2.2","name":"Den"}])";
  // Nothing answers: both hubs start all the same.
  const driver::driverRun got =
      startHarmony(s.env, {.NewClient = [](const std::string& host) {
                     return Client{.Host = host, .Dial = [](const platform::Context&, const std::string&,
                                                            const ws::Headers&)
                                                     -> platform::Result<std::unique_ptr<ws::Conn>> {
                                     return platform::Fail("no hub");
                                   },
                                   .Origin = "http://o.test"};
                   }});
  ASSERT_EQ(got.Accessories.size(), 2u);
  // The information service and one switch for "5"; "-1" adds none.
  EXPECT_EQ(got.Accessories[0]->Services.size(), 2u);
  const auto listed = s.reg.List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Name, "Harmony Hub");
  EXPECT_EQ(listed[1].Name, "Den");
  // Cancels the first environment before the second one is set up.
  s.cancel();

  driver::testing::startEnv bad;
  // An ID that is a number doesn't decode. The start then gives no accessories and logs the reason
  // instead of failing.
  bad.env.Accounts.Extra[kName] = R"([{"id": 5}])";
  EXPECT_TRUE(startHarmony(bad.env).Accessories.empty());
  EXPECT_TRUE(bad.log.Has("harmony: accounts.json: harmony: json: cannot decode number into \"id\" of type string"))
      << bad.log.All();
}

}  // namespace
}  // namespace brivanta::drivers::harmony
