#include "internal/drivers/simplisafe/client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/uuid.h"
#include "platform/file.h"
#include "platform/hash.h"
#include "platform/http/client.h"
#include "platform/http/roots.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/random.h"
#include "platform/strings.h"

namespace brivanta::drivers::simplisafe {

namespace {

namespace pj = platform::json;
using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;
using namespace std::chrono_literals;

constexpr std::size_t kReplyLimit = 4u << 20;
constexpr auto kFreshMargin = 60s;
constexpr auto kOwnHTTPLimit = 20s;
// The pause after a refused refresh before the same token is tried again.
constexpr std::chrono::seconds kFirstRefusalPause = 60s;
constexpr std::chrono::seconds kLongestRefusalPause = 1h;

std::string envOr(const char* name, std::string def) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : def;
}


std::string urlSafe(std::string b64, bool padded) {
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  if (!padded) b64.erase(std::find(b64.begin(), b64.end(), '='), b64.end());
  return b64;
}

// The host (and port) of an address of scheme and authority.
std::string hostOf(std::string_view url) {
  const std::size_t s = url.find("://");
  std::string_view rest = s == std::string_view::npos ? url : url.substr(s + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

bool allowedCodeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' || c == '-';
}

struct tokenReply {
  std::string access, refresh;
  std::int64_t expiresIn = 0;
};

// Every 2xx reply's body is read by this one rule: an empty or blank body is
// a success that leaves the reply at its zero value; anything else must
// decode, and a failure reads "simplisafe: <op>: <cause>".
template <typename T, typename Decode>
Result<T> decodeReply(const std::string& body, std::string_view op, Decode decode) {
  if (platform::TrimSpace(body).empty()) return T{};
  Result<T> r = decode(std::string_view(body));
  if (!r) return Fail(platform::Error::Wrapping(fmt::format("simplisafe: {}: {}", op, r.error().Text()), r.error()));
  return r;
}

// The reply's keys into variables bound by b.
Result<void> decodeInto(const std::string& body, const pj::Bindings& b, std::string_view op) {
  auto r = decodeReply<bool>(body, op, [&](std::string_view text) -> Result<bool> {
    if (auto d = pj::DecodeText(text, b); !d) return Fail(d.error());
    return true;
  });
  if (!r) return Fail(r.error());
  return {};
}

Result<tokenReply> decodeTokenReply(const std::string& body, std::string_view op) {
  tokenReply t;
  if (auto r = decodeInto(body, {{"access_token", &t.access}, {"refresh_token", &t.refresh}, {"expires_in", &t.expiresIn}}, op);
      !r) {
    return Fail(r.error());
  }
  return t;
}

}  // namespace

// Go's url.QueryEscape.
std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Go's url.PathEscape: one path segment.
std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("-_.~$&+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The HTTP client's error without its `Method "url": ` prefix, so the
// request's address stays out of the text.
Error transport(const Error& err, std::string_view op) {
  std::string_view text = err.Text();
  if (const std::size_t q = text.find("\": "); q != std::string_view::npos && text.find(" \"") < q) {
    text = text.substr(q + 3);
  }
  return platform::Error::Wrapping(fmt::format("simplisafe: {}: {}", op, text), err);
}


Endpoints EndpointsFromEnvironment() {
  Endpoints e;
  e.Auth = envOr("BRIVANTA_SIMPLISAFE_AUTH_URL", e.Auth);
  e.API = envOr("BRIVANTA_SIMPLISAFE_API_URL", e.API);
  e.Camera = envOr("BRIVANTA_SIMPLISAFE_CAMERA_URL", e.Camera);
  e.Socket = envOr("BRIVANTA_SIMPLISAFE_SOCKET_URL", e.Socket);
  e.Media = envOr("BRIVANTA_SIMPLISAFE_MEDIA_URL", e.Media);
  e.Domain = envOr("BRIVANTA_SIMPLISAFE_DOMAIN", e.Domain);
  e.RootsPEM = platform::http::TrustedRoots("BRIVANTA_SIMPLISAFE_ROOTS", envOr("BRIVANTA_SIMPLISAFE_ROOTS", ""));
  if (const std::string route = envOr("BRIVANTA_SIMPLISAFE_CONNECT_TO", ""); !route.empty()) e.ConnectTo = {route};
  return e;
}

std::string RedirectURI(const Endpoints& e) {
  return "com.simplisafe.mobile://" + hostOf(e.Auth) + "/ios/com.simplisafe.mobile/callback";
}

Error statusError(int code, std::string op) {
  std::string text = fmt::format("simplisafe: {}: HTTP {}", op, code);
  return Error::WithValue(std::move(text), StatusError{code, std::move(op)});
}

Result<std::string> Verifier() {
  std::vector<std::uint8_t> b(40);
  if (auto r = platform::SecureRandom(b); !r) return Fail(r.error());
  std::string v = pj::Base64(b);
  std::erase_if(v, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
  return v;
}

std::string Challenge(std::string_view verifier) {
  const auto sum =
      platform::Sha256Sum(std::span(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()));
  return urlSafe(pj::Base64(sum), false);
}

Result<std::string> DeviceID() { return driver::RandomUUID(driver::Letters::kUpper); }

std::string AuthURL(const Endpoints& e, std::string_view verifier, std::string_view deviceID) {
  const std::string audience = e.API + "/";
  const std::map<std::string, std::string> q = {
      {"audience", audience},
      {"auth0Client", std::string(kAuth0Client)},
      {"client_id", std::string(kClientID)},
      {"code_challenge", Challenge(verifier)},
      {"code_challenge_method", "S256"},
      {"device", "iPhone"},
      {"device_id", std::string(deviceID)},
      {"redirect_uri", RedirectURI(e)},
      {"response_type", "code"},
      {"scope", "offline_access email openid " + audience + "scopes/user:platform"},
  };
  std::string url = e.Auth + "/authorize?";
  bool first = true;
  for (const auto& [k, v] : q) {
    if (!first) url += '&';
    first = false;
    url += queryEscape(k) + "=" + queryEscape(v);
  }
  return url;
}

Result<std::string> CodeFrom(std::string_view pasted) {
  const std::string text = platform::TrimSpace(pasted);
  for (std::size_t i = 0; i + 6 < text.size(); ++i) {
    if ((text[i] != '?' && text[i] != '&') || text.compare(i + 1, 5, "code=") != 0) continue;
    std::size_t j = i + 6;
    while (j < text.size() && allowedCodeChar(text[j])) ++j;
    if (j > i + 6) return text.substr(i + 6, j - i - 6);
  }
  if (text.size() >= 16 && std::all_of(text.begin(), text.end(), allowedCodeChar)) return text;
  return Fail("simplisafe: no sign-in code in that");
}

bool BadLogin(const Error& err) {
  const StatusError* s = platform::As<StatusError>(err);
  return s && (s->Code == 400 || s->Code == 401 || s->Code == 403) && s->Op.starts_with("sign-in");
}

bool RateLimited(const Error& err) {
  const StatusError* s = platform::As<StatusError>(err);
  return s && s->Code == 403 && !s->Op.starts_with("sign-in");
}

Client::Client(Endpoints e, platform::Clock* clock)
    : e_(std::move(e)), clock_(clock ? clock : &platform::SystemClock()) {}

void Client::Resume(Token t) {
  std::lock_guard lk(mu_);
  t_ = std::move(t);
}

Token Client::Current() const {
  std::lock_guard lk(mu_);
  return t_;
}

std::shared_ptr<const platform::http::Client> Client::http(Limit limit) const {
  if (limit == Limit::kOwn) {
    if (HTTP) return HTTP;
    return std::make_shared<const platform::http::Client>(
        platform::http::ClientOptions{.timeout = kOwnHTTPLimit, .tls = {.ca_pem = e_.RootsPEM}});
  }
  // A stream runs as long as its context: the client's settings without
  // their overall limit.
  platform::http::ClientOptions o =
      HTTP ? HTTP->Options() : platform::http::ClientOptions{.tls = {.ca_pem = e_.RootsPEM}};
  o.timeout = std::chrono::milliseconds(0);
  return std::make_shared<const platform::http::Client>(std::move(o));
}

Result<std::string> Client::send(const Context& ctx, std::string_view method, const std::string& url,
                                 std::string_view op, const std::string& bearer, const std::string* in) const {
  platform::http::Request req;
  req.method = std::string(method);
  req.url = url;
  req.body_limit = kReplyLimit;
  req.headers = {{"User-Agent", std::string(kUserAgent)}, {"Accept", "application/json"}};
  if (in) {
    req.body = *in;
    req.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  }
  if (url.starts_with(e_.Auth + "/")) req.headers.emplace_back("Auth0-Client", std::string(kAuth0Client));
  if (!bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + bearer);

  auto resp = http(Limit::kOwn)->Do(ctx, req);
  if (!resp) return Fail(transport(resp.error(), op));
  if (resp->status < 200 || resp->status > 299) return Fail(statusError(resp->status, std::string(op)));
  return std::move(resp->body);
}

Token Client::store(const std::string& access, const std::string& refresh, std::int64_t seconds) {
  Token t;
  {
    std::lock_guard lk(mu_);
    t_.Access = access;
    if (!refresh.empty()) t_.Refresh = refresh;
    t_.Expires = clock_->Wall() + std::chrono::seconds(seconds);
    t = t_;
  }
  if (Saved) Saved(t);
  return t;
}

Result<std::string> Client::postToken(const Context& ctx, const std::string& body, std::string_view op) const {
  return send(ctx, "POST", e_.Auth + "/oauth/token", op, "", &body);
}

Result<void> Client::Exchange(const Context& ctx, std::string_view code, std::string_view verifier) {
  pj::OrderedJson b = {{"grant_type", "authorization_code"},
                       {"client_id", kClientID},
                       {"redirect_uri", RedirectURI(e_)},
                       {"code_verifier", verifier},
                       {"code", code}};
  auto body = postToken(ctx, pj::Marshal(b), "sign-in");
  if (!body) return Fail(body.error());
  auto t = decodeTokenReply(*body, "sign-in");
  if (!t) return Fail(t.error());
  if (t->access.empty()) return Fail("simplisafe: sign-in: no token in the reply");
  {
    // A new sign-in ends any pause after a refused refresh.
    std::lock_guard lk(auth_);
    refusal_.reset();
  }
  (void)store(t->access, t->refresh, t->expiresIn);
  auto id = UserID(ctx);
  if (!id) return Fail(id.error());
  return {};
}

Result<std::string> Client::access(const Context& ctx) {
  const Token t = Current();
  if (!t.Access.empty() && clock_->Wall() < t.Expires - kFreshMargin) return t.Access;
  return refresh(ctx, t.Access);
}

Result<std::string> Client::refresh(const Context& ctx, const std::string& stale) {
  std::lock_guard lk(auth_);
  const Token t = Current();
  if (t.Access != stale && !t.Access.empty() && clock_->Wall() < t.Expires - kFreshMargin) return t.Access;
  if (t.Refresh.empty()) return Fail(statusError(401, "sign-in refresh"));
  if (refusal_ && refused_ == t.Refresh && clock_->Now() < refusedUntil_) return Fail(*refusal_);

  pj::OrderedJson b = {{"grant_type", "refresh_token"}, {"client_id", kClientID}, {"refresh_token", t.Refresh}};
  auto body = postToken(ctx, pj::Marshal(b), "sign-in refresh");
  if (!body) {
    if (BadLogin(body.error())) {
      // The same token would be refused again: pause before asking.
      refusedPause_ =
          refusal_ && refused_ == t.Refresh ? std::min(refusedPause_ * 2, kLongestRefusalPause) : kFirstRefusalPause;
      refused_ = t.Refresh;
      refusal_ = body.error();
      refusedUntil_ = clock_->Now() + refusedPause_;
    }
    return Fail(body.error());
  }
  auto r = decodeTokenReply(*body, "sign-in refresh");
  if (!r) return Fail(r.error());
  if (r->access.empty()) return Fail("simplisafe: refresh: no token in the reply");
  refusal_.reset();
  return store(r->access, r->refresh, r->expiresIn).Access;
}

Result<std::string> Client::callAt(const Context& ctx, const std::string& base, std::string_view method,
                                   std::string_view path, std::string_view op, const std::string* in) {
  auto tok = access(ctx);
  if (!tok) return Fail(tok.error());
  const std::string url = base + "/" + std::string(path);
  auto r = send(ctx, method, url, op, *tok, in);
  if (r) return r;
  const StatusError* s = platform::As<StatusError>(r.error());
  if (!s || s->Code != 401) return r;
  auto fresh = refresh(ctx, *tok);
  if (!fresh) return Fail(fresh.error());
  return send(ctx, method, url, op, *fresh, in);
}

Result<std::int64_t> Client::UserID(const Context& ctx) {
  if (const std::int64_t id = Current().UserID; id != 0) return id;
  auto body = call(ctx, "GET", "api/authCheck", "authCheck");
  if (!body) return Fail(body.error());
  std::int64_t id = 0;
  if (auto r = decodeInto(*body, {{"userId", &id}}, "authCheck"); !r) return Fail(r.error());
  if (id == 0) return Fail("simplisafe: authCheck: no user");
  std::lock_guard lk(auth_);
  Token t;
  {
    std::lock_guard tl(mu_);
    t_.UserID = id;
    t = t_;
  }
  if (Saved) Saved(t);
  return id;
}

Result<std::vector<Subscription>> Client::Subscriptions(const Context& ctx) {
  auto uid = UserID(ctx);
  if (!uid) return Fail(uid.error());
  auto body = call(ctx, "GET", fmt::format("users/{}/subscriptions?activeOnly=false", *uid), "subscriptions");
  if (!body) return Fail(body.error());
  auto all = decodeReply<std::vector<Subscription>>(*body, "subscriptions", decodeSubscriptions);
  if (!all) return Fail(all.error());
  std::vector<Subscription> kept;
  std::map<std::string, int> perAccount;
  for (const Subscription& s : *all) {
    if (s.Status != 7 && s.Status != 10 && s.Status != 20) continue;
    kept.push_back(s);
    ++perAccount[s.Location.Account];
  }
  std::erase_if(kept, [&](const Subscription& s) { return perAccount[s.Location.Account] > 1 && s.Activated <= 0; });
  return kept;
}

Result<Subscription> Client::GetSubscription(const Context& ctx, std::int64_t sid) {
  auto body = call(ctx, "GET", fmt::format("subscriptions/{}/", sid), "subscription");
  if (!body) return Fail(body.error());
  return decodeReply<Subscription>(*body, "subscription", decodeSubscription);
}

Result<std::vector<SensorInfo>> Client::Sensors(const Context& ctx, std::int64_t sid) {
  auto body = call(ctx, "GET", fmt::format("ss3/subscriptions/{}/sensors?forceUpdate=false", sid), "sensors");
  if (!body) return Fail(body.error());
  return decodeReply<std::vector<SensorInfo>>(*body, "sensors", decodeSensors);
}

Result<int> Client::SetState(const Context& ctx, std::int64_t sid, std::string_view state) {
  if (state != "off" && state != "home" && state != "away") {
    return Fail(platform::Errorf("simplisafe: state {}", platform::Quote(state)));
  }
  auto body = call(ctx, "POST", fmt::format("ss3/subscriptions/{}/state/{}", sid, state), "set state");
  if (!body) return Fail(body.error());
  std::string got;
  std::int64_t delay = 0;
  if (auto r = decodeInto(*body, {{"state", &got}, {"exitDelay", &delay}}, "set state"); !r) return Fail(r.error());
  return static_cast<int>(delay);
}

Result<void> Client::SetLock(const Context& ctx, std::int64_t sid, std::string_view serial, bool lock) {
  const std::string in = pj::Marshal(pj::OrderedJson{{"state", lock ? "lock" : "unlock"}});
  auto body = call(ctx, "POST", fmt::format("doorlock/{}/{}/state", sid, pathEscape(serial)), "set lock", &in);
  if (!body) return Fail(body.error());
  return {};
}

Result<std::vector<Event>> Client::Events(const Context& ctx, std::int64_t sid, int n) {
  auto body = call(ctx, "GET", fmt::format("subscriptions/{}/events?numEvents={}", sid, n), "events");
  if (!body) return Fail(body.error());
  return decodeReply<std::vector<Event>>(*body, "events", decodeEvents);
}

Result<void> Client::wakeCameras(const Context& ctx, std::int64_t sid) {
  const std::string in = R"({"wakeAll":true})";
  auto body =
      callAt(ctx, e_.Camera, "POST", fmt::format("v1/ss3/subscriptions/{}/camera-wakeup", sid), "camera wakeup", &in);
  if (!body) return Fail(body.error());
  return {};
}

}  // namespace brivanta::drivers::simplisafe
