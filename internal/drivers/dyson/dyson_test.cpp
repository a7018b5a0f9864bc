// The glue: the subcommand's messages and saves, the card, the row's lines
// and the start of the saved fans under the health registry.
#include "internal/drivers/dyson/dyson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/dyson/state.h"
#include "platform/file.h"
#include "pellow/hap/service.h"

namespace brivanta::drivers::dyson {
namespace {

constexpr const char* kSSID = "DYSON-NN2-EU-HEA0000A-438";
constexpr const char* kPrompt = "Wi-Fi password from the sticker: ";

class DysonGlue : public driver::testing::glueTest<dysonAccount> {
 public:
  DysonGlue() : glueTest(kName) {}
  // The subcommand with input on its standard input.
  driver::testing::ranCommand run(std::vector<std::string> args, const std::string& input = "") {
    return driver::testing::runCommand([&](std::FILE* f) {
      std::FILE* in = std::tmpfile();
      std::fputs(input.c_str(), in);
      std::rewind(in);
      auto r = runDyson(args, in, f);
      std::fclose(in);
      return r;
    });
  }
  driver::testing::ranCommand add(std::vector<std::string> flags, const std::string& password) {
    std::vector<std::string> args = {"add", "-dir", tmp.path()};
    args.insert(args.end(), flags.begin(), flags.end());
    return run(args, password + "\n");
  }
  std::string accountsText() const {
    auto t = platform::ReadFile(bridgeDir() + "/accounts.json");
    return t ? *t : "";
  }
};

TEST_F(DysonGlue, CommandErrors) {
  const std::string dir = tmp.path();
  const driver::testing::failingCommand cases[] = {
      {{}, "dyson add or dyson list"},
      {{"remove", "-dir", dir}, "dyson remove: want add or list"},
      {{"list", "-dir", dir, "stray"}, "unexpected arguments: [stray]"},
      {{"add", "-dir", dir, "-ssid", kSSID, "-host", "10.0.0.5"}, "no password given"},
  };
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a); }, cases);

  struct tc {
    std::vector<std::string> flags;
    std::string password, want;
  } adds[] = {
      {{"-host", "10.0.0.5"}, "pw",
       "type the Wi-Fi name from the sticker on the fan, such as DYSON-NN2-EU-HEA0000A-438"},
      {{"-ssid", "DYSON-NN2-EU-HEA0000A-999", "-host", "10.0.0.5"}, "pw",
       "type the Wi-Fi name from the sticker on the fan, such as DYSON-NN2-EU-HEA0000A-438"},
      {{"-ssid", kSSID, "-host", "10.0.0.5/24"}, "pw",
       "type the fan's IP address, shown in your router's list of devices"},
      {{"-ssid", kSSID, "-host", "10.0.0.5"}, "   ", "type the Wi-Fi password from the sticker on the fan"},
  };
  for (const tc& c : adds) {
    auto [r, out] = add(c.flags, c.password);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
    // The Wi-Fi name and the address are checked before the prompt.
    EXPECT_EQ(out, c.password == "   " ? kPrompt : "") << c.want;
  }
  EXPECT_EQ(accountsMode(), -1) << "nothing saved";
  auto [r, out] = run({"list", "-dir", dir});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "");
}

// A damaged accounts.json is reported before the password is asked for,
// and left as it was.
TEST_F(DysonGlue, AddChecksTheSavedListBeforeThePrompt) {
  for (const std::string text : {"{not json", R"({"dyson": {"id": "x"}})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(platform::MkdirAllPrivate(bridgeDir()));
    ASSERT_TRUE(platform::WriteFileAtomic(bridgeDir() + "/accounts.json", text));
    auto [r, out] = add({"-ssid", kSSID, "-host", "10.0.0.5"}, "secret");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("json"), std::string::npos) << r.error().Text();
    EXPECT_EQ(out, "");
    EXPECT_EQ(accountsText(), text);
  }
}

TEST_F(DysonGlue, AddsAgainInPlaceAndLists) {
  auto [r, out] = add({"-ssid", kSSID, "-host", "10.0.0.5", "-name", "Hall"}, "secret");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, std::string(kPrompt) + "\nsaved Hall at 10.0.0.5; restart the helper to bring it into Home\n");
  EXPECT_EQ(accountsMode(), 0600);

  // Again with a new address and password and no name: the saved name stays,
  // while the message names the fan as typed.
  auto again = add({"-ssid", " dyson-nn2-eu-hea0000a-438", "-host", "FE80:0::1"}, "renewed");
  ASSERT_TRUE(again.first) << again.first.error().Text();
  EXPECT_EQ(again.second,
            std::string(kPrompt) + "\nsaved Dyson Pure Cool Tower at fe80::1; restart the helper to bring it into Home\n");
  // A pasted hash is saved as it stands.
  auto other = add({"-ssid", "DYSON-AB1-US-XYZ1234B-527", "-host", "fan.local"}, HashPassword("x"));
  ASSERT_TRUE(other.first) << other.first.error().Text();

  const std::vector<dysonAccount> want = {
      {.ID = "NN2-EU-HEA0000A", .Product = "438", .Host = "fe80::1", .Password = HashPassword("renewed"),
       .Name = "Hall"},
      {.ID = "AB1-US-XYZ1234B", .Product = "527", .Host = "fan.local", .Password = HashPassword("x"), .Name = ""},
  };
  EXPECT_EQ(saved(), want);
  for (const dysonAccount& a : saved()) EXPECT_EQ(a.Password.size(), 88u);
  const std::string text = accountsText();
  EXPECT_EQ(text.find("renewed"), std::string::npos) << "the Wi-Fi password is never saved";
  // The keys in their order, and no "name" for a fan without one.
  const auto at = text.find("\"AB1-US-XYZ1234B\"");
  ASSERT_NE(at, std::string::npos);
  const std::string second = text.substr(at, text.find('}', at) - at);
  EXPECT_LT(second.find("\"product\""), second.find("\"host\""));
  EXPECT_LT(second.find("\"host\""), second.find("\"password\""));
  EXPECT_EQ(second.find("\"name\""), std::string::npos);

  auto [lr, listed] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(lr) << lr.error().Text();
  EXPECT_EQ(listed,
            "Hall  fe80::1  dyson:NN2-EU-HEA0000A\n"
            "Dyson Pure Hot+Cool  fan.local  dyson:AB1-US-XYZ1234B\n");
}

TEST_F(DysonGlue, SaveKeepsTheOrderAndTheName) {
  const dysonAccount a{.ID = "A", .Product = "438", .Host = "h1", .Password = "p1", .Name = "One"};
  const dysonAccount b{.ID = "B", .Product = "520", .Host = "h2", .Password = "p2", .Name = ""};
  auto r = saveDyson({.ID = "A", .Product = "520", .Host = "h3", .Password = "p3", .Name = ""})({a, b});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<dysonAccount>{{.ID = "A", .Product = "520", .Host = "h3", .Password = "p3", .Name = "One"},
                                           b}));
  r = saveDyson({.ID = "B", .Product = "520", .Host = "h2", .Password = "p2", .Name = "Den"})(*r);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[1].Name, "Den");
  r = saveDyson({.ID = "a", .Product = "438", .Host = "h", .Password = "p", .Name = ""})(*r);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 3u) << "IDs are compared exactly";
}

TEST_F(DysonGlue, RowAndCard) {
  const driver::driver d = Row();
  EXPECT_EQ(d.Name, "dyson");
  EXPECT_EQ(d.Brand, "Dyson");
  EXPECT_EQ(d.MACs, (std::vector<std::string>{"44:6f:f8", "c0:af:f2", "c8:ff:77"}));

  const ui::Integration in = dysonIntegration(bridgeDir());
  EXPECT_EQ(in.ID, "dyson");
  EXPECT_TRUE(in.Local);
  std::vector<std::string> fields;
  for (const ui::AddField& f : in.Fields) fields.push_back(f.Name + ":" + f.Type + (f.Optional ? "?" : ""));
  EXPECT_EQ(fields, (std::vector<std::string>{"ssid:text", "password:password", "host:text", "name:text?"}));
  EXPECT_EQ(in.Status(), "");

  std::map<std::string, std::string> carried;
  auto bad = in.Submit(platform::Context::Background(), 0,
                       {{"ssid", {kSSID}}, {"password", {"pw"}}, {"host", {"fan/1"}}}, carried);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "type the fan's IP address, shown in your router's list of devices");
  auto res = in.Submit(platform::Context::Background(), 0,
                       {{"ssid", {kSSID}}, {"password", {"pw"}}, {"host", {"10.0.0.5"}}, {"name", {""}}}, carried);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Found, (std::vector<std::string>{"Dyson Pure Cool Tower (fan)"}));
  EXPECT_EQ(in.Status(), "Already set up: 1 fan. Adding one again updates its address and password.");
  res = in.Submit(platform::Context::Background(), 0,
                  {{"ssid", {"DYSON-AB1-US-XYZ1234B-527"}}, {"password", {"pw"}}, {"host", {"10.0.0.6"}},
                   {"name", {"Den"}}},
                  carried);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Found, (std::vector<std::string>{"Den (fan)"}));
  EXPECT_EQ(in.Status(), "Already set up: 2 fans. Adding one again updates its address and password.");

  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a);
  std::vector<std::string> lines;
  for (const ui::Account& l : d.Accounts(*a)) lines.push_back(l.Kind + "|" + l.Name + "|" + l.Detail);
  EXPECT_EQ(lines, (std::vector<std::string>{"Dyson fan|Dyson Pure Cool Tower|10.0.0.5", "Dyson fan|Den|10.0.0.6"}));
  std::vector<std::string> entries;
  for (const driver::savedEntry& e : d.Saved(*a)) entries.push_back(e.Ident + "|" + e.Label);
  EXPECT_EQ(entries, (std::vector<std::string>{"NN2-EU-HEA0000A|Dyson Pure Cool Tower (fan)", "AB1-US-XYZ1234B|Den (fan)"}));
}

TEST_F(DysonGlue, StartsEachFanUnderItsLabel) {
  driver::testing::startEnv se;
  std::mutex mu;
  std::vector<std::string> dialled;
  const Dialer refuse = [&](const platform::Context&, std::string_view address)
      -> platform::Result<std::unique_ptr<platform::net::Conn>> {
    std::lock_guard lk(mu);
    dialled.emplace_back(address);
    return platform::Fail("refused");
  };
  driver::driverRun run;
  const std::vector<dysonAccount> list = {
      {.ID = "NN2-EU-HEA0000A", .Product = "527", .Host = "10.0.0.5", .Password = HashPassword("x"), .Name = ""},
      {.ID = "AB1-US-XYZ1234B", .Product = "438", .Host = "fe80::1", .Password = HashPassword("y"), .Name = "Den"},
  };
  auto devs = startDysonList(se.env, run, list, refuse);
  ASSERT_EQ(devs.size(), 2u);
  ASSERT_EQ(run.Accessories.size(), 2u);
  EXPECT_EQ(run.Accessories[0], devs[0]->Accessory);
  EXPECT_EQ(devs[0]->purifier->Chars[0]->Value(), pellow::hap::Value(std::string("Dyson Pure Hot+Cool")));
  EXPECT_EQ(devs[1]->purifier->Chars[0]->Value(), pellow::hap::Value(std::string("Den")));
  EXPECT_TRUE(se.log.WaitFor("dyson NN2-EU-HEA0000A: dyson: connect: refused"));
  EXPECT_TRUE(se.log.WaitFor("dyson AB1-US-XYZ1234B: dyson: connect: refused"));
  std::vector<std::string> units;
  for (const auto& s : se.reg.List()) units.push_back(s.Kind + "|" + s.Name);
  EXPECT_EQ(units, (std::vector<std::string>{"dyson|Dyson Pure Hot+Cool", "dyson|Den"}));
  {
    std::lock_guard lk(mu);
    std::sort(dialled.begin(), dialled.end());
    EXPECT_EQ(dialled, (std::vector<std::string>{"10.0.0.5:1883", "[fe80::1]:1883"}));
  }
  se.cancel();
}

TEST_F(DysonGlue, ABadListStartsNoFan) {
  driver::testing::startEnv se;
  se.env.Accounts.Extra["dyson"] = R"([{"id": 5}])";
  const driver::driverRun run = startDyson(se.env);
  EXPECT_TRUE(run.Accessories.empty());
  EXPECT_TRUE(se.log.WaitFor("dyson: accounts.json: dyson: "));
  se.cancel();
}

}  // namespace
}  // namespace brivanta::drivers::dyson
