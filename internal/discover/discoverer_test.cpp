/*
 * Runs the discoverer with a scan function the test controls and a fake clock, so that the moment
 * a scan ends and the wait between scans are the test's to decide. Scans run in tasks or threads
 * of their own, and the tests therefore wait for a visible effect, a call count, the running flag
 * or a log line, before they check anything. The last test puts the HTTP handler behind a real
 * server on the loopback address and follows requests from the token check to the scan.
 */
#include "internal/discover/discoverer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "internal/discover/classify.h"
#include "platform/chan.h"
#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/rfc3339.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/shell.h"

namespace brivanta::discover {
namespace {

using namespace std::chrono_literals;
using platform::net::IP;

// Waits, on real time for at most 10 s, until done() holds: for what a task
// of the discoverer does on its own.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One more look after the last sleep.
  return done();
}

// A scan the test lets finish when it wants.
struct heldScan {
  // Buffered, so a test can queue a result before the scan asks for it; a ScanOnce on the test's
  // own thread depends on that.
  platform::Chan<platform::Result<Scan>> results{4};
  std::atomic<int> calls{0};
  Discoverer::ScanFunc func() {
    // Captures this, so a heldScan must be declared before the discoverer that uses it.
    return [this](const platform::Context&) {
      ++calls;
      // Waits on a background context and not on the one passed in, so cancelling does not release
      // a held scan. A test must send one result for each scan it starts, or the discoverer's
      // destructor waits without end.
      auto r = results.Recv(platform::Context::Background());
      return r ? *r : platform::Result<Scan>(platform::Fail(platform::Error("closed")));
    };
  }
};

Scan oneSSDP() {
  Scan s;
  s.SSDP.push_back({IP::V4(192, 0, 2, 7), "box", "", ""});
  return s;
}

TEST(Discoverer, DiscovererKeepsTheLastGoodScan) {
  heldScan held;
  std::vector<std::string> logged;
  // Logf is called from the scan's task while the test reads the lines.
  std::mutex logmu;
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  platform::testing::FakeClock clock(t0);
  std::atomic<int> owns{0};
  // Declared after all that its callbacks refer to, and so destroyed, with its tasks, before them.
  Discoverer d({.Scan = held.func(),
                .Own = [&] {
                  ++owns;
                  return Ours{};
                },
                .Logf =
                    [&](std::string_view l) {
                      std::lock_guard<std::mutex> lk(logmu);
                      logged.emplace_back(l);
                    },
                .clock = &clock});
  Discovery s = d.Snapshot();
  EXPECT_FALSE(s.Running);
  EXPECT_TRUE(s.Devices.empty());
  EXPECT_EQ(s.At, std::chrono::system_clock::time_point{});

  d.ScanNow();
  // The running flag is set before the scan function is called, so once the call is counted the
  // next check cannot come too early.
  ASSERT_TRUE(eventually([&] { return held.calls >= 1; }));
  EXPECT_TRUE(d.Snapshot().Running);
  // A scan asked for while one runs returns at once and starts nothing.
  ASSERT_TRUE(d.ScanOnce(platform::Context::Background()));
  // The success above came without a second call to the scan function.
  EXPECT_EQ(held.calls, 1);
  ASSERT_TRUE(held.results.Send(platform::Context::Background(), oneSSDP()));
  // The result is stored before the flag is cleared, so once Running is false the devices and the
  // time are there to read.
  ASSERT_TRUE(eventually([&] { return !d.Snapshot().Running; }));
  s = d.Snapshot();
  ASSERT_EQ(s.Devices.size(), 1u);
  EXPECT_EQ(s.Devices[0].Key, "ip:192.0.2.7");
  // The fake clock has not been advanced, so the scan ended at its start time.
  EXPECT_EQ(s.At, t0);
  // The ScanOnce that found a scan running did not read it either.
  EXPECT_EQ(owns, 1) << "what is ours is read for the scan";

  // A failed scan keeps the previous result and is logged by ScanNow.
  ASSERT_TRUE(held.results.Send(platform::Context::Background(), platform::Fail(platform::Error("mdns: no socket to browse from"))));
  // Runs on this thread with its result already queued. The error is returned to the caller and
  // not logged, which is why only "boom" appears in the log below.
  auto r = d.ScanOnce(platform::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(d.Snapshot().Devices.size(), 1u);
  EXPECT_FALSE(d.Snapshot().Running);
  EXPECT_EQ(held.calls, 2);
  ASSERT_TRUE(held.results.Send(platform::Context::Background(), platform::Fail(platform::Error("boom"))));
  d.ScanNow();
  // Waits for the log line and not for the flag, because the flag is cleared before ScanNow's task
  // logs.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lk(logmu);
    return !logged.empty();
  }));
  std::lock_guard<std::mutex> lk(logmu);
  EXPECT_EQ(logged, (std::vector<std::string>{"discover: boom"}));
}

TEST(Discoverer, RunScansAtOnceThenOnItsScheduleAndEndsWithItsContext) {
  heldScan held;
  platform::testing::FakeClock clock;
  Discoverer d({.Scan = held.func(), .clock = &clock});
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  // Needs no lock: only the thread writes it, and the test reads it after the join.
  std::vector<std::string> logged;
  std::jthread t([&, ctx = ctx] { d.Run(ctx, [&](std::string_view l) { logged.emplace_back(l); }); });
  // The first scan fails, which must not end Run's loop.
  ASSERT_TRUE(held.results.Send(platform::Context::Background(), platform::Fail(platform::Error("no network"))));
  // After the scan Run sleeps on the clock until the next one.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(held.calls, 1);
  // The six hours count from the end of the scan, as Run sleeps only after it.
  EXPECT_TRUE(clock.DueIn(kEvery));
  // Queued before the clock moves, so the second scan finds its result at once.
  ASSERT_TRUE(held.results.Send(platform::Context::Background(), oneSSDP()));
  clock.Advance(kEvery);
  ASSERT_TRUE(eventually([&] { return d.Snapshot().Devices.size() == 1; }));
  EXPECT_EQ(held.calls, 2);
  cancel();
  // Sleep gives false once its context has ended, and Run then returns.
  t.join();
  // Neither the good scan nor the cancellation is logged.
  EXPECT_EQ(logged, (std::vector<std::string>{"discover: no network"}));
}

// Serving ends with the discoverer: its destructor ends the scans that
// ScanNow started and waits for their tasks, so none outlives it.
TEST(Discoverer, ScansEndWithTheDiscoverer) {
  std::atomic<bool> started{false}, ended{false};
  {
    Discoverer d({.Scan = [&](const platform::Context& ctx) -> platform::Result<Scan> {
      started = true;
      // Nothing but the destructor ends this context, so the scan can return only through it.
      ctx.Wait();
      ended = true;
      return platform::Fail(*ctx.Err());
    }});
    d.ScanNow();
    // Without this wait the destructor could cancel before the scan had begun.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_TRUE(d.Snapshot().Running);
  }
  // Read at once, without eventually(), because the destructor must already have waited for the
  // task.
  EXPECT_TRUE(ended);
}

// The two routes in front of the settings API, over a real server.
TEST(Discoverer, RoutesBehindTheToken) {
  using platform::http::ServerRequest;
  using platform::http::ServerResponse;
  heldScan held;
  // The half second shows whether the time in the answer keeps its fraction.
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + 500ms);
  platform::testing::FakeClock clock(t0);
  Discoverer d({.Scan = held.func(), .clock = &clock});
  const std::string token = "0123456789abcdef-token";
  // Answers with a status the discovery routes do not use and repeats the request, so a test sees
  // that it came through unchanged.
  auto next = [](const ServerRequest& r) { return ServerResponse::Text(418, "next " + r.method + " " + r.path); };
  // Port 0 lets the system pick a free one. The server is declared after d and goes before it, as
  // the handler must not outlive the discoverer.
  auto srv = platform::http::Server::Listen("127.0.0.1:0", d.Handler(token, next));
  ASSERT_TRUE(srv) << srv.error().Text();
  const std::string base = fmt::format("http://127.0.0.1:{}", (*srv)->Addr().port);
  platform::http::Client c;
  auto call = [&](const std::string& method, const std::string& path, const std::string& auth) {
    platform::http::Request req;
    req.method = method;
    req.url = base + path;
    if (!auth.empty()) req.headers.emplace_back("Authorization", auth);
    auto r = c.Do(platform::Context::Background(), req);
    EXPECT_TRUE(r) << r.error().Text();
    // A failed request is reported above, and an empty response lets the remaining checks run.
    return r ? *r : platform::http::Response{};
  };
  const std::string bearer = "Bearer " + token;

  struct Refused {
    const char* name;
    std::string method, path, auth;
  };
  // Each row is wrong in one way only; the fourth lacks just the last character of the token.
  const Refused refused[] = {
      {"no header", "GET", "/v1/discovered", ""},
      {"scheme in lower case", "GET", "/v1/discovered", "bearer " + token},
      {"token with more after it", "GET", "/v1/discovered", bearer + "x"},
      {"a prefix of the token", "POST", "/v1/discover", bearer.substr(0, bearer.size() - 1)},
      {"another scheme", "POST", "/v1/discover", "Basic " + token},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    auto got = call(r.method, r.path, r.auth);
    EXPECT_EQ(got.status, 401);
    EXPECT_EQ(got.body, "{\"error\":\"unauthorized\"}\n");
    EXPECT_EQ(got.Header("Content-Type"), "text/plain; charset=utf-8");
  }
  // The refused POST requests must not have started a scan.
  EXPECT_EQ(held.calls, 0);

  // Everything else reaches the next handler, token or not.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v1/discover"}, {"POST", "/v1/discovered"}, {"PUT", "/v1/discovered"}, {"GET", "/v1/other"}}) {
    auto got = call(method, path, "");
    // Each discovery path with the other's method, or with one that neither takes, belongs to
    // next.
    EXPECT_EQ(got.status, 418) << method << " " << path;
    EXPECT_EQ(got.body, "next " + method + " " + path);
  }

  auto state = call("GET", "/v1/discovered", bearer);
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.Header("Content-Type"), "application/json");
  // There is no "at" before the first good scan.
  EXPECT_EQ(state.body, "{\"running\":false,\"devices\":[]}\n");

  // A scan asked for over the API; a second request while it runs starts none.
  EXPECT_EQ(call("POST", "/v1/discover", bearer).status, 202);
  ASSERT_TRUE(eventually([&] { return held.calls >= 1; }));
  auto second = call("POST", "/v1/discover", bearer);
  EXPECT_EQ(second.status, 202);
  EXPECT_EQ(second.body, "");
  EXPECT_EQ(call("GET", "/v1/discovered", bearer).body, "{\"running\":true,\"devices\":[]}\n");
  ASSERT_TRUE(held.results.Send(platform::Context::Background(), oneSSDP()));
  ASSERT_TRUE(eventually([&] { return !d.Snapshot().Running; }));
  // The second POST got its 202 but led to no scan.
  EXPECT_EQ(held.calls, 1);

  state = call("GET", "/v1/discovered", bearer);
  const std::string at = platform::FormatRFC3339Local(t0);
  EXPECT_NE(at.find(".5"), std::string::npos) << at;
  const std::string devices = MarshalEntries(d.Snapshot().Devices, 0);
  // The expected body is built with the same function the handler uses, so the device is looked
  // for here on its own.
  EXPECT_NE(devices.find("\"key\":\"ip:192.0.2.7\""), std::string::npos) << devices;
  EXPECT_EQ(state.body, "{\"at\":\"" + at + "\",\"running\":false,\"devices\":" + devices + "}\n");
  auto head = call("HEAD", "/v1/discovered", bearer);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD gives the length of the body that GET would send.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(state.body.size()));

  // The same with curl, as an administrator would ask.
  if (::access("/usr/bin/curl", X_OK) == 0) {
    // The doubled braces reach curl as %{http_code}. The second command sends no token, so the
    // output is the state followed by 401.
    const std::string cmd = fmt::format(
        "/usr/bin/curl -s -m 20 -H 'Authorization: Bearer {}' {}/v1/discovered; "
        "/usr/bin/curl -s -m 20 -o /dev/null -w '%{{http_code}}\\n' -X POST {}/v1/discover",
        token, base, base);
    EXPECT_EQ(platform::testing::Run(cmd).out, state.body + "401\n");
  }

  // Without a token every request to the two routes is refused.
  Discoverer none({.Scan = held.func(), .clock = &clock});
  // The handler is called directly, so the header keeps its trailing blank and leaves an empty
  // token after the scheme.
  auto open = none.Handler("", next);
  ServerRequest empty_bearer;
  empty_bearer.method = "GET";
  empty_bearer.path = "/v1/discovered";
  empty_bearer.headers = {{"Authorization", "Bearer "}};
  EXPECT_EQ(open(empty_bearer).status, 401);
}

}  // namespace
}  // namespace brivanta::discover
