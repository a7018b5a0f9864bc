/*
 * The tests call the push routes as a paired user and compare the replies with what a fake push
 * client was given. WithPush installs the fake, whose four functions each write one line to
 * calls_, keep the deadline of their context and reply through answer(). A test sets err_ before a
 * request to choose the failure the route has to translate. Without WithPush the configuration
 * holds no push client, which is a case of its own. The log lines in logged_ are checked too, so a
 * test that makes several requests clears them in between.
 */
#include "internal/ui/push.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/ui/testdata/app.h"

namespace brivanta::ui {
namespace {

// The push client as a fake: records what each call was given and answers
// with err_.
class PushRoutesTest : public testing::AppTest {
 protected:
  // The base sets up the app first, since pairing needs it running. The name given here is the one
  // the expected log lines quote.
  void SetUp() override {
    testing::AppTest::SetUp();
    token_ = Pair("Anna");
  }
  // The functions capture this, so the fake writes straight into the fixture's fields.
  void WithPush() {
    auto p = std::make_shared<PushDevices>();
    p->Subscribe = [this](const platform::Context& ctx, const std::string& device,
                          const std::optional<helper::Topic>& topic) -> platform::Result<void> {
      // The topic is added only when the request carried one, so "subscribe dev_abc" and
      // "subscribe dev_abc app_x/~t/k" tell the two forms of the request apart.
      calls_.push_back("subscribe " + device + (topic ? " " + topic->App + "/" + topic->ID + "/" + topic->Key : ""));
      deadline_ = ctx.Deadline();
      return answer();
    };
    p->Unsubscribe = [this](const platform::Context& ctx, const std::string& device) -> platform::Result<void> {
      calls_.push_back("unsubscribe " + device);
      deadline_ = ctx.Deadline();
      return answer();
    };
    p->Schedule = [this](const platform::Context& ctx,
                         const std::vector<helper::PushSchedule>& list) -> platform::Result<void> {
      // One line holds the whole list: name, message and zone joined by colons, then each day
      // after a comma and each time after an @. A schedule without days has no comma part, as in
      // "b:m:UTC@07:30".
      std::string c = "schedule";
      for (const auto& s : list) {
        c += " " + s.Name + ":" + s.Message + ":" + s.Zone;
        for (const auto& d : s.Days) c += "," + d;
        for (const auto& t : s.Times) c += "@" + t;
      }
      calls_.push_back(c);
      deadline_ = ctx.Deadline();
      return answer();
    };
    p->Send = [this](const platform::Context& ctx, const std::string& message,
                     const std::string& collapse) -> platform::Result<void> {
      calls_.push_back("send " + message + "|" + collapse);
      deadline_ = ctx.Deadline();
      return answer();
    };
    cfg().Push = p;
  }
  // While err_ is empty each call succeeds; once set, it fails every later call until it is
  // changed.
  platform::Result<void> answer() {
    if (err_) return platform::Fail(*err_);
    return {};
  }
  Response Call(std::string method, const std::string& path, std::string body = {}) {
    return As(token_, std::move(method), path, std::move(body));
  }

  std::string token_;
  std::vector<std::string> calls_;
  // Overwritten by each call, with whatever deadline the route's context had.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::optional<platform::Error> err_;
};

// The body is deliberately not JSON: a route that parsed it before looking for the push client
// would complain about the body instead of replying 404.
TEST_F(PushRoutesTest, WithoutPushEveryRouteIs404) {
  const char* routes[][2] = {{"POST", "/v1/home/push"},
                             {"DELETE", "/v1/home/push/dev_0123456789"},
                             {"PUT", "/v1/home/push/schedules"},
                             {"POST", "/v1/home/push/messages"}};
  for (const auto& r : routes) {
    const Response resp = Call(r[0], r[1], "{not json");
    EXPECT_EQ(resp.status, 404) << r[1];
    EXPECT_EQ(resp.body, "{\"error\":\"This helper doesn't send notifications.\"}\n") << r[1];
  }
}

TEST_F(PushRoutesTest, PassesValuesOnWithTheirDeadlines) {
  WithPush();
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    std::string call;
    int seconds;
    std::string log;
  };
  const Case cases[] = {
      {"POST", "/v1/home/push", R"({"device": "dev_abc", "topic": {"app": "app_x", "topic": "~t", "key": "k"}})",
       "subscribe dev_abc app_x/~t/k", 20, "ui: push: \"Anna\" gets notifications"},
      {"POST", "/v1/home/push", R"({"device": "dev_abc"})", "subscribe dev_abc", 20, ""},
      {"DELETE", "/v1/home/push/dev_q", "", "unsubscribe dev_q", 20, "ui: push: \"Anna\" stopped notifications"},
      {"PUT", "/v1/home/push/schedules",
       R"({"schedules": [{"name": "bins", "message": "Bins out", "days": ["mon"], "times": ["19:00"], "zone": "Europe/Oslo"},
                         {"name": "b", "message": "m", "times": ["07:30"], "zone": "UTC"}]})",
       "schedule bins:Bins out:Europe/Oslo,mon@19:00 b:m:UTC@07:30", 60, "ui: push: \"Anna\" set 2 schedules"},
      {"POST", "/v1/home/push/messages", R"({"message": "Hi <there>", "collapse": "door"})", "send Hi <there>|door",
       20, ""},
  };
  for (const Case& c : cases) {
    // Both lists outlive a request, so without clearing them a case would see the lines of the one
    // before.
    calls_.clear();
    logged_.clear();
    const auto before = std::chrono::steady_clock::now();
    const Response r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 204) << c.path << ": " << r.body;
    // An assertion rather than an expectation, as the next line reads calls_[0]. It also shows
    // that deadline_ was set by this request and not by an earlier case.
    ASSERT_EQ(calls_.size(), 1u) << c.path;
    EXPECT_EQ(calls_[0], c.call);
    ASSERT_TRUE(deadline_) << c.path;
    // The deadline was set between the two clock readings. For 20 seconds it must lie between 19
    // seconds after the first reading and 20 seconds after the second; the spare second below
    // allows for rounding.
    EXPECT_GE(*deadline_, before + std::chrono::seconds(c.seconds) - std::chrono::seconds(1)) << c.path;
    EXPECT_LE(*deadline_, std::chrono::steady_clock::now() + std::chrono::seconds(c.seconds)) << c.path;
    // An empty log text means that nothing may be logged on the messages route; on the subscribe
    // route it leaves the log unchecked.
    if (!c.log.empty()) {
      EXPECT_TRUE(LoggedWith(c.log)) << c.path;
    } else if (std::string(c.path) == "/v1/home/push/messages") {
      EXPECT_TRUE(logged_.empty()) << c.path;
    }
  }
}

// The messages route stands in for all of them: the fake returns each error from Send, even those
// about devices or topics. The wrapped case needs the same reply as the bare one, so an error must
// be recognised through its wrapping.
TEST_F(PushRoutesTest, Errors) {
  WithPush();
  struct Case {
    const char* name;
    platform::Error err;
    int status;
    std::string body;
    bool logged;
  };
  const Case cases[] = {
      {"no topic", helper::ErrNoTopic, 409,
       R"({"error":"The home has no notification topic yet.","needs":"topic"})", false},
      {"wrapped no topic", platform::Wrap(helper::ErrNoTopic, "push"), 409,
       R"({"error":"The home has no notification topic yet.","needs":"topic"})", false},
      {"message", helper::ErrNotMessage, 400,
       R"({"error":"That isn't a notification: a message of up to 256 bytes."})", false},
      {"schedule", helper::ErrNotSchedule, 400,
       R"({"error":"Those aren't schedules: at most 50, each with a name, a message and times."})", false},
      {"device", helper::ErrNotDevice, 400, R"({"error":"That isn't a device ID from the push service."})", false},
      {"topic", helper::ErrNotTopic, 400, R"({"error":"The notification service didn't take that topic."})", false},
      {"service status", platform::Error::WithValue("push: 403 topic is closed", helper::PushStatus{403, "topic is closed"}),
       502, R"({"error":"The notification service said: topic is closed"})", true},
      {"unreachable", platform::Error("push: context deadline exceeded"), 502,
       R"({"error":"The helper couldn't reach the notification service."})", true},
  };
  for (const Case& c : cases) {
    err_ = c.err;
    logged_.clear();
    const Response r = Call("POST", "/v1/home/push/messages", R"({"message": "x"})");
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body + "\n") << c.name;
    // Only the two 502 cases are logged, with the error's full text. The reply to a service status
    // carries just the reason, "topic is closed", while the log also has the 403.
    EXPECT_EQ(LoggedWith("ui: " + c.err.Text()), c.logged) << c.name;
  }
}

// The JSON is well formed but holds a string where a list belongs; the request must end at the
// route, without a call to the client.
TEST_F(PushRoutesTest, UnreadableBody) {
  WithPush();
  const Response r = Call("PUT", "/v1/home/push/schedules", R"({"schedules": "every day"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace brivanta::ui
