/*
 * Checks the demo site from its smallest pieces up to a whole export. Link mapping, div filling
 * and page rewriting run on literal markup, with expected output compared byte for byte. The data
 * tests take one instant from demoPresent, build the sample home around it and state expected
 * times as offsets from that instant. The history test needs the logs built first, since
 * demoHistory reads them. The last test runs Demo on a small set of options and follows the root
 * links it finds back into the returned map of file names to bytes.
 */
#include "internal/ui/demo.h"

#include <gtest/gtest.h>

#include <regex>

#include "internal/helper/state.h"
#include "internal/ui/history.h"
#include "internal/ui/icons.h"
#include "internal/ui/logs.h"

namespace brivanta::ui {
namespace {

using namespace std::chrono_literals;

// Expected pages start and end with a slash, and a dot in a name becomes a hyphen. An escape is
// decoded first, so "a%2Eb" becomes "a.b" and then "a-b". A broken escape or a control character
// leads to the dashboard, as does the 6h range.
TEST(DemoPath, MapsLinksToPages) {
  const struct {
    std::string link, want;
  } cases[] = {
      {"/", "/"},
      {"/?range=6h", "/"},
      {"/?range=", "/"},
      {"/?range=1h", "/range-1h/"},
      {"/?range=12h&x=1#top", "/range-12h/"},
      {"/logs.txt", "/logs/"},
      {"/logs.txt?q=vesync", "/logs/"},
      {"/files/hue.json", "/files/hue-json/"},
      {"/camera/0", "/camera/0/"},
      {"/devices/", "/devices/"},
      {"/add/rain.bird?addr=1.2.3.4", "/add/rain-bird/"},
      {"/files/a%2Eb", "/files/a-b/"},
      {"/bad%zz", "/"},
      {"/bad\x01", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(demoPath(c.link), c.want) << c.link;
}

// The closing tag must be found by depth: in the second case two inner divs close before the outer
// one, and "c" still counts as inside. A page with no such div, one never closed, or one whose tag
// has more than the id must come back unchanged.
TEST(FillDiv, ReplacesTheInsideOfTheFirstMatch) {
  const struct {
    std::string page, want;
  } cases[] = {
      {R"(<p><div id="x"><button>Read</button></div><div id="x">b</div></p>)",
       R"(<p><div id="x">NEW</div><div id="x">b</div></p>)"},
      {R"(<div id="x"><div>a<div>b</div></div>c</div>tail)", R"(<div id="x">NEW</div>tail)"},
      {R"(<div id="y">a</div>)", R"(<div id="y">a</div>)"},
      {R"(<div id="x"><div>a</div>)", R"(<div id="x"><div>a</div>)"},
      {R"(<div id="x" class="c">a</div>)", R"(<div id="x" class="c">a</div>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fillDiv(c.page, "x", "NEW"), c.want) << c.page;
}

TEST(DemoRewrite, TurnsALivePageStatic) {
  // Pages are listed by their exported path, with the trailing slash. "/device/x%2Fy" and
  // "/restart" have no entry here, so the cases below expect their links to fall back to the
  // dashboard.
  const std::set<std::string> known = {"/", "/range-1h/", "/devices/", "/logs/", "/settings/", "/files/hue-json/"};
  // With no banner and no head set, the expected texts hold only what rewriting itself changes.
  DemoOptions none;
  const struct {
    std::string name, page, want;
  } cases[] = {
      {"scripts and the htmx configuration go",
       "<head><meta name=\"htmx-config\" content='{\"a\":1}'>\n<script src=\"/static/htmx.min.js?v=1\"></script>\n"
       "<script>\nlet a = '<b>';\n</script>\n<p>x</p></head>",
       "<head><p>x</p></head>"},
      {"a form leads by GET to its action's page, keeping its first class",
       R"(<form class="row" method="post" action="/devices" hx-post="/x" class="other">)",
       R"(<form method="get" action="/base/devices/" class="row">)"},
      {"a form without an action stays on its page", R"(<form method="post">)",
       R"(<form method="get" action="/base/settings/">)"},
      {"htmx attributes in either quotes go",
       R"(<div hx-get="/part/x" hx-trigger='every 5s' hx-on::after="x" data-hx-a="1">)",
       R"(<div hx-on::after="x" data-hx-a="1">)"},
      {"controls lose their names",
       R"(<input type="text" name="a" value="v"><select name="s"><textarea name="t"></textarea><button name="b">)"
       R"(<label name="l">)",
       R"(<input type="text" value="v"><select><textarea></textarea><button><label name="l">)"},
      {"the style sheet and brand icons move under the base",
       R"(<link href="/static/app.css?v=abc"><img src="/static/brands/hue.svg">)",
       R"(<link href="/base/app.css"><img src="/base/brands/hue.svg">)"},
      {"the helper's icon moves under the base, as the site holds it",
       R"(<link rel="icon" href="/static/icon.svg?v=1" type="image/svg+xml"><img src="/static/icon.svg?v=1">)",
       R"(<link rel="icon" href="/base/icon.svg" type="image/svg+xml"><img src="/base/icon.svg">)"},
      {"a card's monogram goes to its file, which stays in the icons folder",
       R"(<img src="/icons/ring.svg"><img src="/icons/ev%20il%2F..%2Fx.svg">)",
       R"(<img src="/base/icons/ring.svg"><img src="/base/icons/ev-il-..-x.svg">)"},
      {"links to exported pages", R"(<a href="/?range=1h">1h</a><a href="/logs.txt">t</a><a href="/files/hue.json">)",
       R"(<a href="/base/range-1h/">1h</a><a href="/base/logs/">t</a><a href="/base/files/hue-json/">)"},
      {"links to pages not exported and to the dashboard go to the dashboard",
       R"(<a href="/device/x%2Fy">d</a><a href="/restart">r</a><a href="/?range=6h">6h</a>)",
       R"(<a href="/base/">d</a><a href="/base/">r</a><a href="/base/">6h</a>)"},
      {"outside links and other attributes stay",
       R"(<a href="https://example.com/x">x</a><a data-href="/devices">y</a><a href="#top">)",
       R"(<a href="https://example.com/x">x</a><a data-href="/devices">y</a><a href="#top">)"},
  };
  for (const auto& c : cases) {
    // The page being rewritten is "/settings/", which is why the form without an action is
    // expected to lead to "/base/settings/".
    auto got = demoRewrite(c.page, "/base", "/settings/", known, none);
    // A fatal check, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // An empty base makes every link root-relative.
  auto root = demoRewrite(R"(<a href="/devices"><link href="/static/app.css">)", "", "/", known, none);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, R"(<a href="/devices/"><link href="/app.css">)");
}

TEST(DemoRewrite, AddsTheBannerAndHead) {
  DemoOptions o;
  o.Banner = R"(<p class="demo-banner"><a href="/helper/">Helper</a></p>)";
  // Each %s stands for the base joined with the page's path, here "/helper/demo" and "/devices/",
  // so both places receive "/helper/demo/devices/".
  o.Head = R"(<link rel="canonical" href="https://site%s"><meta name="x" content="%s">)";
  // Holds near misses on purpose: a second title, a "bodyx" tag and a second body. The head must
  // follow only the first title, and the banner only the first real body tag, which has an
  // attribute.
  const std::string page = "<title>Devices</title><title>b</title>\n<body class=\"b\">\n<bodyx><body>";
  auto got = demoRewrite(page, "/helper/demo", "/devices/", {"/devices/"}, o);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got,
            "<title>Devices</title>\n<link rel=\"canonical\" href=\"https://site/helper/demo/devices/\">"
            "<meta name=\"x\" content=\"/helper/demo/devices/\"><title>b</title>\n<body class=\"b\">\n"
            "<p class=\"demo-banner\"><a href=\"/helper/\">Helper</a></p>\n<bodyx><body>");
}

// Rewriting must fail with an error rather than return a page that still holds a script or an
// inline image. Script text inside an attribute value and a script that never closes both count as
// left over.
TEST(DemoRewrite, RefusesWhatCantBeMadeStatic) {
  const struct {
    std::string page, err;
  } cases[] = {
      {R"(<img src="data:image/png;base64,AAAA">)", "the page has an inline image"},
      {R"(<a title="<script>">x</a>)", "a script is left"},
      {"<script>never closed", "a script is left"},
  };
  for (const auto& c : cases) {
    auto got = demoRewrite(c.page, "", "/", {"/"}, DemoOptions{});
    ASSERT_FALSE(got) << c.page;
    EXPECT_EQ(got.error().Text(), c.err);
  }
}

TEST(DemoData, TheHomeAtThePresent) {
  const auto now = demoPresent();
  const helper::Snapshot s = demoHelper(now);
  ASSERT_EQ(s.Running.size(), 2u);
  // Run 17 (timer 3, 5 min from 2 min 30 s ago) ends before run 16.
  EXPECT_EQ(s.Running[0].Timer, 3);
  EXPECT_EQ(s.Running[0].Left, 150);
  EXPECT_EQ(s.Running[0].Deadline, now + 150s);
  EXPECT_EQ(s.Running[1].Timer, 2);
  // Timer 2 runs for 2700 s and is 14 min in, so 2700 - 840 = 1860 s are left. That is more than
  // the other run's 150 s, which puts it second.
  EXPECT_EQ(s.Running[1].Left, 2700 - 14 * 60);
  EXPECT_EQ(s.Showing, std::vector<std::int64_t>{3});
  EXPECT_EQ(s.InRange.at(2), true);
  EXPECT_EQ(s.InRange.at(1), false);
  // Timer 6's last run (2 h 10 min ago) was stopped after a third.
  const helper::Timer& t6 = s.State.Timers.at(6);
  EXPECT_TRUE(t6.Stopped);
  // An ended timer carries Ended and no Deadline, while the running timer 3 below has a Deadline.
  EXPECT_FALSE(t6.Deadline);
  // 130 min ago plus 300 s is 125 min ago; 300 s is the third of the run that had passed.
  EXPECT_EQ(*t6.Ended, now - 2h - 10min + 300s);
  EXPECT_TRUE(s.State.Timers.at(3).Deadline);
  EXPECT_FALSE(s.State.Alerts.at(4).Fired);
  EXPECT_EQ(*s.State.Alerts.at(3).Fired, now - 20s);

  const auto disc = demoDiscovery(now);
  EXPECT_EQ(disc.Devices.size(), 9u);
  EXPECT_EQ(disc.At, now - 47min);
  EXPECT_EQ(demoCameraSettings().size(), 7u);
}

TEST(DemoData, LogLinesCarryTheirOwnTimes) {
  const auto now = demoPresent();
  auto logs = demoLogs(now);
  // The lines are held by value here, so the pointers that find returns stay valid until the test
  // ends.
  const auto lines = logs->Since(0, "", 0).Lines;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().Seq, 1u);
  // Equal neighbours are allowed, since several lines may share one time.
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].At, lines[i].At);
  const auto find = [&](std::string_view text) -> const Line* {
    // The latest such line.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      // Compares only the end of the text, because each line begins with its date and time.
      if (it->Text.ends_with(text)) return &*it;
    }
    return nullptr;
  };
  const struct {
    std::string text;
    std::chrono::system_clock::time_point at;
  } want[] = {
      {"helper: Home started timer 1 (Porch light, off after 10 min): 10m0s", now - 31min},
      {"helper: Home started timer 7 (Coffee machine, off after 1 h): 1h0m0s", now - 21h - 30min},
      {"helper: Home stopped timer 3 early", now - 8h - 40min + 100s},
      {"helper: alert 2 fired: The garage door has been open for 30 minutes", now - 6h - 50min},
      {"ntfy: sent alert 3", now - 19s},
      {"hue: Wind Down: 62% of the way, 3200 K", now - 12s},
  };
  // The two times of alert 3 fit together: it fires 20 s before the present and its sending is
  // logged one second later.
  for (const auto& w : want) {
    const Line* l = find(w.text);
    // Stops the test here when the line is absent, before the pointer is used.
    ASSERT_NE(l, nullptr) << w.text;
    EXPECT_EQ(l->At, w.at) << w.text;
    // Checks only the form of the written date and time; the value itself is checked through At.
    EXPECT_TRUE(std::regex_search(l->Text, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"))) << l->Text;
  }
  // Runs 16 and 17 still run: they log a start and no end.
  EXPECT_EQ(find("helper: timer 2 finished; Home runs the next step")->At, now - 1h - 35min + 2700s);
}

TEST(DemoData, HistoryShowsTheDay) {
  const auto now = demoPresent();
  auto logs = demoLogs(now);
  history h;
  h.setSpan(24h);
  demoHistory(h, *logs, now);
  // Equal numbers show that the history has taken in the log up to its last line.
  EXPECT_EQ(h.lastSeq(), logs->Since(0, "", 0).Last);
  // 24 buckets of one hour, starting 24 h back, end at the present, so the last bucket covers the
  // latest hour.
  const auto w = h.view(now - 24h, 1h, 24);
  // Runs 1 to 15 ended; 16 and 17 are open at the present.
  int open = 0;
  for (const auto& r : w.runs) open += r.open() ? 1 : 0;
  EXPECT_EQ(open, 2);
  EXPECT_EQ(w.fires.size(), 3u);
  int lines = 0;
  for (const auto& b : w.buckets) lines += b.lines;
  EXPECT_GT(lines, 40);
  // The memory only has to lie between 19 and 23 MiB, so the sample curve may vary a little.
  EXPECT_GT(w.buckets.back().mem, 19u * 1048576);
  EXPECT_LT(w.buckets.back().mem, 23u * 1048576);
  EXPECT_GT(w.buckets.back().cpu, 0);
}

// Every root link of the site's pages leads to a page or file of the site
// under the base: the header's icon and each card's monogram are written.
TEST(Demo, ExportsEveryPageAsAStaticFile) {
  DemoOptions o;
  o.Version = "1.2.3";
  // Ends in a slash, unlike the bases given to demoRewrite above. A doubled slash in a link would
  // leave a name beginning with a slash, which the lookup below would not find.
  o.Base = "/helper/demo/";
  o.Now = demoPresent();
  o.FileContents = demoFiles();
  Integration in;
  in.ID = "virtual";
  // The card's monogram is drawn from this name, as the comparison with monogramSVG below shows.
  in.Name = "Virtual switch";
  in.Icon = "brands/virtual.png";
  o.Integrations.push_back(in);
  auto hue = std::make_shared<ConfigFile>();
  hue->Name = "hue.json";
  hue->Title = "Philips Hue";
  o.Files.push_back(hue);
  auto site = Demo(o);
  ASSERT_TRUE(site) << site.error().Text();

  std::set<std::string> names;
  for (const auto& [name, bytes] : *site) {
    // Brand icons are left out, so the exact list below need not change with the set of them.
    if (!name.starts_with("brands/")) names.insert(name);
  }
  // Comparing whole sets catches an unexpected file as well as a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"index.html", "range-1h/index.html", "range-24h/index.html",
                                          "devices/index.html", "add/index.html", "pair/index.html",
                                          "settings/index.html", "logs/index.html", "snapshot/index.html",
                                          "account/index.html", "camera/0/index.html", "camera/1/index.html",
                                          "add/virtual/index.html", "files/hue-json/index.html", "app.css",
                                          "icon.svg", "icons/virtual.svg"}));
  EXPECT_EQ(site->at("icons/virtual.svg"), monogramSVG("Virtual switch"));
  EXPECT_TRUE(site->at("app.css").ends_with(".demo-banner a { color: #291c57; font-weight: 600; }\n"));
  // The leading space keeps out "data-href", where a hyphen comes before "href". The "re"
  // delimiter is needed because the pattern itself contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  const std::regex link(R"re( (?:href|src|action)="(/[^"]*)")re");
  for (const auto& [name, bytes] : *site) {
    if (!name.ends_with(".html")) continue;
    EXPECT_EQ(bytes.find("<script"), std::string::npos) << name;
    EXPECT_EQ(bytes.find(" hx-"), std::string::npos) << name;
    // The iterator keeps references to the text and the regex, so both must be named objects that
    // outlive the loop.
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), link), end; it != end; ++it) {
      std::string v = (*it)[1];
      // Must hold before the cut below: "/helper/demo/" is 13 characters long.
      ASSERT_TRUE(v.starts_with("/helper/demo/")) << name << ": " << v;
      v = v.substr(13);
      // A folder link stands for its index: "devices/" becomes "devices/index.html", and the bare
      // base, now empty, becomes "index.html".
      if (v.empty() || v.ends_with('/')) v += "index.html";
      EXPECT_TRUE(site->contains(v)) << name << ": " << (*it)[1];
    }
  }
  // The camera pages show the settings already read.
  EXPECT_NE(site->at("camera/1/index.html").find("Night vision"), std::string::npos);
}

}  // namespace
}  // namespace brivanta::ui
