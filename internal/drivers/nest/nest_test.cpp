/*
 * Runs the command, the add card and the start against a fake Google, with accounts.json in a
 * temporary directory. The fixture's run feeds its input through a temporary file, so secrets take
 * the piped way through readSecrets, and net() points the program's own HTTP client at the fake.
 * The tests then compare three things: the exact texts, what was saved, and whether Google was
 * asked at all.
 */
#include "internal/drivers/nest/nest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "internal/driver/status.h"
#include "internal/driver/testing/glue.h"
#include "internal/drivers/nest/fake_google_test.h"
#include "platform/file.h"

namespace brivanta::drivers::nest {
namespace {

// GoogleTest builds a new fixture for each test, so changes one test makes to the fake don't reach
// the next.
class NestGlue : public driver::testing::glueTest<nestAccount> {
 public:
  NestGlue() : glueTest(kName) {}
  driver::testing::ranCommand run(std::vector<std::string> args, const std::string& input = "") {
    // A temporary file is no terminal, so no test waits for typing. The rewind is needed because
    // writing leaves the position at the end, where the command would read nothing.
    std::FILE* in = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    auto r = driver::testing::runCommand([&](std::FILE* f) { return runNest(args, in, f, net()); });
    std::fclose(in);
    return r;
  }
  // A null HTTP makes addNest and startNest build their client with httpFor, so its settings and
  // the fake's root certificates are exercised too.
  nestNet net() const { return {.HTTP = nullptr, .Where = google.Where()}; }
  testing::fakeGoogle google;
};

// The blanks around p1 and csec are deliberate: the saved entry below must hold both trimmed. Both
// prompts share one line because the input is piped.
TEST_F(NestGlue, AddListRemove) {
  auto [r, out] = run({"add", "-dir", tmp.path(), "-project", " p1 ", "-client-id", "cid"}, " csec \nrt-1\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(out, "OAuth client secret: Refresh token: \nadded Hall (device t1)\n");
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0], (nestAccount{.Project = "p1", .ClientID = "cid", .ClientSecret = "csec", .RefreshToken = "rt-1",
                                     .Devices = {{.ID = "t1", .Name = "Hall", .Modes = {"HEAT", "COOL", "HEATCOOL", "OFF"}}}}));
  // Only the owner may read or write the file, since it holds the client secret and refresh token.
  EXPECT_EQ(accountsMode(), 0600);
  auto [r2, out2] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(r2);
  EXPECT_EQ(out2, "p1\tt1\tHall\n");
  EXPECT_EQ(out2.find("csec"), std::string::npos);
  // Read back from disk, because the row's callbacks work on loaded accounts and not on what the
  // command returned.
  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a);
  const auto row = Row();
  EXPECT_EQ(row.Saved(*a)[0].Label, "Google Nest project p1 (1 thermostat): Hall");
  EXPECT_EQ(row.Accounts(*a)[0].Detail, "Hall");
  EXPECT_EQ(nestIntegration(bridgeDir(), net()).Status(),
            "Already set up: 1 account linked, with 1 device. " + std::string(driver::kAccountNote));
  ASSERT_TRUE(run({"remove", "-dir", tmp.path(), "-project", "p1"}).first);
  EXPECT_TRUE(saved().empty());
}

// Covers refusals from the arguments, from stdin, from Google and from addNest itself; the last
// check shows that none of them saved anything.
TEST_F(NestGlue, Refusals) {
  const driver::testing::failingCommand cases[] = {
      {{}, "usage: brivanta-server nest add -project <device access project id> -client-id <oauth client id> (client "
           "secret, then refresh token, on stdin) | list | remove -project <id>"},
      {{"pair", "-dir", tmp.path()}, R"(unknown command "pair": add, list or remove)"},
      {{"add", "-dir", tmp.path(), "-project", "p1"}, "add needs -project and -client-id"},
      {{"remove", "-dir", tmp.path(), "-project", "zz"}, "no saved Nest project zz"},
      {{"remove", "-dir", tmp.path()}, "remove needs -project"},
      {{"add", "-dir", tmp.path(), "-project", "p1", "-client-id", "cid", "-client-secret", "x"},
       "flag provided but not defined: -client-secret"},
  };
  // The input holds two good secrets in every case, so a failure can only come from the arguments.
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a, "csec\nrt-1\n"); }, cases);
  // A mistyped -dir is not made by a command that saves nothing.
  EXPECT_EQ(run({"remove", "-dir", tmp.path() + "/typo", "-project", "zz"}).first.error().Text(),
            "no saved Nest project zz");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/typo"));
  // One line answers the first prompt and the second finds the end of input; the error must name
  // the second.
  EXPECT_EQ(run({"add", "-dir", tmp.path(), "-project", "p1", "-client-id", "cid"}, "csec\n").first.error().Text(),
            "no Refresh token on stdin: EOF");
  EXPECT_EQ(run({"add", "-dir", tmp.path(), "-project", "p1", "-client-id", "cid"}, "csec\nwrong\n").first.error().Text(),
            "Google didn't accept the client ID, secret and refresh token; make a new refresh token and try again");
  {
    // The braces release the fake's mutex before addNest sends its requests. With 403 the sign-in
    // values are accepted and the project is refused, which has its own sentence.
    std::lock_guard lk(google.mu);
    google.apiStatus = 403;
  }
  EXPECT_EQ(addNest(platform::Context::Background(), bridgeDir(), "p1", "cid", "csec", "rt-1", net()).error().Text(),
            "Google didn't find that Device Access project for this sign-in; check the project ID and that you "
            "allowed the thermostat");
  {
    std::lock_guard lk(google.mu);
    // Zero lets the fake answer normally again. The listing then succeeds without a thermostat,
    // which addNest must refuse instead of saving an empty entry.
    google.apiStatus = 0;
    google.devices.erase(0);
  }
  EXPECT_EQ(addNest(platform::Context::Background(), bridgeDir(), "p1", "cid", "csec", "rt-1", net()).error().Text(),
            "no thermostats in that project: allow them on Google's sign-in page and make a new refresh token");
  // Called directly, because the command turns away a blank client ID with its own sentence before
  // addNest is reached.
  EXPECT_EQ(addNest(platform::Context::Background(), bridgeDir(), "p1", " ", "csec", "rt-1", net()).error().Text(),
            "all four are needed: the Device Access project ID, the OAuth client ID and secret, and the refresh token");
  EXPECT_TRUE(saved().empty());
}

// The options and the saved list are checked before the secrets are asked
// for; nothing reaches Google and a damaged file is left as it was.
TEST_F(NestGlue, AddChecksBeforeThePrompts) {
  // Each pair leaves one value blank but present, so the flags parse and only the trimmed check
  // can refuse them. The empty output shows that no prompt was written.
  for (const auto& flags : std::vector<std::vector<std::string>>{{"-project", " ", "-client-id", "cid"},
                                                                 {"-project", "p1", "-client-id", "\t"}}) {
    std::vector<std::string> args = {"add", "-dir", tmp.path()};
    args.insert(args.end(), flags.begin(), flags.end());
    auto [r, out] = run(args, "csec\nrt-1\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "add needs -project and -client-id");
    EXPECT_EQ(out, "");
  }
  // The first text isn't JSON at all; the second is valid JSON, but its "nest" is an object where
  // a list is expected.
  for (const std::string text : {"{not json", R"({"nest": {"project": "p1"}})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(platform::MkdirAllPrivate(bridgeDir()));
    ASSERT_TRUE(platform::WriteFileAtomic(bridgeDir() + "/accounts.json", text));
    auto [r, out] = run({"add", "-dir", tmp.path(), "-project", "p1", "-client-id", "cid"}, "csec\nrt-1\n");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("json"), std::string::npos) << r.error().Text();
    EXPECT_EQ(out, "");
    EXPECT_EQ(platform::ReadFile(bridgeDir() + "/accounts.json").value_or(""), text);
  }
  // The count covers all four runs above: not even a token was asked for. The mutex guards the
  // fake's counters.
  std::lock_guard lk(google.mu);
  EXPECT_EQ(google.tokens, 0);
}

// The form values take the same way as the command's, without prompts. The start is then tried on
// entries written by hand, so it doesn't depend on what the card saved.
TEST_F(NestGlue, CardAndStart) {
  ui::Integration card = nestIntegration(bridgeDir(), net());
  std::map<std::string, std::string> keep;
  auto res = card.Submit(platform::Context::Background(), 0,
                         {{"project", {"p1"}}, {"client_id", {"cid"}}, {"client_secret", {"csec"}}, {"refresh_token", {"rt-1"}}},
                         keep);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Found, std::vector<std::string>{"Hall"});

  driver::testing::startEnv s;
  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a);
  s.env.Accounts = *a;
  // Replaces the entry loaded above. p1 is complete and must start; p2 has an empty client_id and
  // must be logged and passed over without stopping p1.
  s.env.Accounts.Extra[kName] = R"([{"project":"p1","client_id":"cid","client_secret":"csec","refresh_token":"rt-1",)"
                                R"("devices":[{"id":"t1","name":"Hall","modes":["HEAT","OFF"]}]},)"
                                R"({"project":"p2","client_id":"","client_secret":"x","refresh_token":"y"}])";
  const driver::driverRun got = startNest(s.env, net());
  EXPECT_EQ(got.Accessories.size(), 1u);
  EXPECT_TRUE(s.log.Has("nest p2: incomplete entry; add it again")) << s.log.All();
  ASSERT_EQ(s.reg.List().size(), 1u);
  EXPECT_EQ(s.reg.List()[0].Name, "Nest Hall");
  s.cancel();
}

}  // namespace
}  // namespace brivanta::drivers::nest
