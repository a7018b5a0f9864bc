// The location socket against a fake hub: the `ws` package for Node.js
// (pinned in tests/ring-hub) serving WebSocket over TLS on 127.0.0.1 with a
// certificate for hub.ring.test, reached through a fixed route, the ticket
// asked of the fake Ring cloud.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/ring/inventory.h"
#include "internal/drivers/ring/location.h"
#include "internal/drivers/ring/testing/fake_cloud.h"
#include "platform/testing/node_fake.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/node_peer.h"
#include "platform/testing/temp_dir.h"
#include "platform/x509.h"

extern char** environ;

namespace brivanta::drivers::ring {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using platform::Context;

constexpr const char* kHubHost = "hub.ring.test";

using platform::testing::certFiles;

certFiles makeCert(const std::string& dir, const std::string& name, const std::string& host = kHubHost) {
  return platform::testing::makeCert(dir, name, host);
}

// The fake hub; it ends when its standard input closes.
using Hub = platform::testing::NodeFake;

ordered_json hubDoc(ordered_json general, ordered_json device = ordered_json::object()) {
  return {{"general", {{"v2", std::move(general)}}}, {"device", {{"v1", std::move(device)}}}};
}

class LocationHub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new platform::testing::TempDir("ring-hub");
    trusted_ = makeCert(dir_->path(), "trusted");
    untrusted_ = makeCert(dir_->path(), "untrusted");
    // Trusted too, but for another name under the domain.
    otherName_ = makeCert(dir_->path(), "other", "other.ring.test");
    // The two trusted certificates are the only roots the sockets trust.
    auto a = platform::ReadFile(trusted_.cert), b = platform::ReadFile(otherName_.cert);
    ASSERT_TRUE(a && b);
    roots_ = *a + *b;
    const std::string src = BRIVANTA_RING_HUB_DIR;
    auto ready = platform::testing::InstallNodePeer(src, BRIVANTA_RING_HUB_BUILD, {src + "/hub.js"}, "ws");
    ASSERT_TRUE(ready) << ready.error().Text();
    if (!*ready) skip_ = "node and npm are not installed: the fake Ring hub needs them";
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    cloud_ = testing::FakeCloud::Start();
    cloud_->Route(testing::Host::kLocation, "GET", "/api/v1/clap/tickets",
                  [this](const platform::http::ServerRequest&) {
                    std::lock_guard lk(mu_);
                    if (refuse_) return platform::http::ServerResponse::Text(500, "no ticket");
                    platform::http::ServerResponse r;
                    r.headers = {{"Content-Type", "application/json"}};
                    r.body = ticket_.dump();
                    return r;
                  });
    client_ = cloud_->NewClient(NewHardwareID(), cloud_->IssueRefresh());
  }

  void StartHub(const certFiles& c) {
    hub_ = Hub::Start(std::string(BRIVANTA_RING_HUB_BUILD) + "/hub.js", c);
    ASSERT_NE(hub_, nullptr) << "the fake hub did not start";
  }

  Location::Config config() {
    return {.ID = "loc 1",
            .Tickets = TicketsOf(client_),
            .Changed =
                [this] {
                  std::lock_guard lk(mu_);
                  ++changes_;
                  cv_.notify_all();
                },
            .Logf = log_.Func(),
            .Socket = {.Domain = "ring.test",
                       .ConnectTo = {fmt::format("{}:443:127.0.0.1:{}", kHubHost, hub_->Port())},
                       .RootsPEM = roots_},
            .clock = &clock_};
  }

  void waitChanges(int n) {
    std::unique_lock lk(mu_);
    ASSERT_TRUE(cv_.wait_for(lk, 60s, [&] { return changes_ >= n; })) << changes_ << " changes";
  }

  static inline platform::testing::TempDir* dir_ = nullptr;
  static inline certFiles trusted_, untrusted_, otherName_;
  static inline std::string roots_;
  static inline std::string skip_;

  std::mutex mu_;
  std::condition_variable cv_;
  int changes_ = 0;      // guarded by mu_
  bool refuse_ = false;  // guarded by mu_: tickets answered 500
  ordered_json ticket_ = {{"assets", {{{"uuid", "hub-a"}, {"kind", "base_station_v1"}},
                                      {{"uuid", "cam"}, {"kind", "doorbell"}},
                                      {{"uuid", "hub-b"}, {"kind", "beams_bridge_v1"}}}},
                          {"host", kHubHost},
                          {"ticket", "tick et/1"}};  // guarded by mu_
  platform::testing::FakeClock clock_;
  platform::testing::LogLines log_;
  std::unique_ptr<testing::FakeCloud> cloud_;
  std::shared_ptr<Client> client_;
  std::unique_ptr<Hub> hub_;
};

TEST_F(LocationHub, SessionListsDevicesTakesUpdatesAndSendsCommands) {
  StartHub(trusted_);
  hub_->Do({{"hub", "hub-a"},
            {"devices", {hubDoc({{"zid", "panel"}, {"deviceType", "security-panel"}, {"name", "Alarm"}}, {{"mode", "none"}}),
                         hubDoc({{"zid", "door"}, {"deviceType", "sensor.contact"}}, {{"faulted", false}})}}});
  hub_->Do({{"hub", "hub-b"}, {"devices", {hubDoc({{"zid", "beam"}, {"deviceType", "switch.beams"}}, {{"on", false}})}}});
  Location loc(config());
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  platform::TaskGroup tasks;
  // An assertion that returns early still ends the session, so the group's
  // wait doesn't hang the test.
  struct endSession {
    platform::CancelFunc& cancel;
    ~endSession() { cancel(); }
  } end{cancel};
  std::optional<platform::Error> ended;
  ASSERT_TRUE(tasks.Go("session", [&, c = ctx] { ended = loc.session(c); }));

  // The ticket asked for the location, the socket opened with it.
  auto conn = hub_->Event("connect");
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)["url"], "/ws?authcode=tick+et%2F1&ack=false");
  EXPECT_EQ((*conn)["headers"]["user-agent"], "android:com.ringapp");
  EXPECT_EQ((*conn)["headers"]["host"], kHubHost);
  auto asked = cloud_->Requests(testing::Host::kLocation, "/api/v1/clap/tickets");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target,
            "/api/v1/clap/tickets?locationID=loc+1&enableExtendedEmergencyCellUsage=true&requestedTransport=ws");
  EXPECT_EQ(asked[0].Header("hardware_id"), client_->HardwareID);

  // Both lists arrive; the records know their hubs.
  waitChanges(2);
  EXPECT_TRUE(loc.Online());
  EXPECT_EQ(loc.Devices().size(), 3u);
  EXPECT_EQ(loc.Device("beam")->Hub, "hub-b");
  EXPECT_EQ(loc.Device("panel")->Mode, "none");
  // The hub answers a list before it reports the request to the test.
  ASSERT_TRUE(hub_->WaitCount("message", 2));
  auto frames = hub_->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], json::parse(R"({"channel":"message","msg":{"msg":"DeviceInfoDocGetList","dst":"hub-a","seq":1}})"));
  EXPECT_EQ(frames[1], json::parse(R"({"channel":"message","msg":{"msg":"DeviceInfoDocGetList","dst":"hub-b","seq":2}})"));

  // An update merges into the record.
  hub_->Do({{"update", {{"src", "hub-a"}, {"body", {hubDoc({{"zid", "door"}}, {{"faulted", true}})}}}}});
  waitChanges(3);
  EXPECT_EQ(loc.Device("door")->Faulted, true);
  EXPECT_EQ(loc.Device("door")->DeviceType, "sensor.contact");

  // Commands and settings go to the device's hub, numbered on.
  ASSERT_TRUE(loc.SetMode(ctx, "some"));
  ASSERT_TRUE(loc.SetInfo(ctx, "beam", ordered_json{{"on", true}}));
  ASSERT_TRUE(loc.Command(ctx, "door", "lock.lock", nullptr));
  ASSERT_TRUE(hub_->Wait([](const json& j) { return j.value("event", "") == "message" && j["data"]["msg"]["seq"] == 5; },
                         "the third command"));
  frames = hub_->Frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[2], json::parse(R"({"channel":"message","msg":{"msg":"DeviceInfoSet","datatype":"DeviceInfoSetType",
      "dst":"hub-a","body":[{"zid":"panel","command":{"v1":[{"commandType":"security-panel.switch-mode",
      "data":{"mode":"some","bypass":[]}}]}}],"seq":3}})"));
  EXPECT_EQ(frames[3], json::parse(R"({"channel":"message","msg":{"msg":"DeviceInfoSet","datatype":"DeviceInfoSetType",
      "dst":"hub-b","body":[{"zid":"beam","device":{"v1":{"on":true}}}],"seq":4}})"));
  EXPECT_EQ(frames[4]["msg"]["body"][0]["command"]["v1"][0], json::parse(R"({"commandType":"lock.lock","data":{}})"));

  // A ping a minute on the clock.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(60s);
  ASSERT_TRUE(hub_->Event("ping"));

  // The end of the context closes the socket with 1000; the records stay.
  cancel();
  tasks.Wait();
  auto closed = hub_->Event("close");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 1000);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(platform::Is(*ended, platform::ErrCanceled)) << ended->Text();
  EXPECT_FALSE(loc.Online());
  EXPECT_EQ(loc.Device("door")->Faulted, true);
  waitChanges(4);
  EXPECT_EQ(loc.SetInfo(Context::Background(), "beam", ordered_json{{"on", false}}).error().Text(),
            "ring: location not connected");
}

// A certificate no root signs, and a trusted one for another name: the
// socket is never opened and the ticket never sent.
TEST_F(LocationHub, WrongCertificateIsRefused) {
  for (const certFiles* c : {&untrusted_, &otherName_}) {
    SCOPED_TRACE(c->cert);
    StartHub(*c);
    Location loc(config());
    const platform::Error err = loc.session(Context::Background());
    EXPECT_NE(err.Text().find("tls: failed to verify certificate"), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().find("tick"), std::string::npos) << "the ticket leaked: " << err.Text();
    EXPECT_EQ(hub_->Count("connect"), 0u);
    EXPECT_FALSE(loc.Online());
  }
}

// Each Location trusts the roots of its own options, whatever another in
// the same process trusts: the certificate the others leave out is reached
// by a Location whose roots hold it, and refused again by one whose roots
// do not.
TEST_F(LocationHub, EachLocationTrustsItsOwnRoots) {
  StartHub(untrusted_);
  auto pem = platform::ReadFile(untrusted_.cert);
  ASSERT_TRUE(pem);
  Location::Config own = config();
  own.Socket.RootsPEM = *pem;
  Location trusting(own), others(config());
  {
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    std::optional<platform::Error> ended;
    platform::TaskGroup tasks;
    ASSERT_TRUE(tasks.Go("session", [&, c = ctx] { ended = trusting.session(c); }));
    const bool connected = hub_->Event("connect").has_value();
    cancel();
    tasks.Wait();
    ASSERT_TRUE(connected) << (ended ? ended->Text() : "");
  }
  const platform::Error err = others.session(Context::Background());
  EXPECT_NE(err.Text().find("tls: failed to verify certificate"), std::string::npos) << err.Text();
  EXPECT_EQ(hub_->Count("connect"), 1u);
}

TEST_F(LocationHub, FramesThatEndTheSession) {
  struct Case {
    const char* name;
    ordered_json cmd;
    std::string want;
  };
  const Case cases[] = {
      {"plain text", {{"raw", "hello"}}, "json: "},
      {"hub disconnection",
       {{"send", {{"channel", "message"}, {"msg", {{"datatype", "HubDisconnectionEventType"}}}}}},
       "ring: hub disconnected"},
      {"the hub closes", {{"close", 1001}}, "ws: closed"},
  };
  StartHub(trusted_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Location loc(config());
    const std::size_t from = hub_->Seen();
    std::optional<platform::Error> ended;
    platform::TaskGroup tasks;
    ASSERT_TRUE(tasks.Go("session", [&] { ended = loc.session(Context::Background()); }));
    ASSERT_TRUE(hub_->Event("message", from));  // connected and asked for the lists
    hub_->Do(c.cmd);
    tasks.Wait();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->Text().starts_with(c.want)) << ended->Text();
    EXPECT_FALSE(loc.Online());
  }
}

// Run connects again after the back-off, numbering from 1 again, and logs
// why the session ended without the socket's address.
TEST_F(LocationHub, RunReconnects) {
  StartHub(trusted_);
  hub_->Do({{"hub", "hub-a"}, {"devices", {hubDoc({{"zid", "z1"}})}}});
  Location loc(config());
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("run", [&, c = ctx] { loc.Run(c); }));
  ASSERT_TRUE(hub_->Wait([](const json& j) { return j.value("event", "") == "message" && j["data"]["msg"]["seq"] == 2; },
                         "both list requests"));
  waitChanges(1);
  hub_->Do({{"close", 1000}});
  ASSERT_TRUE(log_.WaitFor("ring location loc 1: ws: closed; again in 5s")) << log_.All();
  EXPECT_FALSE(loc.Online());
  EXPECT_TRUE(loc.Device("z1"));
  const std::size_t from = hub_->Seen();
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(5s);
  ASSERT_TRUE(hub_->Event("connect", from));
  auto first = hub_->Event("message", from);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["data"]["msg"]["seq"], 1);
  cancel();
  tasks.Wait();
  EXPECT_EQ(log_.All().find("tick"), std::string::npos) << log_.All();
}

// Discover lists a hub location through one session: the hubs' devices
// join the cameras, and the socket is closed before it returns.
TEST_F(LocationHub, DiscoverListsHubDevices) {
  StartHub(trusted_);
  hub_->Do({{"hub", "hub-a"},
            {"devices", {hubDoc({{"zid", "p1"}, {"deviceType", "security-panel"}, {"name", "Panel"}}),
                         hubDoc({{"zid", "k1"}, {"deviceType", "keypad"}}),
                         hubDoc({{"zid", "m1"}, {"deviceType", "sensor"}, {"name", "Hall motion"}})}}});
  cloud_->SetDevices(R"({"doorbots":[{"id":3,"description":"Door","location_id":"L9"}],
                         "base_stations":[{"location_id":"L9"}],"beams_bridges":[{"location_id":"L9"}]})");
  std::optional<platform::Result<std::vector<Item>>> got;
  platform::TaskGroup tasks;
  const DiscoverOptions o{.Socket = config().Socket, .clock = &clock_};
  ASSERT_TRUE(tasks.Go("discover", [&] { got = Discover(Context::Background(), client_, o); }));
  // The 30 s limit, the keep-alive and the 2 s after the first list (the
  // second hub never answers).
  ASSERT_TRUE(clock_.WaitForTimers(3));
  clock_.Advance(2s);
  tasks.Wait();
  ASSERT_TRUE(got && *got) << (got ? got->error().Text() : "");
  std::vector<std::string> keys;
  for (const Item& it : **got) keys.push_back(it.Key() + " " + it.Location + " " + it.Type);
  EXPECT_EQ(keys, (std::vector<std::string>{"ring:camera:3 L9 ", "ring:motion:m1 L9 sensor",
                                            "ring:security-panel:p1 L9 security-panel"}));
  ASSERT_TRUE(hub_->Event("close"));
  // A location with an alarm has no mode item, and its mode is not read.
  EXPECT_TRUE(cloud_->Requests(testing::Host::kLocation, "/api/v1/mode/location/L9").empty());
}

TEST_F(LocationHub, DiscoverFailsOnASilentOrRefusingHub) {
  StartHub(trusted_);
  cloud_->SetDevices(R"({"stickup_cams":[{"id":3,"description":"Cam","location_id":"L1"}],
                         "beams_bridges":[{"location_id":"L9"}]})");
  const DiscoverOptions o{.Socket = config().Socket, .clock = &clock_};
  {
    std::optional<platform::Result<std::vector<Item>>> got;
    platform::TaskGroup tasks;
    ASSERT_TRUE(tasks.Go("discover", [&] { got = Discover(Context::Background(), client_, o); }));
    ASSERT_TRUE(hub_->Event("message"));  // connected and asked: no answer comes
    ASSERT_TRUE(clock_.WaitForTimers(2));   // the limit and the keep-alive
    clock_.Advance(30s);
    tasks.Wait();
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(got->error().Text(), "ring location L9: no devices from its hub");
  }
  {
    std::lock_guard lk(mu_);
    refuse_ = true;
  }
  auto refused = Discover(Context::Background(), client_, o);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("ring location L9: ring: HTTP 500")) << refused.error().Text();
}

}  // namespace
}  // namespace brivanta::drivers::ring
