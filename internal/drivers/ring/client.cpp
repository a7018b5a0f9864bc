#include "internal/drivers/ring/client.h"

#include <charconv>
#include <cstdlib>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/commands.h"
#include "internal/driver/uuid.h"
#include "platform/file.h"
#include "platform/flag.h"
#include "platform/http/roots.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::ring {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::json::Json;

const Error ErrWrongCode = Error::Sentinel("ring: wrong verification code");
const Error ErrNotLoggedIn = Error::Sentinel("ring: not logged in; run brivanta-server ring login");

namespace {

constexpr std::string_view kUserAgent = "android:com.ringapp";
// The OAuth client the Ring app signs in as.
constexpr std::string_view kClientID = "door_partnerkit_phone";
constexpr std::size_t kGrantReplyLimit = 64u << 10;
constexpr std::size_t kReplyLimit = 8u << 20;
constexpr auto kRefreshLimit = std::chrono::seconds(30);
constexpr auto kDefaultLife = std::chrono::seconds(3600);
// An access token is dropped this long before Ring would refuse it.
constexpr auto kExpiryMargin = std::chrono::seconds(60);
constexpr std::string_view kPushSend = "https://fcm.googleapis.com/fcm/send/";

// The sign-in host's reply; a reply that is not JSON leaves every field empty.
struct tokenReply {
  std::string access, refresh;
  std::int64_t expiresIn = 0;
  std::string tsvState, phone, error, errorDescription;
};

tokenReply decodeTokenReply(std::string_view text) {
  tokenReply t;
  // A field of the wrong kind is left empty; the others are still read.
  (void)platform::json::DecodeText(text, {{"access_token", &t.access},
                                          {"refresh_token", &t.refresh},
                                          {"expires_in", &t.expiresIn},
                                          {"tsv_state", &t.tsvState},
                                          {"phone", &t.phone},
                                          {"error", &t.error},
                                          {"error_description", &t.errorDescription}});
  return t;
}

std::string codePrompt(const tokenReply& t) {
  if (t.tsvState == "totp") return "the code from your authenticator app";
  if (t.tsvState.empty()) return "the code sent to your text or email";
  return fmt::format("the code sent to {} by {}", t.phone, t.tsvState);
}

std::optional<std::uint64_t> parseUint(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// URL-safe base64, trailing "=" optional; none when it does not decode.
std::vector<std::uint8_t> urlBase64(std::string_view text) {
  std::string s(text);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+' || c == '/') return {};
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  if (s.size() % 4 == 1) return {};
  s.append((4 - s.size() % 4) % 4, '=');
  auto b = platform::json::FromBase64(s);
  return b ? std::move(*b) : std::vector<std::uint8_t>{};
}

// Standard base64 with padding, else without.
std::optional<std::string> stdBase64(std::string_view text) {
  if (auto b = platform::json::FromBase64(text)) return std::string(b->begin(), b->end());
  if (text.find('=') != std::string_view::npos || text.size() % 4 == 1) return std::nullopt;
  std::string s(text);
  s.append((4 - s.size() % 4) % 4, '=');
  if (auto b = platform::json::FromBase64(s)) return std::string(b->begin(), b->end());
  return std::nullopt;
}

// Push credentials from an exported token's "pnc", a JSON object or a JSON
// text holding one.
std::optional<PushCredentials> parsePNC(const std::string& raw) {
  if (raw.empty()) return std::nullopt;
  std::string doc = raw;
  if (auto j = platform::json::Parse(raw); j && j->is_string()) doc = j->get<std::string>();
  std::string priv, pub, auth, gcmToken, androidID, security, appID, fcmToken;
  using platform::json::Bindings;
  using platform::json::Nested;
  const Bindings b = {
      {"keys", Nested{Nested::Shape::kOne, "keys",
                      [&]() -> Bindings { return {{"privateKey", &priv}, {"publicKey", &pub}, {"authSecret", &auth}}; },
                      {}}},
      {"gcm", Nested{Nested::Shape::kOne, "gcm",
                     [&]() -> Bindings {
                       return {{"token", &gcmToken},
                               {"androidId", &androidID},
                               {"securityToken", &security},
                               {"appId", &appID}};
                     },
                     {}}},
      {"fcm", Nested{Nested::Shape::kOne, "fcm", [&]() -> Bindings { return {{"token", &fcmToken}}; }, {}}},
  };
  if (!platform::json::DecodeText(doc, b, {.null_document = false})) return std::nullopt;
  PushCredentials p;
  p.PrivateKey = urlBase64(priv);
  p.PublicKey = urlBase64(pub);
  p.AuthSecret = urlBase64(auth);
  if (!p.PrivateKey.empty() && p.PrivateKey.size() < 32) {
    p.PrivateKey.insert(p.PrivateKey.begin(), 32 - p.PrivateKey.size(), 0);
  }
  auto aid = parseUint(androidID);
  auto sec = parseUint(security);
  if (!aid || !sec || fcmToken.empty()) return std::nullopt;
  if (gcmToken.empty() || p.PrivateKey.size() != 32 || p.PublicKey.size() != 65 || p.AuthSecret.size() != 16) {
    return std::nullopt;
  }
  p.AppID = appID;
  p.AndroidID = *aid;
  p.SecurityToken = *sec;
  p.Token = fcmToken;
  p.Endpoint = std::string(kPushSend) + gcmToken;
  return p;
}

std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

}  // namespace

Error need2FAError(std::string prompt) {
  std::string text = "ring: verification code needed: " + prompt;
  return Error::WithValue(std::move(text), ErrNeed2FA{std::move(prompt)});
}

Error httpError(int status, std::string_view body) {
  return Error::WithValue(fmt::format("ring: HTTP {} {}", status, body), HTTPError{status, std::string(body)});
}

Endpoints EndpointsFromEnvironment() {
  Endpoints e;
  e.SignIn = envOr("BRIVANTA_RING_SIGNIN_URL", e.SignIn);
  e.API = envOr("BRIVANTA_RING_API_URL", e.API);
  e.LocationAPI = envOr("BRIVANTA_RING_LOCATION_URL", e.LocationAPI);
  e.Snapshot = envOr("BRIVANTA_RING_SNAPSHOT_URL", e.Snapshot);
  e.Domain = envOr("BRIVANTA_RING_DOMAIN", e.Domain);
  e.RootsPEM = platform::http::TrustedRoots("BRIVANTA_RING_ROOTS", envOr("BRIVANTA_RING_ROOTS", ""));
  return e;
}

std::shared_ptr<const platform::http::Client> cloudHTTP(const Endpoints& cloud) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const platform::http::Client>> pools;
  std::lock_guard lk(mu);
  auto& c = pools[cloud.RootsPEM];
  if (!c) {
    platform::http::ClientOptions o;
    o.timeout = std::chrono::seconds(30);
    o.tls.ca_pem = cloud.RootsPEM;
    o.https_only = true;
    c = std::make_shared<const platform::http::Client>(std::move(o));
  }
  return c;
}

platform::json::OrderedJson PushCredentials::toJSON() const {
  auto bytes = [](const std::vector<std::uint8_t>& b) {
    return b.empty() ? platform::json::OrderedJson(nullptr) : platform::json::OrderedJson(platform::json::Base64(b));
  };
  platform::json::OrderedJson j = platform::json::OrderedJson::object();
  j["appId"] = AppID;
  j["androidId"] = AndroidID;
  j["endpoint"] = Endpoint;
  j["securityToken"] = SecurityToken;
  j["token"] = Token;
  j["privateKey"] = bytes(PrivateKey);
  j["publicKey"] = bytes(PublicKey);
  j["authSecret"] = bytes(AuthSecret);
  return j;
}

Result<PushCredentials> PushCredentials::fromJSON(const platform::json::OrderedJson& j) {
  PushCredentials p;
  std::string priv, pub, auth;
  auto r = platform::json::Decode(j, {{"appId", &p.AppID},
                                      {"androidId", &p.AndroidID},
                                      {"endpoint", &p.Endpoint},
                                      {"securityToken", &p.SecurityToken},
                                      {"token", &p.Token},
                                      {"privateKey", &priv},
                                      {"publicKey", &pub},
                                      {"authSecret", &auth}});
  if (!r) return Fail(r.error());
  for (auto [text, into] : {std::pair{&priv, &p.PrivateKey}, {&pub, &p.PublicKey}, {&auth, &p.AuthSecret}}) {
    auto b = platform::json::FromBase64(*text);
    if (!b) return Fail(b.error());
    *into = std::move(*b);
  }
  return p;
}

ImportedToken ParseRefreshToken(std::string_view text) {
  const std::string t = platform::TrimSpace(text);
  if (auto decoded = stdBase64(t)) {
    std::string rt, hid, pnc;
    auto r = platform::json::DecodeText(*decoded, {{"rt", &rt}, {"hid", &hid}, {"pnc", platform::json::RawText{&pnc}}},
                                        {.null_document = false});
    if (r && !rt.empty()) return {rt, hid, parsePNC(pnc)};
  }
  return {t, "", std::nullopt};
}

std::string NewHardwareID() {
  auto id = driver::RandomUUID(driver::Letters::kLower);
  if (!id) std::abort();  // no secure randomness: nothing is safe to do
  return std::move(*id);
}

std::string firstLine(std::string_view text) {
  std::string s = platform::TrimSpace(text);
  if (auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  if (s.size() > 120) s.resize(120);
  return s;
}

std::shared_ptr<Client> NewClient(std::string hardwareID, std::string refresh, ClientOptions opts) {
  return std::make_shared<Client>(std::move(hardwareID), std::move(refresh), std::move(opts));
}

Client::Client(std::string hardwareID, std::string refresh, ClientOptions opts)
    : HardwareID(std::move(hardwareID)),
      Cloud(std::move(opts.cloud)),
      clock_(opts.clock ? opts.clock : &platform::SystemClock()),
      bridgeDir_(std::move(opts.bridgeDir)),
      refresh_(std::move(refresh)) {}

const platform::http::Client& Client::http() const {
  if (HTTP) return *HTTP;
  // Without a client of the owner's: one without a time limit of its own.
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<platform::http::Client>> defaults;
  std::lock_guard lk(mu);
  auto& c = defaults[Cloud.RootsPEM];
  if (!c) {
    platform::http::ClientOptions o;
    o.tls.ca_pem = Cloud.RootsPEM;
    c = std::make_unique<platform::http::Client>(std::move(o));
  }
  return *c;
}

Result<void> Client::lockGrant(const platform::Context& ctx) { return grant_.Send(ctx, 0); }

void Client::unlockGrant() { (void)grant_.Recv(platform::Context::Background()); }

Result<void> Client::token(const platform::Context& ctx, const Json& fields, const std::string& code) {
  Json body = fields;
  body["client_id"] = kClientID;
  body["scope"] = "client";
  platform::http::Request req;
  req.method = "POST";
  req.url = Cloud.SignIn + "/oauth/token";
  // The first step sends "2fa-code" empty: that is how Ring learns the
  // client can take a code.
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"},
                 {"2fa-support", "true"},               {"2fa-code", code},
                 {"hardware_id", HardwareID},           {"User-Agent", std::string(kUserAgent)}};
  req.body = platform::json::Marshal(body);
  req.body_limit = kGrantReplyLimit;
  auto resp = http().Do(ctx, req);
  if (!resp) return Fail(resp.error());
  const tokenReply t = decodeTokenReply(resp->body);
  if (resp->status == 412) return Fail(need2FAError(codePrompt(t)));
  if (resp->status == 400 && t.error.starts_with("Verification Code")) return Fail(ErrWrongCode);
  if (t.errorDescription == "too many requests from dependency service") {
    return Fail("ring: too many codes asked for; Ring allows 10 in 10 minutes");
  }
  if (resp->status != 200) return Fail(httpError(resp->status, firstLine(t.error + " " + t.errorDescription)));
  if (t.access.empty() || t.refresh.empty()) return Fail("ring: token reply without tokens");
  const auto life = t.expiresIn > 0 ? std::chrono::seconds(t.expiresIn) : kDefaultLife;
  {
    std::lock_guard lk(mu_);
    access_ = t.access;
    refresh_ = t.refresh;
    expires_ = clock_->Now() + life - kExpiryMargin;
  }
  if (Saved) Saved(t.refresh);
  return {};
}

Result<void> Client::Login(const platform::Context& ctx, const std::string& email, const std::string& password,
                           const std::string& code) {
  if (auto r = lockGrant(ctx); !r) return r;
  auto r = token(ctx, Json{{"grant_type", "password"}, {"username", email}, {"password", password}}, code);
  unlockGrant();
  return r;
}

std::string Client::RefreshToken() const {
  std::lock_guard lk(mu_);
  return refresh_;
}

std::pair<std::string, bool> Client::current(const std::string& stale) {
  std::lock_guard lk(mu_);
  const bool usable = !access_.empty() && access_ != stale && clock_->Now() < expires_;
  return {access_, usable};
}

platform::Error Client::notLoggedIn() const {
  constexpr std::string_view login = "ring login -email ...";
  const std::string run = bridgeDir_.empty() ? fmt::format("{} {}", platform::ProgramName(), login)
                                             : driver::commandHint(bridgeDir_, login);
  return Error::Wrapping("ring: not logged in; run " + run, ErrNotLoggedIn);
}

Result<std::string> Client::accessToken(const platform::Context& ctx, const std::string& stale) {
  if (auto [tok, ok] = current(stale); ok) return tok;
  if (auto r = lockGrant(ctx); !r) return Fail(r.error());
  struct release {
    Client* c;
    ~release() { c->unlockGrant(); }
  } unlock{this};
  // Another task may have refreshed while this one waited.
  if (auto [tok, ok] = current(stale); ok) return tok;
  // The refresh token to grant with: the owner's newer one, if any.
  auto adopt = [this] {
    const std::string fresh = Fresh ? Fresh() : std::string();
    std::lock_guard lk(mu_);
    if (!fresh.empty()) refresh_ = fresh;
    return refresh_;
  };
  std::string refresh = adopt();
  for (;;) {
    if (refresh.empty()) return Fail(notLoggedIn());
    // Once sent, the grant runs to its reply even if the caller gives up: the
    // rotated token it brings must still be stored.
    auto [gctx, cancel] = platform::WithTimeout(platform::Context::Background(), kRefreshLimit);
    auto r = token(gctx, Json{{"grant_type", "refresh_token"}, {"refresh_token", refresh}}, "");
    cancel();
    if (r) break;
    const auto* h = platform::As<HTTPError>(r.error());
    if (!h || (h->Status != 400 && h->Status != 401)) return Fail(r.error());
    // Another holder of the sign-in may have spent this token and stored
    // its successor meanwhile: one more grant with that.
    const std::string before = refresh;
    if (!Fresh || (refresh = adopt()) == before) return Fail(notLoggedIn());
  }
  std::lock_guard lk(mu_);
  return access_;
}

Result<Client::reply> Client::doH(const platform::Context& ctx, std::string_view method, const std::string& url,
                                  const Json* body, std::string_view accept, bool wantHeaders, bool mayStartSession) {
  std::string stale;
  bool retried401 = false;
  bool startedSession = !mayStartSession;
  const std::string encoded = body ? platform::json::Marshal(*body) : std::string();
  for (;;) {
    auto tok = accessToken(ctx, stale);
    if (!tok) return Fail(tok.error());
    platform::http::Request req;
    req.method = std::string(method);
    req.url = url;
    req.headers = {{"Authorization", "Bearer " + *tok},
                   {"hardware_id", HardwareID},
                   {"User-Agent", std::string(kUserAgent)},
                   {"Accept", std::string(accept)}};
    if (body) req.headers.emplace_back("Content-Type", "application/json");
    req.body = encoded;
    req.body_limit = kReplyLimit;
    auto resp = http().Do(ctx, req);
    if (!resp) return Fail(resp.error());
    if (resp->status == 401 && !retried401) {
      stale = *tok;
      retried401 = true;
      continue;
    }
    if (resp->status == 404 && !startedSession && url.starts_with(Cloud.ClientsAPI()) &&
        resp->body.find(HardwareID) != std::string::npos) {
      startedSession = true;
      if (auto s = Session(ctx); !s) return Fail(s.error());
      continue;
    }
    if (resp->status < 300) {
      reply out{std::move(resp->body), {}};
      if (wantHeaders) out.headers = std::move(resp->headers);
      return out;
    }
    return Fail(httpError(resp->status, firstLine(resp->body)));
  }
}

Result<std::string> Client::DoText(const platform::Context& ctx, std::string_view method, const std::string& url,
                                   const Json* body) {
  auto r = doH(ctx, method, url, body, "application/json", false, true);
  if (!r) return Fail(r.error());
  return std::move(r->body);
}

Result<void> Client::Do(const platform::Context& ctx, std::string_view method, const std::string& url,
                        const Json* body, Json* out) {
  auto text = DoText(ctx, method, url, body);
  if (!text) return Fail(text.error());
  if (!out || text->empty()) return {};
  auto j = platform::json::Parse(*text);
  if (!j) return Fail(j.error());
  *out = std::move(*j);
  return {};
}

Result<Picture> Client::ImageAt(const platform::Context& ctx, const std::string& url) {
  auto r = doH(ctx, "GET", url, nullptr, "image/jpeg", true, true);
  if (!r) return Fail(r.error());
  Picture p;
  p.Bytes.assign(r->body.begin(), r->body.end());
  for (const auto& [name, value] : r->headers) {
    if (!platform::EqualFoldASCII(name, "x-time-millis")) continue;
    std::int64_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec == std::errc() && end == value.data() + value.size() && ms > 0) {
      p.At = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    }
    break;
  }
  return p;
}

Result<std::vector<std::uint8_t>> Client::Image(const platform::Context& ctx, const std::string& url) {
  auto p = ImageAt(ctx, url);
  if (!p) return Fail(p.error());
  return std::move(p->Bytes);
}

Result<void> Client::Session(const platform::Context& ctx) {
  const Json body = {{"device",
                      {{"hardware_id", HardwareID},
                       {"metadata", {{"api_version", 11}, {"device_model", "Brivanta Helper"}}},
                       {"os", "android"}}}};
  // The session request never starts another session, so a 404 naming this
  // installation cannot make it repeat.
  auto r = doH(ctx, "POST", Cloud.ClientsAPI() + "session", &body, "application/json", false, false);
  if (!r) return Fail(r.error());
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    fn = onSession_;
  }
  if (fn) fn();
  return {};
}

void Client::OnSession(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  onSession_ = std::move(fn);
}

Result<std::string> Client::Email(const platform::Context& ctx) {
  Json reply;
  if (auto r = Do(ctx, "GET", Cloud.ClientsAPI() + "profile", nullptr, &reply); !r) return Fail(r.error());
  std::string email;
  if (const Json* profile = platform::json::Find(reply, "profile"); profile && profile->is_object()) {
    if (const Json* e = platform::json::Find(*profile, "email"); e && e->is_string()) email = e->get<std::string>();
  }
  if (email.empty()) return Fail("ring: profile without an email");
  return email;
}

}  // namespace brivanta::drivers::ring
