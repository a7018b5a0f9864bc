#include <gtest/gtest.h>

#include <functional>

#include "internal/ui/files.h"
#include "internal/ui/logs.h"
#include "internal/ui/render.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/request.h"
#include "internal/ui/testdata/store.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

using testing::Has;
using testing::kHostileText;


// lights.json has a form (a port, a switch and a list of lights with keys);
// plain.json has none and refuses a file that holds "refuse".
class FilePagesTest : public ::testing::Test {
 protected:
  void Start(bool canRestart) {
    auto store = Store::OpenStore(dir_.path() + "/ui.json", {}, {}, nullptr, testing::kFewRounds);
    ASSERT_TRUE(store) << store.error().Text();
    store_ = std::shared_ptr<Store>(std::move(*store));
    ASSERT_TRUE(store_->SetPassword("correct horse battery"));
    Config cfg;
    cfg.Name = "Helper";
    cfg.Version = "1.0.0";
    cfg.Dir = dir_.path();
    cfg.BridgeDir = dir_.path() + "/bridge";
    cfg.Command = "brivanta-server";
    cfg.Store = store_;
    cfg.Logs = std::make_shared<Logs>(10);
    cfg.Now = [this] { return now_; };
    cfg.Logf = [this](std::string_view line) { logged_.emplace_back(line); };
    if (canRestart) cfg.Restart = [] { return platform::Result<void>(); };
    ConfigFile lights{"lights.json", "Lights", "The lights " + std::string(kHostileText), {"key"}, nullptr, Form{}, nullptr};
    // Another writer of lights.json may get in just before a save's turn.
    lights.Guard = [this](const std::function<platform::Result<void>()>& save) {
      if (beforeSave_) beforeSave_();
      return save();
    };
    lights.Form->Fields = {{"port", "Port", "", "int", false, {}}, {"fast", "Fast", "", "bool", true, {}}};
    lights.Form->Lists = {{"lights",
                           "Lights",
                           "light",
                           "",
                           {{"name", "Name", "", "text", false, {}}, {"key", "Key", "", "secret", false, {}}}}};
    ConfigFile plain{"pl ain.json", "Plain", "", {"key"},
                     [](std::string_view b) -> platform::Result<void> {
                       if (b.find("refuse") != std::string_view::npos) return platform::Fail("plain: refused here");
                       return {};
                     },
                     std::nullopt, nullptr};
    cfg.Files = {std::make_shared<const ConfigFile>(std::move(lights)),
                 std::make_shared<const ConfigFile>(std::move(plain))};
    auto s = Server::New(std::move(cfg));
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    token_ = store_->NewSession(now_);
  }
  void SetUp() override {
    // The restart test starts its own server that can restart.
    if (std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("Restart") ==
        std::string_view::npos) {
      Start(false);
    }
  }

  Response Do(std::string method, const std::string& target, std::string body = {}) {
    platform::http::Headers headers;
    headers.emplace_back("Cookie", "brivanta_session_8750=" + token_);
    return server_->ServeHTTP(testing::MakeRequest(std::move(method), target, std::move(headers), std::move(body)));
  }
  void Put(const std::string& name, std::string_view text) {
    ASSERT_TRUE(platform::MkdirAllPrivate(dir_.path() + "/bridge"));
    ASSERT_TRUE(platform::WriteFileAtomic(dir_.path() + "/bridge/" + name, text));
  }
  std::string Disk(const std::string& name) {
    auto r = platform::ReadFile(dir_.path() + "/bridge/" + name);
    return r ? *r : "(missing)";
  }

  platform::testing::TempDir dir_{"ui-file-pages"};
  std::shared_ptr<Store> store_;
  std::unique_ptr<Server> server_;
  std::string token_;
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1'800'000'000));
  std::vector<std::string> logged_;
  std::function<void()> beforeSave_;
};

constexpr std::string_view kLights =
    R"j({"port": 80, "other": [1.50], "lights": [{"name": "a", "key": "s\"1"}, {"name": "b", "key": ""}]})j";

TEST_F(FilePagesTest, PagesShowTheFormOrTheJSONWithoutSecrets) {
  EXPECT_EQ(Do("GET", "/files/nope.json").status, 404);
  EXPECT_EQ(Do("POST", "/files/nope.json", "action=delete").body, "404 page not found\n");

  Put("lights.json", kLights);
  auto form = Do("GET", "/files/lights.json");
  ASSERT_EQ(form.status, 200);
  for (std::string_view want :
       {"bridge/lights.json", "Edit the JSON instead", R"j(name="f.port" value="80")j", R"j(name="l.lights.0.name" value="a")j",
        R"j(name="l.lights.1.-remove")j", "Add a light", R"j(name="l.lights.2.name")j",
        R"j(placeholder="saved; leave empty to keep it")j", R"j(placeholder="not set")j",
        "Secrets are never shown: leave one empty to keep it."}) {
    EXPECT_TRUE(Has(form, want)) << want;
  }
  EXPECT_FALSE(Has(form, "s\"1")) << "the secret reached the page";
  EXPECT_FALSE(Has(form, "s&#34;1"));
  EXPECT_FALSE(Has(form, "s&quot;1"));
  EXPECT_FALSE(Has(form, "<script>alert"));
  EXPECT_TRUE(Has(form, htmlEscape(kHostileText)));

  auto json = Do("GET", "/files/lights.json?view=json");
  EXPECT_TRUE(Has(json, "Back to the form"));
  EXPECT_TRUE(Has(json, htmlEscape(R"j("key": "(saved; leave this to keep it) #1")j")));
  EXPECT_TRUE(Has(json, htmlEscape("Remove lights.json? Its devices leave Home at the next start.")));
  EXPECT_FALSE(Has(json, "s\\&#34;1"));
  EXPECT_FALSE(Has(json, "s\\&quot;1"));

  // A file that isn't an object is shown as JSON, to be fixed there.
  Put("lights.json", "[1]");
  auto array = Do("GET", "/files/lights.json");
  EXPECT_TRUE(Has(array, htmlEscape("The file isn't a JSON object the form can show; fix it here first.")));
  EXPECT_TRUE(Has(array, "<textarea name=\"text\""));

  // A file without a form, not there yet; its name is one path segment.
  auto none = Do("GET", "/files/pl%20ain.json");
  ASSERT_EQ(none.status, 200);
  EXPECT_TRUE(Has(none, "No file yet: paste one to turn this on."));
  EXPECT_TRUE(Has(none, R"j(action="/files/pl%20ain.json")j"));
  EXPECT_FALSE(Has(none, "Back to the form"));
  EXPECT_FALSE(Has(none, "id=\"file-remove\""));
}

TEST_F(FilePagesTest, PostsSaveCheckAndRefuse) {
  const std::string kept = "{\"key\": \"s3cr3t\"}\n";
  struct Case {
    const char* name;
    std::string body;
    const char* error;   // the page's error, before HTML escaping; empty: saved
    const char* disk;    // plain.json afterwards
  };
  const Case cases[] = {
      {"saved, CR LF made LF", "action=save&text=" + queryEscape("{\r\n\"key\": \"(saved; leave this to keep it)\", \"n\": 1}"), "",
       "{\n\"key\": \"s3cr3t\", \"n\": 1}\n"},
      {"not JSON", "action=save&text=" + queryEscape("{\"key\": "), "Not saved: not valid JSON", nullptr},
      {"empty", "action=save&text=", "Not saved: not valid JSON", nullptr},
      {"the file's check", "action=save&text=" + queryEscape("{\"refuse\": 1}"), "Not saved: plain: refused here", nullptr},
      {"a moved secret", "action=save&text=" + queryEscape("{\"a\": {\"key\": \"(saved; leave this to keep it)\"}}"),
       "Not saved: a hidden secret moved; type it again at a.key", nullptr},
      {"text over 256 KiB", "action=save&text=" + std::string(kFileTextMax + 1, 'x'), "Not saved: the file is too big",
       nullptr},
      {"body over 512 KiB", "action=save&text=" + std::string(512 * 1024, 'x'), "Not saved: the file is too big",
       nullptr},
      {"a cut body", "action=save&text=%7B%2", "Not saved: the page's form didn't arrive whole", nullptr},
      {"form on a file without one", "action=form&f.key=x", "Not saved: not valid JSON", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("pl ain.json", kept);
    logged_.clear();
    auto r = Do("POST", "/files/pl%20ain.json", c.body);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Disk("pl ain.json"), c.disk ? c.disk : kept);
    if (*c.error == '\0') {
      EXPECT_TRUE(Has(r, "Saved. Restart the helper to use it."));
      EXPECT_EQ(logged_, std::vector<std::string>{"ui: pl ain.json saved"});
      EXPECT_FALSE(Has(r, "s3cr3t")) << "the secret reached the page";
    } else {
      EXPECT_TRUE(Has(r, htmlEscape(c.error))) << r.body.substr(0, 3000);
      EXPECT_TRUE(logged_.empty());
    }
  }
  // A refused text stays as typed, placeholders and all.
  auto typed = Do("POST", "/files/pl%20ain.json", "action=save&text=" + queryEscape("{\"key\": \"(saved; leave this to keep it)\","));
  EXPECT_TRUE(Has(typed, htmlEscape("{\"key\": \"(saved; leave this to keep it)\",")));

  for (int i = 0; i < 2; i++) {  // the second time it is already gone
    logged_.clear();
    auto gone = Do("POST", "/files/pl%20ain.json", "action=delete");
    EXPECT_TRUE(Has(gone, "pl ain.json is gone. Restart the helper to turn its devices off."));
    EXPECT_EQ(logged_, std::vector<std::string>{"ui: pl ain.json removed"});
    EXPECT_EQ(Disk("pl ain.json"), "(missing)");
  }
}

// A body over the web port's own limit, refused before it is read, gets the
// page's words, as one over the page's limit does.
TEST_F(FilePagesTest, ABodyTheWebPortRefusesIsTooBigOnThePage) {
  const std::string kept = "{\"key\": \"s3cr3t\"}\n";
  Put("pl ain.json", kept);
  const auto tooLarge = server_->TooLarge();
  auto ask = [&](const char* target) {
    return tooLarge(testing::MakeRequest(
        "POST", target, {{"Cookie", "brivanta_session_8750=" + token_}, {"Content-Length", "9000000"}}));
  };
  const Response r = ask("/files/pl%20ain.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r, htmlEscape("Not saved: the file is too big"))) << r.body.substr(0, 2000);
  EXPECT_FALSE(Has(r, "s3cr3t"));
  EXPECT_EQ(Disk("pl ain.json"), kept);
  EXPECT_EQ(ask("/files/none.json").status, 404);
}

TEST_F(FilePagesTest, FormSaveRewritesSortedAndKeepsTheRest) {
  Put("lights.json", kLights);
  const std::string form =
      "action=form&f.port=8080&f.fast=1&l.lights.0.name=a&l.lights.0.key=&l.lights.1.name=bee&l.lights.1.key=" +
      queryEscape("n\"ew") + "&l.lights.2.name=c&l.lights.2.key=";
  auto ok = Do("POST", "/files/lights.json", form);
  EXPECT_TRUE(Has(ok, "Saved. Restart the helper to use it."));
  EXPECT_EQ(logged_, std::vector<std::string>{"ui: lights.json saved from the form"});
  EXPECT_EQ(Disk("lights.json"),
            "{\n"
            "  \"lights\": [\n"
            "    {\n"
            "      \"key\": \"s\\\"1\",\n"
            "      \"name\": \"a\"\n"
            "    },\n"
            "    {\n"
            "      \"key\": \"n\\\"ew\",\n"
            "      \"name\": \"bee\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"c\"\n"
            "    }\n"
            "  ],\n"
            "  \"other\": [\n"
            "    1.50\n"
            "  ],\n"
            "  \"port\": 8080\n"
            "}\n");
  EXPECT_FALSE(Has(ok, "n&#34;ew"));
  EXPECT_FALSE(Has(ok, "n&quot;ew"));

  // A refused field saves nothing and draws the form as posted.
  const std::string before = Disk("lights.json");
  logged_.clear();
  auto bad = Do("POST", "/files/lights.json", "action=form&f.port=many&l.lights.0.name=zed");
  EXPECT_TRUE(Has(bad, htmlEscape("Not saved: Port: \"many\" isn't a whole number")));
  EXPECT_TRUE(Has(bad, R"j(name="l.lights.0.name" value="zed")j"));
  EXPECT_EQ(Disk("lights.json"), before);
  EXPECT_TRUE(logged_.empty());

  Put("lights.json", "[1]");
  auto array = Do("POST", "/files/lights.json", "action=form&f.port=1");
  EXPECT_TRUE(Has(array, htmlEscape("Not saved: the file isn't a JSON object the form can edit; use the JSON editor.")));
  EXPECT_EQ(Disk("lights.json"), "[1]");
}

// Each view's form carries the fingerprint of the file it shows; a post whose
// file changed since is refused with the file as the program left it, and the
// page shown again keeps the old fingerprint, so saving it again is refused
// too until the file is reloaded.
TEST_F(FilePagesTest, SavesOverAChangedFileAreRefused) {
  const std::string shownField = "name=\"shown\" value=\"" + fileFingerprint(kLights) + "\"";
  const std::string changed = "{\"port\": 80, \"lights\": [{\"name\": \"added by the card\"}]}";
  const std::string refusal =
      htmlEscape("Not saved: lights.json changed since it was opened; reload it and make your change again");
  struct Case {
    const char* name;
    const char* view;  // the page the post came from
    std::string post;  // without its fingerprint
  };
  const Case cases[] = {
      {"the JSON view", "/files/lights.json?view=json", "action=save&text=" + queryEscape("{\"port\": 1}")},
      {"the form", "/files/lights.json", "action=form&f.port=1&l.lights.0.name=a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("lights.json", kLights);
    auto page = Do("GET", c.view);
    ASSERT_TRUE(Has(page, shownField)) << page.body.substr(0, 3000);
    Put("lights.json", changed);
    logged_.clear();
    const std::string body = c.post + "&shown=" + fileFingerprint(kLights);
    auto r = Do("POST", "/files/lights.json", body);
    EXPECT_TRUE(Has(r, refusal)) << r.body.substr(0, 3000);
    EXPECT_TRUE(Has(r, shownField));
    EXPECT_EQ(Disk("lights.json"), changed);
    EXPECT_TRUE(logged_.empty());

    // Reloaded, the page shows the new file and the same change saves.
    page = Do("GET", c.view);
    ASSERT_TRUE(Has(page, "name=\"shown\" value=\"" + fileFingerprint(changed) + "\""));
    auto again = Do("POST", "/files/lights.json", c.post + "&shown=" + fileFingerprint(changed));
    EXPECT_TRUE(Has(again, "Saved. Restart the helper to use it.")) << again.body.substr(0, 3000);
    EXPECT_TRUE(Has(again, "name=\"shown\" value=\"" + fileFingerprint(Disk("lights.json")) + "\""))
        << "the saved page carries the saved file's fingerprint";
  }
}

// A post without a fingerprint (a script's) replaces the file with the text it
// carries; but a form post is applied to the file as read, so when another
// writer changed it before the save's turn, the save is refused and the change
// stays.
TEST_F(FilePagesTest, PostsWithoutAFingerprintKeepAChangeMadeMeanwhile) {
  const std::string changed = "{\"port\": 80, \"lights\": [{\"name\": \"added by the card\"}]}";
  const std::string refusal =
      htmlEscape("Not saved: lights.json changed since it was opened; reload it and make your change again");
  struct Case {
    const char* name;
    std::string post;
    const char* disk;  // afterwards; nullptr: the change stays
  };
  const Case cases[] = {
      {"the JSON view", "action=save&text=" + queryEscape("{\"port\": 1}"), "{\"port\": 1}\n"},
      {"the form", "action=form&f.port=1&l.lights.0.name=a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("lights.json", kLights);
    beforeSave_ = [&] { Put("lights.json", changed); };
    auto r = Do("POST", "/files/lights.json", c.post);
    beforeSave_ = nullptr;
    EXPECT_EQ(Disk("lights.json"), c.disk ? c.disk : changed);
    EXPECT_EQ(Has(r, refusal), c.disk == nullptr) << r.body.substr(0, 3000);
  }
}

// The page left after a removal saves a new file from its JSON form.
TEST_F(FilePagesTest, ThePageLeftAfterARemovalSavesANewFile) {
  Put("lights.json", kLights);
  auto gone = Do("POST", "/files/lights.json", "action=delete");
  ASSERT_TRUE(Has(gone, "lights.json is gone."));
  const std::string field = "name=\"shown\" value=\"";
  const auto at = gone.body.find(field);
  ASSERT_NE(at, std::string::npos) << gone.body.substr(0, 3000);
  const auto from = at + field.size();
  const std::string shown = gone.body.substr(from, gone.body.find('"', from) - from);
  auto r = Do("POST", "/files/lights.json", "action=save&text=" + queryEscape("{\"port\": 2}") + "&shown=" + shown);
  EXPECT_TRUE(Has(r, "Saved. Restart the helper to use it.")) << r.body.substr(0, 3000);
  EXPECT_EQ(Disk("lights.json"), "{\"port\": 2}\n");
}

TEST_F(FilePagesTest, SavesAskForARestartWhenTheHelperCanRestart) {
  Start(true);
  Put("lights.json", kLights);
  auto r = Do("POST", "/files/lights.json", "action=save&text=" + queryEscape("{\"port\": 1}"));
  EXPECT_TRUE(Has(r, "Saved. The helper restarts by itself to use it, which takes about a minute."));
  EXPECT_TRUE(Has(r, "Restarting…"));
  EXPECT_EQ(logged_, (std::vector<std::string>{"ui: lights.json saved", "ui: restarting by itself: lights.json saved"}));
  auto form = Do("GET", "/files/lights.json");
  EXPECT_TRUE(Has(form, "then restarts the helper"));
  auto gone = Do("POST", "/files/lights.json", "action=delete");
  EXPECT_TRUE(Has(gone, "lights.json is gone. The helper restarts by itself to turn its devices off."));
}

}  // namespace
}  // namespace brivanta::ui
