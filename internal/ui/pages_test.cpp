/*
 * Drives the setup, sign-in, account and log pages through a Server and checks status, headers,
 * page text and the lines logged. The fixture builds a store on a temporary directory, a log
 * buffer and the server that uses both; Do sends one request and returns the answer. Tests hold
 * the same Store object as the server, so they can set a password or make a session directly and
 * then ask whether a page's action took effect. Time, a full disk and log output are fixture
 * members, which tests move, switch and read. Tests that need another clock, log buffer or time
 * zone start a second server of their own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "internal/ui/logs.h"
#include "internal/ui/render.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "internal/ui/testdata/pages.h"
#include "internal/ui/testdata/store.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::ui {
namespace {

// At 21 characters this clears the 10-character minimum that the setup page reports.
constexpr std::string_view kPagesPassword = "correct horse battery";

class PagesTest : public ::testing::Test {
 protected:
  // The store and the log buffer must exist before StartServer, because the page configuration
  // takes them. now_ and logged_ go in by address, so a test that moves now_ moves the server's
  // time too.
  void SetUp() override {
    // A full disk, when a test says so.
    auto store = Store::OpenStore(dir_.path() + "/ui.json", {},
                                  [full = full_](const std::string& path, std::string_view data) -> platform::Result<void> {
                                    // The error comes before writeFileOwned is reached, so a
                                    // refused save leaves the file on disk as it was.
                                    if (*full) return platform::Fail(platform::SysError("write", path, ENOSPC));
                                    return writeFileOwned(path, data, nullptr);
                                  },
                                  nullptr, testing::kFewRounds);
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test runs
    // with a null store_ or server_.
    ASSERT_TRUE(store) << store.error().Text();
    store_ = std::shared_ptr<Store>(std::move(*store));
    logs_ = std::make_shared<Logs>(100);
    testing::StartServer(testing::PageConfig("Helper", "1.0.0", dir_.path(), store_, logs_, &now_, &logged_), &server_);
  }
  // cookie is the bare session token, which SessionCookie turns into the header's value. Left
  // empty, no Cookie header is sent and the request comes from a signed-out browser.
  Response Do(std::string method, const std::string& target, std::string body = {}, const std::string& cookie = {}) {
    platform::http::Headers headers;
    if (!cookie.empty()) headers.emplace_back("Cookie", testing::SessionCookie(cookie));
    return testing::Serve(*server_, std::move(method), target, std::move(headers), std::move(body));
  }
  // Looks the code up by the store's path instead of asking store_. A failed read marks the test
  // as failed but lets it go on with an empty code.
  std::string Code() {
    auto c = ReadSetupCode(dir_.path() + "/ui.json");
    EXPECT_TRUE(c);
    return c ? *c : "";
  }
  // The session token a response sets, or empty.
  static std::string SetToken(const Response& r) {
    std::string token;
    int n = 0;
    for (const auto& [k, v] : r.headers) {
      if (k != "Set-Cookie") continue;
      n++;
      const auto eq = v.find('=');
      // Takes what lies between the first "=" and the first ";": for "s=abc; Path=/" that is 3
      // characters from position 2, "abc". Without a ";" the length runs past the end and substr
      // stops at the end of the value.
      token = v.substr(eq + 1, v.find(';') - eq - 1);
    }
    EXPECT_LE(n, 1) << "more than one cookie set";
    return token;
  }

  // Declared first, so it is destroyed last, after the server and the store that use files in it.
  platform::testing::TempDir dir_{"ui-pages"};
  // Shared with the write function given to the store: while true, each save fails with ENOSPC.
  // Tests set it back to false right after the request they mean to fail.
  std::shared_ptr<std::atomic<bool>> full_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Store> store_;
  std::shared_ptr<Logs> logs_;
  std::unique_ptr<Server> server_;
  // Stands still unless a test adds to it, so ages and waiting times come out exact.
  Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1'800'000'000));
  std::vector<std::string> logged_;
};

// Which of the two pages answers depends on whether the store has a password. Without one, sign-in
// leads to setup; with one, setup leads home, even for a POST, so nobody can set the password a
// second time that way.
TEST_F(PagesTest, SetupAndSignInLeadToEachOther) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  };
  const Case first_run[] = {
      {"GET", "/setup", 200, ""},
      {"GET", "/login", 303, "/setup"},
      {"POST", "/login", 303, "/setup"},
  };
  for (const Case& c : first_run) {
    SCOPED_TRACE(c.target);
    auto r = Do(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Location"), c.location);
  }
  auto page = Do("GET", "/setup");
  EXPECT_NE(page.body.find("brivanta-server ui code"), std::string::npos);
  // The page may name the command but must not show the code, or whoever opened the page first
  // could set the password.
  EXPECT_EQ(page.body.find(FormatCode(Code())), std::string::npos);

  // Set behind the server's back: the pages must notice on the next request, without a restart.
  ASSERT_TRUE(store_->SetPassword(kPagesPassword));
  const Case signed_up[] = {
      {"GET", "/setup", 303, "/"},
      {"POST", "/setup", 303, "/"},
      {"GET", "/login", 200, ""},
  };
  for (const Case& c : signed_up) {
    SCOPED_TRACE(c.target);
    auto r = Do(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Location"), c.location);
  }
}

TEST_F(PagesTest, SetupChecksCodeAndPasswords) {
  const std::string code = Code();
  std::string typed = FormatCode(code);
  // A person may type the code in lower case with spaces for the dashes, and setup has to accept
  // that. The cast to unsigned char is needed because tolower is undefined for negative values.
  for (char& ch : typed) ch = ch == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::string q = "code=" + queryEscape(typed);
  struct Case {
    std::string body;
    std::string error;
  };
  // The first row has good passwords, so only the code can be at fault. The second differs in the
  // last digit alone, and the third is nine characters, one short. The last carries the right
  // code, but its 70,000 letters exceed 65,536 bytes, and the answer is the one for a wrong code.
  const Case cases[] = {
      {"code=ABCD&password=0123456789&confirm=0123456789", htmlEscape("That isn't the setup code.")},
      {q + "&password=0123456789&confirm=0123456788", htmlEscape("The passwords don't match.")},
      {q + "&password=abcdefghi&confirm=abcdefghi", "the password must be at least 10 characters."},
      {q + "&password=" + std::string(70000, 'a') + "&confirm=x", htmlEscape("That isn't the setup code.")},  // over 64 KiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = Do("POST", "/setup", c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(c.error), std::string::npos);
    // Leaves out the row with another code and the oversized one, which starts with q as well but
    // whose code isn't expected back in the form.
    if (c.body.size() < 1000 && c.body.starts_with(q)) {
      EXPECT_NE(r.body.find("value=\"" + typed + "\""), std::string::npos) << "the typed code is kept";
    }
  }
  // A hostile code typed back into the form stays inert text.
  auto hostile = Do("POST", "/setup", "code=" + queryEscape("\"><script>alert(1)</script>") + "&password=x&confirm=x");
  EXPECT_EQ(hostile.body.find("<script>alert"), std::string::npos);
  EXPECT_NE(hostile.body.find(htmlEscape("\"><script>alert(1)</script>")), std::string::npos);

  // Ten characters, exactly the minimum. Wrong codes count towards the limit that
  // SignInLimitAndReturnPath tests, so many more wrong-code rows above would get this good request
  // refused.
  auto ok = Do("POST", "/setup", q + "&password=abcdefghij&confirm=abcdefghij");
  EXPECT_EQ(ok.status, 303);
  EXPECT_EQ(ok.Header("Location"), "/wizard");
  // Setup also signs the browser in: its cookie names a live session, so the wizard opens without
  // a visit to the sign-in page.
  EXPECT_TRUE(store_->ValidSession(SetToken(ok), now_));
  EXPECT_FALSE(store_->NeedsPassword());
  // Compares the whole list, so the failed tries above must not have logged anything.
  EXPECT_EQ(logged_, std::vector<std::string>{"ui: password set from 192.168.1.7"});
}

TEST_F(PagesTest, SignInLimitAndReturnPath) {
  // Wrong setup codes and wrong passwords count together; the sixth try waits
  // until the first miss is 15 minutes old (14 minutes from now: 15 in words).
  for (int i = 0; i < 4; i++) EXPECT_EQ(Do("POST", "/setup", "code=WRONG").status, 200);
  // Sign-in leads to setup until a password exists, so it is set here, after the four wrong codes.
  ASSERT_TRUE(store_->SetPassword(kPagesPassword));
  now_ += std::chrono::minutes(1);
  // The fifth miss. It is still answered as a wrong password, and the form keeps the place to
  // return to.
  auto wrong = Do("POST", "/login", "next=%2Fdevices&password=nope");
  EXPECT_NE(wrong.body.find(htmlEscape("That isn't the password.")), std::string::npos);
  EXPECT_NE(wrong.body.find("value=\"/devices\""), std::string::npos);
  EXPECT_EQ(logged_, std::vector<std::string>{"ui: wrong password from 192.168.1.7"});
  // The right password is refused as well: if it got through, the wait would not slow down
  // guessing.
  auto refused = Do("POST", "/login", "password=" + std::string(kPagesPassword));
  EXPECT_EQ(refused.status, 200);
  EXPECT_NE(refused.body.find("Too many wrong passwords. Try again in 15 minutes."), std::string::npos);
  EXPECT_TRUE(SetToken(refused).empty());

  // Only a local path is kept as the place to return to; the sign-in page
  // carries it in its form.
  struct Case {
    const char* next;
    const char* kept;
  };
  // Decoded, the values are "/devices?x=1", "//evil.example", nothing, a full URL and "/a\b". A
  // browser reads a leading "//" as another host and treats a backslash like a slash, so a check
  // for a leading "/" alone would not do.
  const Case cases[] = {{"%2Fdevices%3Fx%3D1", "/devices?x=1"}, {"%2F%2Fevil.example", "/"}, {"", "/"},
                        {"https%3A%2F%2Fevil.example", "/"}, {"%2Fa%5Cb", "/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    auto r = Do("GET", std::string("/login?next=") + c.next);
    EXPECT_NE(r.body.find(std::string("name=\"next\" value=\"") + c.kept + "\""), std::string::npos);
  }
  // The four wrong codes are now 16 minutes old and the wrong password exactly 15, so the limit no
  // longer holds.
  now_ += std::chrono::minutes(15);
  // The return path is checked again on the POST, because the form field can hold something other
  // than what the page put there.
  auto in = Do("POST", "/login", "next=%2F%2Fevil.example&password=" + std::string(kPagesPassword));
  EXPECT_EQ(in.status, 303);
  EXPECT_EQ(in.Header("Location"), "/");
  EXPECT_TRUE(store_->ValidSession(SetToken(in), now_));
}

TEST_F(PagesTest, SignOutAndAccount) {
  ASSERT_TRUE(store_->SetPassword(kPagesPassword));
  // Stands for a second browser, which the password change must sign out.
  const std::string other = store_->NewSession(now_);
  std::string mine = store_->NewSession(now_);

  auto wrong = Do("POST", "/account", "action=password&current=nope&password=0123456789&confirm=0123456789", mine);
  EXPECT_NE(wrong.body.find(htmlEscape("The current password isn't right.")), std::string::npos);

  auto changed = Do("POST", "/account",
                    "action=password&current=" + queryEscape(kPagesPassword) + "&password=0123456789&confirm=0123456789",
                    mine);
  EXPECT_NE(changed.body.find("Password changed. Other browsers are signed out."), std::string::npos);
  // The session that goes on is the one in the answer's cookie, so the rest of the test uses that
  // token.
  mine = SetToken(changed);
  EXPECT_TRUE(store_->ValidSession(mine, now_)) << "this browser stays signed in";
  EXPECT_FALSE(store_->ValidSession(other, now_));
  EXPECT_TRUE(store_->CheckPassword("0123456789"));

  auto out = Do("POST", "/logout", "", mine);
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.Header("Location"), "/login");
  // Max-Age=0 makes the browser drop the cookie; the session must end in the store too, or a kept
  // copy of the cookie would still work.
  EXPECT_NE(out.Header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_FALSE(store_->ValidSession(mine, now_));

  const std::string again = store_->NewSession(now_);
  auto everywhere = Do("POST", "/account", "action=everywhere", again);
  EXPECT_EQ(everywhere.status, 303);
  EXPECT_EQ(everywhere.Header("Location"), "/login");
  EXPECT_FALSE(store_->ValidSession(again, now_));
}

// On a full disk a change of the account is not made and the page says so:
// the old password still works, the browser keeps its cookie and its session.
TEST_F(PagesTest, AccountChangesThatAreNotSavedAreSaidSo) {
  // Read before the first case, while no password is set; the setup case checks at its end that
  // this code still works.
  const std::string setupCode = Code();
  struct Case {
    const char* name;
    bool signedUp;  // a password is set and this browser is signed in
    const char* method;
    const char* target;
    std::string body;
    std::string error;
    bool htmx;  // asked by a boosted form: 200, so that htmx shows the page
  };
  const std::string change = "action=password&current=" + queryEscape(kPagesPassword) +
                             "&password=0123456789&confirm=0123456789";
  const std::string cause = ": ui.json: not saved: write " + dir_.path() + "/ui.json: No space left on device.";
  // The setup case must stay first: it needs a store without a password, and the later cases set
  // one that remains.
  const Case cases[] = {
      {"setup", false, "POST", "/setup", "code=" + setupCode + "&password=abcdefghij&confirm=abcdefghij",
       "No password is set yet" + cause, false},
      {"password change", true, "POST", "/account", change, "The password is unchanged" + cause, false},
      {"password change from a boosted form", true, "POST", "/account", change, "The password is unchanged" + cause,
       true},
      {"sign out everywhere", true, "POST", "/account", "action=everywhere", "Every browser is still signed in" + cause,
       false},
  };
  bool signedUp = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done once, while the disk still has room. No later case manages to change the password, so
    // it holds for all of them.
    if (c.signedUp && !signedUp) {
      ASSERT_TRUE(store_->SetPassword(kPagesPassword));
      signedUp = true;
    }
    // Made before the disk fills up, so that the only save to fail is the one the request causes.
    const std::string session = c.signedUp ? store_->NewSession(now_) : "";
    *full_ = true;
    // Built by hand because Do can't send the HX-Request header.
    platform::http::Headers headers;
    if (!session.empty()) headers.emplace_back("Cookie", testing::SessionCookie(session));
    if (c.htmx) headers.emplace_back("HX-Request", "true");
    auto r = testing::Serve(*server_, c.method, c.target, std::move(headers), c.body);
    *full_ = false;
    EXPECT_EQ(r.status, c.htmx ? 200 : 500);
    EXPECT_NE(r.body.find(htmlEscape(c.error)), std::string::npos) << r.body;
    // The cookie is not cleared; a renewal of the same session may come.
    const std::string cookie = r.Header("Set-Cookie");
    EXPECT_EQ(cookie.find("Max-Age=0"), std::string::npos) << cookie;
    if (!cookie.empty()) EXPECT_TRUE(store_->ValidSession(SetToken(r), now_)) << cookie;
    if (c.signedUp) {
      // store_ is the object the server works with, so this also shows that the failed change
      // isn't left in force in memory.
      EXPECT_TRUE(store_->ValidSession(session, now_));
      EXPECT_TRUE(store_->CheckPassword(kPagesPassword));
    } else {
      EXPECT_TRUE(store_->NeedsPassword());
      EXPECT_TRUE(store_->CheckSetupCode(setupCode));
    }
  }
}

// A sign-out takes effect on a full disk too: the browser is signed out and
// its session ends; the failed save is logged.
TEST_F(PagesTest, SignOutOnAFullDiskStillSignsOut) {
  ASSERT_TRUE(store_->SetPassword(kPagesPassword));
  const std::string session = store_->NewSession(now_);
  *full_ = true;
  auto r = testing::Serve(*server_, "POST", "/logout", {{"Cookie", testing::SessionCookie(session)}});
  *full_ = false;
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.Header("Location"), "/login");
  EXPECT_NE(r.Header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_FALSE(store_->ValidSession(session, now_));
  // The old cookie no longer opens a page that needs a sign-in; the answer is a redirect.
  EXPECT_EQ(testing::Serve(*server_, "GET", "/account", {{"Cookie", testing::SessionCookie(session)}}).status, 303);
  EXPECT_EQ(logged_, std::vector<std::string>{"ui: signing out from 192.168.1.7: ui.json: not saved: write " +
                                              dir_.path() + "/ui.json: No space left on device"});
}

// Sign-in is open to anyone: a run of wrong passwords gives the first line
// whole and then one count when the minute ends.
TEST_F(PagesTest, WrongPasswordsAreCountedNotEachLogged) {
  ASSERT_TRUE(store_->SetPassword(kPagesPassword));
  platform::testing::FakeClock clock;
  std::vector<std::string> logged;
  // A server of its own, because the fixture's was started without the fake clock. That clock
  // drives the one-minute count, while now_ stays still.
  Config cfg = testing::PageConfig("Helper", "1.0.0", dir_.path(), store_, logs_, &now_, &logged);
  cfg.clock = &clock;
  std::unique_ptr<Server> server;
  testing::StartServer(std::move(cfg), &server);
  // A fatal failure inside StartServer only leaves that function, so the pointer is checked before
  // it is used.
  ASSERT_NE(server, nullptr);
  // The limiter lets five through from one address.
  for (int i = 0; i < 5; i++) {
    auto r = testing::Serve(*server, "POST", "/login", {}, "password=nope");
    EXPECT_NE(r.body.find(htmlEscape("That isn't the password.")), std::string::npos) << "try " << i;
  }
  // Five misses make one whole line now and four to be counted when the minute is over.
  EXPECT_EQ(logged, std::vector<std::string>{"ui: wrong password from 192.168.1.7"});
  // The count must appear during Advance itself, as the list is compared right after it.
  clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ(logged, (std::vector<std::string>{"ui: wrong password from 192.168.1.7",
                                              "ui: 4 more wrong passwords in the last minute"}));
}

TEST_F(PagesTest, LogPagesFollowFilterAndEscape) {
  ASSERT_TRUE(store_->SetPassword(kPagesPassword));
  const std::string s = store_->NewSession(now_);
  logs_->Write("hue: lamp on\nring: <script>alert(1)</script> failed\nhue: lamp off\n");

  auto page = Do("GET", "/logs?q=" + queryEscape("\"><x"), "", s);
  EXPECT_EQ(page.status, 200);
  // The filter goes into the download link percent-encoded, so its quote can't end the attribute.
  EXPECT_NE(page.body.find("/logs.txt?q=%22%3E%3Cx"), std::string::npos);
  EXPECT_EQ(page.body.find("\"><x"), std::string::npos);

  auto all = Do("GET", "/logs", "", s);
  EXPECT_EQ(all.body.find("<script>alert"), std::string::npos);
  EXPECT_NE(all.body.find(htmlEscape("<script>alert(1)</script> failed")), std::string::npos);
  EXPECT_NE(all.body.find("logline problem"), std::string::npos);

  const std::string boot = server_->boot();
  auto more = Do("GET", "/part/logs?after=2&boot=" + boot + "&q=lamp", "", s);
  EXPECT_NE(more.body.find("hue: lamp off"), std::string::npos);
  EXPECT_EQ(more.body.find("hue: lamp on"), std::string::npos);
  EXPECT_EQ(more.body.find("restarted"), std::string::npos);
  EXPECT_NE(more.body.find("/part/logs?after=3&amp;boot=" + boot + "&amp;q=lamp"), std::string::npos);

  // Line numbers mean something only within one boot. With another boot value after=2 is ignored,
  // and the log comes from its start below the restart mark.
  auto restarted = Do("GET", "/part/logs?after=2&boot=0123456789abcdef", "", s);
  EXPECT_NE(restarted.body.find("— the helper restarted —"), std::string::npos);
  EXPECT_NE(restarted.body.find("hue: lamp on"), std::string::npos);
  // An after that isn't a number counts as none, so the log starts from the beginning.
  auto bad_after = Do("GET", "/part/logs?after=x2&boot=" + boot, "", s);
  EXPECT_NE(bad_after.body.find("hue: lamp on"), std::string::npos);

  // The filter ignores case, and the download is filtered just like the page.
  auto text = Do("GET", "/logs.txt?q=LAMP", "", s);
  EXPECT_EQ(text.body, "hue: lamp on\nhue: lamp off\n");
  EXPECT_EQ(text.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.Header("Content-Disposition"), "attachment; filename=\"brivanta-server-log.txt\"");
}

// The page and its download show each line's time in the helper's zone and
// marked with it, the same on both, whatever the computer's zone; a line from
// before a change to summer time keeps the mark it had.
TEST_F(PagesTest, LogPageAndDownloadShowOneMarkedZone) {
  ASSERT_TRUE(store_->SetPassword(kPagesPassword));
  // Oslo's clocks went from 02:00 to 03:00 at 01:00 UTC on 29 March 2026.
  const Clock::time_point change = Clock::time_point(std::chrono::seconds(1774746000));
  Clock::time_point at = change - std::chrono::seconds(1);
  // The buffer reads at by reference, so moving at between the two writes gives each line its own
  // time.
  auto logs = std::make_shared<Logs>(10, [&at] { return at; });
  (void)logs->Write(platform::Logger::Stamp(at) + "hue: lamp on\n");
  at = change;
  (void)logs->Write(platform::Logger::Stamp(at) + "hue: lamp off\n");
  Config cfg = testing::PageConfig("Helper", "1.0.0", dir_.path(), store_, logs, &now_, &logged_);
  // The lines are one second apart: 00:59:59 UTC shows as 01:59:59 CET and 01:00:00 UTC as
  // 03:00:00 CEST.
  cfg.Running.TimeZone = "Europe/Oslo";
  std::unique_ptr<Server> server;
  ASSERT_NO_FATAL_FAILURE(testing::StartServer(std::move(cfg), &server));
  const platform::http::Headers session = {{"Cookie", testing::SessionCookie(store_->NewSession(now_))}};

  const std::string want = "2026/03/29 01:59:59 CET hue: lamp on\n2026/03/29 03:00:00 CEST hue: lamp off\n";
  const auto page = testing::Serve(*server, "GET", "/logs", session, "");
  EXPECT_NE(page.body.find("</span> 2026/03/29 01:59:59 CET hue: lamp on</div>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("</span> 2026/03/29 03:00:00 CEST hue: lamp off</div>"), std::string::npos);
  EXPECT_EQ(testing::Serve(*server, "GET", "/logs.txt", session, "").body, want);
  EXPECT_EQ(testing::Serve(*server, "GET", "/logs.txt?q=off", session, "").body,
            "2026/03/29 03:00:00 CEST hue: lamp off\n");
}

}  // namespace
}  // namespace brivanta::ui
