// The ntfy poster and the push-service client against local fake services.
#include "internal/helper/push.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/helper/outlets.h"
#include "internal/helper/testdata/bench.h"
#include "platform/chan.h"
#include "platform/file.h"
#include "platform/http/test_server.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/testing/log_lines.h"

namespace brivanta::helper {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace http = platform::http;

// Runs Ntfy and Push against HTTP servers started by the tests, and compares exact requests, error
// texts and the contents of push.json. Fake records requests and answers them through a function
// that tests replace as they go; PushBench adds a Push with a directory of its own. Later steps of
// a test build on the topic and schedules saved by earlier ones, so their order matters. The last
// two tests fire an alert through Bench to check the way from a rule to the services and to the
// log.
const std::string kApp = "app_0123456789";
const std::string kTopic = "~home0123456789";
// Its ending is what the refusing answer in the subscription test looks for, so a second key used
// there must end differently.
const std::string kKey = std::string(kTopicKeyPrefix) + "key0123456789";
const std::string kDev = "dev_phone012345";
const platform::Context bg = platform::Context::Background();

// A fake service that answers with answer() and tells each request on seen.
struct Fake {
  // The empty 200 is enough for PUT, DELETE and POST, whose bodies are not read. Schedule parses
  // the answer to its GET, so tests that call it with a valid list set their own answer.
  std::function<http::ServerResponse(const http::ServerRequest&)> answer = [](const http::ServerRequest&) {
    return http::ServerResponse{200, {}, ""};
  };
  // Declared before srv, as answer is: the handler uses both, and members are destroyed in reverse
  // order, so the server goes first. TrySend's result is ignored because many tests never read
  // this channel; Requests has the record they use.
  platform::Chan<http::ServerRequest> seen{64};
  std::unique_ptr<http::testing::TestServer> srv = http::testing::TestServer::Start([this](const http::ServerRequest& r) {
    (void)seen.TrySend(r);
    // Looked up at each request, so an answer replaced in the middle of a test holds from the next
    // request on. The handler keeps a pointer to this Fake, which therefore must not be moved.
    return answer(r);
  });
  std::vector<http::ServerRequest> Requests() { return srv->Requests(); }
  // Waits for a request that another task may still be about to send, and throws after 30 s
  // instead of hanging. Requests come out in order, so earlier ones have to be taken out first.
  http::ServerRequest Next() {
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), 30s);
    auto r = seen.Recv(ctx);
    cancel();
    if (!r) throw std::runtime_error("no request came");
    return *r;
  }
};

TEST(Ntfy, PostsTheMessage) {
  Fake svc;
  Ntfy n{svc.srv->URL() + "/brivanta-alerts", "tk_secret"};
  ASSERT_TRUE(n.Notify(bg, "Door open"));
  auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/brivanta-alerts");
  EXPECT_EQ(reqs[0].body, "Door open");
  EXPECT_EQ(reqs[0].Header("Title"), "Brivanta");
  EXPECT_EQ(reqs[0].Header("Tags"), "house");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tk_secret");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "");

  n.Token.clear();
  // A 204 also shows that success means more than a plain 200.
  svc.answer = [](const http::ServerRequest&) { return http::ServerResponse{204, {}, ""}; };
  ASSERT_TRUE(n.Notify(bg, "x"));
  EXPECT_EQ(svc.Requests().back().Header("Authorization"), "") << "no token, no header";

  // Leading blanks and 2000 letters check two things at once: the server's text is trimmed, and at
  // most 512 bytes of it reach the error.
  svc.answer = [](const http::ServerRequest&) { return http::ServerResponse{429, {}, "  slow down " + std::string(2000, 'z')}; };
  auto r = n.Notify(bg, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("ntfy: 429 Too Many Requests: slow down zzz")) << r.error().Text();
  EXPECT_LE(r.error().Text().size(), std::string("ntfy: 429 Too Many Requests: ").size() + 512);

  // Nothing is expected to listen on this port, so the request fails without an answer. The checks
  // below make sure that neither topic nor host shows up in the error.
  Ntfy gone{"http://127.0.0.1:1/secret-topic", "tk"};
  auto g = gone.Notify(bg, "x");
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().Text().starts_with("ntfy: ")) << g.error().Text();
  EXPECT_EQ(g.error().Text().find("secret-topic"), std::string::npos) << g.error().Text();
  EXPECT_EQ(g.error().Text().find("127.0.0.1"), std::string::npos) << g.error().Text();
}

struct PushBench {
  Fake svc;
  // Process ID and object address together keep benches apart, both within one run and between
  // test programs running at the same time.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("push-test-" + std::to_string(::getpid()) + "-" +
                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::unique_ptr<Push> p;
  PushBench() {
    std::filesystem::create_directories(dir);
    // The two slashes are added on purpose: the targets compared in the tests have a single one,
    // so they also cover the trimming of the base address.
    p = std::make_unique<Push>(svc.srv->URL() + "//", (dir / "push.json").string(), *platform::LoadLocation("UTC"));
  }
  ~PushBench() { std::filesystem::remove_all(dir); }
  std::string File() { return (dir / "push.json").string(); }
  // A fresh client that reads push.json again.
  Push Reloaded() { return Push(p->URL, p->File, p->Location); }
};

TEST(PushClient, SubscribeSavesTheTopicOwnerOnly) {
  PushBench b;
  // Without a saved or a brought topic there is nobody to ask, so no request may go out.
  EXPECT_EQ(b.p->Subscribe(bg, kDev, std::nullopt).error().Text(), "push: the home has no topic yet");
  EXPECT_TRUE(b.svc.Requests().empty());
  EXPECT_EQ(b.p->Subscribe(bg, "phone", Topic{kApp, kTopic, kKey}).error().Text(), "push: not a device ID");
  // "home" lacks the leading "~", so the form check refuses it before any request.
  EXPECT_EQ(b.p->Subscribe(bg, kDev, Topic{kApp, "home", kKey}).error().Text(), "push: not a topic");

  ASSERT_TRUE(b.p->Subscribe(bg, kDev, Topic{kApp, kTopic, kKey}));
  auto reqs = b.svc.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].target, "/v1/apps/" + kApp + "/devices/" + kDev + "/topics/" + kTopic);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer " + kKey);
  auto file = platform::ReadFile(b.File());
  ASSERT_TRUE(file);
  // Compared as text, which fixes the order of the members and shows that an empty schedule list
  // is left out.
  EXPECT_EQ(*file, R"({"app":")" + kApp + R"(","topic":")" + kTopic + R"(","key":")" + kKey + R"("})");
  struct stat st {};
  ASSERT_EQ(::stat(b.File().c_str(), &st), 0);
  // The mask leaves the permission bits only; st_mode also carries the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A later phone with another topic joins the saved one; the file stays.
  ASSERT_TRUE(b.p->Subscribe(bg, "dev_phone999999", Topic{kApp, "~other00000000", kKey}));
  EXPECT_EQ(b.svc.Requests().back().target, "/v1/apps/" + kApp + "/devices/dev_phone999999/topics/" + kTopic);
  EXPECT_EQ(*platform::ReadFile(b.File()), *file);

  // The saved key refused: forgotten, and the brought topic taken instead.
  b.svc.answer = [](const http::ServerRequest& r) {
    // Refuses the first key alone: the new one ends in "newkey00000000". Subscribe therefore makes
    // two requests, one refused with the saved key and one accepted with the brought one.
    return http::ServerResponse{r.Header("Authorization").ends_with("key0123456789") ? 401 : 200, {}, ""};
  };
  const std::string newKey = std::string(kTopicKeyPrefix) + "newkey00000000";
  ASSERT_TRUE(b.p->Subscribe(bg, kDev, Topic{kApp, "~newtopic000000", newKey}));
  EXPECT_EQ(b.svc.Requests().back().target, "/v1/apps/" + kApp + "/devices/" + kDev + "/topics/~newtopic000000");
  EXPECT_NE(platform::ReadFile(b.File())->find("~newtopic000000"), std::string::npos);

  // A damaged file is no topic.
  ASSERT_TRUE(platform::WriteFileAtomic(b.File(), "{not json"));
  // A fresh client is needed here, since b.p has the topic in memory and would not notice the
  // damaged file.
  EXPECT_EQ(b.Reloaded().Subscribe(bg, kDev, std::nullopt).error().Text(), "push: the home has no topic yet");
}

TEST(PushClient, UnsubscribeAndSend) {
  PushBench b;
  ASSERT_TRUE(b.p->Unsubscribe(bg, kDev)) << "nothing to undo";
  EXPECT_EQ(b.p->Unsubscribe(bg, "x").error().Text(), "push: not a device ID");
  ASSERT_TRUE(b.p->Subscribe(bg, kDev, Topic{kApp, kTopic, kKey}));
  // The 404 answers the DELETE and counts as success. The home's topic stays saved, which the Send
  // calls below depend on.
  b.svc.answer = [](const http::ServerRequest&) { return http::ServerResponse{404, {}, ""}; };
  EXPECT_TRUE(b.p->Unsubscribe(bg, kDev)) << "the service did not know the phone";
  EXPECT_EQ(b.svc.Requests().back().method, "DELETE");

  b.svc.answer = [](const http::ServerRequest&) { return http::ServerResponse{200, {}, ""}; };
  // The longest message allowed; the next line is one byte over. The messages and the collapse ID
  // refused after it fail before a request is made.
  ASSERT_TRUE(b.p->Send(bg, std::string(256, 'm'), ""));
  EXPECT_EQ(b.p->Send(bg, std::string(257, 'm'), "").error().Text(), "push: not a message");
  EXPECT_EQ(b.p->Send(bg, "", "").error().Text(), "push: not a message");
  EXPECT_EQ(b.p->Send(bg, "hi", "a b").error().Text(), "push: not a message");
  ASSERT_TRUE(b.p->Send(bg, "Door <open>", "door.1"));
  auto last = b.svc.Requests().back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.target, "/v1/apps/" + kApp + "/messages");
  EXPECT_EQ(last.Header("Content-Type"), "application/json");
  EXPECT_EQ(last.body, R"({"to":{"topic":")" + kTopic +
                           R"("},"title":"Brivanta","body":"Door \u003copen\u003e","sound":"default","thread":"alerts","collapse_id":"door.1"})");

  struct Case {
    http::ServerResponse resp;
    const char* err;
    int code;
  };
  // In turn: a text under "Error" with a capital is still found; an empty body falls back to the
  // status text; so does an "error" that is a number; and a body longer than the client's limit of
  // 65536 bytes still yields the refusal, not a transport error.
  const Case cases[] = {
      {{500, {}, R"({"Error":"boom"})"}, "push: 500 boom", 500},
      {{500, {}, ""}, "push: 500 Internal Server Error", 500},
      {{503, {}, R"({"error":7})"}, "push: 503 Service Unavailable", 503},
      {{500, {}, std::string(100000, '{')}, "push: 500 Internal Server Error", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    b.svc.answer = [&](const http::ServerRequest&) { return c.resp; };
    auto r = b.p->Send(bg, "hi", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
    const PushStatus* st = platform::As<PushStatus>(r.error());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->Code, c.code);
  }
  // A refused key on a message forgets the topic.
  b.svc.answer = [](const http::ServerRequest&) { return http::ServerResponse{401, {}, ""}; };
  // The 401 itself is not visible to the caller: the topic is dropped, its file removed, and
  // ErrNoTopic returned.
  EXPECT_EQ(b.p->Send(bg, "hi", "").error().Text(), "push: the home has no topic yet");
  EXPECT_FALSE(std::filesystem::exists(b.File()));
  EXPECT_TRUE(b.p->Notify(bg, "hi")) << "no topic: nothing to send, no error";

  // Constructed while push.json is missing; that is fine because the file is first read by Send,
  // after the next line has written it. The empty Location plays no part in sending.
  Push gone("http://127.0.0.1:1", b.File(), {});
  ASSERT_TRUE(platform::WriteFileAtomic(b.File(), R"({"app":")" + kApp + R"(","topic":")" + kTopic + R"(","key":")" + kKey + R"("})"));
  auto g = gone.Send(bg, "hi", "");
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().Text().starts_with("push: ")) << g.error().Text();
  EXPECT_EQ(g.error().Text().find("127.0.0.1"), std::string::npos) << g.error().Text();
  // The request carried the key in a header, so this guards the promise that it never reaches an
  // error.
  EXPECT_EQ(g.error().Text().find(kKey), std::string::npos) << g.error().Text();
}

PushSchedule sched(std::string name, std::vector<std::string> days, std::vector<std::string> times,
                   std::string message = "Bins out", std::string zone = "Europe/Berlin") {
  return PushSchedule{std::move(name), std::move(message), std::move(days), std::move(times), std::move(zone)};
}

TEST(PushSchedules, Normal) {
  // Repeated and unordered on purpose: both lists must come back sorted and without duplicates.
  auto n = sched("a", {"fri", "mon", "fri"}, {"18:30", "07:00", "07:00"}).normal();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Days, (std::vector<std::string>{"mon", "fri"}));
  EXPECT_EQ(n->Times, (std::vector<std::string>{"07:00", "18:30"}));
  EXPECT_TRUE(sched("a", {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}, {"07:00"}).normal()->Days.empty());
  // One defect per entry: an hour past 23, a missing leading zero, a long day name, a blank in the
  // name, no times, an empty message, the zones "Local" and "", and a name one character over 128.
  // An empty day list is not among the defects.
  const PushSchedule bad[] = {
      sched("a", {}, {"24:00"}), sched("a", {}, {"7:00"}), sched("a", {"monday"}, {"07:00"}),
      sched("a b", {}, {"07:00"}), sched("a", {}, {}), sched("a", {}, {"07:00"}, ""),
      sched("a", {}, {"07:00"}, "x", "Local"), sched("a", {}, {"07:00"}, "x", ""),
      sched(std::string(129, 'a'), {}, {"07:00"}),
  };
  for (const PushSchedule& s : bad) EXPECT_FALSE(s.normal()) << s.Name << " " << s.Times.size();
}

TEST(PushSchedules, SentOnlyWhenChanged) {
  PushBench b;
  ASSERT_TRUE(b.p->Subscribe(bg, kDev, Topic{kApp, kTopic, kKey}));
  // A schedule the service holds but this client never saved; Schedule must delete it all the
  // same.
  std::set<std::string> onService = {"old"};
  // Behaves like a small service with memory: PUT adds a name, DELETE removes it or answers 404,
  // GET lists what is left. Changing onService from the test thus simulates schedules that got
  // lost.
  b.svc.answer = [&](const http::ServerRequest& r) {
    const std::string base = "/v1/apps/" + kApp + "/schedules";
    if (r.method == "GET") {
      std::string list;
      for (const auto& n : onService) list += std::string(list.empty() ? "" : ",") + R"({"name":")" + n + R"("})";
      return http::ServerResponse{200, {}, R"({"schedules":[)" + list + "]}"};
    }
    // Skips the base and the slash after it. The GET has no name and has already returned, so
    // substr stays in range.
    const std::string name = r.target.substr(base.size() + 1);
    if (r.method == "PUT") onService.insert(name);
    if (r.method == "DELETE") {
      if (!onService.erase(name)) return http::ServerResponse{404, {}, ""};
    }
    return http::ServerResponse{200, {}, ""};
  };
  const std::vector<PushSchedule> list = {sched("morning", {"sat", "sun"}, {"07:00"}),
                                          sched("evening", {}, {"19:00", "18:00"})};
  // Too many, or two alike: refused before any request.
  const std::size_t before = b.svc.Requests().size();
  // One more than the limit of 50, so the count alone is enough for the refusal; the equal names
  // would also be refused.
  EXPECT_EQ(b.p->Schedule(bg, std::vector<PushSchedule>(51, sched("a", {}, {"07:00"}))).error().Text(),
            "push: not a schedule");
  EXPECT_EQ(b.p->Schedule(bg, {sched("a", {}, {"07:00"}), sched("a", {}, {"08:00"})}).error().Text(),
            "push: not a schedule");
  EXPECT_EQ(b.svc.Requests().size(), before);

  ASSERT_TRUE(b.p->Schedule(bg, list));
  auto reqs = b.svc.Requests();
  std::vector<std::string> calls;
  for (std::size_t i = before; i < reqs.size(); ++i) calls.push_back(reqs[i].method + " " + reqs[i].target);
  const std::string base = "/v1/apps/" + kApp + "/schedules";
  // The list names morning first, but the PUTs follow the order of names. The deletion comes after
  // them.
  EXPECT_EQ(calls, (std::vector<std::string>{"GET " + base, "PUT " + base + "/evening", "PUT " + base + "/morning",
                                             "DELETE " + base + "/old"}));
  // Index before + 2 is the second PUT, after the GET and "evening". The days went in as sat, sun
  // and come out in week order.
  EXPECT_EQ(reqs[before + 2].body,
            R"({"to":{"topic":")" + kTopic +
                R"("},"title":"Brivanta","body":"Bins out","sound":"default","thread":"alerts","every":{"times":["07:00"],"zone":"Europe/Berlin","days":["sun","sat"]},"late":900})");
  // The times went in as 19:00, 18:00. No "days" follows the zone because the schedule runs daily.
  EXPECT_NE(reqs[before + 1].body.find(R"("every":{"times":["18:00","19:00"],"zone":"Europe/Berlin"})"),
            std::string::npos);

  // The same list again: only the GET.
  ASSERT_TRUE(b.p->Schedule(bg, list));
  EXPECT_EQ(b.svc.Requests().size(), reqs.size() + 1);
  // The service lost one: it is sent again, even from a fresh client.
  onService.erase("morning");
  // The fresh client must get "evening" from push.json to know that it is unchanged, while
  // "morning", saved but no longer listed, has to be sent again.
  ASSERT_TRUE(b.Reloaded().Schedule(bg, list));
  EXPECT_EQ(b.svc.Requests().back().target, base + "/morning");
  auto saved = platform::json::Parse(*platform::ReadFile(b.File()));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["schedules"].size(), 2u);
  // Saved in name order, whatever order the caller used.
  EXPECT_EQ((*saved)["schedules"][0]["name"], "evening");

  // A hostile list answer is refused with an error; nothing is sent.
  b.svc.answer = [](const http::ServerRequest&) { return http::ServerResponse{200, {}, R"({"schedules":[{"name":5}]})"}; };
  EXPECT_FALSE(b.p->Schedule(bg, list));
}

TEST(PushSchedules, AlertsLeftToTheirSchedule) {
  PushBench b;
  ASSERT_TRUE(b.p->Subscribe(bg, kDev, Topic{kApp, kTopic, kKey}));
  b.svc.answer = [](const http::ServerRequest& r) {
    // The list is always empty, so both schedules are sent and recorded as accepted. notifyAlert
    // never asks for it; it goes by the saved schedules.
    if (r.method == "GET") return http::ServerResponse{200, {}, R"({"schedules":[]})"};
    return http::ServerResponse{200, {}, ""};
  };
  ASSERT_TRUE(b.p->Schedule(bg, {sched("night", {}, {"00:00"}, "Lock up", "UTC"),
                                  sched("weekend", {"sat", "sun"}, {"07:00"}, "Coffee", "UTC")}));
  struct Case {
    const char* at;
    const char* message;
    bool left;
  };
  // The pairs sit on either side of a rule: 00:02:00 is exactly two minutes after midnight and is
  // left to the schedule, one second more is not; one extra character makes it another message;
  // and the same time of day counts on a Saturday but not on a Monday.
  const Case cases[] = {
      {"2026-06-01T23:59:00Z", "Lock up", true},   // the schedule at 00:00 the next day
      {"2026-06-02T00:02:00Z", "Lock up", true},
      {"2026-06-02T00:02:01Z", "Lock up", false},
      {"2026-06-01T23:59:00Z", "Lock up!", false},
      {"2026-06-01T07:01:00Z", "Coffee", false},  // a Monday
      {"2026-06-06T07:01:00Z", "Coffee", true},   // a Saturday
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const std::size_t before = b.svc.Requests().size();
    auto r = b.p->notifyAlert(bg, c.message, At(c.at));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, c.left);
    // An alert left to its schedule makes no request at all, otherwise exactly one message goes
    // out.
    EXPECT_EQ(b.svc.Requests().size(), before + (c.left ? 0 : 1));
  }
}

// A fired alert reaches both services with exactly their requests.
TEST(AlertNotices, ReachNtfyAndPush) {
  Fake ntfySvc;
  PushBench pb;
  // Its PUT also lands in seen and is taken out right after, so that the next Next gives the
  // alert's message.
  ASSERT_TRUE(pb.p->Subscribe(bg, kDev, Topic{kApp, kTopic, kKey}));
  (void)pb.svc.Next();
  Ntfy ntfy{ntfySvc.srv->URL() + "/alerts", ""};
  Bench b({.Alerts = 1}, [&](Config& c) {
    c.Notify = [ntfy](const platform::Context& ctx, const std::string& m) { return ntfy.Notify(ctx, m); };
    // The copy shares its state with pb.p and so knows the topic subscribed above. The lambda is
    // mutable because notifyAlert is not const.
    c.Push = [p = *pb.p](const platform::Context& ctx, const std::string& m, Time t) mutable {
      return p.notifyAlert(ctx, m, t);
    };
  });
  b.Add();
  b.alerts().FireAlert(1, b.Now());
  auto n = ntfySvc.Next();
  EXPECT_EQ(n.method, "POST");
  EXPECT_EQ(n.body, "A Brivanta rule ran.");
  // No schedule was saved for this topic, so the alert is not left to the service and the message
  // itself is posted.
  auto p = pb.svc.Next();
  EXPECT_EQ(p.target, "/v1/apps/" + kApp + "/messages");
  EXPECT_EQ(p.body, R"({"to":{"topic":")" + kTopic +
                        R"("},"title":"Brivanta","body":"A Brivanta rule ran.","sound":"default","thread":"alerts"})");
}

// What the ntfy server answers to a refusal reaches the program's log with
// its control characters escaped: the log's terminal is not the server's.
TEST(AlertNotices, NtfysErrorTextIsLoggedEscaped) {
  Fake ntfySvc;
  ntfySvc.answer = [](const http::ServerRequest&) {
    // The length is given because the text contains a zero byte; without it the string would end
    // after "no". The 17 bytes count each escape as one.
    return http::ServerResponse{400, {}, std::string("no\0\x1b]0;pwned\x07\x1b[2J", 17)};
  };
  Ntfy ntfy{ntfySvc.srv->URL() + "/alerts", ""};
  platform::testing::LogLines log;
  // The program's logger; each line reaches the test without its stamp.
  platform::Logger logger([f = log.Func()](std::string_view line) { f(line.substr(20, line.size() - 21)); }, nullptr);
  Bench b({.Alerts = 1}, [&](Config& c) {
    c.Logf = logger.Func();
    c.Notify = [ntfy](const platform::Context& ctx, const std::string& m) { return ntfy.Notify(ctx, m); };
  });
  b.Add();
  b.alerts().FireAlert(1, b.Now());
  // Waits for the line rather than reading the log at once, since the notice may still be under
  // way when FireAlert returns.
  ASSERT_TRUE(log.WaitFor("alert 1: notify: ")) << log.All();
  // A raw string: \x00, \x1b and \x07 are expected as four visible characters each, while the
  // printable rest of the sequences stays as it is.
  EXPECT_EQ(log.Line("alert 1: notify: "), R"(alert 1: notify: ntfy: 400 Bad Request: no\x00\x1b]0;pwned\x07\x1b[2J)");
}

}  // namespace
}  // namespace brivanta::helper
