// Routes added from outside the package through Config::Pages: they pass the
// same checks as the built-in ones and never shadow them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ui/api.h"
#include "internal/ui/router.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/app.h"

namespace brivanta::ui {
namespace {

class OutsidePagesTest : public testing::AppTest {
 protected:
  // An outside maker's pages: one session page drawn by the core, one app
  // route that answers with the app's name, and a try at taking over a
  // built-in page.
  void SetUp() override {
    testing::AppTest::SetUp();
    cfg().Pages.push_back([this](Router& r, Server& core) {
      r.Add("GET /lamps/{room}", Access::kSession, [&core](const Request&, const PathValues& values) {
        page p;
        p.Title = "Lamps of " + values.at("room");
        return core.render("login", std::move(p));
      });
      r.App("POST /v1/home/lamps", [this](const Request&, const PathValues&, const Sender& app) {
        served_.push_back(app.Name);
        return writeAPIText(200, R"({"lamps":[]})");
      });
      r.Add("GET /settings", Access::kOpen, [](const Request&, const PathValues&) {
        return Response::Text(200, "taken over\n");
      });
    });
  }

  std::string SignIn() { return "brivanta_session_8750=" + store_->NewSession(now_); }

  std::vector<std::string> served_;
};

TEST_F(OutsidePagesTest, PageRoutePassesTheSignInGuard) {
  struct Case {
    const char* name;
    bool signedIn;
    const char* headers;  // "hx": an htmx fragment request
    int status;
    const char* location;  // Location or HX-Redirect
  };
  const Case cases[] = {
      {"signed out page load", false, "", 303, "/login?next=%2Flamps%2Fkitchen%3Fx%3D1"},
      {"signed out htmx request", false, "hx", 204, "/login?next=%2Flamps%2Fkitchen%3Fx%3D1"},
      {"signed in", true, "", 200, ""},
  };
  for (const Case& c : cases) {
    platform::http::Headers h;
    if (c.signedIn) h.emplace_back("Cookie", SignIn());
    if (std::string(c.headers) == "hx") h.emplace_back("HX-Request", "true");
    const Response r = server().ServeHTTP(testing::MakeRequest("GET", "/lamps/kitchen?x=1", std::move(h)));
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 303) {
      EXPECT_EQ(r.Header("Location"), c.location) << c.name;
    }
    if (c.status == 204) {
      EXPECT_EQ(r.Header("HX-Redirect"), c.location) << c.name;
    }
    if (c.status == 200) {
      EXPECT_NE(r.body.find("Lamps of kitchen"), std::string::npos) << c.name;
      EXPECT_FALSE(r.Header("Set-Cookie").empty()) << c.name << ": the session is renewed as on every page";
    }
    EXPECT_FALSE(r.Header("Content-Security-Policy").empty()) << c.name;
  }
}

TEST_F(OutsidePagesTest, AppRoutePassesTheBearerCheck) {
  const std::string token = Pair("Kitchen tablet");
  struct Case {
    const char* name;
    std::string auth;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"no token", "", 401, "{\"error\":\"unauthorized: pair again\"}\n"},
      {"unknown token", "Bearer 00112233445566778899aabbccddeeff", 401, "{\"error\":\"unauthorized: pair again\"}\n"},
      {"another scheme", "Basic " + token, 401, "{\"error\":\"unauthorized: pair again\"}\n"},
      {"paired app", "Bearer " + token, 200, "{\"lamps\":[]}\n"},
  };
  for (const Case& c : cases) {
    const Response r = Do("POST", "/v1/home/lamps", c.auth);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
  EXPECT_EQ(served_, std::vector<std::string>{"Kitchen tablet"}) << "only the paired app reached the handler";

  // Without a password every app is forgotten, so even its token is refused.
  ClearPassword();
  EXPECT_EQ(As(token, "POST", "/v1/home/lamps").status, 401);
  EXPECT_EQ(served_.size(), 1u);
}

TEST_F(OutsidePagesTest, BuiltInRoutesWinAndMethodsAreJoined) {
  // The outside open "GET /settings" comes after the built-in one, which
  // keeps its sign-in guard.
  const Response settings = server().ServeHTTP(testing::MakeRequest("GET", "/settings"));
  EXPECT_EQ(settings.status, 303);
  EXPECT_EQ(settings.Header("Location"), "/login?next=%2Fsettings");
  // An outside path's other methods are refused with what it answers.
  const Response wrong = Do("GET", "/v1/home/lamps");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.Header("Allow"), "POST");
}

}  // namespace
}  // namespace brivanta::ui
