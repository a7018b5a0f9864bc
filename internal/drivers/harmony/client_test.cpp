// The hub's protocol against the in-memory hub: provisioning, the call
// envelope and its IDs, replies routed by ID, hub errors, notifications and
// the end of a connection; and the pure decoders over tables.
#include "internal/drivers/harmony/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/drivers/harmony/fake_hub_test.h"
#include "platform/task_group.h"

namespace brivanta::drivers::harmony {
namespace {

using nlohmann::json;
using platform::Context;
using testing::fakeHub;

TEST(HarmonyIDString, Forms) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"12345678", "12345678"}, {"-1", "-1"},     {"2.0", "2"},          {"1.5", "1.5"},
      {"1e20", "100000000000000000000"},          {"1.25e-3", "0.00125"}, {"\"abc\"", "abc"},
      {"\"\"", ""},             {"null", ""},     {"true", ""},          {"[1]", ""},
      {"{}", ""},               {"18446744073709551615", "18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(idString(json::parse(c.in)), c.want);
  }
}

TEST(HarmonyDigest, Statuses) {
  struct Case {
    const char* data;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"activityId":"101","activityStatus":0})", "-1"},
      {R"({"activityId":"101","activityStatus":1})", std::nullopt},
      {R"({"activityId":"101","activityStatus":2})", "101"},
      {R"({"activityId":101,"activityStatus":"2"})", "101"},
      {R"({"activityId":"101","activityStatus":3})", std::nullopt},
      {R"({"activityId":"101"})", "101"},
      {R"({"activityStatus":2})", std::nullopt},
      {R"({"activityId":"","activityStatus":0})", "-1"},
      {R"([1,2])", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(digestActivity(json::parse(c.data)), c.want);
  }
}

TEST(HarmonyDecode, ProvisionAnswerAndItsTruncations) {
  auto h = decodeProvision(testing::kProvisionAnswer);
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->RemoteID, "12345678");
  EXPECT_EQ(h->Domain, "svcs.myharmony.com");
  const std::string full = testing::kProvisionAnswer;
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto t = decodeProvision(full.substr(0, n));
    ASSERT_FALSE(t) << n;
  }
  struct Case {
    const char* body;
    const char* want;  // the domain, or the error
    bool ok;
  };
  const Case cases[] = {
      {R"({"data":{"activeRemoteId":"77","discoveryServer":"https://x.example:8443/d"}})", "x.example", true},
      {R"({"data":{"activeRemoteId":77,"discoveryServer":"not a url"}})", "", true},
      {R"({"data":{"activeRemoteId":77}})", "", true},
      {R"({"data":{"activeRemoteId":null,"discoveryServer":"https://x/"}})", "harmony: the hub gave no remote ID",
       false},
      {R"({"data":{}})", "harmony: the hub gave no remote ID", false},
      {R"({})", "harmony: the hub gave no remote ID", false},
      {R"({"data":{"activeRemoteId":1,"discoveryServer":5}})", "harmony: provisioning: discoveryServer isn't text",
       false},
      {R"([])", "harmony: provisioning: unexpected answer", false},
      {R"({"data":7})", "harmony: provisioning: unexpected answer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = decodeProvision(c.body);
    ASSERT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(c.ok ? r->Domain : r.error().Text(), c.want);
  }
}

TEST(HarmonyDecode, Messages) {
  // A reply with code 200 succeeds; a code given as text fails with it.
  auto ok = decodeMessage(R"({"id":"3","code":200,"msg":"OK","data":{"x":1}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, "3");
  EXPECT_FALSE(ok->err);
  EXPECT_EQ(ok->data, json({{"x", 1}}));
  auto bad = decodeMessage(R"({"id":2,"code":"401","msg":"Unauthorized"})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->id, "2");
  ASSERT_TRUE(bad->err);
  EXPECT_EQ(bad->err->Text(), "harmony: hub said 401 Unauthorized");
  // A code that is no whole number counts as 0.
  auto odd = decodeMessage(R"({"id":"4","code":"4x1","msg":"?"})");
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->err);
  auto n = decodeMessage(testing::fakeHub::digest("101", 2));
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->notification);
  EXPECT_EQ(n->activity, "101");
  for (const char* skipped : {"", "not json", "[1]", R"({"code":200})", R"({"id":null})", R"({"id":"1","type":7})"}) {
    EXPECT_FALSE(decodeMessage(skipped)) << skipped;
  }
}

TEST(HarmonyDecode, ActivitiesAndCurrent) {
  auto list = decodeActivities(json::parse(
      R"({"activity":[{"id":"-1","label":"PowerOff"},{"id":null,"label":"Ghost"},{"id":7},{"id":8.0,"label":"B"}]})"));
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (Activity{"-1", "PowerOff"}));
  EXPECT_EQ((*list)[1], (Activity{"7", ""}));
  EXPECT_EQ((*list)[2], (Activity{"8", "B"}));
  // A null entry is an activity with nothing in it, left out like one with no
  // ID; only an entry of another kind spoils the list.
  auto holes = decodeActivities(json::parse(R"({"activity":[null,{"id":4,"label":"TV"},null]})"));
  ASSERT_TRUE(holes) << holes.error().Text();
  EXPECT_EQ(*holes, (std::vector<Activity>{{"4", "TV"}}));
  EXPECT_EQ(decodeActivities(json::parse(R"({"activity":[5]})")).error().Text(),
            "harmony: config: an activity isn't an object");
  EXPECT_EQ(decodeActivities(json::parse(R"({"activity":3})")).error().Text(),
            "harmony: config: activity isn't a list");
  EXPECT_EQ(decodeActivities(json::parse(R"({"activity":[{"id":1,"label":2}]})")).error().Text(),
            "harmony: config: an activity's label isn't text");
  EXPECT_EQ(*decodeCurrent(json::parse(R"({"result":-1})")), "-1");
  EXPECT_EQ(*decodeCurrent(json::parse(R"({"result":"101"})")), "101");
  EXPECT_EQ(decodeCurrent(json::parse("[]")).error().Text(), "harmony: current activity: the answer isn't an object");
  // A reply without "data" answers neither question; one whose data is null
  // holds no activities and no running one.
  auto bare = decodeMessage(R"({"id":"1","code":200,"msg":"OK"})");
  ASSERT_TRUE(bare);
  auto noList = decodeActivities(bare->data);
  ASSERT_FALSE(noList);
  EXPECT_EQ(noList.error().Text(), "harmony: config: the answer has no data");
  auto noCurrent = decodeCurrent(bare->data);
  ASSERT_FALSE(noCurrent);
  EXPECT_EQ(noCurrent.error().Text(), "harmony: current activity: the answer has no data");
  auto null = decodeMessage(R"({"id":"1","code":200,"data":null})");
  ASSERT_TRUE(null);
  EXPECT_EQ(decodeActivities(null->data)->size(), 0u);
  EXPECT_EQ(*decodeCurrent(null->data), "");
}

TEST(HarmonyClient, Provision) {
  fakeHub hub;
  auto h = hub.NewClient().Provision(Context::Background());
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->RemoteID, "12345678");
  EXPECT_EQ(h->Domain, "svcs.myharmony.com");
  ASSERT_EQ(hub.provisions.size(), 1u);
  EXPECT_EQ(hub.provisions[0].body, R"({"id":1,"cmd":"setup.account?getProvisionInfo","params":{}})");
  EXPECT_EQ(hub.provisions[0].body.size(), 59u);
  EXPECT_EQ(hub.provisions[0].origin, testing::kTestOrigin);
  EXPECT_EQ(hub.provisions[0].contentType, "application/json");
  EXPECT_EQ(hub.provisions[0].accept, "utf-8");

  hub.provisionStatus = 500;
  EXPECT_EQ(hub.NewClient().Provision(Context::Background()).error().Text(),
            "harmony: provisioning: 500 Internal Server Error");
  hub.provisionStatus = 200;
  hub.provisionAnswer = "{";
  EXPECT_EQ(hub.NewClient().Provision(Context::Background()).error().Text(),
            "harmony: provisioning: the answer isn't JSON");
}

TEST(HarmonyClient, WithoutTheOriginSettingNothingIsSent) {
  fakeHub hub;
  Client c = hub.NewClient();
  c.Origin.clear();
  ::unsetenv("BRIVANTA_HARMONY_ORIGIN");
  auto p = c.Provision(Context::Background());
  ASSERT_FALSE(p);
  EXPECT_TRUE(platform::Is(p.error(), ErrNoOrigin));
  EXPECT_EQ(p.error().Text(), "harmony: the hub's web-application origin isn't set (BRIVANTA_HARMONY_ORIGIN)");
  EXPECT_TRUE(platform::Is(c.Connect(Context::Background(), "1", "d").error(), ErrNoOrigin));
  EXPECT_TRUE(hub.provisions.empty());
  EXPECT_TRUE(hub.urls.empty());
  ::setenv("BRIVANTA_HARMONY_ORIGIN", " http://from-setting.test ", 1);
  EXPECT_EQ(OriginSetting(), "http://from-setting.test");
  ASSERT_TRUE(c.Provision(Context::Background()));
  EXPECT_EQ(hub.provisions.back().origin, "http://from-setting.test");
  ::unsetenv("BRIVANTA_HARMONY_ORIGIN");
}

// A session with its reader running, closed and waited for at the end.
struct openSession {
  explicit openSession(fakeHub& hub, std::function<void(const std::string&)> on = nullptr) {
    auto s = hub.NewClient().Connect(Context::Background(), "12345678", "svcs.myharmony.com");
    EXPECT_TRUE(s) << s.error().Text();
    session = *s;
    (void)tasks.Go("reader", [this, on] { result = session->Read(on); });
  }
  ~openSession() {
    (void)session->Close();
    tasks.Wait();
  }
  std::shared_ptr<Session> session;
  platform::Result<void> result;
  platform::TaskGroup tasks;
};

TEST(HarmonySession, CallsCarryIDsInOrder) {
  fakeHub hub;
  openSession o(hub);
  ASSERT_EQ(hub.urls.size(), 1u);
  EXPECT_EQ(hub.urls[0], "ws://127.0.0.1:" + std::to_string(hub.NewClient().Port) +
                             "/?domain=svcs.myharmony.com&hubId=12345678");
  EXPECT_EQ(hub.dialHeaders[0], (ws::Headers{{"Origin", {testing::kTestOrigin}}}));

  auto list = o.session->Activities(Context::Background());
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(*list, (std::vector<Activity>{{"-1", "PowerOff"}, {"101", "Watch TV"}, {"102", "Listen to Music"}}));
  auto cur = o.session->Current(Context::Background());
  ASSERT_TRUE(cur) << cur.error().Text();
  EXPECT_EQ(*cur, "-1");
  ASSERT_TRUE(o.session->Start(Context::Background(), "101"));

  std::lock_guard lk(hub.mu);
  ASSERT_EQ(hub.frames.size(), 3u);
  // The envelope exactly, keys sorted.
  EXPECT_EQ(hub.frames[0].dump(),
            R"({"hbus":{"cmd":"vnd.logitech.harmony/vnd.logitech.harmony.engine?config","id":"1",)"
            R"("params":{"verb":"get"}},"hubId":"12345678","timeout":30})");
  EXPECT_EQ(hub.frames[1]["hbus"]["id"], "2");
  EXPECT_EQ(hub.frames[1]["hbus"]["params"], json({{"format", "json"}, {"verb", "get"}}));
  EXPECT_EQ(hub.frames[2]["hbus"].dump(),
            R"({"cmd":"harmony.activityengine?runactivity","id":"3","params":{"activityId":"101",)"
            R"("args":{"rule":"start"},"async":"true","timestamp":0}})");
}

TEST(HarmonySession, RepliesRoutedByIDAndHubErrors) {
  fakeHub hub;
  hub.silent = true;
  openSession o(hub);
  platform::TaskGroup calls;
  platform::Result<json> first, second;
  (void)calls.Go("first", [&] { first = o.session->Call(Context::Background(), "a", json::object()); });
  ASSERT_TRUE(hub.WaitFrames(1));
  (void)calls.Go("second", [&] { second = o.session->Call(Context::Background(), "b", json::object()); });
  ASSERT_TRUE(hub.WaitFrames(2));
  // Junk, a reply for no call, then the second's by a numeric ID, then the
  // first's with a hub error given as text.
  hub.Send("not json");
  hub.Send(R"({"id":"99","code":200,"data":{}})");
  hub.Send(R"({"id":2,"code":200,"data":{"n":2}})");
  hub.Send(R"({"id":"1","code":"401","msg":"Unauthorized"})");
  calls.Wait();
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*second, json({{"n", 2}}));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "harmony: hub said 401 Unauthorized");
}

TEST(HarmonySession, NotificationsReachTheHandlerNotTheCalls) {
  fakeHub hub;
  std::mutex mu;
  std::vector<std::string> seen;
  std::condition_variable cv;
  openSession o(hub, [&](const std::string& id) {
    std::lock_guard lk(mu);
    seen.push_back(id);
    cv.notify_all();
  });
  hub.Send(fakeHub::digest("101", 1));
  hub.Send(fakeHub::digest("101", 2));
  hub.Send(R"({"type":"harmony.engine?startActivityFinished","data":{"activityId":"102"}})");
  hub.Send(fakeHub::digest("101", 0));
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return seen.size() >= 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"101", "102", "-1"}));
}

TEST(HarmonySession, TheConnectionsEndFailsWaitingAndLaterCalls) {
  fakeHub hub;
  hub.silent = true;
  openSession o(hub);
  platform::TaskGroup calls;
  platform::Result<json> waiting;
  (void)calls.Go("waiting", [&] { waiting = o.session->Call(Context::Background(), "a", json::object()); });
  ASSERT_TRUE(hub.WaitFrames(1));
  (void)o.session->Close();
  calls.Wait();
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(platform::Is(waiting.error(), ws::ErrClosed)) << waiting.error().Text();
  o.tasks.Wait();
  auto later = o.session->Call(Context::Background(), "b", json::object());
  ASSERT_FALSE(later);
  EXPECT_TRUE(platform::Is(later.error(), ws::ErrClosed));
}

TEST(HarmonySession, ACallEndsWithItsContext) {
  fakeHub hub;
  hub.silent = true;
  openSession o(hub);
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  platform::TaskGroup calls;
  platform::Result<json> r;
  (void)calls.Go("call", [&, c = ctx] { r = o.session->Call(c, "a", json::object()); });
  ASSERT_TRUE(hub.WaitFrames(1));
  cancel();
  calls.Wait();
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrCanceled)) << r.error().Text();
}

}  // namespace
}  // namespace brivanta::drivers::harmony
