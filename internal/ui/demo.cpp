// The demo site export: a real Server on a throw-away folder, asked for each
// page, each answer turned into a static page.
#include "internal/ui/demo.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "internal/helper/state.h"
#include "internal/ui/embedded.h"
#include "internal/ui/icons.h"
#include "internal/ui/logs.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/hex.h"
#include "platform/net/ip.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

bool demoWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether s at pos holds tag ("<script") ending a word there.
bool demoTagAt(std::string_view s, std::size_t pos, std::string_view tag) {
  if (s.substr(pos, tag.size()) != tag) return false;
  const std::size_t after = pos + tag.size();
  return after >= s.size() || !demoWordChar(s[after]);
}

// A match found at some position: where it ends and what replaces it.
struct demoMatch {
  std::size_t end = 0;
  std::string with;
};

// Replaces, left to right and without overlap, every match that at finds at
// an occurrence of lead; where it finds none the scan moves one byte on.
template <class F>
std::string demoReplace(std::string_view s, std::string_view lead, F at) {
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  std::size_t pos = s.find(lead);
  while (pos != std::string_view::npos) {
    std::optional<demoMatch> m = at(s, pos);
    if (!m) {
      pos = s.find(lead, pos + 1);
      continue;
    }
    out.append(s.substr(from, pos - from));
    out += m->with;
    from = m->end;
    pos = s.find(lead, std::max(from, pos + 1));
  }
  out.append(s.substr(from));
  return out;
}

// The end (one past ">") of a start tag whose name ends at pos: the first
// ">" after it.
std::optional<std::size_t> demoTagEnd(std::string_view s, std::size_t pos) {
  const std::size_t gt = s.find('>', pos);
  if (gt == std::string_view::npos) return std::nullopt;
  return gt + 1;
}

// Removes every attribute ` name="…"` from a tag's text.
std::string demoDropAttr(std::string_view tag, std::string_view lead) {
  return demoReplace(tag, lead, [lead](std::string_view s, std::size_t pos) -> std::optional<demoMatch> {
    const std::size_t close = s.find('"', pos + lead.size());
    if (close == std::string_view::npos) return std::nullopt;
    return demoMatch{close + 1, ""};
  });
}

// The value of the first ` name="…"` attribute of a tag, and that whole
// attribute's text.
std::optional<std::pair<std::string, std::string>> demoAttr(std::string_view tag, std::string_view lead) {
  const std::size_t at = tag.find(lead);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t close = tag.find('"', at + lead.size());
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(tag.substr(at + lead.size(), close - at - lead.size())),
                   std::string(tag.substr(at, close + 1 - at))};
}

bool demoBadEscape(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == '%' && (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(s[i + 2])))) {
      return true;
    }
  }
  return false;
}

// The site's file of a card's monogram at link ("/icons/<escaped id>.svg"):
// "icons/" and the name with every character but a letter, a digit, "-", "_"
// and an inner "." made "-", so no card ID leads out of the folder.
std::string demoIconFile(std::string_view link) {
  std::string name = pathUnescape(link.substr(std::string_view("/icons/").size()));
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && (c != '.' || i == 0)) name[i] = '-';
  }
  return "icons/" + name;
}

// The site's link for a root path v of the live interface: a static file
// keeps its path under the base (without the version query), a card's
// monogram goes to its file, a page to its demo path.
std::string demoLink(std::string_view v, std::string_view base, const std::set<std::string>& known) {
  if (v.starts_with("/static/")) {
    const std::string_view file = v.substr(std::string_view("/static/").size());
    return fmt::format("{}/{}", base, file.substr(0, file.find('?')));
  }
  if (v.starts_with("/icons/")) return fmt::format("{}/{}", base, demoIconFile(v.substr(0, v.find('?'))));
  const std::string p = demoPath(v);
  if (p != "/" && known.contains(p)) return std::string(base) + p;
  return std::string(base) + "/";
}

std::string demoReplaceAll(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// The style rules the site adds after the interface's own sheet.
constexpr std::string_view kDemoCSS =
    "\n/* The website's demo of this page. */\n"
    ".demo-banner { margin: 0; padding: .7rem 1rem; background: #f2a341; color: #291c57; "
    "text-align: center; font-size: .95rem; line-height: 1.4; }\n"
    ".demo-banner a { color: #291c57; font-weight: 600; }\n";

// A folder under the system's temporary folder, removed with all it holds
// when this goes.
class demoTemp {
 public:
  static platform::Result<demoTemp> Make(std::string_view prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return platform::Fail(platform::SysError("mkdtemp", tmpl, errno));
    demoTemp t;
    t.path_ = std::move(tmpl);
    return t;
  }
  demoTemp(demoTemp&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  demoTemp& operator=(demoTemp&&) = delete;
  ~demoTemp() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  demoTemp() = default;
  std::string path_;
};

}  // namespace

std::string demoPath(std::string_view link) {
  std::string_view s = link;
  if (const auto h = s.find('#'); h != std::string_view::npos) s = s.substr(0, h);
  std::string_view query;
  if (const auto q = s.find('?'); q != std::string_view::npos) {
    query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  if (demoBadEscape(link)) return "/";
  const std::string path = pathUnescape(s);
  if (path == "/") {
    Request req;
    req.raw_query = std::string(query);
    const std::string range = req.Query("range");
    if (range.empty() || range == "6h") return "/";
    return "/range-" + range + "/";
  }
  if (path == "/logs.txt") return "/logs/";
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string out = "/";
  for (char c : trimmed) out += c == '.' ? '-' : c;
  if (out != "/") out += '/';
  return out;
}

std::string fillDiv(std::string_view page, std::string_view id, std::string_view inner) {
  const std::string open = fmt::format("<div id=\"{}\">", id);
  const std::size_t at = page.find(open);
  if (at == std::string_view::npos) return std::string(page);
  const std::size_t start = at + open.size();
  std::size_t pos = start;
  int depth = 1;
  for (;;) {
    const std::size_t o = page.find("<div", pos);
    const std::size_t c = page.find("</div>", pos);
    if (c == std::string_view::npos) return std::string(page);
    if (o != std::string_view::npos && o < c) {
      ++depth;
      pos = o + 4;
      continue;
    }
    if (--depth == 0) {
      std::string out(page.substr(0, start));
      out += inner;
      out += page.substr(c);
      return out;
    }
    pos = c + 6;
  }
}

platform::Result<std::string> hexRandom() {
  std::array<std::uint8_t, 16> b{};
  if (auto r = platform::SecureRandom(b); !r) return platform::Fail(r.error());
  return platform::HexEncode(b);
}

platform::Result<std::string> demoRewrite(std::string_view page, std::string_view base, std::string_view path,
                                          const std::set<std::string>& known, const DemoOptions& o) {
  if (page.find("src=\"data:") != std::string_view::npos) return platform::Fail("the page has an inline image");

  // Script elements with one newline after them, and htmx's configuration.
  std::string s = demoReplace(page, "<script", [](std::string_view t, std::size_t pos) -> std::optional<demoMatch> {
    if (!demoTagAt(t, pos, "<script")) return std::nullopt;
    const auto open = demoTagEnd(t, pos + 7);
    if (!open) return std::nullopt;
    const std::size_t close = t.find("</script>", *open);
    if (close == std::string_view::npos) return std::nullopt;
    std::size_t end = close + 9;
    if (end < t.size() && t[end] == '\n') ++end;
    return demoMatch{end, ""};
  });
  s = demoReplace(s, "<meta name=\"htmx-config\"", [](std::string_view t, std::size_t pos) -> std::optional<demoMatch> {
    auto end = demoTagEnd(t, pos + 24);
    if (!end) return std::nullopt;
    if (*end < t.size() && t[*end] == '\n') ++*end;
    return demoMatch{*end, ""};
  });

  // Forms lead to their action's page by GET, carrying nothing.
  s = demoReplace(s, "<form", [&](std::string_view t, std::size_t pos) -> std::optional<demoMatch> {
    if (!demoTagAt(t, pos, "<form")) return std::nullopt;
    const auto end = demoTagEnd(t, pos + 5);
    if (!end) return std::nullopt;
    const std::string_view tag = t.substr(pos, *end - pos);
    const auto action = demoAttr(tag, " action=\"");
    std::string out = "<form method=\"get\" action=\"";
    out += demoLink(action ? std::string_view(action->first) : path, base, known);
    out += '"';
    if (const auto cls = demoAttr(tag, " class=\"")) out += cls->second;
    out += '>';
    return demoMatch{*end, std::move(out)};
  });

  // htmx attributes, in either kind of quotes.
  s = demoReplace(s, " hx-", [](std::string_view t, std::size_t pos) -> std::optional<demoMatch> {
    std::size_t i = pos + 4;
    const std::size_t name = i;
    while (i < t.size() && ((t[i] >= 'a' && t[i] <= 'z') || t[i] == '-')) ++i;
    if (i == name || i + 1 >= t.size() || t[i] != '=') return std::nullopt;
    const char quote = t[i + 1];
    if (quote != '"' && quote != '\'') return std::nullopt;
    const std::size_t close = t.find(quote, i + 2);
    if (close == std::string_view::npos) return std::nullopt;
    return demoMatch{close + 1, ""};
  });

  // Controls lose their names, so a form sends nothing.
  s = demoReplace(s, "<", [](std::string_view t, std::size_t pos) -> std::optional<demoMatch> {
    for (std::string_view tag : {"<input", "<select", "<textarea", "<button"}) {
      if (!demoTagAt(t, pos, tag)) continue;
      const auto end = demoTagEnd(t, pos + tag.size());
      if (!end) return std::nullopt;
      return demoMatch{*end, demoDropAttr(t.substr(pos, *end - pos), " name=\"")};
    }
    return std::nullopt;
  });

  // Root links and sources.
  s = demoReplace(s, "=\"/", [&](std::string_view t, std::size_t pos) -> std::optional<demoMatch> {
    std::string_view attr;
    for (std::string_view a : {" href", " src"}) {
      if (pos >= a.size() && t.substr(pos - a.size(), a.size()) == a) attr = a;
    }
    if (attr.empty()) return std::nullopt;
    const std::size_t close = t.find('"', pos + 2);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view v = t.substr(pos + 2, close - pos - 2);
    return demoMatch{close + 1, fmt::format("=\"{}\"", demoLink(v, base, known))};
  });

  if (!o.Head.empty()) {
    if (const auto t = s.find("</title>"); t != std::string::npos) {
      const std::string head = demoReplaceAll(o.Head, "%s", std::string(base) + std::string(path));
      s.insert(t + 8, "\n" + head);
    }
  }
  if (!o.Banner.empty()) {
    std::size_t pos = s.find("<body");
    while (pos != std::string::npos && !demoTagAt(s, pos, "<body")) pos = s.find("<body", pos + 1);
    if (pos != std::string::npos) {
      if (const auto end = demoTagEnd(s, pos + 5)) s.insert(*end, "\n" + o.Banner);
    }
  }
  if (s.find("<script") != std::string::npos) return platform::Fail("a script is left");
  return s;
}

platform::Result<DemoSite> Demo(DemoOptions o) {
  if (o.Base.ends_with('/')) o.Base.pop_back();
  const auto now = std::chrono::floor<std::chrono::seconds>(
      o.Now == Clock::time_point{} ? platform::SystemClock().Wall() : o.Now);

  auto tmp = demoTemp::Make("brivanta-demo-");
  if (!tmp) return platform::Fail(tmp.error());
  const std::string bridgeDir = tmp->path() + "/bridge";
  if (::mkdir(bridgeDir.c_str(), 0700) != 0) return platform::Fail(platform::SysError("mkdir", bridgeDir, errno));
  for (const auto& [name, text] : o.FileContents) {
    if (auto r = platform::WriteFileAtomic(bridgeDir + "/" + name, text); !r) return platform::Fail(r.error());
  }

  auto opened = Store::OpenStore(tmp->path() + "/ui.json");
  if (!opened) return platform::Fail(opened.error());
  std::shared_ptr<Store> store = std::move(*opened);
  auto secret = hexRandom();
  if (!secret) return platform::Fail(secret.error());
  if (auto r = store->SetPassword("demo-" + *secret); !r) return platform::Fail(r.error());
  if (auto r = store->SetWizardDone(); !r) return platform::Fail(r.error());

  std::shared_ptr<Logs> logs = demoLogs(now);
  auto snap = std::make_shared<const helper::Snapshot>(demoHelper(now));
  const auto refuse = [] { return platform::Fail("this is a demo"); };

  Config cfg;
  cfg.Name = "Brivanta Helper";
  cfg.Version = o.Version;
  cfg.Dir = tmp->path();
  cfg.BridgeDir = bridgeDir;
  cfg.Command = "brivanta-server";
  cfg.Store = store;
  cfg.Logs = logs;
  cfg.Running.Name = "Brivanta Helper";
  cfg.Running.Counts.Timers = 8;
  cfg.Running.Counts.Alerts = 4;
  cfg.Running.Counts.Dates = 2;
  cfg.Running.BridgePort = 51826;
  cfg.Running.CheckUpdates = true;
  cfg.Running.HistoryHours = 24;
  cfg.Started = now - std::chrono::hours(76) - std::chrono::minutes(12);
  cfg.Status = [now] { return demoStatus(now); };
  cfg.Helper = [snap] { return *snap; };
  cfg.Cancel = [refuse](int) -> platform::Result<void> { return refuse(); };
  cfg.Restart = [refuse]() -> platform::Result<void> { return refuse(); };
  cfg.RestartDriver = [refuse](const std::string&) -> platform::Result<void> { return refuse(); };
  cfg.MatterCode = [refuse]() -> platform::Result<CodeAndQR> { return refuse(); };
  cfg.BridgeCode = [refuse]() -> platform::Result<CodeAndQR> { return refuse(); };
  cfg.CameraCodes = [] {
    std::vector<CameraCode> codes(2);
    codes[0].Name = "Front Door";
    codes[1].Name = "Driveway";
    for (auto& c : codes) c.Paired = true;
    return codes;
  };
  cfg.Discovered = [now] { return demoDiscovery(now); };
  cfg.Scan = [] {};
  cfg.Files = o.Files;
  cfg.Integrations = o.Integrations;
  cfg.Accounts = [] { return demoAccounts(); };
  auto cams = std::make_shared<CameraSettings>();
  cams->Names = [] { return std::vector<std::string>{"Front Door", "Driveway"}; };
  cams->Read = [](const platform::Context&, int) -> platform::Result<std::vector<CameraSetting>> {
    return demoCameraSettings();
  };
  cams->Write = [refuse](const platform::Context&, int, const std::map<std::string, std::string>&, Clock::time_point)
      -> platform::Result<std::pair<std::vector<CameraSetting>, std::vector<std::string>>> { return refuse(); };
  cfg.CameraSettings = cams;
  cfg.Update = [version = o.Version, now] {
    UpdateInfo u;
    u.Current = version;
    u.Latest = version;
    u.Checked = now - std::chrono::hours(3);
    return u;
  };
  cfg.Now = [now] { return now; };

  auto server = Server::New(std::move(cfg));
  if (!server) return platform::Fail(server.error());
  Server& srv = **server;
  srv.markDemo();
  demoHistory(srv.hist, *logs, now);

  const std::string session = store->NewSession(now);
  const auto ask = [&](std::string method, const std::string& link) {
    Request req;
    req.method = std::move(method);
    req.target = link;
    const auto q = link.find('?');
    req.path = link.substr(0, q);
    if (q != std::string::npos) req.raw_query = link.substr(q + 1);
    req.headers.emplace_back("Host", "localhost");
    req.headers.emplace_back("Cookie", "brivanta_session=" + session);
    req.remote = *platform::net::Addr::Parse("192.168.1.50:50000");
    return srv.ServeHTTP(req);
  };

  std::vector<std::string> links = {"/",      "/?range=1h", "/?range=24h", "/devices",  "/add",     "/pair",
                                    "/settings", "/logs",   "/snapshot",   "/account",  "/camera/0", "/camera/1"};
  for (const auto& in : o.Integrations) links.push_back("/add/" + in.ID);
  for (const auto& f : o.Files) links.push_back("/files/" + f->Name);
  std::set<std::string> known;
  for (const auto& l : links) known.insert(demoPath(l));

  const auto failed = [](std::string_view method, const std::string& link, const Response& r) {
    return platform::Fail(fmt::format("{} {}: {} {}", method, link, r.status, platform::TrimSpace(r.body)));
  };
  DemoSite site;
  for (const auto& link : links) {
    Response r = ask("GET", link);
    if (r.status != 200) return failed("GET", link, r);
    std::string page = std::move(r.body);
    if (link.starts_with("/camera/")) {
      Response read = ask("POST", link + "/read");
      if (read.status != 200) return failed("POST", link + "/read", read);
      page = fillDiv(page, "camera-settings", read.body);
    }
    const std::string path = demoPath(link);
    auto done = demoRewrite(page, o.Base, path, known, o);
    if (!done) return platform::Fail(platform::Wrapf(done.error(), "{}: {}", link, done.error().Text()));
    site[path.substr(1) + "index.html"] = std::move(*done);
  }

  // The style sheet and the pictures the pages show: the static images and
  // each card's monogram. Scripts stay out.
  for (const auto& f : webFiles()) {
    constexpr std::string_view dir = "web/static/";
    if (!f.path.starts_with(dir)) continue;
    const std::string name(f.path.substr(dir.size()));
    if (name == "app.css") site[name] = std::string(f.data) + std::string(kDemoCSS);
    if (name.ends_with(".svg") || name.ends_with(".png")) site[name] = std::string(f.data);
  }
  for (const auto& in : o.Integrations) {
    const std::string icon = cardIconURL(in);
    if (!icon.starts_with("/icons/")) continue;
    Response r = ask("GET", icon);
    if (r.status != 200) return failed("GET", icon, r);
    site[demoIconFile(icon)] = std::move(r.body);
  }
  return site;
}

}  // namespace brivanta::ui
