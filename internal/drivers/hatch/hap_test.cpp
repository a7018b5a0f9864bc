// The sound machine in Home: its services and numbering, the shadow's
// messages against the characteristics, Home's writes as desired changes,
// and the sessions on a fake clock over an in-process MQTT link: the silent
// broker, the quiet link, the session's end and the retries.
#include "internal/drivers/hatch/hap.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/hatch/fake_link_test.h"
#include "internal/mqttwire/packet.h"
#include "pellow/hap/status.h"
#include "pellow/hap/value.h"
#include "platform/http/test_server.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::hatch {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace hap = pellow::hap;

// The packet types the tests count.
constexpr std::uint8_t kConnectType = 1, kSubscribeType = 8, kPingreqType = 12;

const DeviceInfo kRestPlus{.ID = 41, .Name = "Nursery", .Product = "restPlus", .Thing = "thing-41", .MAC = "aa:bb"};
const DeviceInfo kRiot{.ID = 42, .Name = "  ", .Product = "riot", .Thing = "thing-42", .MAC = ""};

// Polls what it checks, within a bound only a broken run reaches.
template <typename F>
bool soon(F f) {
  for (int i = 0; i < 4000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

using testing::fakeLink;

// The device's end of a fakeLink, which the test keeps after the session
// drops its transport.
class linkEnd final : public Transport {
 public:
  explicit linkEnd(std::shared_ptr<fakeLink> l) : l_(std::move(l)) {}
  platform::Result<void> Close() override { return l_->Close(); }
  platform::Result<std::pair<std::uint8_t, Bytes>> Read() override { return l_->Read(); }
  platform::Result<void> WriteBinary(std::span<const std::uint8_t> b) override { return l_->WriteBinary(b); }

 private:
  const std::shared_ptr<fakeLink> l_;
};

// The Hatch cloud's REST and Cognito answers for one account.
class shadowCloud {
 public:
  shadowCloud() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      std::lock_guard lk(mu);
      using platform::http::ServerResponse;
      if (r.path == "/public/v1/login") return ServerResponse{200, {}, R"({"status":"success","token":"t"})"};
      if (r.path == "/cognito/") {
        ++credentials;
        return ServerResponse{200, {}, R"({"Credentials":{"AccessKeyId":"AKID","SecretKey":"SECRET","SessionToken":"SESSIONTOKEN"}})"};
      }
      if (r.path == "/service/app/restPlus/token/v1/fetch") {
        return ServerResponse{200, {}, R"({"payload":{"endpoint":"https://a-ats.iot.us-east-1.example","identityId":"id","region":"us-east-1","token":"oid"}})"};
      }
      if (r.path.starts_with("/service/app/routine/v2/fetch")) return routines;
      return ServerResponse{404, {}, "{}"};
    });
  }
  std::shared_ptr<Client> client() {
    return NewClient({.Rest = srv_->URL() + "/", .Cognito = srv_->URL() + "/cognito/", .Provider = "p"}, nullptr,
                     "a@example.com", "pw");
  }

  std::mutex mu;
  int credentials = 0;
  platform::http::ServerResponse routines{200, {}, R"({"payload":[]})"};

 private:
  std::unique_ptr<platform::http::testing::TestServer> srv_;
};

std::shared_ptr<hap::Characteristic> charOf(const Device& d, std::size_t service, std::size_t ch) {
  return d.Accessory->Services.at(service)->Chars.at(ch);
}

TEST(HatchDevice, Layout) {
  struct Want {
    std::string type;
    std::uint64_t iid;
    bool primary;
    std::string name;
    std::vector<std::string> chars;
  };
  struct Case {
    DeviceInfo info;
    std::string model, serial, name;
    std::vector<Want> services;
  };
  const Case cases[] = {
      {kRestPlus, "Rest+", "aa:bb", "Nursery",
       {{"43", 16, true, "Nursery", {"23", "25", "8", "13", "2F"}},
        {"49", 32, false, "Nursery Sound", {"23", "25"}},
        {"113", 48, false, "Nursery Volume", {"23", "11A", "119"}}}},
      {DeviceInfo{.ID = 7, .Name = "", .Product = "restPlus", .Thing = "t", .MAC = ""}, "Rest+", "7", "Hatch",
       {{"43", 16, true, "Hatch", {"23", "25", "8", "13", "2F"}},
        {"49", 32, false, "Hatch Sound", {"23", "25"}},
        {"113", 48, false, "Hatch Volume", {"23", "11A", "119"}}}},
      {kRiot, "Rest riot", "42", "Hatch", {{"49", 16, true, "Hatch", {"23", "25"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.Name + c.info.Product);
    driver::testing::testIDs ids;
    shadowCloud cloud;
    auto d = NewDevice(cloud.client(), ids, nullptr, c.info);
    ASSERT_TRUE(d) << d.error().Text();
    const auto& acc = *(*d)->Accessory;
    EXPECT_EQ(acc.AID, ids.aidOf("hatch:" + std::to_string(c.info.ID)));
    const auto& info = *acc.Services.at(0);
    EXPECT_EQ(info.IID, 1u);
    std::vector<std::string> texts;
    for (const auto& ch : info.Chars) {
      const hap::Value v = ch->Value();
      if (auto* s = std::get_if<std::string>(&v)) texts.push_back(*s);
    }
    for (const auto& want : {std::string("Hatch"), c.model, c.serial, c.name, std::string("1.0")}) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
    }
    ASSERT_EQ(acc.Services.size(), c.services.size() + 1);
    for (std::size_t i = 0; i < c.services.size(); ++i) {
      const auto& s = *acc.Services[i + 1];
      const auto& w = c.services[i];
      EXPECT_EQ(s.Type, w.type);
      EXPECT_EQ(s.IID, w.iid);
      EXPECT_EQ(s.Primary, w.primary);
      ASSERT_EQ(s.Chars.size(), w.chars.size());
      for (std::size_t j = 0; j < s.Chars.size(); ++j) {
        EXPECT_EQ(s.Chars[j]->Type, w.chars[j]);
        EXPECT_EQ(s.Chars[j]->IID, w.iid + 1 + j);
      }
      EXPECT_EQ(std::get<std::string>(s.Chars[0]->Value()), w.name);
    }
  }
}

// Before any session every write is refused as unreachable, and nothing is
// logged.
TEST(HatchDevice, WritesWithoutSession) {
  driver::testing::testIDs ids;
  shadowCloud cloud;
  platform::testing::LogLines log;
  auto d = NewDevice(cloud.client(), ids, log.Func(), kRestPlus);
  ASSERT_TRUE(d);
  for (std::size_t s = 1; s <= 3; ++s) {
    for (std::size_t c = 1; c < (*d)->Accessory->Services[s]->Chars.size(); ++c) {
      auto ch = charOf(**d, s, c);
      const hap::Value v = ch->Format == "bool" ? hap::Value(true)
                           : ch->Format == "float" ? hap::Value(10.0)
                                                   : hap::Value(std::int64_t{10});
      auto r = ch->OnWrite(v);
      ASSERT_FALSE(r) << ch->Type;
      EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kUnableToCommunicate);
    }
  }
  EXPECT_EQ(log.All(), "");
}

TEST(HatchDevice, ApplyFollowsTheShadow) {
  driver::testing::testIDs ids;
  shadowCloud cloud;
  auto d = NewDevice(cloud.client(), ids, nullptr, kRestPlus);
  ASSERT_TRUE(d);
  Device& dev = **d;
  auto apply = [&](std::string topic, const std::string& body) {
    dev.Apply("$aws/things/thing-41/shadow/" + topic,
              std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  };
  auto on = charOf(dev, 1, 1), bright = charOf(dev, 1, 2), hue = charOf(dev, 1, 3), sat = charOf(dev, 1, 4);
  auto sound = charOf(dev, 2, 1), mute = charOf(dev, 3, 1), volume = charOf(dev, 3, 2);

  apply("get/accepted",
        R"({"state":{"reported":{"isPowered":true,"c":{"r":65535,"g":0,"b":0,"i":26214},"a":{"t":5,"v":32768},"extra":1}}})");
  EXPECT_EQ(on->Value(), hap::Value(true));
  EXPECT_EQ(bright->Value(), hap::Value(std::int64_t{40}));
  EXPECT_EQ(hue->Value(), hap::Value(0.0));
  EXPECT_EQ(sat->Value(), hap::Value(100.0));
  EXPECT_EQ(sound->Value(), hap::Value(true));
  EXPECT_EQ(mute->Value(), hap::Value(false));
  EXPECT_EQ(volume->Value(), hap::Value(std::int64_t{50}));

  // Neither a payload that doesn't parse nor one with only "desired"
  // changes anything.
  apply("update/accepted", R"({"state":{"desired":{"isPowered":false}}})");
  apply("update/accepted", "{not json");
  EXPECT_EQ(on->Value(), hap::Value(true));

  // A fragment merges; the sound's switch follows the track.
  apply("update/accepted", R"({"state":{"reported":{"a":{"t":0}}}})");
  EXPECT_EQ(sound->Value(), hap::Value(false));
  EXPECT_EQ(mute->Value(), hap::Value(true));
  EXPECT_EQ(volume->Value(), hap::Value(std::int64_t{50}));

  // A member of the wrong kind stays in the document, so nothing changes
  // until the next whole document.
  apply("update/accepted", R"({"state":{"reported":{"isPowered":"yes"}}})");
  apply("update/accepted", R"({"state":{"reported":{"a":{"t":3}}}})");
  EXPECT_EQ(on->Value(), hap::Value(true));
  EXPECT_EQ(sound->Value(), hap::Value(false));

  // A whole document drops what only the earlier ones held; an all-zero
  // colour shows 0 and 0.
  apply("get/accepted", R"({"state":{"reported":{"isPowered":false,"c":{"r":0,"g":0,"b":0,"i":0}}}})");
  EXPECT_EQ(on->Value(), hap::Value(false));
  EXPECT_EQ(volume->Value(), hap::Value(std::int64_t{0}));
  EXPECT_EQ(sat->Value(), hap::Value(0.0));
}

TEST(HatchDevice, RoutineSwitchFollowsPlaying) {
  driver::testing::testIDs ids;
  shadowCloud cloud;
  auto d = NewDevice(cloud.client(), ids, nullptr, kRiot);
  ASSERT_TRUE(d);
  auto sw = charOf(**d, 1, 1);
  struct Case {
    const char* playing;
    bool on;
  };
  for (const auto& c : {Case{"routine", true}, Case{"none", false}, Case{"remote", true}, Case{"", false}}) {
    const std::string body = json{{"state", {{"reported", {{"current", {{"playing", c.playing}}}}}}}}.dump();
    (*d)->Apply("$aws/things/thing-42/shadow/update/accepted",
                std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    EXPECT_EQ(sw->Value(), hap::Value(c.on)) << c.playing;
  }
}

// One device run over fake links on a fake clock.
class HatchSession : public ::testing::Test {
 protected:
  void start(const DeviceInfo& info = kRestPlus) {
    auto d = NewDevice(cloud.client(), ids, log.Func(), info, &clock);
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
    dev->Report = [this](const std::optional<platform::Error>& e) {
      std::lock_guard lk(mu);
      reports.push_back(e ? e->Text() : "up");
    };
    dev->Dial = [this](const platform::Context&, std::string_view url) -> platform::Result<std::unique_ptr<Transport>> {
      std::lock_guard lk(mu);
      urls.emplace_back(url);
      if (failDial) return platform::Fail(platform::Errorf("dial {}: refused", url));
      auto l = std::make_shared<fakeLink>();
      links.push_back(l);
      return std::unique_ptr<Transport>(std::make_unique<linkEnd>(l));
    };
    auto [c, cancel] = platform::WithCancel(platform::Context::Background());
    stop = cancel;
    ctx = c;
    (void)tasks.Go("device", [this] { dev->Run(ctx); });
  }
  void TearDown() override {
    if (stop) stop();
    tasks.Wait();
  }
  fakeLink* link(std::size_t i) {
    fakeLink* l = nullptr;
    EXPECT_TRUE(soon([&] {
      std::lock_guard lk(mu);
      if (links.size() > i) l = links[i].get();
      return l != nullptr;
    })) << "no dial " << i;
    return l;
  }
  // The i-th session connected, subscribed and asking for the document.
  fakeLink* connected(std::size_t i) {
    fakeLink* l = link(i);
    if (!l) return nullptr;
    EXPECT_TRUE(soon([&] { return l->reading(); }));
    l->push(2, {0x20, 0x02, 0x00, 0x00});
    EXPECT_TRUE(soon([&] { return l->published().size() == 1 && l->reading(); }));
    return l;
  }
  std::vector<std::string> reported() {
    std::lock_guard lk(mu);
    return reports;
  }
  std::size_t dials() {
    std::lock_guard lk(mu);
    return urls.size();
  }
  std::size_t reportedCount() {
    std::lock_guard lk(mu);
    return reports.size();
  }

  driver::testing::testIDs ids;
  shadowCloud cloud;
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  std::shared_ptr<Device> dev;
  std::mutex mu;
  std::vector<std::string> reports;  // guarded by mu
  std::vector<std::string> urls;     // guarded by mu
  std::vector<std::shared_ptr<fakeLink>> links;  // guarded by mu
  bool failDial = false;             // guarded by mu
  platform::Context ctx = platform::Context::Background();
  platform::CancelFunc stop;
  platform::TaskGroup tasks;
};

TEST_F(HatchSession, ConnectsAndAsksForTheDocument) {
  start();
  fakeLink* l = connected(0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count(kConnectType), 1u);
  EXPECT_EQ(l->count(kSubscribeType), 1u);
  auto p = l->published();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].first, "$aws/things/thing-41/shadow/get");
  EXPECT_EQ(p[0].second, "{}");
  {
    std::lock_guard lk(mu);
    EXPECT_TRUE(urls[0].starts_with("wss://a-ats.iot.us-east-1.example/mqtt?X-Amz-Algorithm=")) << urls[0];
  }
  l->publish("$aws/things/thing-41/shadow/get/accepted", R"({"state":{"reported":{"isPowered":true}}})");
  ASSERT_TRUE(soon([&] { return !reported().empty(); }));
  EXPECT_EQ(reported().front(), "up");
  EXPECT_TRUE(dev->Accessory->Reachable());
  EXPECT_EQ(charOf(*dev, 1, 1)->Value(), hap::Value(true));
}

// Home's writes as the desired changes they send.
TEST_F(HatchSession, WritesSendDesiredChanges) {
  start();
  fakeLink* l = connected(0);
  ASSERT_NE(l, nullptr);
  auto write = [&](std::size_t s, std::size_t c, hap::Value v) -> json {
    const std::size_t before = l->published().size();
    auto r = charOf(*dev, s, c)->OnWrite(v);
    EXPECT_TRUE(r) << r.error().Text();
    EXPECT_EQ(l->published().size(), before + 1);
    auto p = l->published().back();
    EXPECT_EQ(p.first, "$aws/things/thing-41/shadow/update");
    return json::parse(p.second)["state"]["desired"];
  };
  auto applied = [&](const std::string& reported) {
    const std::size_t before = reportedCount();
    l->publish("$aws/things/thing-41/shadow/update/accepted", R"({"state":{"reported":)" + reported + "}}");
    EXPECT_TRUE(soon([&] { return reportedCount() > before; }));
  };

  // No colour reported and none remembered: white at 40 %.
  EXPECT_EQ(write(1, 2, std::int64_t{40}),
            json::parse(R"({"c":{"i":26214,"r":65535,"g":65535,"b":65535,"R":false,"W":false}})"));
  EXPECT_EQ(write(1, 1, true), json::parse(R"({"isPowered":true})"));
  // Unmuting a device that never reported a track starts track 2; muting
  // leaves the power alone.
  EXPECT_EQ(write(3, 1, false), json::parse(R"({"isPowered":true,"a":{"t":2}})"));
  EXPECT_EQ(write(3, 1, true), json::parse(R"({"a":{"t":0}})"));
  EXPECT_EQ(write(2, 1, true), json::parse(R"({"isPowered":true,"a":{"t":2}})"));
  EXPECT_EQ(write(3, 2, std::int64_t{50}), json::parse(R"({"a":{"v":32768}})"));
  // A hue write at brightness 0 goes to full intensity.
  // (Saturation 0 still: white.)
  EXPECT_EQ(write(1, 3, 120.0),
            json::parse(R"({"c":{"r":65535,"g":65535,"b":65535,"R":false,"W":false,"i":65535}})"));

  // A reported red at 40 %, then black: the remembered red comes back with
  // the next brightness write, and a hue write keeps 40 %.
  applied(R"({"c":{"r":65535,"g":0,"b":0,"i":26214},"a":{"t":7}})");
  EXPECT_EQ(write(1, 1, false), json::parse(R"({"isPowered":false})"));
  json hueAt40 = write(1, 4, 100.0);
  EXPECT_EQ(hueAt40["c"]["i"], 26214);
  EXPECT_EQ(hueAt40["c"]["r"], 65535);
  applied(R"({"c":{"r":0,"g":0,"b":0,"i":0}})");
  EXPECT_EQ(charOf(*dev, 1, 3)->Value(), hap::Value(0.0));
  EXPECT_EQ(write(1, 2, std::int64_t{40}),
            json::parse(R"({"c":{"i":26214,"r":65535,"g":0,"b":0,"R":false,"W":false}})"));
  // The reported track is the one the sound starts.
  EXPECT_EQ(write(2, 1, true), json::parse(R"({"isPowered":true,"a":{"t":7}})"));

  // A failed send is logged and refused as unreachable.
  {
    std::lock_guard lk(l->mu);
    l->failWrites = true;
  }
  auto r = charOf(*dev, 1, 1)->OnWrite(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kUnableToCommunicate);
  EXPECT_TRUE(log.Has("hatch: Nursery: fake link: write failed")) << log.All();
}

TEST_F(HatchSession, Routines) {
  start(kRiot);
  fakeLink* l = connected(0);
  ASSERT_NE(l, nullptr);
  auto sw = charOf(*dev, 1, 1);
  // Off sends "none" even when nothing runs.
  ASSERT_TRUE(sw->OnWrite(false));
  EXPECT_EQ(json::parse(l->published().back().second)["state"]["desired"],
            json::parse(R"({"current":{"playing":"none","step":0,"srId":0,"paused":false}})"));

  struct Case {
    platform::http::ServerResponse answer;
    std::int64_t status;  // 0: sent
    const char* logged;
  };
  const Case cases[] = {
      {{200, {}, R"({"payload":[]})"}, hap::kInvalidValue,
       "hatch:   : no touch-ring routines; make a favourite in the Hatch app"},
      {{500, {}, "{}"}, hap::kUnableToCommunicate, "hatch:   : hatch: GET /service/app/routine/v2/fetch: status 500"},
      {{200, {}, R"({"payload":[{"id":9,"type":"favorite","displayOrder":2,"button0":true},{"id":8,"type":"favorite","displayOrder":1,"button0":true}]})"},
       0, nullptr},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lk(cloud.mu);
      cloud.routines = c.answer;
    }
    const std::size_t before = l->published().size();
    auto r = sw->OnWrite(true);
    if (c.status != 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(hap::toStatus(r.error()).Code, c.status);
      EXPECT_EQ(l->published().size(), before);
      EXPECT_NE(log.Line(c.logged), "") << log.All();
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(json::parse(l->published().back().second)["state"]["desired"],
              json::parse(R"({"current":{"playing":"routine","step":1,"srId":8,"paused":false}})"));
  }
}

// A broker that takes the WebSocket and never answers CONNECT: the session
// fails at the CONNECT's limit, is reported and logged, and the next one
// starts 5 s later.
TEST_F(HatchSession, SilentBrokerIsRetried) {
  start();
  fakeLink* l = link(0);
  ASSERT_NE(l, nullptr);
  ASSERT_TRUE(soon([&] { return l->reading(); }));
  ASSERT_TRUE(clock.WaitForTimers(2));  // the session's life and the CONNECT's limit
  clock.Advance(kConnectLimit);
  ASSERT_TRUE(log.WaitFor("hatch: Nursery: "));
  EXPECT_EQ(log.Line("hatch: Nursery: "), "hatch: Nursery: hatch: mqtt: no CONNACK within 30s");
  EXPECT_EQ(reported(), std::vector<std::string>{"hatch: mqtt: no CONNACK within 30s"});
  EXPECT_TRUE(l->isClosed());
  // The pause between sessions, alone once the session has wound down.
  ASSERT_TRUE(soon([&] { return clock.Pending() == 1 && clock.DueIn(5s); }));
  clock.Advance(5s);
  fakeLink* again = connected(1);
  ASSERT_NE(again, nullptr);
  // A new address for the new session.
  std::lock_guard lk(mu);
  EXPECT_EQ(urls.size(), 2u);
}

// The ask for the document failing ends the session like any other
// failure: logged, reported, its link closed, and the next one 5 s later.
TEST_F(HatchSession, FailedAskEndsTheSession) {
  start();
  fakeLink* l = link(0);
  ASSERT_NE(l, nullptr);
  {
    std::lock_guard lk(l->mu);
    l->failPublishes = true;
  }
  ASSERT_TRUE(soon([&] { return l->reading(); }));
  l->push(2, {0x20, 0x02, 0x00, 0x00});
  if (!log.WaitFor("hatch: Nursery: ")) {
    // The session's task is stuck, and the fixture could never join it.
    std::fprintf(stderr, "FailedAskEndsTheSession: the session hangs once its ask fails\n");
    std::abort();
  }
  EXPECT_EQ(log.Line("hatch: Nursery: "), "hatch: Nursery: fake link: write failed");
  EXPECT_EQ(reported(), std::vector<std::string>{"fake link: write failed"});
  EXPECT_TRUE(l->isClosed());
  ASSERT_TRUE(soon([&] { return clock.Pending() == 1 && clock.DueIn(5s); }));
  clock.Advance(5s);
  ASSERT_NE(connected(1), nullptr);
}

// Nothing heard for more than 75 s: the session ends at the next tick with
// the link gone quiet, and Home shows No Response.
TEST_F(HatchSession, QuietLinkEnds) {
  start();
  fakeLink* l = connected(0);
  ASSERT_NE(l, nullptr);
  l->publish("$aws/things/thing-41/shadow/get/accepted", R"({"state":{"reported":{"isPowered":true}}})");
  ASSERT_TRUE(soon([&] { return reported().size() == 1 && l->reading(); }));
  for (int tick = 1; tick <= 2; ++tick) {
    ASSERT_TRUE(clock.WaitForTimers(2));  // the life and the keep-alive's tick
    clock.Advance(30s);
    ASSERT_TRUE(soon([&] { return l->count(kPingreqType) == static_cast<std::size_t>(tick); }));
  }
  EXPECT_TRUE(dev->Accessory->Reachable());
  ASSERT_TRUE(clock.WaitForTimers(2));
  clock.Advance(30s);  // 90 s without a word
  ASSERT_TRUE(log.WaitFor("hatch: Nursery: "));
  EXPECT_EQ(log.Line("hatch: Nursery: "), "hatch: Nursery: hatch: AWS IoT went quiet");
  EXPECT_FALSE(dev->Accessory->Reachable());
  EXPECT_EQ(reported().back(), "hatch: AWS IoT went quiet");
  // Writes are refused between sessions.
  auto r = charOf(*dev, 1, 1)->OnWrite(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kUnableToCommunicate);
}

// A session that reaches its life ends without an error, and the next one
// starts 5 s later with new credentials.
TEST_F(HatchSession, SessionLifeEndsQuietly) {
  start();
  dev->Ping = std::chrono::hours(24);
  fakeLink* l = connected(0);
  ASSERT_NE(l, nullptr);
  const int creds = [&] {
    std::lock_guard lk(cloud.mu);
    return cloud.credentials;
  }();
  ASSERT_TRUE(clock.WaitForTimers(2));
  clock.Advance(50min);
  ASSERT_TRUE(soon([&] { return l->isClosed(); }));
  // The pause between sessions, alone once the session has wound down.
  ASSERT_TRUE(soon([&] { return clock.Pending() == 1 && clock.DueIn(5s); }));
  clock.Advance(5s);
  ASSERT_NE(connected(1), nullptr);
  EXPECT_TRUE(reported().empty());
  EXPECT_EQ(log.All(), "");
  std::lock_guard lk(cloud.mu);
  EXPECT_EQ(cloud.credentials, creds + 1);
}

// Failed dials back off 5, 10, 20 … s; the signed address reaches neither
// the log nor the report.
TEST_F(HatchSession, DialFailuresBackOff) {
  {
    std::lock_guard lk(mu);
    failDial = true;
  }
  start();
  for (auto wait : {5s, 10s, 20s, 40s}) {
    ASSERT_TRUE(soon([&] { return clock.Pending() == 1; }));
    EXPECT_TRUE(clock.DueIn(wait));
    clock.Advance(wait);
  }
  ASSERT_TRUE(soon([&] { return dials() >= 5; }));
  for (const auto& r : reported()) EXPECT_EQ(r, "hatch: could not reach AWS IoT");
  const std::string all = log.All();
  EXPECT_EQ(all.find("X-Amz"), std::string::npos) << all;
  EXPECT_EQ(all.find("SESSIONTOKEN"), std::string::npos) << all;
  EXPECT_NE(all.find("hatch: Nursery: hatch: could not reach AWS IoT"), std::string::npos) << all;
}

}  // namespace
}  // namespace brivanta::drivers::hatch
