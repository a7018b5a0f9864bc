/*
 * Checks the web interface from the outside: requests built in memory go through ServeHTTP or the
 * HTTP server's hooks, and the status, headers and body that come back are compared. The fixture
 * opens a real account store in a temporary folder, Start builds a Server on it, and SetPassword
 * moves the store past first setup, so a test's answers depend on which of these it called and in
 * what order. Time comes from a fixed instant for sessions and deadlines, and from a fake clock
 * where a test must step through a scheduled restart. The cookie name and local path rules are
 * tested as plain functions, without a server.
 */
#include "internal/ui/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/ui/store.h"
#include "internal/ui/testdata/request.h"
#include "platform/chan.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::ui {
namespace {

namespace fs = std::filesystem;

// A test calls Start first, then SetPassword unless it wants the state before setup, then Do or
// one of the Server's hooks. The store is shared with the Server, so sessions and app tokens a
// test makes in store_ count at once in the requests it sends.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brivanta-uiserver-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    auto store = Store::OpenStore(dir_ + "/ui.json");
    ASSERT_TRUE(store) << store.error().Text();
    store_ = std::shared_ptr<Store>(std::move(*store));
  }
  void TearDown() override {
    // The Server goes first: its tasks are waited for while the folder still exists. Its Now and
    // Logf callbacks also use now_ and logged_, which are declared after server_ and so would be
    // destroyed before it if this reset were left to the fixture's destructor.
    server_.reset();
    fs::remove_all(dir_);
  }
  // Overwrites the fields set below and leaves the rest of cfg, such as Restart and clock, as the
  // test gave them. A failed ASSERT here ends just this function, not the test that called it.
  void Start(Config cfg = {}) {
    cfg.Name = "Helper";
    cfg.Version = "1.0.639";
    cfg.Dir = dir_;
    cfg.Store = store_;
    // Sessions and deadlines are judged by now_, which stands still. It is separate from
    // Config::clock, so advancing a fake clock doesn't age a session.
    cfg.Now = [this] { return now_; };
    cfg.Logf = [this](std::string_view line) { logged_.emplace_back(line); };
    auto s = Server::New(std::move(cfg));
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
  }
  // A stored hash is all the guard looks at; one written straight into the
  // file spares the tests the real derivation's cost.
  void SetPassword() {
    const std::string path = dir_ + "/ui.json";
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Decoding the store's own record and changing a few fields keeps whatever else it holds, so
    // the file stays one that the store accepts.
    auto rec = decodeRecord(text);
    ASSERT_TRUE(rec) << rec.error().Text();
    rec->hash.assign(32, 7);
    rec->salt.assign(16, 9);
    rec->iterations = 1;
    rec->setup_code.clear();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // store looks at the file again on the next line.
    std::ofstream(path, std::ios::trunc) << encodeRecord(*rec);
    // The store was opened before the file was changed, so this also proves that it notices the
    // new contents. Without that, tests that mean to reach the sign-in guard would be sent to
    // setup.
    ASSERT_FALSE(store_->NeedsPassword());
  }
  Response Do(std::string method, const std::string& target, platform::http::Headers headers = {},
              std::string body = {}) {
    return server_->ServeHTTP(testing::MakeRequest(std::move(method), target, std::move(headers), std::move(body)));
  }
  // Each call makes a new session, valid from now_. The cookie's name must end in the port of the
  // request's Host, here 8750, or the Server doesn't read it.
  std::string SessionCookie() { return "brivanta_session_8750=" + store_->NewSession(now_); }

  std::string dir_;
  std::shared_ptr<Store> store_;
  std::unique_ptr<Server> server_;
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1'800'000'000));
  std::vector<std::string> logged_;
};

// Every answer, whatever its status, carries the security headers.
TEST_F(ServerTest, SecurityHeadersOnEveryAnswer) {
  Start();
  SetPassword();
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    platform::http::Headers headers;
    int status;
    const char* cache;
  };
  // The two static cases differ on purpose: a file that exists keeps its own hour of caching,
  // while a missing one falls back to no-store, so a browser doesn't remember the 404.
  const Case cases[] = {
      {"health", "GET", "/healthz", {}, 200, "no-store"},
      {"static file", "GET", "/static/app.css", {}, 200, "max-age=3600"},
      {"unknown path", "GET", "/nothing", {}, 404, "no-store"},
      {"wrong method", "DELETE", "/healthz", {}, 405, "no-store"},
      {"cross-site post", "POST", "/login", {{"Sec-Fetch-Site", "cross-site"}}, 403, "no-store"},
      {"redirect to sign-in", "GET", "/settings", {}, 303, "no-store"},
      {"missing static file", "GET", "/static/nope.css", {}, 404, "no-store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Do(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    // The policy is compared as a whole string, so a change to any directive, or just to their
    // order, has to be made here too.
    EXPECT_EQ(r.Header("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; frame-ancestors "
              "'none'; base-uri 'none'; form-action 'self'");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("Referrer-Policy"), "same-origin");
    EXPECT_EQ(r.Header("Cache-Control"), c.cache);
  }
}

TEST_F(ServerTest, HealthAndMethods) {
  // No password is set, yet the health check answers 200 and the unknown paths below give 404
  // instead of leading to setup: health is open, and a path without a route never gets as far as
  // the guard.
  Start();
  Response r = Do("GET", "/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok\n");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Header("Brivanta-Helper-Version"), "1.0.639");
  EXPECT_EQ(Do("HEAD", "/healthz").status, 200);
  Response wrong = Do("POST", "/healthz");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.Header("Allow"), "GET, HEAD");
  // HEAD is listed though the route table speaks of GET and POST: a route for GET takes HEAD as
  // well.
  EXPECT_EQ(Do("PUT", "/login").Header("Allow"), "GET, HEAD, POST");
  // "/{$}" is "/" alone, and a braced segment is one segment.
  EXPECT_EQ(Do("GET", "/x/").status, 404);
  EXPECT_EQ(Do("GET", "/files/a/b").status, 404);
}

TEST_F(ServerTest, CrossOriginRefusal) {
  Start();
  struct Case {
    const char* name;
    const char* method;
    platform::http::Headers headers;
    bool refused;
  };
  // Sec-Fetch-Site decides where it is present, and just same-origin and none pass; same-site is
  // refused because it also covers other hosts of the same site. Without it Origin has to match
  // this host and port, so port 8751 is refused for a page on 8750. A request with neither header
  // passes, which lets clients that aren't browsers post.
  const Case cases[] = {
      {"cross-site", "POST", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"same-site is not same-origin", "POST", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"same-origin", "POST", {{"Sec-Fetch-Site", "same-origin"}}, false},
      {"typed by the user", "POST", {{"Sec-Fetch-Site", "none"}}, false},
      {"no browser headers", "POST", {}, false},
      {"origin of this page", "POST", {{"Origin", "https://192.168.1.20:8750"}}, false},
      {"origin on another port", "POST", {{"Origin", "http://192.168.1.20:8751"}}, true},
      {"another origin", "POST", {{"Origin", "https://evil.example"}}, true},
      {"opaque origin", "POST", {{"Origin", "null"}}, true},
      {"GET always passes", "GET", {{"Sec-Fetch-Site", "cross-site"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = Do(c.method, "/login", c.headers).status;
    if (c.refused) {
      EXPECT_EQ(status, 403);
    } else {
      // A post that passes may still be turned down by the sign-in page for other reasons, such as
      // its missing form, so the test asks just for anything but the refusal.
      EXPECT_NE(status, 403);
    }
  }
}

TEST_F(ServerTest, GuardBeforeAPasswordLeadsToSetup) {
  Start();
  for (auto [method, target] : {std::pair{"GET", "/devices"}, {"POST", "/settings"}, {"GET", "/part/dashboard"}}) {
    SCOPED_TRACE(target);
    // The cookie holds a live session, so the redirect shows that the missing password is looked
    // at before the session. Pages, posts and fragments all get the same answer.
    Response r = Do(method, target, {{"Cookie", SessionCookie()}});
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.Header("Location"), "/setup");
  }
}

// Before a password exists: session routes lead to setup, app routes refuse,
// open and own routes answer for themselves.
TEST_F(ServerTest, RouteAccessClasses) {
  Start();
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  // The statuses show the order of the checks: GET on the camera's move route is 405, not a
  // redirect, because the method is matched before the guard runs. "ring%3A1" is an encoded colon
  // inside one path segment, so it still matches a route for a single device.
  const Case cases[] = {
      {"GET", "/device/ring%3A1", 303},
      {"POST", "/camera/2/ptz/left", 303},
      {"GET", "/part/add-makers", 303},
      {"POST", "/snapshot/cancel", 303},
      {"GET", "/files/hue.json", 303},
      {"GET", "/v1/home/devices", 401},
      {"DELETE", "/v1/home/push/abc", 401},
      {"PUT", "/v1/home/push/schedules", 401},
      {"POST", "/hook/abc", 404},
      {"POST", "/v1/home/pair", 409},
      {"GET", "/v1/home/pair", 405},
      {"GET", "/camera/2/ptz/left", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response r = Do(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 303) {
      EXPECT_EQ(r.Header("Location"), "/setup");
    }
    if (c.status == 401) {
      EXPECT_EQ(r.body, "{\"error\":\"unauthorized: pair again\"}\n");
    }
  }
  // The app's way into the page leads to the sign-in page, not to setup.
  const Response signin = Do("GET", "/v1/home/signin");
  EXPECT_EQ(signin.status, 303);
  EXPECT_EQ(signin.Header("Location"), "/login?next=%2F");
}

TEST_F(ServerTest, GuardWithoutSessionLeadsToSignIn) {
  Start();
  SetPassword();
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    platform::http::Headers headers;
    int status;
    const char* where;  // Location, or HX-Redirect for 204
  };
  // Just a full page read with GET is remembered in next, percent-encoded with its query:
  // "/devices?x=1" becomes "%2Fdevices%3Fx%3D1". Returning to a fragment or a post after the
  // sign-in would show a bare piece of a page or a failed request, so they get plain "/login", as
  // the dashboard does. An htmx fragment request gets 204 with HX-Redirect, since a 303 would be
  // followed silently and the sign-in page put inside the fragment; boosted and history requests
  // replace the whole page and can take the 303.
  const Case cases[] = {
      {"page with query", "GET", "/devices?x=1", {}, 303, "/login?next=%2Fdevices%3Fx%3D1"},
      {"dashboard", "GET", "/", {}, 303, "/login"},
      {"fragment", "GET", "/part/logs", {}, 303, "/login"},
      {"post", "POST", "/settings", {}, 303, "/login"},
      {"htmx fragment", "GET", "/part/logs", {{"HX-Request", "true"}}, 204, "/login"},
      {"boosted", "GET", "/part/logs", {{"HX-Request", "true"}, {"HX-Boosted", "true"}}, 303, "/login"},
      {"history restore",
       "GET",
       "/part/logs",
       {{"HX-Request", "true"}, {"HX-History-Restore-Request", "true"}},
       303,
       "/login"},
      {"forged cookie", "GET", "/settings", {{"Cookie", "brivanta_session_8750=abc"}}, 303, "/login?next=%2Fsettings"},
      {"cookie of another port", "GET", "/settings", {{"Cookie", "brivanta_session_9999=abc"}}, 303,
       "/login?next=%2Fsettings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Do(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header(c.status == 204 ? "HX-Redirect" : "Location"), c.where);
  }
}

TEST_F(ServerTest, GuardRenewsOnlyFullRequests) {
  Start();
  SetPassword();
  struct Case {
    const char* method;
    const char* target;
    bool renewed;
  };
  // Loading a page renews the session, but fragments don't. A page left open fetches them by
  // itself, so renewing there would keep a session alive with nobody using it.
  const Case cases[] = {
      {"GET", "/settings", true},
      {"GET", "/part/dashboard", false},
      {"POST", "/logout", false},
      {"GET", "/part/restart?boot=x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Response r = Do(c.method, c.target, {{"Cookie", SessionCookie()}});
    std::vector<std::string> set;
    for (const auto& [k, v] : r.headers) {
      // Max-Age=3600 tells a renewal from a deletion: signing out also sets this cookie, with
      // Max-Age=0, and must not be counted.
      if (k == "Set-Cookie" && v.rfind("brivanta_session_8750=", 0) == 0 && v.find("Max-Age=3600") != std::string::npos) {
        set.push_back(v);
      }
    }
    if (!c.renewed) {
      EXPECT_TRUE(set.empty());
      continue;
    }
    ASSERT_EQ(set.size(), 1u);
    EXPECT_NE(set[0].find("; Path=/; Max-Age=3600; HttpOnly; SameSite=Strict"), std::string::npos) << set[0];
    // "brivanta_session_8750=" is 22 characters long, so the token runs from index 22 up to the
    // first semicolon.
    const std::string token = set[0].substr(22, set[0].find(';') - 22);
    // The cookie's token is tried in the store 59 minutes ahead, which shows that the renewal made
    // a session good for about the hour the cookie promises.
    EXPECT_TRUE(store_->ValidSession(token, now_ + std::chrono::minutes(59)));
  }
}

// A request that announces a body is answered from its header exactly as
// ServeHTTP would answer it when it may not reach its handler, so the HTTP
// server never asks for, nor reads, a body from someone who may not send it.
TEST_F(ServerTest, HeaderCheckAnswersAsTheRouteWould) {
  Start();
  SetPassword();
  auto app = store_->AddSender("Phone", now_);
  ASSERT_TRUE(app) << app.error().Text();
  const std::string session = SessionCookie();
  const auto check = server_->HeaderCheck();
  // The length is just announced and no body is ever attached: the check has to decide from the
  // header alone.
  const platform::http::Headers upload = {{"Content-Length", "31000000"}, {"Expect", "100-continue"}};
  const auto with = [](platform::http::Headers h, platform::http::Headers more) {
    h.insert(h.end(), more.begin(), more.end());
    return h;
  };
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    platform::http::Headers headers;
    int status;  // 0: the request goes on to its handler
  };
  // A request without a body, or with Content-Length 0, goes on even when signed out, as ServeHTTP
  // turns it away itself and there is nothing to read first. Transfer-Encoding counts as
  // announcing a body, though it gives no length. The case from another site carries a valid
  // session and is still 403, so the origin is checked before the session.
  const Case cases[] = {
      {"restore, signed out", "POST", "/snapshot/restore", upload, 303},
      {"restore, forged session", "POST", "/snapshot/restore",
       with(upload, {{"Cookie", "brivanta_session_8750=forged"}}), 303},
      {"restore, signed in", "POST", "/snapshot/restore", with(upload, {{"Cookie", session}}), 0},
      {"chunked, signed out", "POST", "/settings", {{"Transfer-Encoding", "chunked"}}, 303},
      {"htmx form, signed out", "POST", "/settings", {{"Content-Length", "10"}, {"HX-Request", "true"}}, 204},
      {"no body, signed out", "POST", "/settings", {{"Content-Length", "0"}}, 0},
      {"a page, signed out", "GET", "/settings", {}, 0},
      {"app route without a token", "POST", "/v1/home/push/messages", {{"Content-Length", "10"}}, 401},
      {"app route with a wrong token", "POST", "/v1/home/push/messages",
       {{"Content-Length", "10"}, {"Authorization", "Bearer nope"}}, 401},
      {"app route with its token", "POST", "/v1/home/push/messages",
       {{"Content-Length", "10"}, {"Authorization", "Bearer " + app->token}}, 0},
      {"sign-in form", "POST", "/login", {{"Content-Length", "10"}}, 0},
      {"another site", "POST", "/settings", with(upload, {{"Cookie", session}, {"Sec-Fetch-Site", "cross-site"}}),
       403},
      {"no such page", "POST", "/nope", upload, 404},
      {"no such method", "PUT", "/settings", with(upload, {{"Cookie", session}}), 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Request req = testing::MakeRequest(c.method, c.target, c.headers);
    const std::optional<Response> got = check(req);
    if (c.status == 0) {
      // gtest evaluates the streamed part just when the check fails, and then got holds a value,
      // so reading its status is fine.
      EXPECT_FALSE(got.has_value()) << got->status;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    // The same request goes through the full path as well. Comparing the two answers, and not just
    // the status with the table, keeps the early check and ServeHTTP from drifting apart.
    const Response want = server_->ServeHTTP(req);
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->status, want.status);
    EXPECT_EQ(got->body, want.body);
    for (const char* h : {"Location", "HX-Redirect", "Allow", "Content-Security-Policy", "Cache-Control"}) {
      EXPECT_EQ(got->Header(h), want.Header(h)) << h;
    }
  }
}

// A body over the port's limit is refused unread; the answer is the one
// its route gives for a body too big (a page, the app's JSON), else the
// port's plain 413, after the same checks as any request.
TEST_F(ServerTest, TooLargeAnswersAsTheRouteSaysIt) {
  Start();
  SetPassword();
  const std::string session = SessionCookie();
  const auto tooLarge = server_->TooLarge();
  const platform::http::Headers upload = {{"Content-Length", "32505856"}, {"Cookie", session}};
  struct Case {
    const char* name;
    const char* target;
    platform::http::Headers headers;
    int status;
    const char* type;
    std::string body;  // a part of the answer
  };
  // The page shows the sentence escaped, with the apostrophe as an entity, so the search text has
  // to be escaped the same way.
  const std::string page = htmlEscape("That file is too big for a snapshot, or didn't arrive whole.");
  // The snapshot page answers 400 to a plain form post but 200 to htmx, which by default doesn't
  // show the body of an error status. The signed-out case expects an empty part, which is found in
  // any body, so its status and headers carry that check.
  const Case cases[] = {
      {"snapshot", "/snapshot/restore", upload, 400, "text/html; charset=utf-8", page},
      {"snapshot from the page's scripts", "/snapshot/restore",
       {{"Content-Length", "32505856"}, {"Cookie", session}, {"HX-Request", "true"}}, 200,
       "text/html; charset=utf-8", page},
      {"snapshot, signed out", "/snapshot/restore", {{"Content-Length", "32505856"}}, 303, "", ""},
      {"pairing", "/v1/home/pair", {{"Content-Length", "5000"}}, 413, "application/json", "over 4096 bytes"},
      {"an app route", "/v1/home/push/messages", {{"Content-Length", "70000"}}, 413, "application/json",
       "over 65536 bytes"},
      {"a hook", "/hook/secret-token", {{"Content-Length", "5000"}}, 413, "text/plain; charset=utf-8",
       "Request Entity Too Large"},
      {"a page without words of its own", "/settings", upload, 413, "text/plain; charset=utf-8",
       "Request Entity Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = tooLarge(testing::MakeRequest("POST", c.target, c.headers));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Content-Type"), c.type);
    EXPECT_NE(r.body.find(c.body), std::string::npos) << r.body.substr(0, 2000);
    // The hook's path contains its token, so the answer must not repeat the path.
    EXPECT_EQ(r.body.find("secret-token"), std::string::npos);
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  }
  // Refusing the upload must leave no trace of a restore in the state folder.
  EXPECT_FALSE(fs::exists(dir_ + "/restore"));
}

// Before a password exists nothing but setup opens, from the header too.
TEST_F(ServerTest, HeaderCheckBeforeAPassword) {
  Start();
  const Request req = testing::MakeRequest("POST", "/snapshot/restore",
                                           {{"Content-Length", "100"}, {"Cookie", SessionCookie()}});
  const std::optional<Response> got = server_->HeaderCheck()(req);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, 303);
  EXPECT_EQ(got->Header("Location"), "/setup");
  // The session is live in the store, but until a password exists it doesn't count as a
  // credential, so the request gets no reserved room.
  EXPECT_FALSE(server_->CredentialCheck()(req));
}

// The credential that keeps a request's room on a crowded port: a valid
// session or a paired app's token, nothing else.
TEST_F(ServerTest, CredentialCheck) {
  Start();
  SetPassword();
  auto app = store_->AddSender("Phone", now_);
  ASSERT_TRUE(app) << app.error().Text();
  struct Case {
    const char* name;
    platform::http::Headers headers;
    bool credentialed;
  };
  // The session of another port is a real one under the wrong name: a token counts just when its
  // cookie is named for the port in Host. The path used below belongs to no page, which shows that
  // the answer doesn't depend on a route.
  const Case cases[] = {
      {"session", {{"Cookie", SessionCookie()}}, true},
      {"app token", {{"Authorization", "Bearer " + app->token}}, true},
      {"nothing", {}, false},
      {"forged session", {{"Cookie", "brivanta_session_8750=forged"}}, false},
      {"session of another port", {{"Cookie", "brivanta_session_9999=" + store_->NewSession(now_)}}, false},
      {"wrong token", {{"Authorization", "Bearer nope"}}, false},
  };
  const auto check = server_->CredentialCheck();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(testing::MakeRequest("POST", "/anything", c.headers)), c.credentialed);
  }
}

TEST(Cookie, NameFollowsTheHostPort) {
  struct Case {
    const char* host;
    const char* name;
  };
  // Browsers share cookies between all ports of a host, so without the port in the name two
  // helpers on one machine would overwrite each other's session. An IPv6 address needs its
  // brackets for the port to be recognised: the colons inside them are not separators, and
  // "a:b:c", with two bare colons, counts as having no port.
  const Case cases[] = {
      {"192.168.1.20:8750", "brivanta_session_8750"},
      {"192.168.1.20", "brivanta_session"},
      {"[fe80::1]:8751", "brivanta_session_8751"},
      {"[fe80::1]", "brivanta_session"},
      {"helper.local:", "brivanta_session"},
      {"", "brivanta_session"},
      {"a:b:c", "brivanta_session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Request req;
    req.headers = {{"Host", c.host}};
    EXPECT_EQ(cookie(req), c.name);
  }
  Request tls;
  tls.tls = true;
  tls.headers = {{"Host", "h:1"}};
  Response r;
  // Both calls add a header instead of replacing one, so the two cookies can be checked side by
  // side. The deletion repeats the path and flags of the first, because a browser drops a cookie
  // just when its name and path match.
  writeCookie(r, tls, "tok");
  clearCookie(r, tls);
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].second, "brivanta_session_1=tok; Path=/; Max-Age=3600; HttpOnly; Secure; SameSite=Strict");
  EXPECT_EQ(r.headers[1].second, "brivanta_session_1=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Strict");
}

TEST(LocalPath, OnlyPathsOfThisSite) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Browsers read "//host" as another site, treat a backslash as a slash and drop tabs, so each of
  // these could lead away from this site and becomes "/". The last case holds bytes above 0x7f:
  // they have to pass, which a comparison with a signed char would get wrong, taking them for
  // control characters.
  const Case cases[] = {
      {"/devices?x=1", "/devices?x=1"},
      {"//evil.example/", "/"},
      {"devices", "/"},
      {"", "/"},
      {"/a\\b", "/"},
      {"/a\tb", "/"},
      {"/a\x7f", "/"},
      {"https://evil.example/", "/"},
      {"/caf\xc3\xa9", "/caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(localPath(c.in), c.want);
  }
}

TEST_F(ServerTest, StaticFiles) {
  Start();
  Response css = Do("GET", "/static/app.css?v=" + server_->asset());
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=utf-8");
  Response js = Do("GET", "/static/htmx.min.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Do("GET", "/static/HTMX-LICENSE").status, 200);
  // Both ends of a byte range count, so 0-3 is four bytes, and the answer is 206 instead of 200.
  Response range = Do("GET", "/static/app.css", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, css.body.substr(0, 4));
  Response listing = Do("GET", "/static/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("app.css"), std::string::npos);
  // Templates live beside the static folder, and a path that climbs out of it must not reach them.
  EXPECT_EQ(Do("GET", "/static/../layout.html").status, 404);
  EXPECT_EQ(server_->asset().size(), 10u);
}

TEST_F(ServerTest, RestartWithoutRestartFunction) {
  Start();
  SetPassword();
  Response r = Do("POST", "/restart", {{"Cookie", SessionCookie()}}, "next=%2Fsettings");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("This helper can&apos;t restart itself here."), std::string::npos) << r.body;
  // Without Config::Restart nothing can be scheduled. The false return is what tells the code that
  // saves a change that it has to ask for a restart by hand.
  EXPECT_FALSE(server_->restartSoon("x added"));
}

TEST_F(ServerTest, ARestartWhoseTaskCannotStartSaysSo) {
  int restarts = 0;
  Config cfg;
  cfg.Restart = [&restarts]() -> platform::Result<void> {
    ++restarts;
    return {};
  };
  Start(std::move(cfg));
  SetPassword();
  // Asked for on the page: the page says no restart follows instead of
  // waiting for one.
  platform::testing::FailTaskStarts(1, "ui-restart");
  Response r = Do("POST", "/restart", {{"Cookie", SessionCookie()}}, "next=%2Fsettings");
  platform::testing::FailTaskStarts(0);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("The helper couldn&apos;t start its restart"), std::string::npos) << r.body;
  // The waiting page polls /part/restart, so its absence shows that the browser isn't left waiting
  // for a restart that won't come.
  EXPECT_EQ(r.body.find("/part/restart"), std::string::npos) << r.body;
  // After a save: not reported as restarting, and the next save tries again.
  platform::testing::FailTaskStarts(1, "ui-restart");
  EXPECT_FALSE(server_->restartSoon("hue.json saved"));
  platform::testing::FailTaskStarts(0);
  EXPECT_NE(std::find(logged_.begin(), logged_.end(), "ui: restart: no task could be started for it"), logged_.end());
  EXPECT_TRUE(server_->restartSoon("doorwatch.json saved"));
  // Dropping the Server cancels the restart that was just scheduled, still inside its 2 s wait,
  // and waits for its task, so the count below can't change any more.
  server_.reset();
  EXPECT_EQ(restarts, 0);
}

TEST_F(ServerTest, RestartWait) {
  int restarts = 0;
  Config cfg;
  cfg.Restart = [&restarts]() -> platform::Result<void> {
    ++restarts;
    return {};
  };
  Start(std::move(cfg));
  SetPassword();
  const std::string boot = server_->boot();
  ASSERT_EQ(boot.size(), 16u);
  struct Case {
    const char* name;
    std::string query;
    int status;
    const char* has;  // in the body, or HX-Redirect for 204
  };
  const std::string late = std::to_string(1'800'000'000 - 1);
  // The boot id tells the processes apart: the same id means the old one still answers, so the
  // page keeps polling; "0000" can't equal a 16-digit id, so the helper counts as back and the
  // browser goes on to next. An update has a deadline in Unix seconds: late is one second before
  // now_ and has passed, 1900000000 has not.
  const Case cases[] = {
      {"same process keeps waiting", "boot=" + boot + "&next=%2Fsettings", 200, "next=%2Fsettings"},
      {"back: go on", "boot=0000&next=%2Fsettings", 204, "/settings"},
      {"back: a full address goes home", "boot=0000&next=https%3A%2F%2Fevil.example", 204, "/"},
      {"back: two slashes go home", "boot=0000&next=%2F%2Fevil.example", 204, "/"},
      {"back: stay", "boot=0000&next=%2F&stay=1&pair=1", 200, "The helper is back."},
      {"update past its deadline", "boot=" + boot + "&next=%2F&update=1&until=" + late, 200,
       "hasn&apos;t come back with the new version"},
      {"update waiting", "boot=" + boot + "&next=%2F&update=1&until=1900000000", 200, "every 2s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Do("GET", "/part/restart?" + c.query, {{"Cookie", SessionCookie()}});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 204) {
      EXPECT_EQ(r.Header("HX-Redirect"), c.has);
    } else {
      EXPECT_NE(r.body.find(c.has), std::string::npos) << r.body;
    }
  }
  EXPECT_TRUE(server_->restartSoon("hue.json saved"));
  // A restart is already scheduled, so this call returns true without logging or scheduling
  // another, as the single log line below confirms.
  EXPECT_TRUE(server_->restartSoon("doorwatch.json saved"));
  EXPECT_EQ(std::count(logged_.begin(), logged_.end(), "ui: restarting by itself: hue.json saved"), 1);
  EXPECT_EQ(logged_.size(), 1u);
}

// A restart by itself waits 2 s on the clock, then for the add steps in
// progress, at most 95 s; dropping the server stops a pending one.
TEST_F(ServerTest, RestartSoonWaitsOnTheClockForAddSteps) {
  struct Case {
    const char* name;
    bool stepEnds;  // else the 95 s limit lets the restart through
  };
  const Case cases[] = {{"the step ends", true}, {"the step outlasts the limit", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::FakeClock clock;
    // The restart runs on the Server's task, so it reports through a channel. TrySend doesn't
    // block, so the callback can't hold up the Server's shutdown.
    platform::Chan<int> restarted(4);
    Config cfg;
    cfg.clock = &clock;
    cfg.Restart = [&restarted]() -> platform::Result<void> {
      (void)restarted.TrySend(1);
      return {};
    };
    Start(std::move(cfg));
    // The step has to be open before the restart is scheduled, or the task could find none in
    // progress when its 2 s are over.
    server_->steps().start();
    ASSERT_TRUE(server_->restartSoon("x added"));
    // Waits until the task has set its timer. Advancing the clock earlier would move the time
    // before the wait begins, and the 2 s would then count from the later moment.
    ASSERT_TRUE(clock.WaitForTimers(1)) << "the 2 s wait is on the clock";
    EXPECT_TRUE(clock.DueIn(std::chrono::seconds(2)));
    clock.Advance(std::chrono::seconds(2));
    EXPECT_FALSE(restarted.TryRecv()) << "restarted while a step was in progress";
    if (c.stepEnds) {
      server_->steps().end();
    } else {
      // The step is still open here, so after the first 2 s just the 95 s limit can let the
      // restart through.
      clock.Advance(std::chrono::seconds(95));
    }
    // Bounded so a missing restart fails instead of hanging.
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(30));
    EXPECT_TRUE(restarted.Recv(ctx)) << "no restart";
    cancel();
    if (!c.stepEnds) server_->steps().end();
    // The clock and the channel belong to this round of the loop and the restart task uses both,
    // so the Server has to go before they do.
    server_.reset();
  }
  platform::testing::FakeClock clock;
  Config cfg;
  cfg.clock = &clock;
  bool called = false;
  cfg.Restart = [&called]() -> platform::Result<void> {
    called = true;
    return {};
  };
  Start(std::move(cfg));
  ASSERT_TRUE(server_->restartSoon("x added"));
  // Makes sure the task is really waiting, so the reset below interrupts a pending restart and not
  // one that hasn't begun. The clock is never advanced here, so the 2 s can't run out.
  ASSERT_TRUE(clock.WaitForTimers(1));
  server_.reset();  // waits for the restart task, which ends with the server
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace brivanta::ui
