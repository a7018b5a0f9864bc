#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/http/test_server.h"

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

// Options of a client that never asks a proxy (the machine may name one).
ClientOptions Direct(TLSOptions tls = {}) {
  ClientOptions o;
  o.tls = std::move(tls);
  o.proxy = Proxy::kNone;
  return o;
}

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

TEST(Client, PlainRequestsAndAnswers) {
  auto srv = TestServer::Start(Echo);
  Client c(Direct());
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

  auto post = c.Do(Context::Background(), Req("POST", srv->URL() + "/api", {}, "x"));
  ASSERT_TRUE(post);
  EXPECT_EQ(srv->Requests().back().Header("content-type"), "") << "no content type the caller did not ask for";
}

TEST(Client, BodyLimit) {
  auto srv = TestServer::Start(Echo);
  Client c(Direct());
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

TEST(Client, TLSTrustChoices) {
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
    Client c(Direct(k.tls));
    auto r = c.Get(Context::Background(), url);
    EXPECT_EQ(r.has_value(), k.ok) << (r ? "" : r.error().Text());
    if (!r) {
      EXPECT_TRUE(r.error().Text().starts_with("Get \"" + url + "\": ")) << r.error().Text();
    }
  }
}

TEST(Client, HTTPSOnly) {
  auto plain = TestServer::Start(Echo);
  TestServerOptions so;
  so.tls = true;
  auto tls = TestServer::Start(Echo, so);
  ClientOptions o = Direct(Trust(tls->CertPEM()));
  o.https_only = true;
  Client c(o);
  EXPECT_FALSE(c.Get(Context::Background(), plain->URL() + "/"));
  EXPECT_TRUE(c.Get(Context::Background(), tls->URL() + "/"));
  EXPECT_FALSE(c.Get(Context::Background(), tls->URL() + "/to-plain")) << "no redirect to plain HTTP";
  EXPECT_EQ(plain->Requests().size(), 0u);
}

TEST(Client, ContextAndTimeoutEndARequestAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto srv = TestServer::Start([released](const ServerRequest&) {
    released.wait();
    return ServerResponse{};
  });
  Client c(Direct());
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
    Client quick(o);
    auto r = quick.Get(Context::Background(), srv->URL() + "/slow");
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrTimeout)) << r.error().Text();
  }
  release.set_value();
}

TEST(Client, FixedRoute) {
  auto srv = TestServer::Start(Echo);
  ClientOptions o = Direct();
  o.connect_to = {"device.invalid:443:127.0.0.1:" + std::to_string(srv->Port())};
  Client c(o);
  auto r = c.Get(Context::Background(), "http://device.invalid:443/x");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Header("X-Seen"), "GET /x");
  EXPECT_EQ(srv->Requests().back().Header("Host"), "device.invalid:443");
}

TEST(Client, ConnectionFailureNamesTheRequest) {
  Client c(Direct());
  auto r = c.Do(Context::Background(), Req("PUT", "http://127.0.0.1:1/x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("Put \"http://127.0.0.1:1/x\": ")) << r.error().Text();
}

}  // namespace
}  // namespace platform::http
