// The Ring add card's steps against the fake Ring cloud: the refusals, a
// sign-in with and without a code, a wrong code tried again, and what the
// last step lists.
#include "internal/drivers/ring/flow.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/drivers/ring/testing/fake_cloud.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::ring {
namespace {

using nlohmann::ordered_json;
using platform::Context;

class RingCard : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = testing::FakeCloud::Start();
    cloud_->SetDevices(R"({"doorbots":[{"id":1,"description":"Front door","location_id":"L1"}],
                           "stickup_cams":[{"id":2,"description":"Yard","location_id":"L1","siren_status":{}}],
                           "chimes":[{"id":5,"description":"Hall","location_id":"L1"}]})");
    deps_.cloud = cloud_->Cloud();
    submit_ = ringSubmit(bridge(), driver::cardField("code", "Verification code", "code"), deps_);
  }
  std::string bridge() const { return dir_.path() + "/bridge"; }
  platform::Result<ui::Result> step(int n, ui::FormValues form) { return submit_(Context::Background(), n, form, kept_); }
  ordered_json file() const {
    auto text = platform::ReadFile(bridge() + "/accounts.json");
    return text ? ordered_json::parse(*text) : ordered_json();
  }

  platform::testing::TempDir dir_{"ring-card"};
  std::unique_ptr<testing::FakeCloud> cloud_;
  ringDeps deps_;
  driver::addStep submit_;
  std::map<std::string, std::string> kept_;
};

TEST_F(RingCard, RefusesBeforeAskingRing) {
  cloud_->SetAccount({.Email = "me@example.com", .Password = "pw", .Code = ""});
  for (const ui::FormValues& form : {ui::FormValues{{"email", {"   "}}, {"password", {"pw"}}},
                                     ui::FormValues{{"email", {"me@example.com"}}, {"password", {""}}},
                                     ui::FormValues{}}) {
    auto r = step(0, form);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "enter the email and password you use in the Ring app");
  }
  EXPECT_TRUE(cloud_->Requests().empty());
  auto wrong = step(0, {{"email", {"me@example.com"}}, {"password", {"nope"}}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "Ring refused the email or password");
  EXPECT_FALSE(platform::ReadFile(bridge() + "/accounts.json")) << "nothing is saved before the sign-in";
}

TEST_F(RingCard, WithoutACodeFinishesAtOnce) {
  cloud_->SetAccount({.Email = "me@example.com", .Password = "pw", .Code = ""});
  auto r = step(0, {{"email", {" me@example.com "}}, {"password", {"pw"}}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(r->Fields);
  EXPECT_EQ(r->Found, (std::vector<std::string>{"Front door (camera)", "Yard (camera)", "Hall (chime)", "Yard Siren (siren)"}));
  EXPECT_EQ(r->Pair, (std::vector<std::string>{"Front door", "Yard"}));
  EXPECT_EQ(kept_["email"], "me@example.com");
  EXPECT_EQ(kept_["password"], "pw");
  const auto f = file();
  EXPECT_EQ(f["ring"][0]["hardware_id"], kept_["hardware"]);
  EXPECT_EQ(f["ring"][0]["refresh_token"], cloud_->LatestRefresh());
  EXPECT_EQ(f.dump().find("\"pw\""), std::string::npos) << "the password was saved";
}

TEST_F(RingCard, CodeStepTakesAnotherTryAndKeepsTheChoices) {
  cloud_->SetAccount({.Email = "me@example.com", .Password = "pw", .Code = "123456", .TsvState = "totp"});
  // Saved before: the hardware ID, the push registration and a hidden camera.
  PushCredentials push;
  push.AppID = "app";
  std::filesystem::create_directories(bridge());
  ASSERT_TRUE(platform::WriteFileAtomic(
      bridge() + "/accounts.json",
      ordered_json{{"ring", {{{"email", "Me@Example.com"}, {"hardware_id", "hw-1"}, {"refresh_token", "old"},
                              {"items", {{{"kind", "camera"}, {"id", "2"}, {"name", "Yard"}, {"hidden", true}}}},
                              {"fcm", push.toJSON()}}}}}
          .dump()));

  auto r = step(0, {{"email", {"me@example.com"}}, {"password", {"pw"}}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Prompt, "Ring sent you a verification code. Enter the code from your authenticator app.");
  ASSERT_TRUE(r->Fields);
  ASSERT_EQ(r->Fields->size(), 1u);
  EXPECT_EQ((*r->Fields)[0].Name, "code");
  EXPECT_EQ((*r->Fields)[0].Type, "code");
  EXPECT_EQ(kept_["hardware"], "hw-1");

  auto wrong = step(1, {{"code", {"000000"}}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "that code isn't right; check it and try again");
  auto none = step(1, {{"code", {""}}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "that code isn't right; check it and try again");

  auto done = step(1, {{"code", {" 123456 "}}});
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(done->Found, (std::vector<std::string>{"Front door (camera)", "Yard (camera, not in Home)", "Hall (chime)",
                                                   "Yard Siren (siren)"}));
  EXPECT_EQ(done->Pair, std::vector<std::string>{"Front door"});
  for (const auto& seen : cloud_->Requests(testing::Host::kSignIn, "/oauth/token")) {
    EXPECT_EQ(seen.Header("hardware_id"), "hw-1");
  }
  const auto f = file();
  ASSERT_EQ(f["ring"].size(), 1u);
  EXPECT_EQ(f["ring"][0]["email"], "me@example.com");
  EXPECT_EQ(f["ring"][0]["hardware_id"], "hw-1");
  EXPECT_EQ(f["ring"][0]["fcm"]["appId"], "app");
}

TEST_F(RingCard, SavedEvenWhenTheDevicesCannotBeListed) {
  cloud_->SetAccount({.Email = "me@example.com", .Password = "pw", .Code = ""});
  cloud_->Script(testing::Host::kAPI, "GET", "/clients_api/ring_devices",
                 platform::http::ServerResponse::Text(503, "busy"));
  auto r = step(0, {{"email", {"me@example.com"}}, {"password", {"pw"}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("signed in, but couldn't list the Ring devices: ring: HTTP 503"))
      << r.error().Text();
  EXPECT_EQ(file()["ring"][0]["email"], "me@example.com");
}

}  // namespace
}  // namespace brivanta::drivers::ring
