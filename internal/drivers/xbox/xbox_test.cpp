#include "internal/drivers/xbox/xbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/xbox/fake_console_test.h"
#include "platform/flag.h"

namespace brivanta::drivers::xbox {
namespace {

class XboxGlue : public driver::testing::glueTest<xboxConsole> {
 public:
  XboxGlue() : glueTest(kName) {}
  driver::testing::ranCommand run(std::vector<std::string> args) {
    return driver::testing::runCommand([&](std::FILE* f) { return runXbox(args, nullptr, f, f); });
  }
};

TEST_F(XboxGlue, TheCommand) {
  const std::string usage = "usage: brivanta-server xbox add [-name NAME] ADDRESS LIVE-ID | list";
  const driver::testing::failingCommand cases[] = {
      {{}, usage},
      {{"remove"}, usage},
      {{"add", "-dir", tmp.path(), "192.168.1.40"}, usage},
      {{"add", "-dir", tmp.path(), "a/b", "FD00-23456789ABC"}, "the live ID has only letters and digits"},
      {{"add", "-dir", tmp.path(), "a/b", "FD00123456789ABC"}, R"("a/b" isn't an address such as 192.168.1.40)"},
      {{"add", "-bogus"}, "flag provided but not defined: -bogus"},
  };
  driver::testing::expectFailures([this](std::vector<std::string> a) { return run(std::move(a)); }, cases);
  auto [help, text] = run({"add", "-h"});
  ASSERT_FALSE(help);
  EXPECT_TRUE(platform::Is(help.error(), platform::ErrHelp));
  EXPECT_TRUE(saved().empty());

  auto [r, out] = run({"add", "-dir", tmp.path(), "-name", "Den", "192.168.1.40", " fd00123456789abc "});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "saved Den at 192.168.1.40:5050; restart the helper to show it in Home\n");
  EXPECT_EQ(accountsMode(), 0600);
  // Again at a new address without a name: the name stays, the entry its place.
  ASSERT_TRUE(addXbox(bridgeDir(), "fe80::2", "AB00123456789ABC", ""));
  auto [r2, out2] = run({"add", "-dir", tmp.path(), "192.168.1.41:6000", "FD00123456789ABC"});
  ASSERT_TRUE(r2) << r2.error().Text();
  EXPECT_EQ(out2, "saved Den at 192.168.1.41:6000; restart the helper to show it in Home\n");
  EXPECT_EQ(saved(), (std::vector<xboxConsole>{{"FD00123456789ABC", "Den", "192.168.1.41:6000"},
                                               {"AB00123456789ABC", "", "[fe80::2]:5050"}}));
  auto [listed, lines] = run({"list", "-dir", tmp.path(), "extra"});
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_EQ(lines, "FD00123456789ABC\t192.168.1.41:6000\tDen\nAB00123456789ABC\t[fe80::2]:5050\tXbox\n");
}

TEST_F(XboxGlue, TheCard) {
  const ui::Integration card = xboxIntegration(bridgeDir());
  EXPECT_EQ(card.ID, "xbox");
  EXPECT_EQ(card.Name, "Microsoft Xbox");
  EXPECT_FALSE(card.Local);
  ASSERT_EQ(card.Fields.size(), 3u);
  EXPECT_EQ(card.Fields[0].Name, "address");
  EXPECT_FALSE(card.Fields[0].Optional || card.Fields[1].Optional);
  EXPECT_EQ(card.Fields[1].Label, "Xbox Live device ID");
  EXPECT_TRUE(card.Fields[2].Optional);
  EXPECT_EQ(card.Fields[2].Value, "Xbox");
  EXPECT_EQ(card.Status(), "");
  std::map<std::string, std::string> kept;
  auto bad = card.Submit(platform::Context::Background(), 0, {{"address", {"192.168.1.40"}}, {"liveid", {"x"}}}, kept);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "the live ID has 16 letters and digits, such as FD00123456789ABC");
  auto r = card.Submit(platform::Context::Background(), 0,
                       {{"address", {"192.168.1.40"}}, {"liveid", {"FD00123456789ABC"}}}, kept);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Found, std::vector<std::string>{"Xbox (Xbox)"});
  EXPECT_EQ(card.Status(), "Already set up: 1 consoles. Add another console here.");
}

TEST(XboxLists, AccountLinesSavedEntriesAndStart) {
  testing::fakeConsole asleep;  // a console that's off: it doesn't answer
  asleep.on = false;
  accounts::Accounts a;
  a.Extra[kName] = R"([{"id":"FD00123456789ABC","name":"Den","address":")" + asleep.Addr() +
                   R"("},{"id":"AB00123456789ABC","address":"127.0.0.1:2"}])";
  const auto lines = xboxAccounts(a);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Kind, "Xbox");
  EXPECT_EQ(lines[1].Name, "Xbox");
  EXPECT_EQ(lines[1].Detail, "127.0.0.1:2");
  const auto entries = xboxSaved(a);
  EXPECT_EQ(entries[0].Label, "Xbox Den");
  EXPECT_EQ(entries[1].Label, "Xbox AB00123456789ABC");

  driver::testing::startEnv s;
  s.env.Accounts = a;
  const auto run = startXbox(s.env);
  ASSERT_EQ(run.Accessories.size(), 2u);
  const auto listed = s.reg.List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Kind, "xbox");
  EXPECT_EQ(listed[0].Name, "Xbox Den");
  // The console lives on with the bridge: nothing answers at its address
  // within a second, so a read shows it off, and its health entry hears of
  // the read.
  auto on = run.Accessories[0]->Services.at(1)->Char("B0")->OnRead();
  ASSERT_TRUE(on) << on.error().Text();
  EXPECT_EQ(std::get<std::int64_t>(on->Get()), 0);
  EXPECT_EQ(s.reg.List()[0].State, health::State::kOK);
  s.cancel();
  auto after = run.Accessories[0]->Services.at(1)->Char("B0")->OnWrite(std::int64_t{1});
  EXPECT_FALSE(after) << "the bridge's end ends the console's exchanges";

  driver::testing::startEnv bad;
  bad.env.Accounts.Extra[kName] = R"([{"id": 5}])";
  EXPECT_TRUE(startXbox(bad.env).Accessories.empty());
  EXPECT_TRUE(bad.log.Has(R"(xbox: accounts.json: xbox: json: cannot decode number into "id" of type string)"));
  const driver::driver d = Row();
  EXPECT_EQ(d.Name, "xbox");
  EXPECT_EQ(d.Brand, "Microsoft Xbox");
  EXPECT_TRUE(d.Run && d.Start && d.Integration && d.Accounts && d.Saved);
}

}  // namespace
}  // namespace brivanta::drivers::xbox
