/*
 * Checks the helper's handling of motion alerts piece by piece: the keys and addresses it hands
 * out, the tests by which it knows its own settings, the webhook handler, the mailbox and the
 * start functions. Most tests build an alertCams, feed an alert in through a handler or mailbox,
 * then read the motion state back from the accessory and the text from the captured log. Time is a
 * fake clock, so motion ends only when a test advances it. The body limit and the connection limit
 * belong to the HTTP server, so those two tests listen on a free loopback port, while the table of
 * answers calls the handler directly.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/accounts/accounts.h"
#include "internal/drivers/reolink/alerts.h"
#include "internal/drivers/reolink/cams.h"
#include "internal/drivers/reolink/recording.h"
#include "internal/drivers/reolink/testdata/camera.h"
#include "internal/drivers/reolink/testdata/fake_reolink.h"
#include "platform/http/client.h"
#include "platform/net/test_peer.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::reolink {
namespace {

namespace http = platform::http;
using testing::FakeIDs;
using testing::serviceOf;

// The patterns must match the whole string, so a key holds lowercase hex digits and nothing that
// would need escaping in a URL path or in a mailbox name.
TEST(ReolinkAlerts, KeysAndAddresses) {
  EXPECT_TRUE(std::regex_match(newHookKey(), std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(newMailKey(), std::regex("cam-[0-9a-f]{16}")));
  // Two draws in a row must differ; a constant or a key derived from fixed input would pass the
  // pattern check above but fail here.
  EXPECT_NE(newHookKey(), newHookKey());
  EXPECT_EQ(reolinkHookURL(*platform::net::IP::Parse("192.168.1.5"), "ab12"), "http://192.168.1.5:8751/reolink/ab12");
  // An IPv4 address carried in IPv6 form is written as plain IPv4, so the camera gets the same URL
  // as in the line before.
  EXPECT_EQ(reolinkHookURL(*platform::net::IP::Parse("::ffff:192.168.1.5"), "k"), "http://192.168.1.5:8751/reolink/k");
  // A real IPv6 address needs brackets, as otherwise its last colon could not be told from the one
  // before the port.
  EXPECT_EQ(reolinkHookURL(*platform::net::IP::Parse("fd00::5"), "k"), "http://[fd00::5]:8751/reolink/k");
}

// Ownership hangs on the scheme, the port and the path prefix. The host is free, so a URL written
// before the helper's address changed still counts as ours, and so does any key, even an empty
// one.
TEST(ReolinkAlerts, OurHook) {
  struct Case {
    const char* url;
    bool ours;
  };
  // The near misses each break one part: https or an upper-case scheme, a missing or different
  // port, another path, the prefix without its closing slash, and an IPv6 host without brackets.
  const Case cases[] = {
      {"http://192.168.1.5:8751/reolink/0123abcd", true},
      {"http://10.0.0.1:8751/reolink/other-key", true},
      {"http://[fd00::5]:8751/reolink/k", true},
      {"http://helper.lan:8751/reolink/", true},
      {"https://192.168.1.5:8751/reolink/0123abcd", false},
      {"HTTP://192.168.1.5:8751/reolink/0123abcd", false},
      {"http://192.168.1.5/reolink/0123abcd", false},
      {"http://192.168.1.5:80/reolink/0123abcd", false},
      {"http://192.168.1.5:8751/api/webhook/x", false},
      {"http://192.168.1.5:8751/reolink", false},
      {"http://192.168.1.5:8751", false},
      {"not a url", false},
      {"", false},
      {"http://fd00::5:8751/reolink/k", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ourHook(c.url), c.ours) << c.url;
}

// Settings are ours when the port is 2525 and the box on our domain is either the sign-in user or
// the first recipient. The server address plays no part, as the recipient case leaves it empty,
// and a box found only in second place does not count.
TEST(ReolinkAlerts, OurMail) {
  const std::string box = "cam-0123456789abcdef@" + std::string(kMailDomain);
  struct Case {
    const char* name;
    rl::Email e;
    bool ours;
  };
  const Case cases[] = {
      {"ours", {.Server = "10.0.0.1", .User = box, .To = {box, "", ""}, .Port = 2525}, true},
      {"port 25", {.Server = "10.0.0.1", .User = box, .To = {box, "", ""}, .Port = 25}, false},
      {"the user alone", {.Server = "10.0.0.1", .User = box, .To = {"me@example.org", "", ""}, .Port = 2525}, true},
      {"the recipient alone", {.User = "me@example.org", .To = {box, "", ""}, .Port = 2525}, true},
      {"another domain", {.User = "cam-1@example.org", .To = {"cam-1@example.org", "", ""}, .Port = 2525}, false},
      {"our box as second recipient", {.User = "me@x.org", .To = {"me@x.org", box, ""}, .Port = 2525}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ourMail(c.e), c.ours) << c.name;
}

// Two cameras that record, on the fake clock, whose dials are refused.
struct alertCams {
  // With each dial refused, nothing but the alerts a test sends can turn motion on. Porch has a
  // UID, which the case of another camera's post relies on; Gate has a serial instead.
  alertCams() {
    const Dialer refuse = [](const platform::Context&) -> platform::Result<std::unique_ptr<rl::Conn>> {
      return platform::Fail("no camera here");
    };
    // The accessories' own lines stay out of the log the tests read.
    porch = Accessory::New(ids, refuse, {}, {},
                           {.UID = "95270000ABCDEFGH", .Name = "Porch", .Record = true}, &clock);
    gate = Accessory::New(ids, refuse, {}, {}, {.Name = "Gate", .Serial = "S2", .Record = true}, &clock);
  }
  // Closes both accessories while the clock they were given a pointer to is still alive.
  ~alertCams() {
    porch->Close();
    gate->Close();
  }
  // Reads the state from the accessory's service, as the HomeKit side would, and not from anything
  // inside the driver. std::get throws if the value is not a bool, which fails the test.
  [[nodiscard]] static bool moving(const Accessory& a) {
    return std::get<bool>(serviceOf(a, "85")->Char("22")->Value());
  }

  // Declared before the accessories, since members are destroyed in reverse order and the
  // accessories hold a pointer to this clock.
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  FakeIDs ids;
  std::shared_ptr<Accessory> porch, gate;
};

http::ServerRequest hookPost(std::string method, std::string path, std::string body) {
  http::ServerRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.body = std::move(body);
  return r;
}

// The cases share one camera and run in order on a clock that stands still. The motion case has to
// stay last: once motion is on it would still be on for a later case that expects false.
TEST(ReolinkAlerts, WebhookAnswers) {
  alertCams cams;
  const auto handler = reolinkHooks({{"k1", cams.porch}}, cams.log.Func());
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* answer;
    bool moving;
  };
  // The order of the checks shows in the answers: an unknown key gives 404 even for a GET, and
  // only a known key gets as far as 405. A uid that differs from the camera's is refused, while a
  // post without one is accepted on the strength of its key.
  const Case cases[] = {
      {"unknown key", "POST", "/reolink/k2", "{}", 404, "404 page not found\n", false},
      {"unknown key, GET", "GET", "/reolink/k2", "", 404, "404 page not found\n", false},
      {"key outside /reolink/", "POST", "/k1", "{}", 404, "404 page not found\n", false},
      {"GET of a known key", "GET", "/reolink/k1", "", 405, "POST only\n", false},
      {"not JSON", "POST", "/reolink/k1", "wake", 400, "bad post\n", false},
      {"another camera's post", "POST", "/reolink/k1",
       R"({"uid":"95270000ZZZZZZZZ","data":{"event":"wake","reason":"pir"}})", 400, "bad post\n", false},
      {"a test post", "POST", "/reolink/k1", R"({"data":{"event":"test"}})", 200, "OK", false},
      {"asleep", "POST", "/reolink/k1", R"({"data":{"event":"sleep"}})", 200, "OK", false},
      {"motion, without a uid", "POST", "/reolink/k1", R"({"data":{"event":"wake","reason":"pir"}})", 200, "OK",
       true},
  };
  for (const Case& c : cases) {
    const auto got = handler(hookPost(c.method, c.path, c.body));
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, c.answer) << c.name;
    EXPECT_EQ(alertCams::moving(*cams.porch), c.moving) << c.name;
  }
  // Only the motion post says it woke for motion; the test and sleep posts
  // log nothing.
  EXPECT_NE(cams.log.Line("reolink camera Porch: reolink: a webhook post that isn't JSON: "), "");
  // The newline in front of the expected text proves these two lines follow the one about bad
  // JSON, so the order is checked too.
  const std::string all = cams.log.All();
  EXPECT_NE(all.find("\nreolink camera Porch: reolink: a webhook post from another camera\n"
                     "reolink camera Porch: woke for motion\n"),
            std::string::npos)
      << all;
  // Three lines in all: bad JSON, another camera, motion.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 3) << all;
  // Motion stays on until 30 s after the wake.
  cams.clock.Advance(std::chrono::seconds(29));
  // At 29 s motion is still on, and one second more makes the full 30.
  EXPECT_TRUE(alertCams::moving(*cams.porch));
  cams.clock.Advance(std::chrono::seconds(1));
  // Polled, because the change may land a moment after Advance returns.
  EXPECT_TRUE(testing::eventually([&] { return !alertCams::moving(*cams.porch); }));
}

// The limit is inclusive: 65536 bytes pass and 65537 get 413.
TEST(ReolinkAlerts, WebhookBodyLimit) {
  alertCams cams;
  const camTable hooks{{"k1", cams.porch}};
  auto srv = http::Server::Listen("127.0.0.1:0", reolinkHooks(hooks, {}), hookServerOptions(hooks));
  ASSERT_TRUE(srv);
  const std::string url = "http://" + (*srv)->Addr().String() + "/reolink/k1";
  http::Client client;
  // A JSON test post padded with blanks to the size wanted.
  auto send = [&](std::string method, std::string to, std::size_t size) {
    std::string body = R"({"data":{"event":"test"}})";
    // JSON allows blanks after the value, so the 25 characters of the post grow to any size and
    // stay valid; only the length differs between the requests.
    body.resize(size, ' ');
    return client.Do(platform::Context::Background(), {.method = std::move(method), .url = std::move(to), .body = body});
  };
  auto fits = send("POST", url, 65536);
  ASSERT_TRUE(fits) << fits.error().Text();
  EXPECT_EQ(fits->status, 200);
  EXPECT_EQ(fits->body, "OK");
  auto over = send("POST", url, 65537);
  ASSERT_TRUE(over) << over.error().Text();
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, "too long\n");
  // The key and the method are judged before the body, however long it is.
  auto stranger = send("POST", "http://" + (*srv)->Addr().String() + "/reolink/k2", 65537);
  ASSERT_TRUE(stranger) << stranger.error().Text();
  EXPECT_EQ(stranger->status, 404);
  EXPECT_EQ(stranger->body, "404 page not found\n");
  auto put = send("PUT", url, 65537);
  ASSERT_TRUE(put) << put.error().Text();
  EXPECT_EQ(put->status, 405);
  EXPECT_EQ(put->body, "POST only\n");
}

// Strangers that fill the hook port with connections that say nothing,
// from as many addresses as it takes, do not keep a camera's post out.
TEST(ReolinkAlerts, WebhookThroughAFloodOfSilentConnections) {
  alertCams cams;
  const camTable hooks{{"k1", cams.porch}};
  const http::ServerOptions opts = hookServerOptions(hooks);
  auto srv = http::Server::Listen("127.0.0.1:0", reolinkHooks(hooks, {}), opts);
  ASSERT_TRUE(srv);
  const platform::net::Addr at = (*srv)->Addr();
  http::Client client;
  const std::string url = "http://" + at.String() + "/reolink/k1";
  const auto post = [&] {
    auto r = client.Do(platform::Context::Background(), {.method = "POST", .url = url, .body = R"({"data":{"event":"test"}})"});
    // 0 stands for a request that got no answer at all, which no HTTP status can be mistaken for.
    return r ? r->status : 0;
  };
  std::vector<int> silent;
  for (std::size_t i = 0; i < opts.max_connections; ++i) {
    const auto host = static_cast<std::uint8_t>(2 + i / opts.max_connections_per_peer);
    silent.push_back(platform::net::ConnectFrom(platform::net::IP::V4(127, 0, 0, host), at));
  }
  // The post must meet a full server; sent earlier, it could take a free slot and prove nothing.
  ASSERT_TRUE(testing::eventually([&] { return (*srv)->Connections() == opts.max_connections; }));
  EXPECT_EQ(post(), 200);
  EXPECT_TRUE(platform::net::ClosedByServer(silent[0])) << "the oldest stranger made room";
  for (int fd : silent) ::close(fd);
}

// Covers a box in the start table, which has an accessory to move, and a box found only in the
// accounts file, which has none.
TEST(ReolinkAlerts, Mailbox) {
  alertCams cams;
  platform::testing::TempDir dir("reolink-alerts");
  accounts::AddBuiltinList("reolink", accounts::RecordOf<ReolinkAccount>());
  ReolinkAccount later;
  later.Serial = "S9";
  later.Mail = "cam-later";
  ASSERT_TRUE(putReolink(dir.path(), later));

  // cam-later is missing from this table on purpose, so only the saved account can make it known.
  const mailbox m = reolinkMailbox({{"cam-porch", cams.porch}, {"cam-gate", cams.gate}}, dir.path(), cams.log.Func());
  EXPECT_TRUE(m.known("cam-porch"));
  EXPECT_TRUE(m.known("cam-later")) << "armed since the start";
  EXPECT_FALSE(m.known("CAM-PORCH"));
  EXPECT_FALSE(m.known("cam-other"));
  EXPECT_FALSE(m.known(""));

  // One mail to two boxes sets off both cameras, in the order of its recipients.
  m.deliver({.To = {"cam-porch", "cam-gate"}, .Subject = "Alarm"});
  EXPECT_TRUE(alertCams::moving(*cams.porch));
  EXPECT_TRUE(alertCams::moving(*cams.gate));
  // Mail for a box without an accessory is accepted and only logged.
  m.deliver({.To = {"cam-later"}});
  EXPECT_EQ(cams.log.All(),
            "reolink camera Porch: mailed of motion\nreolink camera Gate: mailed of motion\n"
            "reolink: a camera set up since the start mailed the helper; restart the helper so Home hears of its "
            "motion\n");

  // An unreadable accounts file knows no key beyond the table.
  std::ofstream(dir.path() + "/accounts.json") << "[";
  EXPECT_FALSE(m.known("cam-later"));
  EXPECT_TRUE(m.known("cam-gate"));
}

// The server needs two tasks. Each is made to fail in turn, and both times the result must be one
// log line and no task left behind.
TEST(ReolinkAlerts, AHookServerWithoutItsTasksIsClosedAtOnce) {
  for (const char* task : {"reolink hooks close", "reolink hooks"}) {
    SCOPED_TRACE(task);
    alertCams cams;
    platform::testing::LogLines log;
    platform::TaskGroup tasks;
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    platform::testing::FailTaskStarts(1, task);
    serveReolinkHooks(ctx, {{"k1", cams.porch}}, log.Func(), tasks, 0);
    platform::testing::FailTaskStarts(0);
    EXPECT_EQ(log.All(), "reolink: can't hear cameras waking for motion: no task could be started for it\n");
    tasks.Wait();  // nothing is left serving, or waiting for a server no one closes
    cancel();
  }
}

// Empty tables must leave no trace: no task, no log line and no mail password file created in the
// directory.
TEST(ReolinkAlerts, ServersStayDownWithoutCameras) {
  platform::testing::TempDir dir("reolink-alerts");
  platform::testing::LogLines log;
  platform::TaskGroup tasks;
  serveReolinkHooks(platform::Context::Background(), {}, log.Func(), tasks, 0);
  serveReolinkMail(platform::Context::Background(), dir.path(), {}, log.Func(), tasks, 0);
  EXPECT_EQ(tasks.Running(), 0U);
  EXPECT_EQ(log.All(), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + std::string(kMailPasswordFile)));
}

}  // namespace
}  // namespace brivanta::drivers::reolink
