// The event socket: sessions against a fake socket (the `ws` package for
// Node.js, pinned in tests/simplisafe-socket, serving WebSocket over TLS on
// 127.0.0.1 for events.simplisafe.test through a fixed route), and the
// pauses between sessions on a fake clock.
#include "internal/drivers/simplisafe/events.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/simplisafe/testing/fake_cloud.h"
#include "platform/file.h"
#include "platform/rfc3339.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/node_fake.h"
#include "platform/testing/node_peer.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::simplisafe {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using platform::Context;
using platform::testing::NodeFake;

constexpr const char* kSocketHost = "events.simplisafe.test";

class SimpliSafeEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dir_ != nullptr) return;
    static platform::testing::TempDir dir("simplisafe-socket");
    dir_ = &dir;
    // The socket's certificate is its own CA, trusted only through the
    // client's roots, beside the fake cloud's.
    cert_ = platform::testing::makeCert(dir_->path(), "socket", kSocketHost);
    auto pem = platform::ReadFile(cert_.cert);
    ASSERT_TRUE(pem) << pem.error().Text();
    socketPEM_ = *pem;
    const std::string src = BRIVANTA_SIMPLISAFE_SOCKET_DIR;
    auto ready = platform::testing::InstallNodePeer(src, BRIVANTA_SIMPLISAFE_SOCKET_BUILD, {src + "/socket.js"}, "ws");
    ASSERT_TRUE(ready) << ready.error().Text();
    if (!*ready) skip_ = "node and npm are not installed: the fake event socket needs them";
  }

  void SetUp() override {
    cloud_ = testing::FakeCloud::Start();
    client_ = cloud_->NewClient(&clock_);
    std::string code = cloud_->Authorize(Challenge("v"));
    ASSERT_TRUE(client_->Exchange(Context::Background(), code, "v"));
  }

  // A client whose socket address leads to the fake socket, trusting the
  // fake cloud and (unless told otherwise) the socket.
  enum class Trust { kSocket, kCloudAlone };
  std::shared_ptr<Client> socketClient(int port, Trust trust = Trust::kSocket) {
    Endpoints e = cloud_->Cloud();
    e.Socket = fmt::format("wss://{}", kSocketHost);
    e.ConnectTo = {fmt::format("{}:443:127.0.0.1:{}", kSocketHost, port)};
    if (trust == Trust::kSocket) e.RootsPEM += socketPEM_;
    auto c = std::make_shared<Client>(e, &clock_);
    c->HTTP = client_->HTTP;
    c->Resume(client_->Current());
    return c;
  }

  static inline platform::testing::TempDir* dir_ = nullptr;
  // The fake event socket; it ends when it goes. With pong false it leaves
  // pings unanswered.
  static std::unique_ptr<NodeFake> startSocket(bool pong) {
    std::vector<std::string> extra;
    if (!pong) extra.push_back("--no-pong");
    return NodeFake::Start(std::string(BRIVANTA_SIMPLISAFE_SOCKET_BUILD) + "/socket.js", cert_, extra);
  }

  static inline platform::testing::certFiles cert_;
  static inline std::string socketPEM_;
  static inline std::string skip_;
  platform::testing::FakeClock clock_{std::chrono::system_clock::now()};
  std::unique_ptr<testing::FakeCloud> cloud_;
  std::shared_ptr<Client> client_;
};

TEST_F(SimpliSafeEvents, ASessionIdentifiesAndHandsOnEvents) {
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  auto sock = startSocket(true);
  ASSERT_NE(sock, nullptr);
  auto c = socketClient(sock->Port());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> events;
  int subscribed = 0;
  std::optional<platform::Error> ended;
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("listen", [&] {
    platform::Error err = Listen(Context::Background(), *c,
                                 {.onEvent =
                                      [&](const Event& e) {
                                        std::lock_guard lk(mu);
                                        events.push_back(e.CID);
                                        cv.notify_all();
                                      },
                                  .onSubscribed =
                                      [&] {
                                        std::lock_guard lk(mu);
                                        ++subscribed;
                                        cv.notify_all();
                                      },
                                  .clock = &clock_});
    std::lock_guard lk(mu);
    ended = err;
    cv.notify_all();
  }));
  auto connect = sock->Event("connect");
  ASSERT_TRUE(connect);
  EXPECT_EQ((*connect)["headers"]["user-agent"], std::string(kUserAgent));
  auto hello = sock->Event("message");
  ASSERT_TRUE(hello);
  const json& m = (*hello)["data"];
  auto keysOf = [](const json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
  };
  EXPECT_EQ(keysOf(m),
            (std::vector<std::string>{"data", "datacontenttype", "id", "source", "specversion", "time", "type"}));
  EXPECT_EQ(keysOf(m["data"]), (std::vector<std::string>{"auth", "join"}));
  EXPECT_EQ(keysOf(m["data"]["auth"]), (std::vector<std::string>{"schema", "token"}));
  EXPECT_EQ(m["type"], "com.simplisafe.connection.identify");
  EXPECT_EQ(m["data"]["auth"]["token"], c->Current().Access);
  EXPECT_EQ(m["data"]["auth"]["schema"], "bearer");
  EXPECT_EQ(m["data"]["join"], json::array({"uid:4242"}));
  EXPECT_EQ(m["specversion"], "1.0");
  EXPECT_EQ(m["source"], std::string(kUserAgent));
  EXPECT_TRUE(m["id"].get<std::string>().starts_with("ts:"));
  const std::string time = m["time"];
  ASSERT_EQ(time.size(), 24u) << time;
  EXPECT_EQ(time.back(), 'Z');
  EXPECT_EQ(time[19], '.');
  // The time is the id's instant in UTC, whatever the machine's time zone.
  auto at = platform::ParseRFC3339(time);
  ASSERT_TRUE(at) << time;
  EXPECT_EQ(m["id"], fmt::format("ts:{}", std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count()));

  sock->Do({{"raw", "not json"}});
  sock->Do(
      {{"send", {{"type", "com.simplisafe.event.standard"}, {"source", "elsewhere"}, {"data", {{"eventCid", 1}}}}}});
  sock->Do({{"send", {{"type", "x"}, {"data", {{"eventCid", 2}}}}}});
  sock->Do({{"send", {{"type", "com.simplisafe.namespace.subscribed"}, {"source", "messagequeue"}, {"data", {}}}}});
  sock->Do(
      {{"send",
        {{"type", "com.simplisafe.event.standard"}, {"source", "messagequeue"}, {"data", {{"eventCid", "bad"}}}}}});
  sock->Do({{"send",
             {{"type", "com.simplisafe.event.standard"}, {"source", "messagequeue"}, {"data", {{"eventCid", 3401}}}}}});
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<int>{3401});
    EXPECT_EQ(subscribed, 1);
  }
  sock->Do({{"close", 1000}});
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return ended.has_value(); }));
  EXPECT_EQ(ended->Text(), "simplisafe: the event socket was closed");
}

// The socket trusts what the client's HTTPS requests trust, and nothing of
// the system's in its place: a socket whose certificate only the roots
// setting holds is reached, and one the roots leave out is not.
TEST_F(SimpliSafeEvents, TheSocketTrustsTheClientsRoots) {
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  auto sock = startSocket(true);
  ASSERT_NE(sock, nullptr);
  for (const Trust trust : {Trust::kSocket, Trust::kCloudAlone}) {
    SCOPED_TRACE(trust == Trust::kSocket ? "socket trusted" : "cloud alone");
    auto c = socketClient(sock->Port(), trust);
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    std::optional<platform::Error> ended;
    std::mutex mu;
    std::condition_variable cv;
    platform::TaskGroup tasks;
    ASSERT_TRUE(tasks.Go("listen", [&, ctx = ctx] {
      platform::Error err = Listen(ctx, *c, {.clock = &clock_});
      std::lock_guard lk(mu);
      ended = err;
      cv.notify_all();
    }));
    if (trust == Trust::kSocket) {
      ASSERT_TRUE(sock->Event("message")) << "no identify message";
      cancel();
    }
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return ended.has_value(); }));
    if (trust == Trust::kSocket) {
      EXPECT_TRUE(platform::Is(*ended, platform::ErrCanceled)) << ended->Text();
    } else {
      EXPECT_TRUE(ended->Text().starts_with("tls: failed to verify certificate")) << ended->Text();
    }
  }
  EXPECT_EQ(sock->Count("connect"), 1u);
}

TEST_F(SimpliSafeEvents, AQuietSocketIsLeftAtTheThirdTick) {
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  auto sock = startSocket(false);
  ASSERT_NE(sock, nullptr);
  auto c = socketClient(sock->Port());
  std::optional<platform::Error> ended;
  std::mutex mu;
  std::condition_variable cv;
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("listen", [&] {
    platform::Error err = Listen(Context::Background(), *c, {.clock = &clock_});
    std::lock_guard lk(mu);
    ended = err;
    cv.notify_all();
  }));
  ASSERT_TRUE(sock->Event("message"));
  for (int tick = 1; tick <= 2; ++tick) {
    ASSERT_TRUE(clock_.WaitForTimers(1));
    clock_.Advance(55s);
    ASSERT_TRUE(sock->WaitCount("ping", tick));
  }
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(55s);  // 165 s without a frame
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return ended.has_value(); }));
  EXPECT_EQ(ended->Text(), "simplisafe: the event socket went quiet");
}

TEST_F(SimpliSafeEvents, ASessionWithNoTaskToWatchItsSocketEndsAtOnce) {
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  auto sock = startSocket(false);
  ASSERT_NE(sock, nullptr);
  auto c = socketClient(sock->Port());
  platform::testing::FailTaskStarts(1, "simplisafe event socket watchdog");
  const platform::Error err = Listen(Context::Background(), *c, {.clock = &clock_});
  platform::testing::FailTaskStarts(0);
  EXPECT_EQ(err.Text(), "simplisafe: no task could be started to watch the event socket");
}

// Silence runs from the frame's own time: a frame 1 s after the first tick
// leaves the socket quiet at the fourth tick (164 s of silence), not a tick
// later.
TEST_F(SimpliSafeEvents, SilenceIsMeasuredFromTheLastFrame) {
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  auto sock = startSocket(false);
  ASSERT_NE(sock, nullptr);
  auto c = socketClient(sock->Port());
  std::optional<platform::Error> ended;
  int events = 0;
  std::mutex mu;
  std::condition_variable cv;
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("listen", [&] {
    platform::Error err = Listen(Context::Background(), *c,
                                 {.onEvent =
                                      [&](const Event&) {
                                        std::lock_guard lk(mu);
                                        ++events;
                                        cv.notify_all();
                                      },
                                  .clock = &clock_});
    std::lock_guard lk(mu);
    ended = err;
    cv.notify_all();
  }));
  ASSERT_TRUE(sock->Event("message"));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(55s);
  ASSERT_TRUE(sock->WaitCount("ping", 1));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(1s);
  sock->Do({{"send",
             {{"type", "com.simplisafe.event.standard"}, {"source", "messagequeue"}, {"data", {{"eventCid", 3401}}}}}});
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return events == 1; }));
  }
  // Ticks at 54 s and 109 s after the frame still ping.
  clock_.Advance(54s);
  ASSERT_TRUE(sock->WaitCount("ping", 2));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(55s);
  ASSERT_TRUE(sock->WaitCount("ping", 3));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(55s);  // 164 s after the frame
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return ended.has_value(); }));
  EXPECT_EQ(ended->Text(), "simplisafe: the event socket went quiet");
  EXPECT_EQ(sock->Count("ping"), 3u);
}

TEST_F(SimpliSafeEvents, ASocketAnsweringPingsStaysOpenUntilTheContextEnds) {
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  auto sock = startSocket(true);
  ASSERT_NE(sock, nullptr);
  auto c = socketClient(sock->Port());
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  std::optional<platform::Error> ended;
  std::mutex mu;
  std::condition_variable cv;
  // The connection is kept so the test can wait for each pong to be read:
  // moving time on before it was would leave the socket looking quiet.
  std::shared_ptr<ws::Conn> conn;
  const Dialer real = DefaultDialer(c->Cloud(), &clock_);
  Dialer keep = [&](const Context& dctx, const std::string& url,
                    const ws::Headers& h) -> platform::Result<std::shared_ptr<ws::Conn>> {
    auto d = real(dctx, url, h);
    if (d) {
      std::lock_guard lk(mu);
      conn = *d;
    }
    return d;
  };
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("listen", [&, ctx = ctx] {
    platform::Error err = Listen(ctx, *c, {.dial = keep, .clock = &clock_});
    std::lock_guard lk(mu);
    ended = err;
    cv.notify_all();
  }));
  ASSERT_TRUE(sock->Event("message"));
  std::shared_ptr<ws::Conn> kept;
  {
    std::lock_guard lk(mu);
    kept = conn;
  }
  ASSERT_NE(kept, nullptr);
  for (int tick = 1; tick <= 5; ++tick) {
    ASSERT_TRUE(clock_.WaitForTimers(1));
    const auto before = kept->LastRead();
    clock_.Advance(55s);
    ASSERT_TRUE(sock->WaitCount("ping", tick));
    for (int i = 0; i < 6000 && kept->LastRead() == before; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_NE(kept->LastRead(), before) << "pong " << tick << " was not read";
  }
  {
    std::lock_guard lk(mu);
    EXPECT_FALSE(ended.has_value());
  }
  cancel();
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return ended.has_value(); }));
  EXPECT_TRUE(platform::Is(*ended, platform::ErrCanceled)) << ended->Text();
}

TEST_F(SimpliSafeEvents, SessionsAreRetriedAfterGrowingPauses) {
  // Sessions that fail after a minute, then one after eleven minutes.
  std::atomic<int> dials{0};
  Dialer dial = [&](const Context&, const std::string&,
                    const ws::Headers&) -> platform::Result<std::shared_ptr<ws::Conn>> {
    clock_.Advance(++dials == 5 ? 660s : 60s);
    return platform::Fail("dial failed");
  };
  platform::testing::LogLines log;
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("listen all", [&, ctx = ctx] { ListenAll(ctx, *client_, dial, {}, log.Func(), &clock_); }));
  std::size_t lines = 0;
  for (auto wait : {"5s", "10s", "20s", "40s", "5s"}) {
    const std::string line = fmt::format("simplisafe: event socket: dial failed; again in {}", wait);
    ++lines;
    // The line is logged just before the pause's timer is armed.
    auto logged = [&] {
      const std::string all = log.All();
      return static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n'));
    };
    for (int i = 0; i < 6000 && logged() < lines; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(clock_.WaitForTimers(1));
    EXPECT_TRUE(log.All().ends_with(line + "\n")) << log.All();
    clock_.Advance(std::chrono::seconds(std::stoi(wait)));
  }
  cancel();
  tasks.Wait();
  // Ending the context adds no line.
  EXPECT_FALSE(log.All().ends_with("context canceled; again in 5s\n"));
}

TEST_F(SimpliSafeEvents, ADialPastItsLimitIsLoggedAndRetried) {
  // A service that never answers the dial: the 20 s limit ends it, and that
  // is a failure like any other, not the bridge stopping.
  Dialer dial = [&](const Context& c, const std::string&,
                    const ws::Headers&) -> platform::Result<std::shared_ptr<ws::Conn>> {
    c.Wait();
    return platform::Fail(*c.Err());
  };
  platform::testing::LogLines log;
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("listen all", [&, ctx = ctx] { ListenAll(ctx, *client_, dial, {}, log.Func(), &clock_); }));
  ASSERT_TRUE(clock_.WaitForTimers(1));  // the dial's limit
  clock_.Advance(19s);
  EXPECT_EQ(log.All(), "");
  clock_.Advance(1s);
  ASSERT_TRUE(clock_.WaitForTimers(1));  // the pause before the next session
  EXPECT_EQ(log.All(), "simplisafe: event socket: context deadline exceeded; again in 5s\n");
  cancel();
  tasks.Wait();
}

}  // namespace
}  // namespace brivanta::drivers::simplisafe
