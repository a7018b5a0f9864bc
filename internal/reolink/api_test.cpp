/*
 * Runs API against a local TLS server that plays the camera, so requests and replies pass through
 * the real HTTP client. FakeAPI checks the form and token of each request before it hands the
 * command to the test's answer function. One test walks a whole session from sign-in to sign-out;
 * the other feeds a table of bad or refusing replies to DevInfo and compares the exact error text,
 * then covers a sign-in without a token and a camera that can't be reached.
 */
#include "internal/reolink/api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/reolink/errors.h"
#include "platform/http/test_server.h"

namespace brivanta::reolink {
namespace {

using platform::http::ServerRequest;
using platform::http::ServerResponse;
using platform::http::testing::TestServer;

// A camera's /api.cgi over HTTPS with a self-signed certificate; what it
// answers per command is the test's.
struct FakeAPI {
  // Must be set before the first request that passes the checks below, since an empty
  // std::function throws when called.
  std::function<ServerResponse(const std::string& cmd, const nlohmann::json& param)> answer;
  std::unique_ptr<TestServer> srv;
  FakeAPI() {
    // The handler keeps this, so a FakeAPI must stay where it was built for as long as the server
    // runs.
    srv = TestServer::Start(
        [this](const ServerRequest& r) {
          // With exceptions off, bad JSON gives a discarded value, which the next check turns into
          // a 400.
          const auto body = nlohmann::json::parse(r.body, nullptr, false);
          const std::string cmd = r.Query("cmd");
          // The type and size checks come first so that body[0] is only read from a list of one. A
          // request in the wrong form gets a 400, which the client reports as an HTTP error and so
          // fails the test.
          if (body.is_discarded() || !body.is_array() || body.size() != 1 || body[0]["cmd"] != cmd ||
              body[0]["action"] != 0 || r.Header("Content-Type") != "application/json" || r.path != "/api.cgi") {
            return ServerResponse::Text(400, "bad request");
          }
          // A wrong token is refused inside a 200 reply, so the client sees it as an APIError and
          // not as an HTTP error.
          if (cmd != "Login" && r.Query("token") != "tok-1") return ServerResponse::Text(200, R"([{"cmd":"x","code":1}])");
          // No token exists before sign-in, so Login has to send the literal "null".
          if (cmd == "Login" && r.Query("token") != "null") return ServerResponse::Text(400, "token");
          return answer(cmd, body[0]["param"]);
        },
        {.tls = true});
  }
  // The server's own certificate is given as the trusted authority, so its self-signed TLS is
  // verified, not skipped.
  API api() const { return API(srv->URL() + "/api.cgi", {.tls = {.ca_pem = srv->CertPEM()}}); }
};

ServerResponse json200(const std::string& s) {
  ServerResponse r = ServerResponse::Text(200, s);
  r.SetHeader("Content-Type", "application/json");
  return r;
}

const platform::Context bg = platform::Context::Background();

TEST(ReolinkAPI, SignInReadAndSignOut) {
  FakeAPI f;
  f.answer = [](const std::string& cmd, const nlohmann::json& p) -> ServerResponse {
    if (cmd == "Login") {
      // The error object here must not reach the caller as an APIError: Login turns the refusal
      // into ErrRefused.
      if (p["User"]["password"] != "pw-1" || p["User"]["Version"] != "0") {
        return json200(R"([{"cmd":"Login","code":1,"error":{"detail":"login failed","rspCode":-7}}])");
      }
      // leaseTime is not among the members the client reads, so this also shows that extra members
      // do no harm.
      return json200(R"([{"cmd":"Login","code":0,"value":{"Token":{"name":"tok-1","leaseTime":3600}}}])");
    }
    if (cmd == "GetDevInfo") {
      return json200(R"([{"cmd":"GetDevInfo","code":0,"value":{"DevInfo":{"model":"E1","name":"Cam","serial":"S9","wifi":1,"firmVer":"v1"}}}])");
    }
    if (cmd == "GetLocalLink") return json200(R"([{"cmd":"GetLocalLink","code":0,"value":{"LocalLink":{"activeLink":"wifi","mac":"ec:71"}}}])");
    // The reply has no value, which has to count as success for a command that only sets
    // something. Another ssid would fall through to the 500 at the end.
    if (cmd == "SetWifi" && p["Wifi"]["ssid"] == "Home net") return json200(R"([{"cmd":"SetWifi","code":0}])");
    if (cmd == "ModifyUser") return json200(R"([{"cmd":"ModifyUser","code":1}])");
    if (cmd == "Logout") return json200(R"([{"cmd":"Logout","code":0}])");
    return ServerResponse::Text(500, "");
  };
  API api = f.api();
  // No token yet, so this fails in the client and no request is made.
  EXPECT_TRUE(platform::Is(api.DevInfo(bg).error(), ErrNotSignedIn));
  auto refused = api.Login(bg, "admin", "wrong");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(platform::Is(refused.error(), ErrRefused));
  // The same object signs in after a refusal, so a failed attempt must not leave it unusable.
  ASSERT_TRUE(api.Login(bg, "admin", "pw-1").has_value());
  auto info = api.DevInfo(bg);
  ASSERT_TRUE(info.has_value()) << info.error().Text();
  EXPECT_EQ(info->Model, "E1");
  EXPECT_EQ(info->Wifi, 1);
  EXPECT_EQ(info->Firm, "v1");
  auto link = api.LocalLink(bg);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->ActiveLink, "wifi");
  ASSERT_TRUE(api.SetWifi(bg, "Home net", "wifi-secret").has_value());
  // A refusal without an error object ends "(0)".
  auto mod = api.SetPassword(bg, "admin", "pw-1", "pw-2");
  ASSERT_FALSE(mod.has_value());
  EXPECT_EQ(mod.error().Text(), "reolink: ModifyUser: camera refused the request (0)");
  ASSERT_NE(platform::As<APIError>(mod.error()), nullptr);
  EXPECT_EQ(platform::As<APIError>(mod.error())->Code, 1);
  // Counted so the test can tell that signing out under a cancelled context sends exactly one
  // request, and that a repeat, with the token already cleared, sends none.
  const std::size_t before = f.srv->Requests().size();
  auto [ctx, cancel] = platform::WithCancel(bg);
  cancel();
  api.Logout(ctx);  // still goes out
  EXPECT_EQ(f.srv->Requests().size(), before + 1);
  EXPECT_EQ(f.srv->Requests().back().Query("cmd"), "Logout");
  api.Logout(bg);  // no token: nothing sent
  EXPECT_EQ(f.srv->Requests().size(), before + 1);
  // Passwords belong in the body; the address of a request must not contain them.
  for (const auto& r : f.srv->Requests()) EXPECT_EQ(r.target.find("pw-1"), std::string::npos);
}

TEST(ReolinkAPI, AnswersThatAreNotReplies) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string location;
    std::string err;
  };
  // Each row gives the reply's status, body and optional Location, and the full error text
  // expected. In the last row detail is a number and can't be read as text, yet rspCode is still
  // taken, so the message ends in "(-9)"; where error is a plain text nothing can be read and it
  // ends in "(0)".
  const Case cases[] = {
      {"redirect is judged itself", 302, "", "https://example.invalid/", "reolink: GetDevInfo: HTTP 302"},
      {"server error", 500, "", "", "reolink: GetDevInfo: HTTP 500"},
      {"empty array", 200, "[]", "", "reolink: GetDevInfo: not the camera's answer"},
      {"object", 200, R"({"cmd":"GetDevInfo","code":0})", "", "reolink: GetDevInfo: not the camera's answer"},
      {"not JSON", 200, "<html>", "", "reolink: GetDevInfo: not the camera's answer"},
      {"value of the wrong kind", 200, R"([{"cmd":"GetDevInfo","code":0,"value":{"DevInfo":{"wifi":"yes"}}}])", "",
       "reolink: GetDevInfo: unexpected camera answer"},
      {"refused with detail", 200, R"([{"cmd":"GetDevInfo","code":1,"error":{"detail":"x","rspCode":-4}}])", "",
       "reolink: GetDevInfo: camera refused the request (-4)"},
      {"first record no object", 200, R"([1,{"code":0}])", "", "reolink: GetDevInfo: not the camera's answer"},
      {"first record null", 200, "[null]", "", "reolink: GetDevInfo: not the camera's answer"},
      {"code as text", 200, R"([{"code":"0"}])", "", "reolink: GetDevInfo: not the camera's answer"},
      {"code with a fraction", 200, R"([{"code":0.5}])", "", "reolink: GetDevInfo: not the camera's answer"},
      {"record not an object", 200, R"([{"code":0,"value":{"DevInfo":[]}}])", "",
       "reolink: GetDevInfo: unexpected camera answer"},
      {"value not an object", 200, R"([{"code":0,"value":[1]}])", "", "reolink: GetDevInfo: unexpected camera answer"},
      {"refused, error no record", 200, R"([{"code":-1,"error":"x"}])", "",
       "reolink: GetDevInfo: camera refused the request (0)"},
      {"refused, detail of another kind", 200, R"([{"code":1,"error":{"detail":5,"rspCode":-9}}])", "",
       "reolink: GetDevInfo: camera refused the request (-9)"},
  };
  // A new server and a new sign-in for each row keep one case from affecting the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAPI f;
    f.answer = [&](const std::string& cmd, const nlohmann::json&) -> ServerResponse {
      // Sign-in always succeeds here, because DevInfo needs a token before it will send the
      // request under test.
      if (cmd == "Login") return json200(R"([{"cmd":"Login","code":0,"value":{"Token":{"name":"tok-1"}}}])");
      ServerResponse r = ServerResponse::Text(c.status, c.body);
      // Gives the client somewhere to go, so the 302 row shows that the redirect is not followed.
      if (!c.location.empty()) r.SetHeader("Location", c.location);
      return r;
    };
    API api = f.api();
    ASSERT_TRUE(api.Login(bg, "admin", "").has_value());
    auto r = api.DevInfo(bg);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.err);
  }
  FakeAPI noToken;
  // Code 0 with an empty name: the camera accepts the sign-in but gives nothing to use as a token,
  // which must be an error.
  noToken.answer = [](const std::string&, const nlohmann::json&) {
    return json200(R"([{"cmd":"Login","code":0,"value":{"Token":{"name":""}}}])");
  };
  API api = noToken.api();
  EXPECT_EQ(api.Login(bg, "admin", "").error().Text(), "reolink: the camera's login had no token");
  // A camera that is not there: the cause (with its address) is not passed on.
  API gone("https://127.0.0.1:1/api.cgi", {});
  EXPECT_EQ(gone.Login(bg, "admin", "x").error().Text(), "reolink: Login: couldn't reach the camera");
}

}  // namespace
}  // namespace brivanta::reolink
