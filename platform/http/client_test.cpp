#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/http/server.h"
#include "platform/http/test_server.h"
#include "platform/strings.h"
#include "platform/testing/fake_clock.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using TestServerOptions = testing::ServerOptions;
using testing::ServerRequest;
using testing::ServerResponse;
using testing::TestServer;

ServerResponse Echo(const ServerRequest& r) {
  if (r.target == "/missing") return {404, {}, "  no such thing\n"};
  if (r.target == "/to-plain") return {302, {{"Location", "http://127.0.0.1:1/"}}, ""};
  return {200, {{"X-Seen", r.method + " " + r.target}}, "abcdef"};
}

// Every request test runs twice: the client making its requests itself, and
// making each in a child process (the test build's stand-in for the program
// run again), which must answer exactly alike.
enum class Where { kHere, kInChild };

class Requests : public ::testing::TestWithParam<Where> {
 protected:
  // Options of a client that never asks a proxy (the machine may name one).
  static ClientOptions Direct(TLSOptions tls = {}) {
    ClientOptions o;
    o.tls = std::move(tls);
    o.proxy = Proxy::kNone;
    return o;
  }
  // A client that makes its requests where the test runs them.
  Client Make(ClientOptions o) const {
    if (GetParam() == Where::kInChild) return Client(std::move(o), {BRIVANTA_HTTP_CHILD_BIN});
    return Client(std::move(o));
  }
};

INSTANTIATE_TEST_SUITE_P(Client, Requests, ::testing::Values(Where::kHere, Where::kInChild),
                         [](const ::testing::TestParamInfo<Where>& p) {
                           return p.param == Where::kHere ? "Here" : "InChild";
                         });

TLSOptions Trust(std::string ca, std::string pin = "", std::string name = "") {
  TLSOptions t;
  t.ca_pem = std::move(ca);
  t.pin_sha256 = std::move(pin);
  t.server_name = std::move(name);
  return t;
}

Request Req(std::string method, std::string url, Headers headers = {}, std::string body = "") {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

TEST_P(Requests, PlainRequestsAndAnswers) {
  auto srv = TestServer::Start(Echo);
  Client c = Make(Direct());
  auto ok = c.Get(Context::Background(), srv->URL() + "/a?b=1");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "abcdef");
  EXPECT_EQ(ok->Header("x-seen"), "GET /a?b=1");
  EXPECT_FALSE(ok->truncated);

  auto missing = c.Get(Context::Background(), srv->URL() + "/missing");
  ASSERT_TRUE(missing) << "a status is an answer, not an error";
  EXPECT_EQ(missing->Status(), "404 Not Found");
  EXPECT_EQ(missing->body, "  no such thing\n");

  auto put = c.Do(Context::Background(), Req("PUT", srv->URL() + "/r/1",
                                             {{"Content-Type", "application/json"}, {"k", "v"}}, R"({"on":true})"));
  ASSERT_TRUE(put) << put.error().Text();
  const ServerRequest seen = srv->Requests().back();
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, R"({"on":true})");
  EXPECT_EQ(seen.Header("content-type"), "application/json");
  EXPECT_EQ(seen.Header("k"), "v");
  EXPECT_EQ(seen.Header("expect"), "");

  auto blank = c.Do(Context::Background(), Req("GET", srv->URL() + "/b", {{"x-empty", ""}, {"k", "v"}}));
  ASSERT_TRUE(blank) << blank.error().Text();
  const Headers sent = srv->Requests().back().headers;
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                          [](const auto& h) { return EqualFoldASCII(h.first, "x-empty") && h.second.empty(); }))
      << "a header with an empty value is sent, not dropped";

  auto post = c.Do(Context::Background(), Req("POST", srv->URL() + "/api", {}, "x"));
  ASSERT_TRUE(post);
  EXPECT_EQ(srv->Requests().back().Header("content-type"), "") << "no content type the caller did not ask for";
}

// libcurl reads the address and each header line as C strings: a NUL would
// cut the request short and a line end add a header of the text's choosing.
// Such a request is refused and nothing reaches the server.
TEST_P(Requests, TextThatCannotTravelIsRefused) {
  auto srv = TestServer::Start(Echo);
  Client c = Make(Direct());
  struct Case {
    const char* name;
    Request req;
    std::string want;
  };
  const std::string url = srv->URL();
  const Case cases[] = {
      {"NUL in the address", Req("GET", url + std::string("/a\0/b", 5)), "invalid control character in URL"},
      {"line end in the address", Req("GET", url + "/a\r\nX-Evil: 1"), "invalid control character in URL"},
      {"NUL in a header value", Req("GET", url + "/", {{"Authorization", std::string("Bearer t\0ok", 11)}}),
       R"(invalid header field value for "Authorization")"},
      {"line end in a header value", Req("GET", url + "/", {{"Title", "a\r\nX-Evil: 1"}}),
       R"(invalid header field value for "Title")"},
      {"line end in a header name", Req("GET", url + "/", {{"X\nEvil", "1"}}), R"(invalid header field name "X\nEvil")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c.Do(Context::Background(), k.req);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().ends_with(": " + k.want)) << r.error().Text();
  }
  EXPECT_EQ(srv->Accepted(), 0);
  auto tab = c.Do(Context::Background(), Req("GET", url + "/", {{"X-Tab", "a\tb"}}));
  ASSERT_TRUE(tab) << "a tab is a header value's own: " << tab.error().Text();
  EXPECT_EQ(srv->Requests().back().Header("x-tab"), "a\tb");
}

TEST_P(Requests, BodyLimit) {
  auto srv = TestServer::Start(Echo);
  Client c = Make(Direct());
  struct Case {
    std::size_t limit;
    const char* body;
    bool truncated;
  } const cases[] = {{6, "abcdef", false}, {5, "abcde", true}, {0, "", true}, {100, "abcdef", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.limit);
    auto r = c.Get(Context::Background(), srv->URL() + "/", k.limit);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, k.body);
    EXPECT_EQ(r->truncated, k.truncated);
  }
}

TEST_P(Requests, TLSTrustChoices) {
  TestServerOptions so;
  so.tls = true;
  so.common_name = "001788fffe00abcd";
  so.dns_names = {"001788fffe00abcd"};
  auto srv = TestServer::Start(Echo, so);
  const std::string url = srv->URL() + "/";
  struct Case {
    const char* name;
    TLSOptions tls;
    bool ok;
  } const cases[] = {
      {"system roots do not know it", {}, false},
      {"its own root", Trust(srv->CertPEM()), true},
      {"pinned, no root needed", Trust("", srv->Pin()), true},
      {"another pin", Trust("", std::string(64, '0')), false},
      {"checked against a device name", Trust(srv->CertPEM(), "", "001788fffe00abcd"), true},
      {"another device name", Trust(srv->CertPEM(), "", "001788fffe00ffff"), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c = Make(Direct(k.tls));
    auto r = c.Get(Context::Background(), url);
    EXPECT_EQ(r.has_value(), k.ok) << (r ? "" : r.error().Text());
    if (!r) {
      EXPECT_TRUE(r.error().Text().starts_with("Get \"" + url + "\": ")) << r.error().Text();
    }
  }
}

TEST_P(Requests, HTTPSOnly) {
  auto plain = TestServer::Start(Echo);
  TestServerOptions so;
  so.tls = true;
  auto tls = TestServer::Start(Echo, so);
  ClientOptions o = Direct(Trust(tls->CertPEM()));
  o.https_only = true;
  o.max_redirects = 10;
  Client c = Make(o);
  EXPECT_FALSE(c.Get(Context::Background(), plain->URL() + "/"));
  EXPECT_TRUE(c.Get(Context::Background(), tls->URL() + "/"));
  EXPECT_FALSE(c.Get(Context::Background(), tls->URL() + "/to-plain")) << "no redirect to plain HTTP";
  EXPECT_EQ(plain->Requests().size(), 0u);
}

// A redirect is followed only by a client that asks: by default the answer
// comes back as it is and the host it names hears nothing, key and all.
TEST_P(Requests, RedirectsOnlyWhenAsked) {
  auto elsewhere = TestServer::Start(Echo);
  const std::string there = elsewhere->URL() + "/stolen/api/KEY/lights";
  auto srv = TestServer::Start([there](const ServerRequest&) { return ServerResponse{302, {{"Location", there}}, ""}; });
  auto kept = Make(Direct()).Get(Context::Background(), srv->URL() + "/api/KEY/lights");
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(elsewhere->Requests().size(), 0u);
  auto local = LocalClient(5s).Get(Context::Background(), srv->URL() + "/api/KEY/lights");
  ASSERT_TRUE(local) << local.error().Text();
  EXPECT_EQ(local->status, 302);
  EXPECT_EQ(elsewhere->Requests().size(), 0u);

  ClientOptions follows = Direct();
  follows.max_redirects = 1;
  auto followed = Make(follows).Get(Context::Background(), srv->URL() + "/api/KEY/lights");
  ASSERT_TRUE(followed) << followed.error().Text();
  EXPECT_EQ(followed->status, 200);
  ASSERT_EQ(elsewhere->Requests().size(), 1u);
  EXPECT_EQ(elsewhere->Requests()[0].target, "/stolen/api/KEY/lights");
}

TEST_P(Requests, OldestTLSVersion) {
  TestServerOptions so;
  so.tls = true;
  so.tls12_only = true;
  auto old = TestServer::Start(Echo, so);
  ClientOptions o = Direct(Trust(old->CertPEM()));
  EXPECT_TRUE(Make(o).Get(Context::Background(), old->URL() + "/"));
  o.tls.min_version = TLSVersion::k13;
  auto refused = Make(o).Get(Context::Background(), old->URL() + "/");
  EXPECT_FALSE(refused);
  EXPECT_EQ(old->Requests().size(), 1u);
}

TEST_P(Requests, ContextAndTimeoutEndARequestAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto srv = TestServer::Start([released](const ServerRequest&) {
    released.wait();
    return ServerResponse{};
  });
  Client c = Make(Direct());
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread canceller([cancel] {
      std::this_thread::sleep_for(50ms);
      cancel();
    });
    auto r = c.Get(ctx, srv->URL() + "/slow");
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrCanceled));
    EXPECT_EQ(r.error().Text(), "Get \"" + srv->URL() + "/slow\": context canceled");
  }
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
    auto r = c.Get(ctx, srv->URL() + "/slow");
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded) || Is(r.error(), ErrTimeout)) << r.error().Text();
  }
  {
    ClientOptions o = Direct();
    o.timeout = 50ms;
    Client quick = Make(o);
    auto r = quick.Get(Context::Background(), srv->URL() + "/slow");
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrTimeout)) << r.error().Text();
  }
  release.set_value();
}

// A request's own time-out stands in place of the client's, longer or
// shorter: a slow device answered after the client's limit is still heard,
// and a request that asks for less is cut at its own.
TEST_P(Requests, ARequestsOwnTimeoutWinsOverTheClients) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  auto srv = TestServer::Start([&](const ServerRequest&) {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lk, [&] { return released; });
    return ServerResponse{200, {}, "late"};
  });
  {
    ClientOptions o = Direct();
    o.timeout = 50ms;
    Client c = Make(o);
    std::jthread answer([&] {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return entered; });
      // Well past the client's own limit before the device answers.
      cv.wait_for(lk, 300ms, [] { return false; });
      released = true;
      cv.notify_all();
    });
    Request req = Req("GET", srv->URL() + "/slow");
    req.timeout = 30s;
    auto r = c.Do(Context::Background(), req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, "late");
  }
  {
    std::lock_guard lk(mu);
    released = false;
  }
  {
    ClientOptions o = Direct();
    o.timeout = 30s;
    Client c = Make(o);
    Request req = Req("GET", srv->URL() + "/slow");
    req.timeout = 50ms;
    auto r = c.Do(Context::Background(), req);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrTimeout)) << r.error().Text();
  }
  {
    std::lock_guard lk(mu);
    released = true;
  }
  cv.notify_all();
}

// A server that takes the connection and never answers the TLS handshake:
// the connect time-out gives up on it, though the request itself may take
// far longer.
TEST_P(Requests, ConnectTimeoutCoversTheHandshake) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), n), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // the kernel completes the TCP handshake; nobody speaks TLS
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
  ClientOptions o = Direct();
  o.connect_timeout = 100ms;
  Client c = Make(o);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
  auto r = c.Get(ctx, "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTimeout)) << r.error().Text();
}

TEST_P(Requests, FixedRoute) {
  auto srv = TestServer::Start(Echo);
  ClientOptions o = Direct();
  o.connect_to = {"device.invalid:443:127.0.0.1:" + std::to_string(srv->Port())};
  Client c = Make(o);
  auto r = c.Get(Context::Background(), "http://device.invalid:443/x");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Header("X-Seen"), "GET /x");
  EXPECT_EQ(srv->Requests().back().Header("Host"), "device.invalid:443");
}

TEST_P(Requests, ConnectionFailureNamesTheRequest) {
  Client c = Make(Direct());
  auto r = c.Do(Context::Background(), Req("PUT", "http://127.0.0.1:1/x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("Put \"http://127.0.0.1:1/x\": ")) << r.error().Text();
}

// A client whose requests the given program makes.
Client ChildClient(std::vector<std::string> child) {
  ClientOptions o;
  o.proxy = Proxy::kNone;
  return Client(o, std::move(child));
}

// The answer of a child is trusted no further than its frame: one that ends
// early, says something else or says too much fails the request, and is
// reaped either way.
TEST(ClientInChild, AChildsBrokenAnswerFailsTheRequest) {
  auto srv = TestServer::Start(Echo);
  const std::string url = srv->URL() + "/";
  struct Case {
    const char* name;
    std::vector<std::string> child;
    std::string want;  // the error's text after the request's name
  } const cases[] = {
      {"ends without answering", {"/bin/sh", "-c", "cat >/dev/null; exit 3"},
       "the request's child process gave no whole answer (exit status 3)"},
      // The frame's first line, then a field of six bytes of which four come.
      {"cut short inside a field", {"/bin/sh", "-c", R"(cat >/dev/null; printf 'brivanta http child answer 1\n\006\000\000\000answ')"},
       "the request's child process gave no whole answer (exit status 0)"},
      {"not a request's child at all", {"/bin/echo", "hello"},
       "the request's child process gave no whole answer (exit status 0)"},
      {"killed", {"/bin/sh", "-c", "kill -9 $$"}, "the request's child process gave no whole answer (signal: killed)"},
      {"answers without end", {"/bin/sh", "-c", "cat >/dev/null; exec cat /dev/zero"},
       "the request's child process answered more than 1048676 bytes"},
      {"no such program", {"/nonexistent/child"},
       "the request's child process could not start: \"/nonexistent/child\": No such file or directory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = ChildClient(k.child).Get(Context::Background(), url, 71);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "Get \"" + url + "\": " + k.want);
  }
  EXPECT_EQ(srv->Requests().size(), 0u);
}

// A child that never answers is killed when the request's Context ends, and
// reaped before Do returns.
TEST(ClientInChild, AHangingChildIsKilledWithItsContext) {
  const std::string pidfile = ::testing::TempDir() + "/hanging-child-" + std::to_string(::getpid());
  std::remove(pidfile.c_str());
  // The child names itself once it has read the request, then hangs.
  Client c = ChildClient({"/bin/sh", "-c", "cat >/dev/null; echo $$ >" + pidfile + ".new; mv " + pidfile + ".new " +
                                               pidfile + "; exec sleep 1000"});
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<long> started;
  std::jthread canceller([&, cancel = cancel] {
    long pid = 0;
    // Waits until the child has written its name: what this test checks.
    while (!(std::ifstream(pidfile) >> pid)) std::this_thread::sleep_for(5ms);
    started.set_value(pid);
    cancel();
  });
  auto r = c.Get(ctx, "http://127.0.0.1:1/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
  const long pid = started.get_future().get();
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the child is still there";
  EXPECT_EQ(errno, ESRCH);
  std::remove(pidfile.c_str());
}

TEST(ClientInChild, RefusesWhatCantCrossToTheChild) {
  ClientOptions o;
  o.tls.verify_cert = [](std::span<const std::uint8_t>) { return true; };
  auto r = Client(o, {BRIVANTA_HTTP_CHILD_BIN}).Get(Context::Background(), "https://127.0.0.1:1/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Get \"https://127.0.0.1:1/\": a request made in a child process can't stream its answer or check a "
            "certificate by callback");
}

// With room for one idle connection, at most one of the connections to two
// servers stays open: which one goes is the connection cache's choice (the
// older, or either when both were last used in the same millisecond). With
// room for two, or libcurl's own bound, going back to the first server
// reuses its connection. (A request in a child keeps no connection at all.)
TEST(ClientIdle, AtMostMaxIdleConnectionsAreKept) {
  struct Case {
    int maxIdle;
    bool reused;
  };
  for (const Case& k : {Case{0, true}, Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE(k.maxIdle);
    auto a = TestServer::Start(Echo, {.keep_alive = true});
    auto b = TestServer::Start(Echo, {.keep_alive = true});
    ClientOptions o;
    o.proxy = Proxy::kNone;
    o.max_idle = k.maxIdle;
    const Client c(o);
    for (const TestServer* s : {a.get(), b.get(), a.get()}) {
      ASSERT_TRUE(c.Get(Context::Background(), s->URL() + "/"));
    }
    if (k.reused) {
      EXPECT_EQ(a->Accepted(), 1);
      EXPECT_EQ(a->Open() + b->Open(), 2);
      continue;
    }
    // Each server sees a connection the client dropped end; wait for them
    // (bounded) until no more than one is left open.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (a->Open() + b->Open() > 1 && std::chrono::steady_clock::now() < until) {
      (void)a->WaitOpenAtMost(std::max(0, a->Open() - 1), 20ms);
      (void)b->WaitOpenAtMost(std::max(0, b->Open() - 1), 20ms);
    }
    EXPECT_EQ(a->Open() + b->Open(), 1) << "every connection but the one kept is closed";
  }
}

// A client that asks for an idle close closes its idle connection once the
// idle time is up, with no next request to do it; a request in between
// takes the connection back and starts the time again. Without the ask,
// the connection stays open until a request finds it too old.
TEST(ClientIdle, IdleConnectionsCloseWhenTheTimeIsUpOnlyWhenAsked) {
  const auto keepAlive = [] { return TestServer::Start(Echo, {.keep_alive = true}); };
  for (const int maxIdle : {0, 1}) {
    SCOPED_TRACE(maxIdle);
    platform::testing::FakeClock clock;
    auto srv = keepAlive();
    ClientOptions o;
    o.proxy = Proxy::kNone;
    o.max_idle = maxIdle;
    o.idle_timeout = 30s;
    o.close_idle = true;
    o.clock = &clock;
    const Client c(o);
    // A request finds the connection open exactly when no new one is
    // accepted for it.
    for (int i = 0; i < 3; ++i) {
      if (i > 0) clock.Advance(20s);  // 40 s after the first, 20 s after the last
      ASSERT_TRUE(c.Get(Context::Background(), srv->URL() + "/"));
      EXPECT_EQ(srv->Accepted(), 1);
    }
    clock.Advance(29s);
    EXPECT_EQ(srv->Open(), 1);
    clock.Advance(1s);
    EXPECT_TRUE(srv->WaitOpen(0));
    ASSERT_TRUE(c.Get(Context::Background(), srv->URL() + "/"));
    EXPECT_EQ(srv->Accepted(), 2);
  }
  {
    platform::testing::FakeClock clock;
    auto srv = keepAlive();
    ClientOptions o;
    o.proxy = Proxy::kNone;
    o.max_idle = 1;
    o.idle_timeout = 30s;
    o.clock = &clock;
    {
      const Client c(o);
      ASSERT_TRUE(c.Get(Context::Background(), srv->URL() + "/"));
      clock.Advance(60s);
      ASSERT_TRUE(c.Get(Context::Background(), srv->URL() + "/"));
      EXPECT_EQ(srv->Accepted(), 1);
    }
    EXPECT_TRUE(srv->WaitOpen(0));  // the client's end closes it
  }
}

}  // namespace
}  // namespace platform::http
