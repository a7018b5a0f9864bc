/*
 * Plays a whole Blink sign-in and then the account's requests, so the package's client can run
 * against real HTTP. The first authorize request stores the PKCE challenge and hands out a session
 * cookie, the sign-in page and its form follow, a second authorize request yields the code, and
 * the token path trades that code for tokens. Requests to other paths must carry the newest access
 * token. Every answer is built in Serve under mu from the public fields, so a test steers the
 * outcome by changing those fields, or steps in through front and hook.
 */
#pragma once
// A fake Blink cloud for the package's tests: the sign-in service and the
// tier host on one loopback TLS server, answering as each test sets it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/drivers/blink/client.h"
#include "platform/http/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::blink::testing {

using namespace std::chrono_literals;
using platform::http::testing::ServerRequest;
using platform::http::testing::ServerResponse;
using platform::http::testing::TestServer;

// Puts the form body in the place of a query string, so the server's own query parser does the
// splitting for both.
inline std::string formValue(const ServerRequest& r, std::string_view key) {
  ServerRequest q;
  q.raw_query = r.body;
  return q.Query(key);
}

inline ServerResponse reply(int status, std::string body = {}, std::string type = "application/json") {
  ServerResponse r;
  r.status = status;
  r.body = std::move(body);
  r.SetHeader("Content-Type", std::move(type));
  return r;
}

// The sign-in service and the tier host on one TLS server. What it answers
// is set by the test before requests are made.
class FakeBlink {
 public:
  FakeBlink() {
    // The handler keeps this pointer for the server's lifetime; the mutex member already rules out
    // copying or moving the object.
    srv_ = TestServer::Start([this](const ServerRequest& r) { return Serve(r); }, {.tls = true});
  }

  Endpoints Cloud() const {
    Endpoints e;
    e.SignIn = srv_->URL();
    e.REST = srv_->URL();
    e.AppLinks = "links.test";
    e.RootsPEM = srv_->CertPEM();
    return e;
  }

  std::shared_ptr<const platform::http::Client> HTTP() const {
    return std::make_shared<const platform::http::Client>(
        platform::http::ClientOptions{.timeout = 10s, .tls = {.ca_pem = srv_->CertPEM()}});
  }

  // A client of the account (42, tier u011) that holds the refresh token R1
  // and makes its own access token at its first request.
  std::shared_ptr<Client> Account(platform::Clock* clock = nullptr) const {
    auto c = std::make_shared<Client>(Cloud(), clock);
    c->HTTP = HTTP();
    c->SetRefresh("R1");
    c->Tier = "u011";
    c->AccountID = 42;
    return c;
  }

  std::vector<ServerRequest> Requests() const { return srv_->Requests(); }
  // Matches the path alone, so the GET and POST of /oauth/v2/signin count together, as do both
  // authorize steps.
  int Count(std::string_view path) const {
    int n = 0;
    for (const auto& r : srv_->Requests()) n += r.path == path;
    return n;
  }

  std::mutex mu;
  // Guarded by mu.
  int signInStatus = 303;
  std::string signInBody;
  // The JSON sits HTML-escaped inside the script element. Its entities must be undone before it
  // parses, and the token then reads csrf&1, which is what the sign-in form has to send back.
  std::string page =
      R"(<html><script src="x.js"></script><script type="application/json" id="oauth-args">)"
      R"({&quot;csrf-token&quot;:&quot;csrf&amp;1&quot;}</script></html>)";
  std::string refresh = "R1";       // the refresh token the service accepts
  std::string nextRefresh = "R2";   // what a refresh grant gives back ("" none)
  // A negative value leaves expires_in out of the token reply; zero is still sent.
  std::int64_t expiresIn = 3600;
  // Number of the last access token issued. Raising it from a test makes the token a client
  // already holds fail with 401.
  int accessN = 0;
  int restStatus = 0;               // when set, every REST request's status
  int unauthorized = 0;             // REST requests still to answer 401
  std::string tierReply = R"({"tier":"u011","account_id":42})";
  int homeStatus = 200;
  std::string homeReply = R"({"networks":[{"id":7,"name":"Home"}],"cameras":[{"id":1,"network_id":7}]})";
  int mediaStatus = 200;
  std::string mediaReply = R"({"media":[{"id":3,"source":"pir","created_at":"2026-01-02T03:04:05Z"}]})";
  std::vector<std::string> statuses;  // command status replies, in turn
  bool verified = false;
  std::string challenge;
  // Asked first about every request (side doors of a test); it runs under
  // mu.
  std::function<std::optional<ServerResponse>(const ServerRequest&)> front;
  // Asked first about every tier-host request that passed the token check;
  // it runs under mu.
  std::function<std::optional<ServerResponse>(const ServerRequest&)> hook;

 private:
  ServerResponse Serve(const ServerRequest& r) {
    // Held for the whole answer, so front and hook may change the fields directly but must not
    // lock mu again: it is not recursive.
    std::lock_guard lock(mu);
    if (front) {
      if (auto said = front(r); said) return *said;
    }
    // Only the query tells this opening step from the later authorize request, which comes without
    // one and is answered further down.
    if (r.path == "/oauth/v2/authorize" && !r.raw_query.empty()) {
      challenge = r.Query("code_challenge");
      ServerResponse out = reply(302);
      out.headers.emplace_back("Set-Cookie", "session=S1; Path=/; Secure; HttpOnly");
      out.headers.emplace_back("Location", "/oauth/v2/landing");
      return out;
    }
    if (r.path == "/oauth/v2/landing") return reply(r.Header("Cookie") == "session=S1" ? 200 : 403, "", "text/html");
    if (r.path == "/oauth/v2/signin" && r.method == "GET") {
      if (r.Header("Cookie") != "session=S1") return reply(403);
      return reply(200, page, "text/html");
    }
    if (r.path == "/oauth/v2/signin") {
      if (formValue(r, "csrf-token") != "csrf&1" || r.Header("Origin") != srv_->URL()) return reply(400);
      if (formValue(r, "password") != "secret") return reply(401);
      return reply(signInStatus, signInBody);
    }
    if (r.path == "/oauth/v2/2fa/verify") {
      // The code 500 stands for a failing service: it gets a 503 and leaves verified as it was.
      if (formValue(r, "2fa_code") == "500") return reply(503);
      if (formValue(r, "2fa_code") != "123456" || formValue(r, "remember_me") != "false") return reply(400);
      verified = true;
      return reply(201, R"({"status":"auth-completed"})");
    }
    if (r.path == "/oauth/v2/authorize") {
      // Any signInStatus but 303 means a second factor is due, so no code is given out until the
      // verify step has succeeded.
      if (signInStatus != 303 && !verified) return reply(200, "", "text/html");
      ServerResponse out = reply(302);
      out.headers.emplace_back("Location", "immedia-blink://applinks.links.test/signin/callback?code=AC&state=x");
      return out;
    }
    // Answered ahead of the token check, so refreshing still works while restStatus or
    // unauthorized makes the other requests fail.
    if (r.path == "/oauth/token") return Token(r);
    // The tier host.
    if (r.Header("Authorization") != fmt::format("Bearer A{}", accessN) || unauthorized > 0) {
      // A request with a wrong token uses up one of these too. With unauthorized at 1, a valid
      // request gets 401, and the retry passes if it carries the newest token.
      if (unauthorized > 0) --unauthorized;
      return reply(401);
    }
    if (restStatus) return reply(restStatus);
    if (hook) {
      if (auto said = hook(r); said) return *said;
    }
    if (r.path == "/api/v1/users/tier_info") return reply(200, tierReply);
    if (r.path == "/api/v3/accounts/42/homescreen") return reply(homeStatus, homeReply);
    if (r.path == "/api/v1/accounts/42/networks/7/state/arm" || r.path == "/api/v1/accounts/42/networks/7/state/disarm") {
      return reply(200, R"({"id":99,"network_id":7})");
    }
    if (r.path == "/api/v1/accounts/42/networks/8/state/arm") return reply(200, R"({"network_id":8})");
    if (r.path == "/network/7/command/99") {
      // Each poll takes one queued status; once the queue is empty the command counts as complete.
      if (statuses.empty()) return reply(200, R"({"complete":true})");
      std::string s = statuses.front();
      statuses.erase(statuses.begin());
      return reply(200, s);
    }
    if (r.path == "/network/7/camera/1/thumbnail") return reply(200, R"({"id":99})");
    if (r.path == "/pic/a.jpg" || r.path == "/pic/b.jpg") return reply(200, "\xFF\xD8jpeg", "image/jpeg");
    if (r.path == "/pic/notjpeg.jpg") return reply(200, "GIF89a", "image/gif");
    if (r.path == "/api/v1/accounts/42/media/changed") {
      return reply(mediaStatus, mediaReply);
    }
    return reply(404);
  }

  ServerResponse Token(const ServerRequest& r) {
    if (r.Header("User-Agent") != kTokenAgent) return reply(400);
    const std::string grant = formValue(r, "grant_type");
    std::string give;
    if (grant == "authorization_code") {
      // The verifier is hashed again and compared with the challenge kept from the first authorize
      // request, so both must come from the same sign-in.
      if (formValue(r, "code") != "AC" || challengeOf(formValue(r, "code_verifier")) != challenge ||
          formValue(r, "redirect_uri") != "immedia-blink://applinks.links.test/signin/callback") {
        return reply(400);
      }
      give = refresh;
    } else if (grant == "refresh_token") {
      if (formValue(r, "refresh_token") != refresh) return reply(401);
      // Rotation: after R1 is used once, only R2 is accepted and R1 gets 401. With nextRefresh
      // empty the old token stays valid and the reply names none.
      if (!nextRefresh.empty()) refresh = nextRefresh;
      give = nextRefresh;
    } else {
      return reply(400);
    }
    ++accessN;
    // The object stays open while optional fields are added, and the return closes it:
    // {"access_token":"A1","refresh_token":"R2","expires_in":3600}.
    std::string body = fmt::format(R"({{"access_token":"A{}")", accessN);
    if (!give.empty()) body += fmt::format(R"(,"refresh_token":"{}")", give);
    if (expiresIn >= 0) body += fmt::format(R"(,"expires_in":{})", expiresIn);
    return reply(200, body + "}");
  }

  // Declared last so that it is destroyed first, while the mutex and fields its handler uses still
  // exist.
  std::unique_ptr<TestServer> srv_;
};

}  // namespace brivanta::drivers::blink::testing
