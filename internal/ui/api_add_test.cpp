/*
 * Drives the /v1/home/add routes of the test app and checks the JSON they answer: the list of
 * cards, the steps of one add, its cancel and the refusals. Each test first calls Init, which
 * fills the config with sample cards and pairs an app whose token goes with the requests. A post
 * to /v1/home/add answers with a token in "flow" when more is to be asked; the next post goes to
 * that token's path. The cards' Submit functions run inside those posts, and acmeCard's records
 * what it was given, so a test can check both ends.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/ui/pages_add.h"
#include "internal/ui/testdata/app.h"
#include "platform/rfc3339.h"

namespace brivanta::ui {
namespace {

using nlohmann::json;

// Checks the content type too, so each reply read through here is held to it. The parse runs with
// exceptions off: a body that isn't JSON gives a discarded value instead of a throw from parse.
json addBody(const Response& r) {
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  return json::parse(r.body, nullptr, false);
}

// What a card's submit was given, step by step.
struct addSeen {
  std::mutex mu;
  // The step number counts from 0, while the IDs in the replies count from 1: step 0 here belongs
  // to the reply "acme/1".
  std::vector<std::pair<int, FormValues>> steps;
};

// A maker card asking for a host and a password, then for a code; it adds
// one device.
Integration acmeCard(std::shared_ptr<addSeen> seen) {
  Integration in;
  in.ID = "acme";
  in.Name = "Acme";
  in.About = "Acme plugs.";
  in.Steps = {"Have the plug on."};
  in.Icon = "acme.svg";
  in.Drivers = {"acme"};
  in.Fields = {{"host", "Address", "", "text", {}, "", false}, {"password", "Password", "", "password", {}, "", false}};
  // The capture is a shared_ptr by value, so the record lives as long as the card in the config
  // can be run, and the fixture's seen_ points to the same one.
  in.Submit = [seen](const platform::Context&, int step, const FormValues& v,
                     std::map<std::string, std::string>&) -> platform::Result<Result> {
    {
      // Recorded before the password is looked at, so a refused password counts as well: "nope"
      // and then "secret" leave two entries, both for step 0.
      std::lock_guard l(seen->mu);
      seen->steps.emplace_back(step, v);
    }
    Result r;
    if (step == 0) {
      auto pw = v.find("password");
      // A name may be missing or have no values, so both are ruled out before the first value is
      // read. The failure makes the flow ask the same step again, with this text as its error.
      if (pw == v.end() || pw->second.empty() || pw->second[0] != "secret") return platform::Fail("wrong password");
      r.Prompt = "Type the code shown on the plug.";
      // Fields in the result ask for one more step, so the flow goes on to "acme/2". The kind
      // "select" comes out as "choice" in the JSON, and the closing true of room as "optional".
      r.Fields = std::vector<AddField>{{"code", "Code", "", "code", {}, "", false},
                                       {"room", "Room", "", "select", {{"k", "Kitchen", false}}, "k", true}};
      return r;
    }
    r.Found = {"Acme plug"};
    return r;
  };
  return in;
}

// A local card that needs only an address, so a found device runs at once.
Integration lampCard() {
  Integration in;
  in.ID = "lamp";
  in.Name = "Add a lamp";
  in.Local = true;
  in.Drivers = {"lamp"};
  in.Fields = {{"addr", "Address", "", "text", {}, "", false}};
  in.Submit = [](const platform::Context&, int, const FormValues& v,
                 std::map<std::string, std::string>&) -> platform::Result<Result> {
    Result r;
    r.Found = {"Lamp at " + v.at("addr").at(0)};
    return r;
  };
  return in;
}

// Init isn't SetUp: each test calls it itself, with its own choice of scan and extra cards. Before
// that call token_ is empty and seen_ is null.
class ApiAddTest : public testing::AppTest {
 protected:
  void Init(bool withScan = true, std::vector<Integration> extra = {}) {
    seen_ = std::make_shared<addSeen>();
    Integration hidden;
    hidden.ID = "hidden";
    hidden.Name = "Hidden";
    hidden.Shown = [] { return false; };
    Integration change;
    change.ID = "virtual";
    change.Name = "Change virtual devices";
    change.Manage = true;
    change.Local = true;
    change.Creates = "Virtual device";
    change.Section = "virtual";
    change.Starts = {{"A switch", "kind", "switch"}};
    cfg().Integrations = {acmeCard(seen_), lampCard(), hidden, change};
    // Extras go after the four sample cards. The hidden one isn't listed, so the first extra
    // stands at index 3 of "makers", not 4.
    for (Integration& in : extra) cfg().Integrations.push_back(std::move(in));
    if (withScan) {
      discover::Discovery d;
      d.At = now_;
      // One device of each sort: "lamp:1" can be bridged and names the lamp card, so it belongs in
      // "found"; "tv:1" pairs directly and belongs in "direct".
      d.Devices = {{"lamp:1", "light", "", "", "", "10.0.0.9", "", discover::Status::kCanBridge, {}, "lamp"},
                   {"tv:1", "tv", "Den TV", "Apple", "TV", "10.0.0.3", "", discover::Status::kPairDirectly, {}, ""}};
      // The lambda holds its own copy of d, which ends with this block.
      cfg().Discovered = [d] { return d; };
    }
    token_ = Pair("Kim");
  }
  Response Post(const std::string& target, const std::string& body, const std::string& remote = "192.168.1.7:1") {
    return Do("POST", target, "Bearer " + token_, body, remote);
  }

  std::shared_ptr<addSeen> seen_;
  std::string token_;
};

TEST_F(ApiAddTest, List) {
  Init();
  const Response r = As(token_, "GET", "/v1/home/add");
  ASSERT_EQ(r.status, 200) << r.body;
  const json j = addBody(r);
  EXPECT_EQ(j["atHome"], true);
  EXPECT_EQ(j["scan"]["running"], false);
  EXPECT_EQ(j["scan"]["at"], platform::FormatRFC3339(now_));
  EXPECT_EQ(j["found"], json::parse(R"([{"key":"lamp:1","suggestedName":"A device","add":"lamp"}])"));
  EXPECT_EQ(j["direct"],
            json::parse(R"([{"key":"tv:1","name":"Den TV","suggestedName":"Den TV","maker":"Apple","model":"TV"}])"));
  EXPECT_EQ(j["directText"],
            "These work with Apple Home on their own. In the Home app, tap +, then Add Accessory, and scan the setup "
            "code on the device, its box or its manual.");
  EXPECT_EQ(j["makers"], json::parse(R"([
    {"id":"acme","name":"Acme","about":"Acme plugs.","icon":"/icons/acme.svg","button":"Add Acme","section":"maker",
     "local":false},
    {"id":"lamp","name":"Add a lamp","about":"","button":"Add Add a lamp","section":"maker","local":true},
    {"id":"virtual","name":"Change virtual devices","about":"","button":"Add Change virtual devices",
     "section":"virtual","local":true,"starts":[{"label":"A switch","start":{"kind":"switch"}}]}])"));
}

// The section and the note come from what the card declares, whatever its ID.
TEST_F(ApiAddTest, TheCardNamesItsSectionAndWhatItCreates) {
  Integration scene;
  scene.ID = "scene";
  scene.Name = "Scene switch";
  scene.Manage = true;
  scene.Local = true;
  scene.Creates = "Scene switch";
  scene.Section = "scenes";
  Init(false, {scene});
  const json list = addBody(As(token_, "GET", "/v1/home/add"));
  ASSERT_EQ(list["makers"].size(), 4u);
  EXPECT_EQ(list["makers"][3]["id"], "scene");
  EXPECT_EQ(list["makers"][3]["section"], "scenes");
  const json step = addBody(Post("/v1/home/add", R"({"maker": "scene"})"));
  EXPECT_EQ(step["note"], "The helper saves this device locally. No maker account is needed.");
}

// With no scan result "scan" and "directText" are left out, but "found" and "direct" stay as empty
// lists, so a client can walk them without a check.
TEST_F(ApiAddTest, ListWithoutDiscovery) {
  Init(false);
  const json j = addBody(As(token_, "GET", "/v1/home/add"));
  EXPECT_FALSE(j.contains("scan"));
  EXPECT_EQ(j["found"], json::array());
  EXPECT_EQ(j["direct"], json::array());
  EXPECT_FALSE(j.contains("directText"));
}

TEST_F(ApiAddTest, StartRefusals) {
  Init();
  struct Case {
    const char* name;
    const char* body;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"neither", "{}", 400, "send \"found\" or \"maker\""},
      {"unknown maker", R"({"maker": "ACME"})", 404,
       "This helper can't add that maker's devices. Update the helper, or pick another."},
      {"found gone", R"({"found": "lamp:2"})", 404,
       "The helper doesn't see that device on the network any more. Look for it again, or pick its maker."},
      {"start not texts", R"({"maker": "acme", "start": {"host": 1}})", 400, "couldn't read the body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Post("/v1/home/add", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(addBody(r)["error"], c.err);
  }
  const Response away = Post("/v1/home/add", R"({"maker": "acme"})", "203.0.113.9:5");
  EXPECT_EQ(away.status, 403);
  EXPECT_EQ(addBody(away)["error"],
            "For your safety, devices can only be added from a phone or computer on your home Wi-Fi. Try again from "
            "home.");
  EXPECT_TRUE(LoggedWith("ui: adding refused from 203.0.113.9, outside the home network"));
  // Counted after the four cases and the outside post, so none of these refusals may leave a flow
  // behind.
  EXPECT_EQ(server().adds().adding.size(), 0u);
}

TEST_F(ApiAddTest, FoundDeviceRunsAtOnce) {
  Init();
  const Response r = Post("/v1/home/add", R"({"found": "lamp:1"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json j = addBody(r);
  // The found device's address fills the lamp card's one field, so Submit ran inside this first
  // post. Nothing is left to continue, hence no token.
  EXPECT_FALSE(j.contains("flow"));
  EXPECT_EQ(j["id"], "lamp/done");
  EXPECT_EQ(j["title"], "Add a lamp");
  EXPECT_EQ(j["from"], "A device");
  EXPECT_EQ(j["done"]["added"], json::parse(R"(["Lamp at 10.0.0.9"])"));
  EXPECT_EQ(j["done"]["restart"], true);
  EXPECT_EQ(j["done"]["restarting"], false);
  // The bridge was off, so adding turned it on, and it waits for Home.
  EXPECT_EQ(j["done"]["bridgeOn"], true);
  EXPECT_EQ(j["done"]["toHome"], json::parse(R"([{"id":"bridge","kind":"bridge","name":"Helper"}])"));
}

// "start" is an object of texts or null; anything else in it refuses the body,
// and what it holds reaches the first step beside the posted values, which
// keep a number's text and take only a list's texts.
TEST_F(ApiAddTest, StartAndStepValueKinds) {
  Init();
  struct Case {
    const char* name;
    const char* start;
    int status;
  };
  const Case cases[] = {
      {"null", "null", 200},         {"texts", R"({"host": "10.0.0.7"})", 200}, {"a text", R"("x")", 400},
      {"a list", R"(["x"])", 400},   {"a null text", R"({"host": null})", 400},
      {"a nested object", R"({"host": {}})", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Post("/v1/home/add", std::string(R"({"maker": "acme", "start": )") + c.start + "}");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) EXPECT_EQ(addBody(r)["error"], "couldn't read the body");
  }

  Response r = Post("/v1/home/add", R"({"maker": "acme", "start": {"host": "10.0.0.7"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string flow = addBody(r)["flow"];
  r = Post("/v1/home/add/" + flow,
           R"({"values": {"password": "secret", "room": [null, ["k"], {"a": 1}, "x", true], "level": 1.50,
               "off": false, "none": null}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Held to the end of the test. acmeCard's Submit takes the same mutex, so a post that reaches it
  // can't be added below this line.
  std::lock_guard l(seen_->mu);
  // One entry, though the loop above started acme too: a start that still lacks the password
  // doesn't run Submit.
  ASSERT_EQ(seen_->steps.size(), 1u);
  const FormValues& got = seen_->steps[0].second;
  ASSERT_TRUE(got.contains("host") && got.contains("room") && got.contains("level"));
  EXPECT_EQ(got.at("host"), std::vector<std::string>{"10.0.0.7"});
  // Of room's five items only "x" is a text at the top level. "level" keeps its digits as written,
  // so 1.50 doesn't become 1.5, and false and null leave no entry.
  EXPECT_EQ(got.at("room"), std::vector<std::string>{"x"});
  EXPECT_EQ(got.at("level"), std::vector<std::string>{"1.50"});
  EXPECT_FALSE(got.contains("off"));
  EXPECT_FALSE(got.contains("none"));
}

TEST_F(ApiAddTest, MakerFlowStepByStep) {
  Init();
  // The password given in "start" is asked again, the address is kept.
  Response r = Post("/v1/home/add", R"({"maker": "acme", "start": {"host": "10.0.0.7", "password": "x"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  json j = addBody(r);
  EXPECT_EQ(j["id"], "acme/1");
  EXPECT_EQ(j["title"], "Add Acme");
  EXPECT_EQ(j["icon"], "/icons/acme.svg");
  EXPECT_EQ(j["text"], "Acme plugs.");
  EXPECT_EQ(j["list"], json::parse(R"(["Have the plug on."])"));
  EXPECT_EQ(j["fields"], json::parse(R"([{"name":"password","label":"Password","type":"password"}])"));
  EXPECT_EQ(j["button"], "Sign in and look for devices");
  EXPECT_EQ(j["busy"],
            "Talking to Acme. This can take up to a minute while a device wakes up, so keep this screen open.");
  EXPECT_EQ(j["note"],
            "The helper keeps what you type only on this computer, to talk to Acme for you. It never shows it again.");
  std::string flow = j["flow"];

  // A wrong password: the same step again, with a new token.
  r = Post("/v1/home/add/" + flow, R"({"values": {"password": "nope"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  j = addBody(r);
  EXPECT_EQ(j["id"], "acme/1");
  EXPECT_EQ(j["error"], "wrong password");
  // The failed step used up its token, so even the right password gets 410 with it; only the token
  // from the new reply can go on.
  EXPECT_EQ(Post("/v1/home/add/" + flow, R"({"values": {"password": "secret"}})").status, 410) << "token used twice";
  flow = j["flow"];

  // Another app can't continue it, nor cancel it.
  const std::string other = Pair("Other");
  EXPECT_EQ(As(other, "POST", "/v1/home/add/" + flow, R"({"values": {"password": "secret"}})").status, 410);
  // A cancel answers 204 whether or not it removed a flow, so it is the count below that shows
  // this one had no effect.
  EXPECT_EQ(As(other, "DELETE", "/v1/home/add/" + flow).status, 204);
  ASSERT_EQ(server().adds().adding.size(), 1u) << "a refused post or another app's cancel took the flow";

  // A refused body leaves the flow usable.
  EXPECT_EQ(Post("/v1/home/add/" + flow, R"({"values": {"password": {}}})").status, 400);
  EXPECT_EQ(Post("/v1/home/add/" + flow, R"({"values": ["secret"]})").status, 400);
  EXPECT_EQ(Post("/v1/home/add/" + flow, R"({"values": {}})", "203.0.113.9:5").status, 403);
  r = Post("/v1/home/add/" + flow, R"({"values": {"password": "secret"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  j = addBody(r);
  EXPECT_EQ(j["id"], "acme/2");
  EXPECT_EQ(j["text"], "Type the code shown on the plug.");
  EXPECT_FALSE(j.contains("list"));
  EXPECT_EQ(j["button"], "Continue");
  EXPECT_EQ(j["fields"], json::parse(R"([{"name":"code","label":"Code","type":"code"},
    {"name":"room","label":"Room","type":"choice","options":[{"value":"k","label":"Kitchen"}],"value":"k",
     "optional":true}])"));
  {
    // This lock must end with its block. The next post runs Submit, which takes the same mutex and
    // would wait for ever.
    std::lock_guard l(seen_->mu);
    ASSERT_EQ(seen_->steps.size(), 2u);
    EXPECT_EQ(seen_->steps[1].second.at("host"), std::vector<std::string>{"10.0.0.7"}) << "prefill kept";
  }
  flow = j["flow"];
  r = Post("/v1/home/add/" + flow,
           R"({"values": {"code": 1234, "room": ["k", 2, "x"], "off": false, "none": null, "on": true, "empty": []}})");
  ASSERT_EQ(r.status, 200) << r.body;
  j = addBody(r);
  EXPECT_EQ(j["id"], "acme/done");
  EXPECT_EQ(j["done"]["headline"], "Acme is linked.");
  EXPECT_EQ(j["done"]["added"], json::parse(R"(["Acme plug"])"));
  std::lock_guard l(seen_->mu);
  ASSERT_EQ(seen_->steps.size(), 3u);
  // The whole map is compared, so host and password of the first step must not turn up here. 1234
  // becomes "1234", true becomes "1", the 2 in room's list is dropped, and an empty list keeps its
  // name with no values.
  const FormValues want = {{"code", {"1234"}}, {"room", {"k", "x"}}, {"on", {"1"}}, {"empty", {}}};
  EXPECT_EQ(seen_->steps[2].second, want);
}

TEST_F(ApiAddTest, ValueOfAWrongType) {
  Init();
  // No flow has the token "abc", yet the answer is 400 and not 410: the values are checked before
  // the flow is looked up. "a" is fine, so the error names "b".
  const Response r = Post("/v1/home/add/abc", R"({"values": {"a": "x", "b": {"c": 1}}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(addBody(r)["error"], "b: send text, a number, true or false, or a list of values");
}

TEST_F(ApiAddTest, UnknownFlowAndCancel) {
  Init();
  const Response r = Post("/v1/home/add/0123456789abcdef0123456789abcdef", R"({"values": {}})");
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(addBody(r)["error"], "That took too long, so the helper forgot what you typed. Please start again.");
  const Response gone = As(token_, "DELETE", "/v1/home/add/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(gone.status, 204);
  EXPECT_TRUE(gone.body.empty());

  const json j = addBody(Post("/v1/home/add", R"({"maker": "acme"})"));
  ASSERT_EQ(server().adds().adding.size(), 1u);
  EXPECT_EQ(As(token_, "DELETE", "/v1/home/add/" + j["flow"].get<std::string>()).status, 204);
  EXPECT_EQ(server().adds().adding.size(), 0u);
}

// Two posts with one token while the first step still runs: the second
// finds no flow, so a step never runs twice.
TEST_F(ApiAddTest, TokenTakenOnce) {
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  Integration slow;
  slow.ID = "slow";
  slow.Name = "Slow";
  slow.Local = true;
  slow.Fields = {{"addr", "Address", "", "text", {}, "", false}};
  // Holds the step open: entered tells the test that the step has begun, release lets it end. A
  // second run would throw at set_value, as a promise can be set only once.
  slow.Submit = [entered, release](const platform::Context&, int, const FormValues&,
                                   std::map<std::string, std::string>&) -> platform::Result<Result> {
    entered->set_value();
    release->get_future().wait();
    return Result{};
  };
  Init(true, {slow});
  const json j = addBody(Post("/v1/home/add", R"({"maker": "slow"})"));
  const std::string target = "/v1/home/add/" + j["flow"].get<std::string>();
  auto first = std::async(std::launch::async, [&] { return Post(target, R"({"values": {"addr": "10.0.0.1"}})"); });
  // Once entered is set, the first post has taken the flow. Without this wait the second post
  // could get there first.
  ASSERT_EQ(entered->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(Post(target, R"({"values": {"addr": "10.0.0.1"}})").status, 410);
  // Has to come before first.get(), since the first post can't answer until Submit is let go.
  release->set_value();
  const Response done = first.get();
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(addBody(done)["id"], "slow/done");
}

// Button and note follow what the card declares: Kind "setup" gives "Start" and the note on
// temporary memory, Local with Creates gives the note on saving locally, and Local without
// Creates, as in the lamp card, gives no note.
TEST_F(ApiAddTest, LocalAndSetupNotes) {
  Integration setup;
  setup.ID = "wifi";
  setup.Name = "Camera Wi-Fi";
  setup.Kind = "setup";
  setup.Fields = {{"ssid", "Network", "", "text", {}, "", false}};
  Init(true, {setup});
  json j = addBody(Post("/v1/home/add", R"({"maker": "wifi"})"));
  EXPECT_EQ(j["button"], "Start");
  EXPECT_EQ(j["note"],
            "Setup details stay in the helper's temporary memory. A Wi-Fi code contains your password and is shown "
            "only during this setup.");
  j = addBody(Post("/v1/home/add", R"({"maker": "virtual"})"));
  EXPECT_EQ(j["title"], "Change virtual devices");
  EXPECT_EQ(j["note"], "The helper saves this device locally. No maker account is needed.");
  EXPECT_FALSE(j.contains("busy"));
  j = addBody(Post("/v1/home/add", R"({"maker": "lamp"})"));
  EXPECT_FALSE(j.contains("note"));
  EXPECT_EQ(j["button"], "Continue");
}

}  // namespace
}  // namespace brivanta::ui
