#pragma once
// The demo site: a static copy of the web interface showing a made-up home,
// plain HTML pages without a script, one style sheet, the helper's icon and
// the cards' icons, so every picture a page shows is a file of the site.
// Demo starts a real Server on a throw-away state folder filled with the
// made-up home (demoStatus, demoHelper, demoLogs, …), asks it for every main
// page as a signed-in browser would, and turns each answer into a static page
// (demoRewrite): scripts and htmx attributes go, forms and links lead to the
// other pages of the site, and a banner and head lines are added.
//
//   ui::DemoOptions o;
//   o.Base = "/helper/demo";
//   o.Now = ui::demoPresent();
//   auto site = ui::Demo(o);  // relative path → bytes
//
// Page paths: each page has a demo path that begins and ends with "/" ("/"
// for the dashboard, "/files/hue-json/" for a file page) and is stored at that
// path plus "index.html", without the leading "/".
//
// Thread-safety: Demo runs its own server and touches no shared state; the
// other functions are pure.
// Errors: Demo fails on a page that doesn't answer 200 ("GET /devices: 500
// …"), on a page the rewrite refuses ("/devices: a script is left"), and with
// the system's errors of its temporary folder; it never leaves that folder
// behind.
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ui/files.h"
#include "internal/ui/integration.h"
#include "internal/ui/status.h"
#include "platform/error.h"

namespace brivanta::helper {
struct Snapshot;
}

namespace brivanta::ui {

class Logs;
class history;

struct DemoOptions {
  std::string Version;
  // The path the site is served under ("/helper/demo"); one trailing "/"
  // is dropped.
  std::string Base;
  std::vector<Integration> Integrations;  // one page per card
  std::vector<std::shared_ptr<const ConfigFile>> Files;  // one page per file
  std::map<std::string, std::string> FileContents;  // written to the bridge folder first
  std::chrono::system_clock::time_point Now;  // zero: the current time
  std::string Banner;  // HTML put first in every body; empty for none
  std::string Head;    // HTML put after every title, "%s" → the page's public path
};

// relative file path ("devices/index.html", "app.css") → bytes
using DemoSite = std::map<std::string, std::string>;

[[nodiscard]] platform::Result<DemoSite> Demo(DemoOptions o);

// The demo path of a link of the live interface: "/?range=1h" → "/range-1h/",
// "/logs.txt" → "/logs/", "/files/hue.json" → "/files/hue-json/"; "/" for a
// link that doesn't parse.
[[nodiscard]] std::string demoPath(std::string_view link);
// The static form of a page whose demo path is path; known holds the demo
// paths of every exported page. Fails with "the page has an inline image" or
// "a script is left".
[[nodiscard]] platform::Result<std::string> demoRewrite(std::string_view page, std::string_view base,
                                                        std::string_view path, const std::set<std::string>& known,
                                                        const DemoOptions& o);
// The page with the inside of its first <div id="id"> replaced by inner;
// unchanged when there is no such div or its closing tag is missing.
[[nodiscard]] std::string fillDiv(std::string_view page, std::string_view id, std::string_view inner);
// 32 lower-case hex digits of 16 bytes from the system's secure source.
[[nodiscard]] platform::Result<std::string> hexRandom();

// --- The made-up home, all computed from the present.

// The present the demo subcommand always shows: 17 October 2026, 19:42 UTC.
[[nodiscard]] std::chrono::system_clock::time_point demoPresent();
// hue.json and doorwatch.json for the bridge folder.
[[nodiscard]] std::map<std::string, std::string> demoFiles();
[[nodiscard]] Status demoStatus(std::chrono::system_clock::time_point now);
[[nodiscard]] helper::Snapshot demoHelper(std::chrono::system_clock::time_point now);
[[nodiscard]] Discovery demoDiscovery(std::chrono::system_clock::time_point now);
[[nodiscard]] std::vector<Account> demoAccounts();
// The seven settings each demo camera shows.
[[nodiscard]] std::vector<CameraSetting> demoCameraSettings();
// A day of log lines in a ring of 2000, each stored at its own time.
[[nodiscard]] std::shared_ptr<Logs> demoLogs(std::chrono::system_clock::time_point now);
// Fills h with a day of samples every 30 s up to now, taking the lines of
// logs as they fall due.
void demoHistory(history& h, const Logs& logs, std::chrono::system_clock::time_point now);

}  // namespace brivanta::ui
