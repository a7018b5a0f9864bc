/*
 * Drives the add-a-device pages from the first post to the finished flow, against made-up
 * integrations whose Submit functions stand for a maker's answers. Base builds the config, a test
 * may change it, and Start hands it to a server; only then can Do pass requests straight to
 * ServeHTTP under the signed-in session. A step that fails or asks for more comes back as a page
 * with a fresh token, which the next post must carry. Clock, discovery and link are fixture
 * members read at call time, so a test steers them between requests. EngineEnds skips the pages
 * and calls startFlow and advance itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "internal/ui/flows.h"
#include "internal/ui/logs.h"
#include "internal/ui/pages_add.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/pages.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

using testing::Has;

using std::chrono::minutes;
using std::chrono::seconds;

// What the add steps were called with.
struct calls {
  // Taken by add alone; the tests read got directly, after the request that fills it has returned.
  std::mutex mu;
  // One entry for each run of Submit, with the step counted from 0. An empty list proves that a
  // post was refused before the integration saw it.
  std::vector<std::pair<int, FormValues>> got;
  void add(int step, const FormValues& v) {
    std::lock_guard l(mu);
    got.emplace_back(step, v);
  }
};

// The label is the name plus " label"; help and options stay empty and the field is required, so a
// test that wants an optional one sets Optional afterwards.
AddField field(std::string name, std::string type, std::string value = {}) {
  return AddField{name, name + " label", "", std::move(type), {}, std::move(value), false};
}

class AddPagesTest : public ::testing::Test {
 protected:
  // The password store is made once for the whole suite. SetUp opens a copy in the test's own
  // directory, so what one test saves doesn't reach the next.
  static void SetUpTestSuite() { testing::MakePasswordStoreFile("ui-add-store", &uiJSON_); }
  void SetUp() override {
    // A fatal assertion inside a helper ends only that helper. Without this wrapper SetUp would go
    // on and use store_ although it was never opened.
    ASSERT_NO_FATAL_FAILURE(testing::OpenStoreCopy(dir_.path(), uiJSON_, &store_));
    session_ = store_->NewSession(now_);
  }

  // Kasa adds a plug by its address alone; Ring signs in (wrong password:
  // an error that repeats it), then asks for a code behind a link and ends
  // with a camera to pair; "cam" is a setup card; the last card's texts are
  // hostile.
  Config Base() {
    // Takes now_ by address, so moving now_ in a test moves the server's clock as well.
    Config cfg =
        testing::PageConfig("Hall Helper", "", dir_.path(), store_, std::make_shared<Logs>(100), &now_, &logged_);
    // Appends under logMu_, the mutex Logged takes for its search, so a line logged from another
    // task can't change the vector while it is read.
    cfg.Logf = [this](std::string_view line) {
      std::lock_guard l(logMu_);
      logged_.emplace_back(line);
    };
    // Succeeds and does nothing, so the pages behave as on a helper that can restart itself. Tests
    // set it to nullptr for one that can't.
    cfg.Restart = [] { return platform::Result<void>(); };
    // Gives what disc_ holds at the time of the call, so a test describes the network by filling
    // that member.
    cfg.Discovered = [this] { return disc_; };

    Integration kasa;
    kasa.ID = "kasa";
    kasa.Name = "Kasa";
    kasa.Local = true;
    kasa.Drivers = {"kasa"};
    kasa.Fields = {field("addr", "text")};
    // Succeeds for whatever address is posted and gives two devices, which is where "2 devices" in
    // the log and "Plug, Lamp" on the pages come from.
    kasa.Submit = [this](const platform::Context&, int step, const FormValues& v, std::map<std::string, std::string>&) {
      kasaCalls_.add(step, v);
      Result r;
      r.Found = {"Plug", "Lamp"};
      return platform::Result<Result>(r);
    };

    Integration ring;
    ring.ID = "ring";
    ring.Name = "Ring";
    ring.About = "Doorbells and cameras.";
    ring.Fields = {field("email", "email"), field("password", "password"),
                   AddField{"rooms", "Rooms", "", "checks", {{"a", "Hall", false}, {"b", "Yard", false}}, "", true}};
    ring.Submit = [this](const platform::Context&, int step, const FormValues& v,
                         std::map<std::string, std::string>& kept) -> platform::Result<Result> {
      // Recorded before the password is looked at, so refused and unanswered attempts count too.
      ringCalls_.add(step, v);
      // The first value of a field, or an empty string when the field is missing or has no values.
      // A post without a password is therefore refused like a wrong one.
      auto first = [&](const char* n) {
        auto it = v.find(n);
        return it == v.end() || it->second.empty() ? std::string() : it->second.front();
      };
      if (step == 0) {
        // A password that picks the no-answer case: the error has the form of an HTTP client's
        // text, with host and port in it, for the page to put into plain words.
        if (first("password") == "offline") {
          return platform::Fail("ring: Post \"https://oauth.example.com/token\": Failed to connect to oauth.example.com "
                                "port 443 after 3 ms: Couldn't connect to server");
        }
        // Repeats the password on purpose, so the tests can see that it is masked before it
        // reaches the page or the log.
        if (first("password") != "right") return platform::Fail("ring refused the password " + first("password"));
        // What goes into kept stays with the flow between steps; EngineEnds finds it again in the
        // waiting flow's vals.
        kept["pw"] = first("password");
        Result r;
        r.Prompt = "Type the code Ring sent.";
        // New fields make this a further step instead of the end. "again" is a password field with
        // a preset value, which the page must not draw.
        r.Fields = std::vector<AddField>{field("code", "code"), field("again", "password", "leak-me")};
        r.Link = linkOut_;
        r.QR = "ring-qr";
        return r;
      }
      // Every step after the first lands here, whatever code was typed. A result without fields
      // ends the flow.
      Result r;
      r.Found = {"Front door", "Porch"};
      // Only one of the two found devices is named here, so "Porch" must not turn up among the
      // things to add to Home.
      r.Pair = {"Front door"};
      return r;
    };

    Integration cam;
    cam.ID = "cam";
    cam.Name = "Change camera";
    // With this kind the flow's end leaves the bridge off and asks for no restart, even though
    // Submit reports something found.
    cam.Kind = "setup";
    cam.Fields = {field("ssid", "text")};
    cam.Submit = [](const platform::Context&, int, const FormValues&, std::map<std::string, std::string>&) {
      Result r;
      r.Found = {"Wi-Fi set"};
      return platform::Result<Result>(r);
    };

    Integration evil;
    // Space, slash and angle brackets can't stand in a path as they are, so links to this card
    // must carry the ID as ev%20il%2F%3Cx%3E.
    evil.ID = "ev il/<x>";
    evil.Name = "<script>alert(1)</script>";
    evil.About = "<img src=x onerror=alert(2)>";
    evil.Fields = {AddField{"sel", "<b>pick</b>", "<i>help</i>", "select",
                            {{"\"><script>", "<script>o</script>", false}, {"2", "two", false}}, "", false}};
    // Fails each time, so that the error text is one more place where markup could reach the page.
    evil.Submit = [](const platform::Context&, int, const FormValues&, std::map<std::string, std::string>&) {
      return platform::Result<Result>(platform::Fail("<script>alert(3)</script>"));
    };
    // The order counts: EngineEnds takes ring as index 1 and cam as index 2. Tests with a card of
    // their own append it, which leaves these indexes alone.
    cfg.Integrations = {kasa, ring, cam, evil};
    return cfg;
  }
  // The config moves into the server, so changes to it must come before this call. Afterwards a
  // test can still steer through now_, disc_ and linkOut_.
  void Start(Config cfg) {
    testing::StartServer(std::move(cfg), &server_);
  }
  // Answers in the calling thread, without a socket. The default sender is an address on the home
  // network; remote needs the form address:port, since the parsed result is used unchecked.
  Response Do(std::string method, const std::string& target, std::string body = {},
              std::string remote = "192.168.1.7:50000") {
    platform::http::Headers h;
    h.emplace_back("Cookie", testing::SessionCookie(session_));
    if (!body.empty()) h.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    Request req = testing::MakeRequest(std::move(method), target, std::move(h), std::move(body));
    req.remote = *platform::net::Addr::Parse(remote);
    return server_->ServeHTTP(req);
  }
  // The 32 characters after the hidden field's opening, or an empty string when the page has no
  // token. Tests check the size before they post it back, so a missing token shows up there.
  static std::string TokenOf(const Response& r) {
    const std::string mark = "name=\"token\" value=\"";
    const auto at = r.body.find(mark);
    return at == std::string::npos ? std::string() : r.body.substr(at + mark.size(), 32);
  }
  // Matches part of a line, so a test need not know what else the line holds.
  bool Logged(std::string_view s) {
    std::lock_guard l(logMu_);
    for (const auto& line : logged_) {
      if (line.find(s) != std::string::npos) return true;
    }
    return false;
  }

  // Declared before the store and the server and so destroyed after them: the directory is still
  // there while they close.
  platform::testing::TempDir dir_{"ui-add"};
  std::shared_ptr<Store> store_;
  std::string session_;
  std::unique_ptr<Server> server_;
  // A fixed start, so expiry depends only on what a test adds to it and not on how long the test
  // runs.
  Clock::time_point now_ = Clock::time_point(seconds(1'800'000'000));
  std::mutex logMu_;
  std::vector<std::string> logged_;
  Discovery disc_;
  calls kasaCalls_, ringCalls_;
  std::string linkOut_ = "https://ring.example/verify";
  static inline std::string uiJSON_;
};

// Shown when a posted token fits no waiting flow: already used, given out for another card, or too
// old.
constexpr std::string_view kStaleText =
    "That took too long, so the helper forgot what you typed. Please start again.";

TEST_F(AddPagesTest, FailedStepKeepsWhatWasTypedButNoSecret) {
  Start(Base());
  const Response r =
      Do("POST", "/add/ring", "email=ann%40example.org&password=hunter2xyz&rooms=b");
  ASSERT_EQ(r.status, 200);
  // Only the typed password is masked; the rest of the integration's sentence stays readable.
  EXPECT_TRUE(Has(r, "ring refused the password •••")) << r.body;
  EXPECT_FALSE(Has(r, "hunter2xyz")) << r.body;
  EXPECT_FALSE(Logged("hunter2xyz"));
  // The log counts steps from 1, while Submit got 0 for the same step.
  EXPECT_TRUE(Logged("ui: adding ring, step 1: ring refused the password •••"));
  EXPECT_TRUE(Has(r, "value=\"ann@example.org\""));
  // Both rooms start unchecked in the config, so this mark can only come from the post.
  EXPECT_TRUE(Has(r, "value=\"b\" checked"));
  EXPECT_FALSE(Has(r, "value=\"a\" checked"));
  // The failed step waits under a token of its own, so the user can correct the form and send it
  // again.
  EXPECT_EQ(TokenOf(r).size(), 32u);
}

// A step whose request met no answer says so in the user's words; the log
// keeps the client's whole text.
TEST_F(AddPagesTest, AStepThatMetNoAnswerSaysSoInWords) {
  Start(Base());
  const Response r = Do("POST", "/add/ring", "email=ann%40example.org&password=offline");
  ASSERT_EQ(r.status, 200);
  // Compared in its escaped form, since the sentence contains apostrophes.
  EXPECT_TRUE(Has(r, htmlEscape("ring: it didn't answer at its address. Is it switched on and on the network, and is "
                                "that its address?")))
      << r.body;
  EXPECT_FALSE(Has(r, "oauth.example.com")) << r.body;
  EXPECT_TRUE(Logged("ui: adding ring, step 1: ring: Post \"https://oauth.example.com/token\": Failed to connect to "
                     "oauth.example.com port 443 after 3 ms: Couldn't connect to server"));
}

TEST_F(AddPagesTest, TokenServesOnceAndExpires) {
  Start(Base());
  const Response first = Do("POST", "/add/ring", "email=a%40b.c&password=wrong");
  const std::string t1 = TokenOf(first);
  ASSERT_EQ(t1.size(), 32u);
  const Response second = Do("POST", "/add/ring", "token=" + t1 + "&email=a%40b.c&password=wrong");
  const std::string t2 = TokenOf(second);
  ASSERT_EQ(t2.size(), 32u);
  // The post used up the first token, and the repeated step was stored under a new one.
  EXPECT_NE(t1, t2);
  EXPECT_FALSE(Has(second, kStaleText));
  // The same post again, as a reload does.
  const Response again = Do("POST", "/add/ring", "token=" + t1 + "&email=a%40b.c&password=wrong");
  EXPECT_TRUE(Has(again, kStaleText)) << again.body;
  EXPECT_FALSE(Has(again, "a@b.c"));  // the fresh first step keeps nothing
  // A token of another card is no good here either.
  const Response other = Do("POST", "/add/kasa", "token=" + t2 + "&addr=1.2.3.4");
  // t2 is still unused, but it belongs to a ring flow. The refusal comes before Submit, so kasa
  // records no call.
  EXPECT_TRUE(Has(other, kStaleText));
  EXPECT_TRUE(kasaCalls_.got.empty());

  const Response third = Do("POST", "/add/ring", "email=a%40b.c&password=wrong");
  // Moves the clock past the time a waiting flow is kept.
  now_ += minutes(46);
  const Response late = Do("POST", "/add/ring", "token=" + TokenOf(third) + "&password=right");
  EXPECT_TRUE(Has(late, kStaleText));
  // The first, second and third posts ran the step. The replayed token and the late one did not,
  // or this would be 5.
  EXPECT_EQ(ringCalls_.got.size(), 3u);
}

TEST_F(AddPagesTest, OutsideTheHomeNetworkNothingIsAdded) {
  Start(Base());
  const Response r = Do("POST", "/add/kasa", "addr=192.168.1.50", "203.0.113.5:4000");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r, "accounts can only be added from a phone or computer on your home Wi-Fi"));
  EXPECT_FALSE(Has(r, "<form class=\"add-step\""));
  EXPECT_TRUE(kasaCalls_.got.empty());
  EXPECT_TRUE(Logged("ui: adding kasa refused from 203.0.113.5, outside the home network"));
  // The refusal leaves no flow behind that a later post could continue.
  EXPECT_EQ(server_->adds().adding.size(), 0u);
  // The form page itself says so too, before anything is typed.
  EXPECT_TRUE(Has(Do("GET", "/add/kasa", {}, "203.0.113.5:4000"), "home Wi-Fi"));
}

// The device's address fills the card's one field, so nothing is left to ask and the step runs at
// once.
TEST_F(AddPagesTest, FoundDeviceWithOnlyAnAddressIsAddedOnFirstClick) {
  disc_.At = now_;
  discover::Entry e;
  e.Key = "kasa:1";
  e.Name = "Desk plug";
  e.Addr = "192.168.1.50";
  e.Driver = "kasa";
  e.Status = discover::Status::kCanBridge;
  disc_.Devices = {e};
  Start(Base());
  const Response r = Do("POST", "/add/kasa", "found=kasa%3A1");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(kasaCalls_.got.size(), 1u);
  // Submit sees only the card's own field; the found key that picked the device is not passed on.
  EXPECT_EQ(kasaCalls_.got[0].second, (FormValues{{"addr", {"192.168.1.50"}}}));
  EXPECT_TRUE(Has(r, "Kasa is linked.")) << r.body;
  // Kasa's plugs are on the home network, not on an account.
  EXPECT_TRUE(Has(r, "Found on the network:"));
  EXPECT_FALSE(Has(r, "Found on the account:"));
  EXPECT_TRUE(Has(r, "Its HomeKit bridge was off; it turns on with the restart."));
  EXPECT_TRUE(Has(r, "/part/restart?boot="));
  // The running config is left alone: the switched-on bridge belongs to the one for the next
  // start.
  EXPECT_TRUE(server_->next().first.Bridge);
  EXPECT_TRUE(Logged("ui: Kasa added from 192.168.1.7: 2 devices"));
  EXPECT_EQ(server_->adds().adding.size(), 0u);

  // This key isn't in disc_, so there is no address to use. The page says so and the call count
  // below stays at 1.
  const Response gone = Do("POST", "/add/kasa", "found=kasa%3A2");
  EXPECT_TRUE(Has(gone, "see that device on the network any more. Look for it again")) << gone.body;
  EXPECT_EQ(kasaCalls_.got.size(), 1u);
}

// A card that makes the helper's own devices says so on its form and its end,
// by what it declares, whatever its ID.
TEST_F(AddPagesTest, ACardThatCreatesSaysSo) {
  Config cfg = Base();
  Integration scene;
  scene.ID = "scene";
  scene.Name = "Scene switch";
  scene.Local = true;
  scene.Creates = "Scene switch";
  scene.Fields = {field("name", "text")};
  scene.Submit = [](const platform::Context&, int, const FormValues&, std::map<std::string, std::string>&) {
    Result r;
    r.Found = {"Evening"};
    return platform::Result<Result>(r);
  };
  cfg.Integrations.push_back(scene);
  Start(std::move(cfg));
  const std::string savedHere = "The helper saves this device locally. No maker account is needed.";
  const Response form = Do("GET", "/add/scene");
  ASSERT_EQ(form.status, 200);
  EXPECT_TRUE(Has(form, savedHere)) << form.body;
  EXPECT_FALSE(Has(form, "The helper keeps what you type"));
  // Kasa is local too, so the text must hang on Creates and not on Local.
  EXPECT_FALSE(Has(Do("GET", "/add/kasa"), savedHere));
  const Response done = Do("POST", "/add/scene", "name=Evening");
  EXPECT_TRUE(Has(done, "Scene switch created.")) << done.body;
  EXPECT_TRUE(Has(done, "Created:"));
  EXPECT_FALSE(Has(done, "Found on the account:"));
}

TEST_F(AddPagesTest, LockedBridgeIsNotSwitchedOn) {
  Config cfg = Base();
  // A locked setting can't be changed from the pages, so linking a device must leave the bridge
  // off.
  cfg.Locked = {{"bridge", true}};
  cfg.Restart = nullptr;
  Start(std::move(cfg));
  const Response r = Do("POST", "/add/kasa", "addr=192.168.1.50");
  EXPECT_TRUE(Has(r, "Kasa is linked."));
  EXPECT_TRUE(Has(r, "Restart the helper to finish. Then they show up")) << r.body;
  EXPECT_FALSE(server_->next().first.Bridge);
  // With the bridge locked there is no setting to save, so no config file may appear.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/config.json"));
}

// The helper can't restart itself here: what the pages saved waits for the
// next start, and the add's last page, Devices and Account list it, each
// thing once however often it was saved.
TEST_F(AddPagesTest, SavedDevicesWaitForTheNextStartAndAreListed) {
  Config cfg = Base();
  cfg.Restart = nullptr;
  // A TV saved under its MAC, shown by the name typed or, without one, as
  // "TV": added again without a name it is still the one entry.
  Integration tv;
  tv.ID = "tv";
  tv.Name = "TV";
  tv.Local = true;
  tv.Fields = {field("name", "text")};
  // Lets the later post with an empty name through to Submit, which then falls back to "TV".
  tv.Fields[0].Optional = true;
  tv.Submit = [](const platform::Context&, int, const FormValues& v, std::map<std::string, std::string>&) {
    Result r;
    const auto name = v.find("name");
    r.Found = {name != v.end() && !name->second.empty() && !name->second[0].empty() ? name->second[0] : "TV"};
    // The same key whatever the name, so a second add replaces the waiting entry instead of
    // joining it.
    r.Key = "a823fe01020b";
    return platform::Result<Result>(r);
  };
  cfg.Integrations.push_back(tv);
  Start(std::move(cfg));
  const std::string waiting = "Waiting for the helper's next start:";
  const std::string nothing = "Nothing saved here waits for it now.";
  EXPECT_FALSE(Has(Do("GET", "/devices"), waiting));
  EXPECT_TRUE(Has(Do("GET", "/account"), nothing));

  const Response done = Do("POST", "/add/kasa", "addr=192.168.1.50");
  EXPECT_TRUE(Has(done, "Restart the helper to finish.")) << done.body;
  EXPECT_TRUE(Has(done, waiting)) << done.body;
  EXPECT_TRUE(Has(done, "<li>Kasa: Plug, Lamp</li>")) << done.body;
  (void)Do("POST", "/add/kasa", "addr=192.168.1.50");
  for (const char* path : {"/devices", "/account"}) {
    SCOPED_TRACE(path);
    const Response r = Do("GET", path);
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(Has(r, waiting)) << r.body;
    const auto first = r.body.find("<li>Kasa: Plug, Lamp</li>");
    ASSERT_NE(first, std::string::npos);
    // The search goes on one character after the first hit, so it finds only a second listing.
    // Kasa was posted twice above with the same result.
    EXPECT_EQ(r.body.find("<li>Kasa: Plug, Lamp</li>", first + 1), std::string::npos) << "listed twice";
    EXPECT_FALSE(Has(r, nothing));
  }

  EXPECT_TRUE(Has(Do("POST", "/add/tv", "name=Den"), "<li>TV: Den</li>"));
  // Same key, no name: "TV" must take the place of "Den" on this page and on both lists.
  const Response again = Do("POST", "/add/tv", "name=");
  for (const Response& r : {again, Do("GET", "/devices"), Do("GET", "/account")}) {
    EXPECT_TRUE(Has(r, "<li>TV: TV</li>")) << r.body;
    EXPECT_FALSE(Has(r, "<li>TV: Den</li>")) << "the entry saved over is listed too\n" << r.body;
  }
  EXPECT_TRUE(Has(Do("GET", "/devices"), "come onto the bridge, and into Home, when the helper starts next"));
}

TEST_F(AddPagesTest, EngineEnds) {
  Config cfg = Base();
  // Gives the flow's end a pairing code to show, together with a status that says a bridge exists.
  cfg.BridgeCode = [] { return platform::Result<CodeAndQR>(CodeAndQR{"111-22-333", "X-HM://x"}); };
  cfg.Status = [] {
    Status st;
    st.Bridge = BridgeStatus{};
    return st;
  };
  Start(std::move(cfg));
  const Integration& ring = server_->config().Integrations[1];
  const Integration& cam = server_->config().Integrations[2];
  const platform::Context ctx = platform::Context::Background();

  // Two steps of an account with a camera to pair.
  stepView v = server_->adds().startFlow(ctx, ring, newFlow(ring, "", nullptr, ""), "peer", now_);
  // Ring has fields to ask and was given nothing, so startFlow only stores the flow; a token shows
  // that it waits.
  ASSERT_FALSE(v.Token.empty());
  // Takes the flow out of the waiting ones, as a post does, so advance owns it and stores it anew
  // if another step follows. The owner must match the one given to newFlow, here empty.
  auto f = server_->adds().adding.take(v.Token, "", now_);
  ASSERT_TRUE(f);
  FormValues login = {{"email", {"a@b.c"}}, {"password", {"right"}}};
  v = server_->adds().advance(ctx, ring, std::move(*f), &login, "peer", now_);
  EXPECT_EQ(v.Step, 1);
  EXPECT_EQ(v.Prompt, "Type the code Ring sent.");
  EXPECT_EQ(v.QR, "ring-qr");
  // The step gave only the address; the link's text is made from the integration's name.
  EXPECT_EQ(v.Link, (addLink{"https://ring.example/verify", "Open Ring"}));
  f = server_->adds().adding.take(v.Token, "", now_);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->vals.at("pw"), "right");
  FormValues code = {{"code", {"123456"}}};
  v = server_->adds().advance(ctx, ring, std::move(*f), &code, "peer", now_);
  ASSERT_TRUE(v.Result);
  // The flow has ended, so nothing is stored and there is no token to post.
  EXPECT_TRUE(v.Token.empty());
  EXPECT_EQ(v.Code, "111-22-333");
  EXPECT_TRUE(v.BridgeOn);
  EXPECT_TRUE(v.Restarting);
  EXPECT_EQ(v.Boot, server_->boot());
  // The bridge comes first, under the helper's name, then the one device named in Pair.
  ASSERT_EQ(v.ToHome.size(), 2u);
  EXPECT_EQ(v.ToHome[0].ID, "bridge");
  EXPECT_EQ(v.ToHome[0].Name, "Hall Helper");
  EXPECT_EQ(v.ToHome[1].ID, "camera:Front door");
  EXPECT_EQ(v.ToHome[1].Kind, "camera");
  EXPECT_EQ(server_->adds().adding.size(), 0u);

  // A setup card's end changes nothing and asks for nothing.
  v = server_->adds().advance(ctx, cam, newFlow(cam, "", nullptr, ""), nullptr, "peer", now_);
  // Run with nothing posted: advance takes a null form, and this card's step doesn't look at the
  // values.
  ASSERT_TRUE(v.Result);
  EXPECT_FALSE(v.BridgeOn);
  EXPECT_FALSE(v.Restarting);
  EXPECT_TRUE(v.ToHome.empty());
  EXPECT_EQ(doneText(cam, *v.Result, false, false, false).Note, "");
}

TEST_F(AddPagesTest, NextStepLinkNeedsTheSecureSchemeAndSecretsStayBlank) {
  // Plain http, so the link must be dropped while the prompt, the fields and the QR code still
  // appear.
  linkOut_ = "http://ring.example/verify";
  Start(Base());
  const Response r = Do("POST", "/add/ring", "email=a%40b.c&password=right");
  EXPECT_TRUE(Has(r, "Type the code Ring sent."));
  EXPECT_FALSE(Has(r, "ring.example"));
  EXPECT_FALSE(Has(r, "leak-me"));
  // The password from step one is kept in the flow on the server and must not travel back in the
  // page.
  EXPECT_FALSE(Has(r, "value=\"right\""));
  EXPECT_TRUE(Has(r, "autocomplete=\"one-time-code\""));
  // The step gave the QR code as text; the page draws it as an image inside the HTML, with no
  // further request.
  EXPECT_TRUE(Has(r, "data:image/png;base64,"));
  EXPECT_TRUE(Has(r, ">Continue<"));
}

TEST_F(AddPagesTest, FormPagePresetsOnlyPlainFields) {
  Start(Base());
  const Response r = Do("GET", "/add/ring?email=ann%40example.org&password=zzz-secret");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r, "value=\"ann@example.org\""));
  EXPECT_FALSE(Has(r, "zzz-secret"));
  // Opening the form starts no flow. Only a post does, so visits that end here leave nothing
  // waiting.
  EXPECT_FALSE(Has(r, "name=\"token\""));
  EXPECT_TRUE(Has(r, "Sign in and look for devices"));
  EXPECT_TRUE(Has(r, "It never shows it again."));
  EXPECT_EQ(server_->adds().adding.size(), 0u);
}

TEST_F(AddPagesTest, TitlesAndRefusals) {
  Start(Base());
  // "%zz" is no valid percent-encoding, so that body can't be read, and 70 KiB is over the page's
  // own limit; both get 413. An unknown card gives 404 even when the body is too large.
  struct Case {
    std::string method, target, body;
    int status;
    std::string want;
    bool overThePort = false;  // a body the web port refuses unread
  } cases[] = {
      {"GET", "/add/kasa", "", 200, "<title>Add Kasa ·"},
      {"GET", "/add/cam", "", 200, "<title>Change camera ·"},
      {"GET", "/add/nope", "", 404, "404 page not found"},
      {"POST", "/add/nope", "a=1", 404, "404 page not found"},
      {"POST", "/add/kasa", "addr=%zz", 413, "That's more than an add step takes."},
      {"POST", "/add/kasa", "addr=" + std::string(70 * 1024, 'a'), 413, "That's more than an add step takes."},
      {"POST", "/add/kasa", "", 413, "That's more than an add step takes.", true},
      {"POST", "/add/nope", "", 404, "404 page not found", true},
      {"GET", "/add", "", 200, "<title>Add a device ·"},
  };
  for (const auto& c : cases) {
    // Bodies over the port's limit go to the TooLarge handler, which gets a Content-Length header
    // but no body.
    const Response r =
        c.overThePort ? server_->TooLarge()(testing::MakeRequest(c.method, c.target,
                                                                 {{"Cookie", testing::SessionCookie(session_)},
                                                                  {"Content-Length", "9000000"}}))
                      : Do(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_TRUE(Has(r, c.want)) << c.target << "\n" << r.body.substr(0, 400);
  }
  EXPECT_TRUE(kasaCalls_.got.empty());
}

TEST_F(AddPagesTest, HostileTextIsDrawnInert) {
  discover::Entry e;
  // The quote and bracket would close an attribute early if the key were written into the page
  // unescaped.
  e.Key = "x\"><script>";
  e.Name = "<script>alert(4)</script>";
  e.Status = discover::Status::kPairDirectly;
  disc_.Devices = {e};
  Start(Base());
  const Response list = Do("GET", "/add");
  const Response form = Do("GET", "/add/ev%20il%2F%3Cx%3E");
  // Picks a real option, so the step runs and its hostile error text is drawn.
  const Response post = Do("POST", "/add/ev%20il%2F%3Cx%3E", "sel=2");
  for (const Response* r : {&list, &form, &post}) {
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_FALSE(Has(*r, "<script>alert")) << r->body;
    EXPECT_FALSE(Has(*r, "<img src=x")) << r->body;
    EXPECT_FALSE(Has(*r, "<b>pick")) << r->body;
  }
  EXPECT_TRUE(Has(list, "href=\"/add/ev%20il%2F%3Cx%3E\""));
  EXPECT_TRUE(Has(list, "&lt;script&gt;alert(4)"));
  EXPECT_TRUE(Has(form, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_TRUE(Has(post, "&lt;script&gt;alert(3)"));
}

// A maker card with no step says, on the list and on its page, that it
// can't add anything, and asks for no email or password.
TEST_F(AddPagesTest, CardWithoutAStepSaysSoAndAsksNothing) {
  Config cfg = Base();
  // Submit stays unset, which is what makes this a card without a step. The fields are filled in
  // to show that they are left out of the page.
  Integration vesync;
  vesync.ID = "vesync";
  vesync.Name = "VeSync";
  vesync.About = "Air purifiers.";
  vesync.Fields = {field("email", "email"), field("password", "password")};
  cfg.Integrations.push_back(vesync);
  Start(std::move(cfg));
  const std::string said = "The helper can't add VeSync devices from this page.";
  const Response list = Do("GET", "/add");
  ASSERT_EQ(list.status, 200);
  EXPECT_TRUE(Has(list, said)) << list.body;
  EXPECT_FALSE(Has(list, "href=\"/add/vesync\""));
  EXPECT_TRUE(Has(list, "href=\"/add/ring\""));  // a card with a step keeps its button

  // A post is answered like a visit, with 200 and the same explanation, since there is no step to
  // run.
  for (const Response& r : {Do("GET", "/add/vesync"), Do("POST", "/add/vesync", "email=a%40b.c&password=pw")}) {
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(Has(r, said)) << r.body;
    EXPECT_TRUE(Has(r, "Air purifiers."));
    EXPECT_FALSE(Has(r, "type=\"password\"")) << r.body;
    EXPECT_FALSE(Has(r, "type=\"email\""));
    EXPECT_FALSE(Has(r, "class=\"add-step\""));
  }
}

TEST_F(AddPagesTest, MakersSearch) {
  Start(Base());
  // Decodes to " door " with blanks around it. It still finds Ring, by "Doorbells" in its
  // description, so the search trims, ignores case and looks beyond the name.
  const Response hit = Do("GET", "/part/add-makers?q=+door+");
  EXPECT_TRUE(Has(hit, ">Ring<")) << hit.body;
  EXPECT_FALSE(Has(hit, ">Kasa<"));
  const Response miss = Do("GET", "/part/add-makers?q=zz%22z");
  // The word searched for is repeated in the answer, so its quote must come back escaped.
  EXPECT_TRUE(Has(miss, "No maker matches “zz&quot;z”. Try another word")) << miss.body;
}

TEST_F(AddPagesTest, SigningOutEndsTheBrowsersFlows) {
  Start(Base());
  (void)Do("POST", "/add/ring", "email=a%40b.c&password=wrong");
  // The failed sign-in left one flow waiting, so the zero after signing out is a real change.
  EXPECT_EQ(server_->adds().adding.size(), 1u);
  (void)Do("POST", "/logout");
  EXPECT_EQ(server_->adds().adding.size(), 0u);
}

}  // namespace
}  // namespace brivanta::ui
