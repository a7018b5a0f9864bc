// The server record, its chain of steps (headers, cross-origin check,
// routing), the sign-in guard, redirects, local paths and the session cookie.
#include "internal/ui/server.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <tuple>

#include "internal/ui/api.h"
#include "internal/ui/area.h"
#include "internal/ui/limiter.h"
#include "internal/ui/logs.h"
#include "internal/ui/store.h"
#include "internal/ui/templates.h"
#include "platform/hex.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

constexpr std::string_view kCSP =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'self'";

// The part of a Host header after its last colon, when it is a port.
std::string hostPort(std::string_view host) {
  if (host.empty()) return {};
  std::string_view rest;
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close + 1 >= host.size() || host[close + 1] != ':') return {};
    rest = host.substr(close + 2);
  } else {
    const auto colon = host.find(':');
    if (colon == std::string_view::npos || host.find(':', colon + 1) != std::string_view::npos) return {};
    rest = host.substr(colon + 1);
  }
  if (rest.empty()) return {};
  for (char c : rest) {
    if (c < '0' || c > '9') return {};
  }
  return std::string(rest);
}

// The host and port of an Origin ("https://a.b:8750"), as a Host header
// would carry them; empty when it has none.
std::string originHost(std::string_view origin) {
  const auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  return std::string(rest);
}

// Why an unsafe request from another site is refused, or empty when it
// passes.
std::string crossOrigin(const Request& req) {
  if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return {};
  const std::string site = req.Header("Sec-Fetch-Site");
  if (!site.empty()) {
    if (site == "same-origin" || site == "none") return {};
    return "cross-origin request refused\n";
  }
  const std::string origin = req.Header("Origin");
  if (origin.empty()) return {};
  if (platform::EqualFoldASCII(originHost(origin), req.Header("Host"))) return {};
  return "cross-origin request refused: the origin is not this page\n";
}

// Whether a body follows the request's header (or the client waits to be
// asked for one).
bool announcesBody(const Request& req) {
  const std::string length = req.Header("Content-Length");
  return (!length.empty() && length.find_first_not_of('0') != std::string::npos) ||
         !req.Header("Transfer-Encoding").empty() || !req.Header("Expect").empty();
}

}  // namespace

Server::Server(Config cfg) : cfg_(std::move(cfg)) { std::tie(life_, endLife_) = platform::WithCancel(life_); }

Server::~Server() {
  endLife_();
  tasks_.Wait();
}

platform::Result<std::unique_ptr<Server>> Server::New(Config cfg) {
  if (cfg.clock == nullptr) cfg.clock = &platform::SystemClock();
  if (!cfg.Now) cfg.Now = [c = cfg.clock] { return c->Wall(); };
  if (!cfg.Logf) cfg.Logf = [](std::string_view) {};
  if (!cfg.Summary) cfg.Summary = cfg.Status;
  if (cfg.Started == Clock::time_point{}) cfg.Started = cfg.Now();
  if (!cfg.Store) return platform::Fail("ui: no account store");
  if (!cfg.Logs) cfg.Logs = std::make_shared<Logs>();

  std::unique_ptr<Server> s(new Server(std::move(cfg)));
  std::array<std::uint8_t, 8> b{};
  if (auto r = platform::SecureRandom(b); !r) return platform::Fail(r.error());
  s->boot_ = platform::HexEncode(b);
  s->lim_ = std::make_unique<limiter>();

  // The embedded files never change, so every server of the process shares
  // one checked set; checking it is the costliest part of New.
  static const platform::Result<std::shared_ptr<const templates>> loaded =
      []() -> platform::Result<std::shared_ptr<const templates>> {
    auto t = templates::Load();
    if (!t) return platform::Fail(t.error());
    return std::make_shared<const templates>(std::move(*t));
  }();
  if (!loaded) return platform::Fail(loaded.error());
  s->tpl_ = *loaded;
  s->routes();
  s->hist.setSpan(s->cfg_.Running.History());
  s->loadGraphs();
  return s;
}

const std::string& Server::asset() const { return tpl_->asset; }

std::string Server::Cmd(std::string_view args) const {
  page p;
  p.Command = cfg_.Command;
  p.dirArg = cfg_.DirArg;
  return p.Cmd(args);
}

platform::http::Handler Server::Handler() const {
  return [this](const Request& req) { return ServeHTTP(req); };
}

std::function<std::optional<Response>(const Request&)> Server::HeaderCheck() const {
  return [this](const Request& req) { return checkHeader(req); };
}

std::function<bool(const Request&)> Server::CredentialCheck() const {
  return [this](const Request& req) { return credentialed(req); };
}

std::function<Response(const Request&)> Server::TooLarge() const {
  return [this](const Request& req) { return tooLarge(req); };
}

Response Server::tooLarge(const Request& req) const {
  const drawRoom room;
  const Router::Match m = router_->match(req);
  if (m.route == nullptr || !m.route->tooLarge) return bodyTooLarge(req);
  std::optional<Response> refused = gate(req, m);
  Response resp = refused                                  ? std::move(*refused)
                  : m.route->access == Access::kSession ? guarded(req, m.route->tooLarge, m.values)
                                                           : m.route->tooLarge(req, m.values);
  setCommonHeaders(req, resp);
  return resp;
}

Response Server::ServeHTTP(const Request& req) const {
  // The pages' view models live only as long as the request.
  const drawRoom room;
  const Router::Match m = router_->match(req);
  std::optional<Response> refused = gate(req, m);
  Response resp = refused ? std::move(*refused) : dispatch(req, m);
  // Set last but over anything a handler wrote, except the static files'
  // own caching.
  setCommonHeaders(req, resp);
  return resp;
}

std::optional<Response> Server::checkHeader(const Request& req) const {
  // A request without a body is answered by ServeHTTP the same way, and its
  // connection may then stay open for the next one.
  if (!announcesBody(req)) return std::nullopt;
  std::optional<Response> refused = gate(req, router_->match(req));
  if (refused) setCommonHeaders(req, *refused);
  return refused;
}

bool Server::credentialed(const Request& req) const {
  Store& store = *cfg_.Store;
  switch (store.CheckSession(sessionToken(req), cfg_.Now(), look(req))) {
    case Store::SessionCheck::kNoPassword:
      return false;
    case Store::SessionCheck::kValid:
      return true;
    case Store::SessionCheck::kInvalid:
      break;
  }
  return !req.Header("Authorization").empty() && appFor(store, req).has_value();
}

std::optional<Response> Server::gate(const Request& req, const Router::Match& m) const {
  if (std::string why = crossOrigin(req); !why.empty()) return Response::Text(403, std::move(why));
  if (m.status == 404) return Response::Text(404, "404 page not found\n");
  if (m.status == 405) {
    Response r = Response::Text(405, "method not allowed\n");
    r.SetHeader("Allow", m.allow);
    return r;
  }
  Store& store = *cfg_.Store;
  switch (m.route->access) {
    case Access::kSession: {
      const Store::SessionCheck check = store.CheckSession(sessionToken(req), cfg_.Now(), look(req));
      if (check == Store::SessionCheck::kNoPassword) return redirect(req, "/setup");
      if (check == Store::SessionCheck::kValid) return std::nullopt;
      if (req.method == "GET" && req.path.rfind("/part/", 0) != 0 && req.path != "/") {
        return redirect(req, "/login?next=" + queryEscape(req.target));
      }
      return redirect(req, "/login");
    }
    case Access::kApp:
      if (store.NeedsPassword(look(req)) || !appFor(store, req)) return apiError(401, "unauthorized: pair again");
      return std::nullopt;
    case Access::kOpen:
    case Access::kOwn:
      return std::nullopt;
  }
  return std::nullopt;
}

void setCommonHeaders(const Request& req, Response& resp) {
  resp.headers.reserve(resp.headers.size() + 4);
  resp.SetHeader("Content-Security-Policy", std::string(kCSP));
  resp.SetHeader("X-Content-Type-Options", "nosniff");
  resp.SetHeader("Referrer-Policy", "same-origin");
  if (resp.Header("Cache-Control") != "max-age=3600" || req.path.rfind("/static/", 0) != 0) {
    resp.SetHeader("Cache-Control", "no-store");
  }
}

Response Server::dispatch(const Request& req, const Router::Match& m) const {
  switch (m.route->access) {
    case Access::kSession:
      return guarded(req, m.route->handler, m.values);
    case Access::kApp: {
      // gate found the app a moment ago; one unpaired since is refused too.
      std::optional<Sender> app = appFor(*cfg_.Store, req);
      if (!app) return apiError(401, "unauthorized: pair again");
      return m.route->app(req, m.values, *app);
    }
    case Access::kOpen:
    case Access::kOwn:
      break;
  }
  return m.route->handler(req, m.values);
}

Response Server::guarded(const Request& req, const Route& handler, const PathValues& values) const {
  // gate let the session through; renew it for a full page.
  const std::string token = sessionToken(req);
  std::string renewed;
  if (req.path.rfind("/part/", 0) != 0 && req.path != "/logout") {
    renewed = cfg_.Store->RenewSession(token, cfg_.Now(), look(req));
  }
  Response resp = handler(req, values);
  // A handler that set the cookie itself (a password change signs this
  // browser in again under the new key) keeps its own.
  if (!renewed.empty() && resp.Header("Set-Cookie").empty()) writeCookie(resp, req, renewed);
  return resp;
}

Store::Look* Server::look(const Request& req) const {
  if (req.id == 0) return nullptr;
  // The header's checks and the handler run on the connection's task, one
  // request after another.
  thread_local struct {
    const Server* server = nullptr;
    std::uint64_t id = 0;
    Store::Look look;
  } current;
  if (current.server != this || current.id != req.id) current = {this, req.id, {}};
  return &current.look;
}

void Server::setCookie(Response& resp, const Request& req) const {
  writeCookie(resp, req, cfg_.Store->NewSession(cfg_.Now()));
}

Response redirect(const Request& req, std::string_view target) {
  if (req.Header("HX-Request") == "true" && req.Header("HX-Boosted") != "true" &&
      req.Header("HX-History-Restore-Request") != "true") {
    Response r;
    r.status = 204;
    r.SetHeader("HX-Redirect", std::string(target));
    return r;
  }
  Response r;
  r.status = 303;
  r.SetHeader("Location", std::string(target));
  return r;
}

std::string localPath(std::string_view target) {
  if (target.empty() || target.front() != '/' || target.rfind("//", 0) == 0) return "/";
  for (unsigned char c : target) {
    // Bytes of multi-byte characters are all above 127, so a byte check is
    // the check per character.
    if (c == '\\' || c < 32 || c == 127) return "/";
  }
  return std::string(target);
}

std::string cookie(const Request& req) {
  const std::string port = hostPort(req.Header("Host"));
  if (port.empty()) return "brivanta_session";
  return "brivanta_session_" + port;
}

namespace {

// Calls f(name, value) for each cookie of a Cookie header in order, a
// value's surrounding double quotes taken off, until f gives false.
template <class F>
void eachCookie(std::string_view header, F f) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    const auto eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view value = part.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!f(part.substr(0, eq), value)) return;
  }
}

void addCookie(Response& resp, const Request& req, std::string_view value, int max_age) {
  std::string c = fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly", cookie(req), value, max_age);
  if (req.tls) c += "; Secure";
  c += "; SameSite=Strict";
  resp.headers.emplace_back("Set-Cookie", std::move(c));
}

}  // namespace

void writeCookie(Response& resp, const Request& req, std::string_view token) { addCookie(resp, req, token, 3600); }

void clearCookie(Response& resp, const Request& req) { addCookie(resp, req, "", 0); }

std::string formValue(const Request& req, std::string_view name) {
  // A form body is coded like a query.
  Request form;
  form.raw_query = req.body;
  return form.Query(name);
}

std::string sessionToken(const Request& req) {
  // Every request asks this up to three times, so the cookie header and the
  // cookie's name are looked at where they are rather than copied.
  std::string_view header, host;
  bool haveCookie = false, haveHost = false;
  for (const auto& [k, v] : req.headers) {
    if (!haveCookie && platform::EqualFoldASCII(k, "Cookie")) {
      header = v;
      haveCookie = true;
    } else if (!haveHost && platform::EqualFoldASCII(k, "Host")) {
      host = v;
      haveHost = true;
    }
  }
  const std::string port = hostPort(host);
  constexpr std::string_view kBase = "brivanta_session";
  const auto isName = [&](std::string_view k) {
    if (!k.starts_with(kBase)) return false;
    k.remove_prefix(kBase.size());
    if (port.empty()) return k.empty();
    return k.size() == port.size() + 1 && k.front() == '_' && k.substr(1) == port;
  };
  std::string token;
  eachCookie(header, [&](std::string_view k, std::string_view v) {
    if (!isName(k)) return true;
    token = std::string(v);
    return false;
  });
  return token;
}

std::vector<std::pair<std::string, std::string>> parseCookies(std::string_view header) {
  std::vector<std::pair<std::string, std::string>> out;
  eachCookie(header, [&](std::string_view k, std::string_view v) {
    out.emplace_back(std::string(k), std::string(v));
    return true;
  });
  return out;
}

}  // namespace brivanta::ui
