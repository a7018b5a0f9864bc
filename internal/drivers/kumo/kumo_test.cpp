#include "internal/drivers/kumo/kumo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "internal/driver/testing/glue.h"
#include "internal/drivers/kumo/fake_unit_test.h"
#include "platform/http/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::kumo {
namespace {

// A state folder, a fake unit and a fake Kumo Cloud over TLS whose sign-in
// lists that unit, one without an address and one without a password.
class KumoGlue : public driver::testing::glueTest<kumoUnit> {
 public:
  KumoGlue() : glueTest(kName) {
    cloud_ = platform::http::testing::TestServer::Start(
        [this](const platform::http::ServerRequest& r) {
          std::lock_guard lk(mu_);
          ++signIns;
          if (r.body.find(R"("password":"secret")") == std::string::npos) {
            return platform::http::ServerResponse{401, {}, "{}"};
          }
          return platform::http::ServerResponse{200, {}, answer};
        },
        {.tls = true});
    http_ = std::make_unique<platform::http::Client>(platform::http::ClientOptions{
        .timeout = std::chrono::seconds(5),
        .tls = {.ca_pem = cloud_->CertPEM(), .pin_sha256 = {}, .server_name = {}, .verify_cert = nullptr},
        .https_only = true, .max_redirects = 0, .proxy = platform::http::Proxy::kNone, .connect_to = {}});
    local_ = std::make_unique<platform::http::Client>(platform::http::ClientOptions{
        .timeout = std::chrono::seconds(5), .tls = {}, .https_only = false, .max_redirects = 0,
        .proxy = platform::http::Proxy::kNone, .connect_to = {}});
    net.Cloud = http_.get();
    net.Local = local_.get();
    net.Settings = Settings{.Host = "127.0.0.1:" + std::to_string(cloud_->Port()), .Origin = "https://app.example",
                            .Key = testing::kTestKeyHex, .RootsPEM = cloud_->CertPEM()};
    answer = R"([{"token":"t"},{},{"zoneTable":{"9123":{"label":"Den","address":")" + fake.Address() +
             R"(","password":"c2VjcmV0","cryptoSerial":"0102030405060708090a"},)"
             R"("9001":{"label":"Attic","password":"c2VjcmV0","cryptoSerial":"01"},)"
             R"("9002":{"address":"192.0.2.9","cryptoSerial":"01"}}}])";
  }
  // The subcommand with what standard input holds.
  driver::testing::ranCommand run(std::vector<std::string> args, std::string input = "") {
    return driver::testing::runCommand([&](std::FILE* f) {
      std::FILE* in = fmemopen(input.data(), input.size(), "r");
      auto r = runKumo(args, in, f, net);
      if (in != nullptr) std::fclose(in);
      return r;
    });
  }
  int signedIn() {
    std::lock_guard lk(mu_);
    return signIns;
  }

  testing::fakeUnit fake;
  kumoNet net;
  std::string answer;  // set before the first sign-in
  int signIns = 0;     // guarded by mu_

 private:
  std::mutex mu_;
  std::unique_ptr<platform::http::testing::TestServer> cloud_;
  std::unique_ptr<platform::http::Client> http_, local_;
};

TEST_F(KumoGlue, CommandErrors) {
  const driver::testing::failingCommand cases[] = {
      {{}, "kumo add or kumo list"},
      {{"remove", "-dir", tmp.path()}, "unknown command kumo remove: add, list"},
      {{"add", "-dir", tmp.path(), "stray"}, "unexpected arguments: [stray]"},
      {{"add", "-dir", tmp.path()}, "-email is needed"},
      {{"add", "-dir", tmp.path(), "-email", "me@example.com"}, "no password given"},
      {{"add", "-dir", tmp.path(), "-password", "x"}, "flag provided but not defined: -password"},
  };
  driver::testing::expectFailures([&](const std::vector<std::string>& a) { return run(a); }, cases);
  EXPECT_EQ(signedIn(), 0) << "nothing contacted";
  auto [r, out] = run({"add", "-dir", tmp.path(), "-email", "me@example.com"}, "wrong\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrRefused));
  EXPECT_TRUE(saved().empty());
}

TEST_F(KumoGlue, AddAndList) {
  auto [r, out] = run({"add", "-dir", tmp.path(), "-email", " me@example.com "}, "secret\n");
  ASSERT_TRUE(r) << r.error().Text();
  // The prompt's line ends only on a terminal.
  EXPECT_EQ(out, "Kumo Cloud password: "
                 "skipped Attic: Kumo Cloud has no address for it on the home network\n"
                 "skipped 9002: Kumo Cloud gave no local password for it\n"
                 "found Den at " + fake.Address() + "\n"
                 "saved 1 Kumo units; restart brivanta-server -bridge -dir " + tmp.path() + " to show them in Home\n");
  const kumoUnit den{"9123", "Den", fake.Address(), "c2VjcmV0", "0102030405060708090a", "me@example.com"};
  EXPECT_EQ(saved(), std::vector<kumoUnit>{den});
  EXPECT_EQ(accountsMode(), 0600);
  // Signing in again refreshes the unit in its place; the cloud password is never saved.
  answer = R"([{"token":"t"},{},{"zoneTable":{"9123":{"address":"192.0.2.7","password":"bmV3",)"
           R"("cryptoSerial":"0a0203040506070809"}}}])";
  ASSERT_TRUE(run({"add", "-dir", tmp.path(), "-email", "me@example.com"}, "secret\n").first);
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0], (kumoUnit{"9123", "", "192.0.2.7", "bmV3", "0a0203040506070809", "me@example.com"}));
  auto [listed, text] = run({"list", "-dir", tmp.path()});
  ASSERT_TRUE(listed);
  EXPECT_EQ(text, "-  9123  192.0.2.7\n");
  EXPECT_EQ(text.find("bmV3"), std::string::npos);
}

TEST_F(KumoGlue, NothingReachable) {
  answer = R"([{"token":"t"},{},{"zoneTable":{"9001":{"label":"Attic"}}}])";
  auto [r, out] = run({"add", "-dir", tmp.path(), "-email", "me@example.com"}, "secret\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no Kumo units with a local address on this account");
  EXPECT_EQ(out, "Kumo Cloud password: skipped Attic: Kumo Cloud has no address for it on the home network\n");
  EXPECT_TRUE(saved().empty());
}

// A setting the sign-in needs is named before the password is asked for,
// on the command line and on the card.
TEST_F(KumoGlue, WithoutASettingTheSignInSaysSo) {
  const Settings full = *net.Settings;
  struct Case {
    std::string Settings::*field;
    const char* err;
  } const cases[] = {
      {&Settings::Key, "kumo: no key for the units' local API is set (BRIVANTA_KUMO_KEY)"},
      {&Settings::Host, "kumo: no Kumo Cloud sign-in host is set (BRIVANTA_KUMO_CLOUD)"},
      {&Settings::Origin, "kumo: no Kumo Cloud web app origin is set (BRIVANTA_KUMO_ORIGIN)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    net.Settings = full;
    (*net.Settings).*c.field = "";
    auto [r, out] = run({"add", "-dir", tmp.path(), "-email", "me@example.com"}, "secret\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
    EXPECT_EQ(out, "") << "said before the prompt";
    // The card asks for no password either: it says what is missing.
    const ui::Integration card = kumoIntegration(bridgeDir(), net);
    EXPECT_TRUE(card.Fields.empty());
    std::string sentence = std::string(c.err).substr(6) + ".";
    sentence[0] = 'N';
    EXPECT_TRUE(card.About.ends_with(" " + sentence)) << card.About;
    std::map<std::string, std::string> kept;
    auto posted = card.Submit(platform::Context::Background(), 0,
                              {{"email", {"me@example.com"}}, {"password", {"secret"}}}, kept);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().Text(), c.err);
  }
  EXPECT_EQ(signedIn(), 0);
}

// A saved list that doesn't read is named before the password is asked for:
// the units the sign-in found could not be saved.
TEST_F(KumoGlue, ADamagedListIsNamedBeforeThePrompt) {
  std::filesystem::create_directories(bridgeDir());
  for (const char* text : {R"({"kumo": 5})", "{"}) {
    SCOPED_TRACE(text);
    {
      std::ofstream f(bridgeDir() + "/accounts.json", std::ios::trunc);
      f << text;
    }
    auto [r, out] = run({"add", "-dir", tmp.path(), "-email", "me@example.com"}, "secret\n");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text(), "");
    EXPECT_EQ(out, "") << "said before the prompt";
  }
  EXPECT_EQ(signedIn(), 0);
}

TEST_F(KumoGlue, TheCard) {
  const ui::Integration card = kumoIntegration(bridgeDir(), net);
  EXPECT_EQ(card.Name, "Mitsubishi Kumo Cloud");
  EXPECT_FALSE(card.Local);
  ASSERT_EQ(card.Fields.size(), 2u);
  EXPECT_EQ(card.Fields[1].Type, "password");
  EXPECT_FALSE(card.Fields[0].Optional || card.Fields[1].Optional);
  EXPECT_EQ(card.Status(), "");
  std::map<std::string, std::string> kept;
  auto bad = card.Submit(platform::Context::Background(), 0, {{"email", {"me@example.com"}}, {"password", {"x"}}}, kept);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "Kumo Cloud didn't accept that email and password");
  auto r = card.Submit(platform::Context::Background(), 0,
                       {{"email", {"me@example.com"}}, {"password", {"secret"}}}, kept);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Found, std::vector<std::string>{"Den (heat pump)"});
  EXPECT_EQ(r->Note, "skipped Attic: Kumo Cloud has no address for it on the home network\n"
                     "skipped 9002: Kumo Cloud gave no local password for it\n"
                     "found Den at " + fake.Address());
  EXPECT_EQ(card.Status(),
            "Already set up: 1 Kumo units. Sign in again to add new units or pick up a changed address.");
}

TEST_F(KumoGlue, StartRunsEachSavedUnit) {
  driver::testing::startEnv s;
  s.env.Accounts.Extra[kName] = R"([{"serial":"9123","label":"Den","address":")" + fake.Address() +
                                R"(","password":"c2VjcmV0","crypto_serial":"0102030405060708090a"},)"
                                R"({"serial":"9200","address":"127.0.0.1:1","password":"","crypto_serial":""}])";
  const driver::driverRun got = startKumo(s.env, net);
  ASSERT_EQ(got.Accessories.size(), 2u);
  const auto listed = s.reg.List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Kind, "kumo");
  EXPECT_EQ(listed[0].Name, "Kumo Den");
  EXPECT_EQ(listed[1].Name, "Kumo 9200");
  ASSERT_TRUE(s.clock.WaitForTimers(2));
  EXPECT_EQ(s.reg.List()[0].State, health::State::kOK);
  EXPECT_EQ(s.reg.List()[1].Fails, 1);
  s.cancel();
  const auto entries = savedEntries(s.env.Accounts);
  EXPECT_EQ(entries[1].Label, "Kumo 9200");
  EXPECT_EQ(accountLines(s.env.Accounts)[1].Name, "9200");
}

}  // namespace
}  // namespace brivanta::drivers::kumo
