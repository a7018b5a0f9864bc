// The glue: adding an account from the card against a local fake cloud, the
// saved entry's replacement, the row's lists and the start under the health
// registry.
#include "internal/drivers/hatch/hatch.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/glue.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::hatch {
namespace {

using platform::http::ServerResponse;

constexpr const char* kTwoMachines =
    R"({"payload":[{"id":1,"name":"Nursery","product":"restPlus","thingName":"t1","macAddress":"m1"},)"
    R"({"id":2,"name":"","product":"riot","thingName":"t2","macAddress":"m2"},)"
    R"({"id":3,"name":"No thing","product":"riot","thingName":"","macAddress":"m3"}]})";

// The account's sign-in and device list.
class accountCloud {
 public:
  accountCloud() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      std::lock_guard lk(mu);
      ++requests;
      if (r.path == "/public/v1/login") {
        const auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || body.value("password", "") != "pw 1 ") return ServerResponse{401, {}, "{}"};
        return ServerResponse{200, {}, R"({"status":"success","token":"t"})"};
      }
      if (r.path.starts_with("/service/app/iotDevice/v2/fetch")) return devices;
      return ServerResponse{404, {}, "{}"};
    });
  }
  hatchNet net() {
    return {.NewClient = [this](const std::string& email, const std::string& password) {
      return NewClient({.Rest = srv_->URL() + "/", .Cognito = "", .Provider = ""}, nullptr, email, password);
    }};
  }

  std::mutex mu;
  int requests = 0;
  ServerResponse devices{200, {}, kTwoMachines};

 private:
  std::unique_ptr<platform::http::testing::TestServer> srv_;
};

class HatchGlue : public driver::testing::glueTest<hatchAccount> {
 public:
  HatchGlue() : glueTest(kName) {}
  accountCloud cloud;
};

TEST_F(HatchGlue, RefusalsSaveNothing) {
  struct Case {
    const char* email;
    const char* password;
    ServerResponse devices;
    const char* want;
  };
  const Case cases[] = {
      {"   ", "pw 1 ", {200, {}, kTwoMachines}, "type the email and password of the Hatch app"},
      {"a@example.com", "", {200, {}, kTwoMachines}, "type the email and password of the Hatch app"},
      {"a@example.com", "wrong", {200, {}, kTwoMachines}, "Hatch refused the email or password"},
      {"a@example.com", "pw 1 ", {500, {}, "{}"},
       "couldn't list the Hatch account's devices: hatch: GET /service/app/iotDevice/v2/fetch: status 500"},
      {"a@example.com", "pw 1 ",
       {200, {}, R"({"payload":[{"id":3,"name":"x","product":"riot","thingName":"","macAddress":"m"}]})"},
       "the Hatch account has no Rest+ or Rest 2nd gen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    {
      std::lock_guard lk(cloud.mu);
      cloud.devices = c.devices;
      cloud.requests = 0;
    }
    auto r = linkHatch(platform::Context::Background(), bridgeDir(), c.email, c.password, cloud.net());
    ASSERT_FALSE(r);
    {
      // The blank fields fail before anything is sent.
      std::lock_guard lk(cloud.mu);
      EXPECT_EQ(cloud.requests == 0, std::string(c.want).starts_with("type the"));
    }
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(r.error().Text().find("wrong"), std::string::npos);
    EXPECT_TRUE(saved().empty());
  }
}

TEST_F(HatchGlue, CardAddsAndAddingAgainReplaces) {
  const ui::Integration card = hatchIntegration(bridgeDir(), cloud.net());
  EXPECT_EQ(card.ID, "hatch");
  EXPECT_EQ(card.Name, "Hatch");
  EXPECT_FALSE(card.Local);
  EXPECT_EQ(card.Drivers, std::vector<std::string>{"hatch"});
  ASSERT_EQ(card.Fields.size(), 2u);
  EXPECT_EQ(card.Fields[0].Name, "email");
  EXPECT_EQ(card.Fields[0].Type, "email");
  EXPECT_EQ(card.Fields[1].Name, "password");
  EXPECT_EQ(card.Fields[1].Type, "password");
  for (const auto& f : card.Fields) EXPECT_FALSE(f.Optional);
  EXPECT_EQ(card.Status(), "");

  std::map<std::string, std::string> keep;
  auto res = card.Submit(platform::Context::Background(), 0,
                         {{"email", {" a@example.com "}}, {"password", {"pw 1 "}}}, keep);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Found, (std::vector<std::string>{"Nursery (Hatch Rest+)", "Hatch riot (Hatch Rest)"}));
  EXPECT_FALSE(res->Fields.has_value());
  EXPECT_EQ(accountsMode(), 0600);
  auto list = saved();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Email, "a@example.com");
  EXPECT_EQ(list[0].Password, "pw 1 ");
  ASSERT_EQ(list[0].Devices.size(), 2u);
  EXPECT_EQ(list[0].Devices[1].Thing, "t2");

  // A second account beside it, then the first again in other capitals:
  // replaced in its place, the email as now typed.
  {
    std::lock_guard lk(cloud.mu);
    cloud.devices = {200, {}, R"({"payload":[{"id":9,"name":"Den","product":"restPlus","thingName":"t9","macAddress":""}]})"};
  }
  ASSERT_TRUE(linkHatch(platform::Context::Background(), bridgeDir(), "b@example.com", "pw 1 ", cloud.net()));
  ASSERT_TRUE(linkHatch(platform::Context::Background(), bridgeDir(), "A@Example.com", "pw 1 ", cloud.net()));
  list = saved();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Email, "A@Example.com");
  ASSERT_EQ(list[0].Devices.size(), 1u);
  EXPECT_EQ(list[0].Devices[0].Name, "Den");
  EXPECT_EQ(list[1].Email, "b@example.com");
  // A machine the cloud gives no MAC address is saved without the member.
  const auto raw = accounts::Load(bridgeDir());
  ASSERT_TRUE(raw);
  const auto file = nlohmann::json::parse(raw->Extra.at(kName));
  EXPECT_EQ(file[1]["devices"][0]["thingName"], "t9");
  EXPECT_FALSE(file[1]["devices"][0].contains("macAddress")) << file.dump();
  EXPECT_EQ(card.Status(),
            "Already set up: 2 sound machines. Adding the account again updates its devices and password.");

  auto a = accounts::Load(bridgeDir());
  ASSERT_TRUE(a);
  const driver::driver row = Row();
  EXPECT_EQ(row.Name, "hatch");
  EXPECT_EQ(row.Brand, "Hatch");
  EXPECT_FALSE(row.Run);
  const auto lines = row.Accounts(*a);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Kind, "Hatch");
  EXPECT_EQ(lines[0].Name, "A@Example.com");
  EXPECT_EQ(lines[0].Detail, "1 sound machine");
  EXPECT_EQ(row.Saved(*a)[1].Ident, "b@example.com");
  EXPECT_EQ(row.Saved(*a)[1].Label, "Hatch account b@example.com (1 sound machine): Den (Hatch Rest+)");
}

TEST(HatchLabels, SavedEntryOfTwoMachines) {
  accounts::Accounts a;
  a.Extra[kName] =
      R"([{"email":"a@example.com","password":"secret","devices":[)"
      R"({"id":1,"name":"Nursery","product":"restPlus","thingName":"t1","macAddress":"m1"},)"
      R"({"id":2,"name":"","product":"riot","thingName":"t2","macAddress":""}]},)"
      R"({"email":"c@example.com","password":"secret"}])";
  const driver::driver row = Row();
  const auto saved = row.Saved(a);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].Label,
            "Hatch account a@example.com (2 sound machines): Nursery (Hatch Rest+), Hatch riot (Hatch Rest)");
  EXPECT_EQ(saved[1].Label, "Hatch account c@example.com (0 sound machines)");
  for (const auto& s : saved) EXPECT_EQ(s.Label.find("secret"), std::string::npos);
  for (const auto& l : row.Accounts(a)) EXPECT_EQ(l.Detail.find("secret"), std::string::npos);
  // A list that doesn't decode lists nothing.
  a.Extra[kName] = R"({"email":1})";
  EXPECT_TRUE(row.Saved(a).empty());
  EXPECT_TRUE(row.Accounts(a).empty());
}

TEST(HatchStart, MachinesUnderTheHealthRegistry) {
  driver::testing::startEnv s;
  s.env.Accounts.Extra[kName] =
      R"([{"email":"a@example.com","password":"pw","devices":[)"
      R"({"id":1,"name":"Nursery","product":"restPlus","thingName":"t1","macAddress":"m1"},)"
      R"({"id":2,"name":"","product":"riot","thingName":"t2","macAddress":""}]},)"
      R"({"email":"b@example.com","password":"pw","devices":[)"
      R"({"id":3,"name":"Den","product":"riot","thingName":"t3","macAddress":""}]}])";
  std::vector<std::string> clients;
  std::vector<std::shared_ptr<Client>> made;
  const driver::driverRun got = startHatch(s.env, {.NewClient = [&](const std::string& email, const std::string& pw) {
                                                 clients.push_back(email);
                                                 // No hosts: every session fails at once, saying so.
                                                 made.push_back(NewClient({}, nullptr, email, pw));
                                                 return made.back();
                                               }});
  ASSERT_EQ(got.Accessories.size(), 3u);
  EXPECT_EQ(clients, (std::vector<std::string>{"a@example.com", "b@example.com"}));
  EXPECT_EQ(got.Accessories[0]->Services.size(), 4u);
  EXPECT_EQ(got.Accessories[1]->Services.size(), 2u);
  const auto listed = s.reg.List();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].Name, "Nursery");
  EXPECT_EQ(listed[1].Name, "Hatch riot");
  EXPECT_EQ(listed[2].Name, "Den");
  s.cancel();

  driver::testing::startEnv bad;
  bad.env.Accounts.Extra[kName] = R"([{"email": 5}])";
  EXPECT_TRUE(startHatch(bad.env).Accessories.empty());
  EXPECT_NE(bad.log.Line("hatch: accounts.json: hatch: json: cannot decode"), "") << bad.log.All();
}

}  // namespace
}  // namespace brivanta::drivers::hatch
