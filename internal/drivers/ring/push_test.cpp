#include "internal/drivers/ring/push.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>

#include <nlohmann/json.hpp>

#include "internal/drivers/ring/testing/fake_cloud.h"
#include "platform/file.h"
#include "platform/http/test_server.h"
#include "platform/push/testing/fake_push.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::ring {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::http::ServerRequest;
using platform::http::ServerResponse;
using testing::FakeCloud;
using testing::Host;

TEST(ParsePush, Table) {
  // How Ring sends a ding: each part as the text of a JSON object.
  const std::string ding =
      R"({"android_config":"{\"category\":\"com.ring.pn.live-event.ding\"}",)"
      R"("data":"{\"device\":{\"id\":12345},\"event\":{\"ding\":{\"id\":7,\"subtype\":\"human\"}}}",)"
      R"("img":"{\"snapshot_uuid\":\"u-1\"}"})";
  struct Case {
    const char* name;
    std::string data;
    std::optional<PushEvent> want;
  };
  const Case cases[] = {
      {"a ding as Ring sends it", ding, PushEvent{12345, "ding", "7", "human", "u-1"}},
      {"motion as objects",
       R"({"android_config":{"category":"com.ring.pn.live-event.motion"},"data":{"device":{"id":"-4"},)"
       R"("event":{"ding":{"id":"7","subtype":"motion"}}}})",
       PushEvent{-4, "motion", "7", "motion", ""}},
      {"an intercom call is a ding",
       R"({"android_config":{"category":"com.ring.pn.live-event.intercom"},"data":{"device":{"id":9},"event":{"ding":{}}}})",
       PushEvent{9, "ding", "", "", ""}},
      {"a whole push wrapped in data",
       R"({"data":{"android_config":{"category":"com.ring.pn.live-event.ding"},)"
       R"("data":{"device":{"id":1},"event":{"ding":{"id":18446744073709551617}}}}})",
       PushEvent{1, "ding", "18446744073709551617", "", ""}},
      {"unknown category",
       R"({"android_config":{"category":"com.ring.pn.other"},"data":{"device":{"id":1},"event":{"ding":{}}}})", {}},
      {"no ding member", R"({"android_config":{"category":"com.ring.pn.live-event.ding"},"data":{"device":{"id":1},"event":{}}})",
       {}},
      {"device ID not a number",
       R"({"android_config":{"category":"com.ring.pn.live-event.ding"},"data":{"device":{"id":"x1"},"event":{"ding":{}}}})", {}},
      {"device ID out of range",
       R"({"android_config":{"category":"com.ring.pn.live-event.ding"},"data":{"device":{"id":9223372036854775808},"event":{"ding":{}}}})",
       {}},
      {"not an object", R"(["android_config"])", {}},
      {"not JSON", "{", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsePush(c.data), c.want);
  }
}

std::string dingPush(std::int64_t camera, std::string_view kind, std::string_view id) {
  return json{{"android_config", {{"category", fmt::format("com.ring.pn.live-event.{}", kind)}}},
              {"data", {{"device", {{"id", camera}}}, {"event", {{"ding", {{"id", id}}}}}}}}
      .dump();
}

TEST(PushFilter, QuietPeriodAndRepeats) {
  using T = platform::Clock::Time;
  pushFilter f(2s);
  const T t0{};
  auto take = [&](std::string_view kind, std::string_view id, T at) {
    const std::string d = dingPush(100, kind, id);
    return f.Take({reinterpret_cast<const std::uint8_t*>(d.data()), d.size()}, at).has_value();
  };
  f.Connected(t0);
  struct Case {
    const char* name;
    const char* kind;
    const char* id;
    std::chrono::seconds at;
    bool taken;
  };
  const Case cases[] = {
      {"1 s after connecting: quiet", "ding", "1", 1s, false},
      {"3 s after: taken", "ding", "1", 3s, true},
      {"the same within 130 s: a repeat", "ding", "1", 100s, false},
      {"motion of the same ding ID", "motion", "1", 100s, true},
      {"an empty ding ID", "ding", "", 101s, true},
      {"an empty ding ID again", "ding", "", 101s, true},
      {"130 s after it was last seen", "ding", "1", 230s, false},
      {"more than 130 s after", "ding", "1", 361s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(take(c.kind, c.id, t0 + c.at), c.taken);
  }
  f.Connected(t0 + 400s);
  EXPECT_FALSE(take("ding", "9", t0 + 401s)) << "every new connection is quiet again";
  const std::string junk = "{}";
  EXPECT_FALSE(f.Take({reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()}, t0 + 500s));
}

TEST(DropDefaultVAPID, OnlyTheReceiversOwnKey) {
  const std::string key(87, 'K');
  const std::string with = R"({"web":{"applicationPubKey":")" + key + R"(","auth":"a","endpoint":"e<"}})";
  EXPECT_EQ(dropDefaultVAPID(with, key), R"({"web":{"auth":"a","endpoint":"e\u003c"}})");
  const std::string mine = R"({"web":{"applicationPubKey":"mine","auth":"a"}})";
  EXPECT_EQ(dropDefaultVAPID(mine, key), mine);
  EXPECT_EQ(dropDefaultVAPID(with, ""), with) << "a receiver without a default key";
  EXPECT_EQ(dropDefaultVAPID("{not json", key), "{not json");
  EXPECT_EQ(dropDefaultVAPID(R"({"web":"x"})", key), R"({"web":"x"})");
}

TEST(PushHTTP, OlderRegistrationRetries) {
  std::mutex mu;
  std::deque<ServerResponse> answers;
  std::vector<ServerRequest> seen;
  auto srv = platform::http::testing::TestServer::Start([&](const ServerRequest& r) {
    std::lock_guard lk(mu);
    seen.push_back(r);
    if (answers.empty()) return ServerResponse::Text(200, "token=abc");
    auto a = answers.front();
    answers.pop_front();
    return a;
  });
  int sleeps = 0;
  pushHTTP h{.c = std::make_shared<platform::http::Client>(),
             .defaultVAPID = "DEFAULT",
             .sleep = [&](const platform::Context&, std::chrono::milliseconds d) -> platform::Result<void> {
               EXPECT_EQ(d, 1000ms);
               ++sleeps;
               return {};
             }};
  const auto ctx = platform::Context::Background();
  const platform::http::Request reg{.method = "POST", .url = srv->URL() + "/c2dm/register3", .headers = {}, .body = "app=x"};

  for (int i = 0; i < 6; ++i) answers.push_back(ServerResponse::Text(200, " Error=PHONE_REGISTRATION_ERROR\n"));
  auto failed = h.Do(ctx, reg);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "Google push registration: PHONE_REGISTRATION_ERROR");
  EXPECT_EQ(sleeps, 5);
  EXPECT_EQ(seen.size(), 6u);

  answers.push_back(ServerResponse::Text(200, "Error=X"));
  auto ok = h.Do(ctx, reg);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->body, "token=abc");
  EXPECT_EQ(seen.back().body, "app=x") << "the body is sent again whole";

  answers.push_back(ServerResponse::Text(503, "Error=busy"));
  const std::size_t before = seen.size();
  auto busy = h.Do(ctx, reg);
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(seen.size(), before + 1) << "an answer that is not 200 is returned at once";

  auto fcm = h.Do(ctx, {.method = "POST", .url = srv->URL() + "/v1/projects/p/registrations", .headers = {},
                        .body = R"({"web":{"applicationPubKey":"DEFAULT","auth":"a"}})"});
  ASSERT_TRUE(fcm.has_value());
  EXPECT_EQ(seen.back().body, R"({"web":{"auth":"a"}})");
}

// A Push running against the fake cloud and the fake push service on a
// fake clock, its events and saved credentials collected.
class PushRun {
 public:
  explicit PushRun(std::optional<PushCredentials> creds = {}, std::string devices = kDevices,
                   platform::push::testing::Project project = {})
      : cloud_(FakeCloud::Start()), fake_(platform::push::testing::FakePush::Start(std::move(project))) {
    cloud_->SetDevices(std::move(devices));
    cloud_->Route(Host::kAPI, "PATCH", "/clients_api/device", [this](const ServerRequest&) {
      std::lock_guard lk(mu_);
      cv_.notify_all();
      return ServerResponse{.status = registerStatus_, .headers = {}, .body = "{}"};
    });
    cloud_->Route(Host::kAPI, "POST", "/clients_api/doorbots/", [this](const ServerRequest&) {
      std::lock_guard lk(mu_);
      cv_.notify_all();
      return ServerResponse{.status = subscribeStatus_, .headers = {}, .body = ""};
    });
    const auto cfg = fake_->Config();
    p_.C = cloud_->NewClient(NewHardwareID(), cloud_->IssueRefresh());
    p_.Creds = std::move(creds);
    p_.Logf = [this, log = logs_.Func()](std::string_view line) {
      log(line);
      std::lock_guard lk(mu_);
      ++logged_;
      cv_.notify_all();
    };
    p_.Clock = &clock_;
    p_.Settings = PushSettings{.APIKey = cfg.APIKey,
                               .ProjectID = cfg.ProjectID,
                               .AppID = cfg.AppID,
                               .CheckinURL = cfg.CheckinURL,
                               .InstallationsURL = cfg.InstallationsURL,
                               .RegistrationsURL = cfg.RegistrationsURL,
                               .SendURL = cfg.SendURL,
                               .MCS = fmt::format("{}:{}", cfg.MCSHost, cfg.MCSPort),
                               .RootsPEM = fake_->RootsPEM()};
    p_.Saved = [this](const PushCredentials& c) {
      std::lock_guard lk(mu_);
      saved_.push_back(c);
      cv_.notify_all();
    };
    p_.On = [this](const PushEvent& e) {
      std::lock_guard lk(mu_);
      events_.push_back(e);
      cv_.notify_all();
    };
  }
  ~PushRun() { Stop(); }

  void Start(std::vector<std::int64_t> ids = {100, 200, 300, 400}) {
    auto c = platform::WithCancel(platform::Context::Background());
    ctx_ = c.first;
    cancel_ = c.second;
    (void)tasks_.Go("push", [this, ids] { p_.Run(ctx_, ids); });
  }
  void Stop() {
    if (cancel_) cancel_();
    tasks_.Wait();
  }

  std::vector<testing::Seen> Requests(std::string_view prefix) const {
    std::vector<testing::Seen> out;
    for (auto& s : cloud_->Requests())
      if (s.host == Host::kAPI && s.path.starts_with(prefix)) out.push_back(s);
    return out;
  }
  // Waits (10 s at most) until cond holds; cond is checked on every request
  // answered, every event and every credentials save.
  template <typename F>
  bool WaitFor(F cond) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] {
      lk.unlock();
      const bool ok = cond();
      lk.lock();
      return ok;
    });
  }
  std::vector<PushEvent> Events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<PushCredentials> Saved() {
    std::lock_guard lk(mu_);
    return saved_;
  }
  void SetRegisterStatus(int s) {
    std::lock_guard lk(mu_);
    registerStatus_ = s;
  }
  void SetSubscribeStatus(int s) {
    std::lock_guard lk(mu_);
    subscribeStatus_ = s;
  }
  // How many lines begin with prefix.
  std::size_t Logged(std::string_view prefix) {
    std::size_t n = 0;
    const std::string all = logs_.All();
    for (std::size_t at = 0; at < all.size();) {
      const auto end = all.find('\n', at);
      if (std::string_view(all).substr(at, end - at).starts_with(prefix)) ++n;
      at = end + 1;
    }
    return n;
  }

  static constexpr const char* kDevices = R"({
    "doorbots": [{"id": 100, "description": "Front", "subscribed": false, "subscribed_motions": false},
                 {"id": 999, "description": "Not chosen"}],
    "stickup_cams": [{"id": 200, "description": "Yard", "subscribed": true, "subscribed_motions": false},
                     {"id": 300, "description": "Both", "subscribed": true, "subscribed_motions": true}],
    "other": [{"id": 400, "description": "Door", "kind": "intercom_handset_audio", "subscribed": false},
              {"id": 500, "description": "Hall", "kind": "intercom_handset_video", "subscribed": false}]})";

  std::unique_ptr<FakeCloud> cloud_;
  std::unique_ptr<platform::push::testing::FakePush> fake_;
  platform::testing::FakeClock clock_;
  platform::testing::LogLines logs_;
  Push p_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PushEvent> events_;
  std::vector<PushCredentials> saved_;
  int logged_ = 0;
  int registerStatus_ = 200;
  int subscribeStatus_ = 200;
  platform::Context ctx_ = platform::Context::Background();
  platform::CancelFunc cancel_;
  platform::TaskGroup tasks_;
};

TEST(Push, RegistersTellsRingTheTokenAndSubscribes) {
  PushRun run;
  run.Start();
  ASSERT_TRUE(run.WaitFor([&] { return !run.Saved().empty(); }));
  const PushCredentials creds = run.Saved()[0];
  EXPECT_FALSE(creds.Token.empty());
  ASSERT_TRUE(run.WaitFor([&] { return !run.Requests("/clients_api/device").empty(); }));
  const auto patch = run.Requests("/clients_api/device")[0];
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(json::parse(patch.body), json::parse(fmt::format(R"({{"device":{{"metadata":{{"api_version":11,
      "device_model":"Brivanta Helper","pn_dict_version":"2.0.0","pn_service":"fcm"}},"os":"android",
      "push_notification_token":"{}"}}}})", creds.Token)));
  EXPECT_EQ(patch.Header("User-Agent"), "android:com.ringapp");

  // Front needs both, Yard motion only, Both nothing, the chosen intercom
  // dings only; devices not chosen get nothing.
  const std::vector<std::string> want = {"/clients_api/doorbots/100/subscribe",
                                         "/clients_api/doorbots/100/motions_subscribe",
                                         "/clients_api/doorbots/200/motions_subscribe",
                                         "/clients_api/doorbots/400/subscribe"};
  ASSERT_TRUE(run.WaitFor([&] { return run.Requests("/clients_api/doorbots/").size() >= want.size(); }));
  std::vector<std::string> got;
  for (const auto& s : run.Requests("/clients_api/doorbots/")) got.push_back(s.path);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(run.logs_.WaitFor("ring push: connected"));
  EXPECT_FALSE(run.logs_.All().find(creds.Token) != std::string::npos) << "the token is never logged";
}

// Without a task for the receiver the run says so, and still ends with its
// context.
TEST(Push, NoTaskForTheReceiver) {
  PushRun run;
  platform::testing::FailTaskStarts(1, "ring push receiver");
  run.Start();
  EXPECT_TRUE(run.logs_.WaitFor("ring push: no task for the receiver; no pushes until the bridge starts again"));
  platform::testing::FailTaskStarts(0);
}

TEST(Push, DeliversPushesOnceEach) {
  PushRun run;
  run.Start({});
  ASSERT_TRUE(run.WaitFor([&] { return !run.Saved().empty(); }));
  ASSERT_TRUE(run.logs_.WaitFor("ring push: connected"));
  const std::string token = run.Saved()[0].Token;

  run.clock_.Advance(3s);  // past the quiet period after connecting
  ASSERT_TRUE(run.fake_->Send(token, dingPush(100, "ding", "1"), "p2"));
  ASSERT_TRUE(run.fake_->Send(token, dingPush(100, "ding", "1"), "p3"));    // a repeat
  ASSERT_TRUE(run.fake_->Send(token, dingPush(100, "motion", "1"), "p4"));  // another kind
  ASSERT_TRUE(run.fake_->Send(token, dingPush(100, "ding", ""), "p5"));
  ASSERT_TRUE(run.fake_->Send(token, dingPush(100, "ding", ""), "p6"));  // no ID: never a repeat
  ASSERT_TRUE(run.fake_->Send(token, R"({"other":1})", "p7"));
  ASSERT_TRUE(run.WaitFor([&] { return run.fake_->Acked().size() >= 6; }));
  ASSERT_TRUE(run.WaitFor([&] { return run.Events().size() >= 4; }));
  run.clock_.Advance(131s);
  ASSERT_TRUE(run.fake_->Send(token, dingPush(100, "ding", "1"), "p8"));  // seen more than 130 s ago
  ASSERT_TRUE(run.WaitFor([&] { return run.Events().size() >= 5; }));
  const auto evs = run.Events();
  std::vector<std::string> kinds;
  for (const auto& e : evs) kinds.push_back(e.Kind + ":" + e.DingID);
  EXPECT_EQ(kinds, (std::vector<std::string>{"ding:1", "motion:1", "ding:", "ding:", "ding:1"}));
}

TEST(Push, SavedCredentialsAreToldAtOnce) {
  std::optional<PushCredentials> saved;
  {
    PushRun first;
    first.Start({});
    ASSERT_TRUE(first.WaitFor([&] { return !first.Saved().empty(); }));
    saved = first.Saved()[0];
    first.Stop();
    // The same fake service must know the device: keep it for the second run.
    PushRun second(saved);
    second.fake_ = std::move(first.fake_);
    const auto cfg = second.fake_->Config();
    second.p_.Settings->CheckinURL = cfg.CheckinURL;
    second.p_.Settings->InstallationsURL = cfg.InstallationsURL;
    second.p_.Settings->RegistrationsURL = cfg.RegistrationsURL;
    second.p_.Settings->SendURL = cfg.SendURL;
    second.p_.Settings->MCS = fmt::format("{}:{}", cfg.MCSHost, cfg.MCSPort);
    second.p_.Settings->RootsPEM = second.fake_->RootsPEM();
    second.Start({});
    ASSERT_TRUE(second.WaitFor([&] { return !second.Requests("/clients_api/device").empty(); }));
    EXPECT_NE(second.Requests("/clients_api/device")[0].body.find(saved->Token), std::string::npos);
    ASSERT_TRUE(second.logs_.WaitFor("ring push: connected"));
    EXPECT_TRUE(second.Saved().empty()) << "no new registration";
    EXPECT_EQ(second.fake_->Registrations().size(), 1u);
  }
}

TEST(Push, TokenRegistrationBacksOff) {
  PushRun run;
  run.SetRegisterStatus(500);
  run.Start({});
  auto patches = [&] { return run.Requests("/clients_api/device").size(); };
  ASSERT_TRUE(run.WaitFor([&] { return patches() >= 1; }));
  // Each further try waits twice as long: 10 s, 20 s, 40 s ... up to 600 s.
  const std::chrono::seconds waits[] = {10s, 20s, 40s, 80s, 160s, 320s, 600s, 600s};
  std::size_t n = patches();
  for (auto w : waits) {
    SCOPED_TRACE(w.count());
    ASSERT_TRUE(run.WaitFor([&] { return run.Logged("ring push: registering the token: ring: HTTP 500") == n; }));
    // The registrar's wait beside the connection's heartbeat and the
    // session renewal.
    ASSERT_TRUE(run.clock_.WaitForTimers(3));
    run.clock_.Advance(w - 1s);
    EXPECT_EQ(patches(), n);
    run.clock_.Advance(1s);
    ASSERT_TRUE(run.WaitFor([&] { return patches() == n + 1; }));
    n = patches();
  }
}

TEST(Push, RenewsTheSessionAndTellsTheTokenAgain) {
  PushRun run;
  run.Start({});
  auto patches = [&] { return run.Requests("/clients_api/device").size(); };
  auto sessions = [&] { return run.Requests("/clients_api/session").size(); };
  ASSERT_TRUE(run.WaitFor([&] { return patches() >= 1; }));
  ASSERT_TRUE(run.logs_.WaitFor("ring push: connected"));
  // The first request of the installation made its session.
  ASSERT_TRUE(run.WaitFor([&] { return sessions() == 1; }));
  ASSERT_TRUE(run.WaitFor([&] { return run.clock_.DueIn(12h); }));
  run.clock_.Advance(12h);
  // A second session, and the token told after it.
  auto toldAfterSession = [&] {
    std::size_t n = 0;
    for (const auto& r : run.Requests("/clients_api/")) {
      if (r.path == "/clients_api/session") ++n;
      if (r.path == "/clients_api/device" && n == 2) return true;
    }
    return false;
  };
  ASSERT_TRUE(run.WaitFor(toldAfterSession));
}

TEST(Push, FailedSubscriptionIsRetried) {
  PushRun run;
  run.SetSubscribeStatus(500);
  run.Start({100});
  auto subs = [&] { return run.Requests("/clients_api/doorbots/").size(); };
  ASSERT_TRUE(run.WaitFor([&] { return subs() == 1; }));
  ASSERT_TRUE(run.logs_.WaitFor("ring push: subscribing Front: ring: HTTP 500"));
  run.SetSubscribeStatus(200);
  run.clock_.Advance(29s);
  EXPECT_EQ(subs(), 1u);
  run.clock_.Advance(1s);
  ASSERT_TRUE(run.WaitFor([&] { return subs() == 3; }));
  std::vector<std::string> got;
  for (const auto& s : run.Requests("/clients_api/doorbots/")) got.push_back(s.path);
  EXPECT_EQ(got, (std::vector<std::string>{"/clients_api/doorbots/100/subscribe", "/clients_api/doorbots/100/subscribe",
                                           "/clients_api/doorbots/100/motions_subscribe"}));
}

// Ring's Firebase project for Android, the same for every account.
const platform::push::testing::Project kRingProject = {.APIKey = "Xq7Lm2Vt9Rb4Nc8Pw1Hs6Jd3Kf5Gz0Ty-Ue_Woa",
                                                       .ProjectID = "ring-17770",
                                                       .AppID = "6:651757662084:wvmnrgq:b34gy5yed9y75e82"};

TEST(PushSettings, RingsProjectUnlessTheEnvironmentSaysOtherwise) {
  struct Case {
    const char* name;
    std::optional<std::string> value;  // the variable's; none: unset
    std::string want;
  };
  struct Setting {
    const char* env;
    std::string PushSettings::*field;
    std::string builtIn;
  };
  const Setting settings[] = {
      {"BRIVANTA_RING_PUSH_API_KEY", &PushSettings::APIKey, kRingProject.APIKey},
      {"BRIVANTA_RING_PUSH_PROJECT", &PushSettings::ProjectID, kRingProject.ProjectID},
      {"BRIVANTA_RING_PUSH_APP_ID", &PushSettings::AppID, kRingProject.AppID},
      // The push service's public hosts.
      {"BRIVANTA_RING_PUSH_CHECKIN_URL", &PushSettings::CheckinURL, "https://android.clients.google.com"},
      {"BRIVANTA_RING_PUSH_INSTALLATIONS_URL", &PushSettings::InstallationsURL,
       "https://firebaseinstallations.googleapis.com"},
      {"BRIVANTA_RING_PUSH_REGISTRATIONS_URL", &PushSettings::RegistrationsURL,
       "https://fcmregistrations.googleapis.com"},
      {"BRIVANTA_RING_PUSH_SEND_URL", &PushSettings::SendURL, "https://fcm.googleapis.com"},
      {"BRIVANTA_RING_PUSH_MCS", &PushSettings::MCS, "mtalk.google.com:5228"},
  };
  for (const Setting& st : settings) {
    const Case cases[] = {
        {"unset", std::nullopt, st.builtIn},
        {"empty", "", st.builtIn},
        {"set", "other-value", "other-value"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(fmt::format("{} {}", st.env, k.name));
      platform::testing::ScopedEnv env;
      for (const Setting& o : settings) env.Unset(o.env);
      if (k.value) env.Set(st.env, *k.value);
      const PushSettings got = PushSettingsFromEnvironment();
      EXPECT_EQ(got.*st.field, k.want);
      const auto missing = got.Missing();
      EXPECT_EQ(std::find(missing.begin(), missing.end(), st.env) != missing.end(), k.want.empty());
    }
  }
}

// With only the push service's hosts pointed at the fake, push registers
// under Ring's own project, tells Ring the token and connects.
TEST(Push, StartsWithRingsProjectWhenOnlyTheHostsAreSet) {
  PushRun run({}, PushRun::kDevices, kRingProject);
  platform::testing::TempDir dir("ring-push");
  const std::string roots = dir.path() + "/roots.pem";
  ASSERT_TRUE(platform::WriteFileAtomic(roots, run.fake_->RootsPEM()));
  const auto cfg = run.fake_->Config();
  platform::testing::ScopedEnv env;
  for (const char* name : {"BRIVANTA_RING_PUSH_API_KEY", "BRIVANTA_RING_PUSH_PROJECT", "BRIVANTA_RING_PUSH_APP_ID",
                           "BRIVANTA_RING_PUSH_VAPID"})
    env.Unset(name);
  env.Set("BRIVANTA_RING_PUSH_CHECKIN_URL", cfg.CheckinURL);
  env.Set("BRIVANTA_RING_PUSH_INSTALLATIONS_URL", cfg.InstallationsURL);
  env.Set("BRIVANTA_RING_PUSH_REGISTRATIONS_URL", cfg.RegistrationsURL);
  env.Set("BRIVANTA_RING_PUSH_SEND_URL", cfg.SendURL);
  env.Set("BRIVANTA_RING_PUSH_MCS", fmt::format("{}:{}", cfg.MCSHost, cfg.MCSPort));
  env.Set("BRIVANTA_RING_PUSH_ROOTS", roots);
  run.p_.Settings.reset();
  run.Start();
  ASSERT_TRUE(run.WaitFor([&] { return !run.Saved().empty(); })) << run.logs_.All();
  ASSERT_TRUE(run.WaitFor([&] { return !run.Requests("/clients_api/device").empty(); }));
  EXPECT_TRUE(run.fake_->WaitLogins(1));
  EXPECT_TRUE(run.logs_.WaitFor("ring push: connected"));
  EXPECT_EQ(run.logs_.All().find("ring push: off"), std::string::npos) << run.logs_.All();
  run.Stop();
}

TEST(Push, OffWithoutSettings) {
  Push p;
  platform::testing::LogLines logs;
  auto cloud = FakeCloud::Start();
  p.C = cloud->NewClient(NewHardwareID(), "");
  p.Logf = logs.Func();
  p.Settings = PushSettings{.APIKey = "k", .ProjectID = "", .AppID = "", .CheckinURL = "", .MCS = ""};
  p.Run(platform::Context::Background(), {});  // returns at once
  p.Run(platform::Context::Background(), {});  // and says so once
  EXPECT_EQ(logs.All(),
            "ring push: off; not set: BRIVANTA_RING_PUSH_PROJECT, BRIVANTA_RING_PUSH_APP_ID, "
            "BRIVANTA_RING_PUSH_CHECKIN_URL, BRIVANTA_RING_PUSH_MCS\n");
}

}  // namespace
}  // namespace brivanta::drivers::ring
