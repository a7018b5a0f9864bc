#include "internal/drivers/simplisafe/testing/fake_cloud.h"

#include <charconv>

#include <fmt/format.h>

#include "platform/http/client.h"
#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::simplisafe::testing {

namespace {

using nlohmann::json;

ServerResponse jsonAnswer(int status, const json& body) {
  ServerResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump();
  return r;
}

// The decimal number at the start of s.
std::optional<std::int64_t> leadingID(std::string_view s) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  return id;
}

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    const std::size_t s = path.find('/');
    out.emplace_back(path.substr(0, s));
    if (s == std::string_view::npos) break;
    path.remove_prefix(s + 1);
  }
  return out;
}

}  // namespace

std::unique_ptr<FakeCloud> FakeCloud::Start(std::int64_t userID) {
  std::unique_ptr<FakeCloud> f(new FakeCloud());
  f->user_ = userID;
  platform::http::testing::ServerOptions so;
  so.tls = true;
  FakeCloud* self = f.get();
  f->auth_ = platform::http::testing::TestServer::Start(
      [self](const ServerRequest& r) { return self->serve(Host::kAuth, r); }, so);
  f->api_ = platform::http::testing::TestServer::Start(
      [self](const ServerRequest& r) { return self->serve(Host::kAPI, r); }, so);
  platform::http::testing::ServerOptions mo = so;
  mo.common_name = "media.simplisafe.test";
  mo.dns_names = {"media.simplisafe.test"};
  f->mediaHost_ = platform::http::testing::TestServer::Start(
      [self](const ServerRequest& r) { return self->serve(Host::kMedia, r); }, mo);
  return f;
}

FakeCloud::~FakeCloud() {
  mediaHost_.reset();
  api_.reset();
  auth_.reset();
}

Endpoints FakeCloud::Cloud() const {
  Endpoints e;
  e.Auth = auth_->URL();
  e.API = api_->URL();
  e.Camera = api_->URL() + "/cam";
  e.Domain = "simplisafe.test";
  e.Media = mediaHost_->URL();
  e.ConnectTo = {fmt::format("media.simplisafe.test:{}:127.0.0.1:{}", mediaHost_->Port(), mediaHost_->Port())};
  e.RootsPEM = auth_->CertPEM() + api_->CertPEM() + mediaHost_->CertPEM();
  return e;
}

std::string FakeCloud::MediaURL() const { return fmt::format("https://media.simplisafe.test:{}", mediaHost_->Port()); }

void FakeCloud::SetEvents(std::int64_t sid, json events) {
  std::lock_guard lk(mu_);
  systems_[sid].events = std::move(events);
}

void FakeCloud::SetMedia(const std::string& path, int status, std::string body, std::string type) {
  ServerResponse a;
  a.status = status;
  a.body = std::move(body);
  a.headers = {{"Content-Type", std::move(type)}};
  std::lock_guard lk(mu_);
  media_[path] = std::move(a);
}

ServerResponse FakeCloud::media(const ServerRequest& r) {
  std::lock_guard lk(mu_);
  const std::string bearer = r.Header("Authorization");
  if (!bearer.starts_with("Bearer ") || !access_.contains(bearer.substr(7))) return ServerResponse::Text(401, "no");
  auto it = media_.find(r.path);
  if (it == media_.end()) return ServerResponse::Text(404, "not found");
  return it->second;
}

std::shared_ptr<Client> FakeCloud::NewClient(platform::Clock* clock) const {
  auto c = std::make_shared<Client>(Cloud(), clock);
  const Endpoints e = Cloud();
  c->HTTP = std::make_shared<const platform::http::Client>(platform::http::ClientOptions{
      .timeout = std::chrono::seconds(30), .tls = {.ca_pem = e.RootsPEM}, .connect_to = e.ConnectTo});
  return c;
}

std::string FakeCloud::Authorize(const std::string& challenge) {
  std::lock_guard lk(mu_);
  std::string code = fmt::format("code-{:016d}", ++issued_);
  codes_[code] = challenge;
  return code;
}

std::string FakeCloud::IssueRefresh() {
  std::lock_guard lk(mu_);
  std::string rt = fmt::format("rt-{}", ++issued_);
  refresh_.insert(rt);
  return rt;
}

void FakeCloud::RefuseRefresh(int status) {
  std::lock_guard lk(mu_);
  refuseRefresh_ = status;
}

void FakeCloud::OmitRefreshToken(bool omit) {
  std::lock_guard lk(mu_);
  omitRefresh_ = omit;
}

void FakeCloud::SetAccessLife(std::int64_t seconds) {
  std::lock_guard lk(mu_);
  life_ = seconds;
}

void FakeCloud::ExpireAccessTokens() {
  std::lock_guard lk(mu_);
  access_.clear();
}

int FakeCloud::Grants(const std::string& grantType) const {
  std::lock_guard lk(mu_);
  auto it = grants_.find(grantType);
  return it == grants_.end() ? 0 : it->second;
}

void FakeCloud::AddSystem(std::int64_t sid, std::string serial, std::string sensorsJSON, int version, int status,
                          std::string account, std::int64_t activated) {
  std::lock_guard lk(mu_);
  system s;
  s.sub = {{"sid", sid},
           {"sStatus", status},
           {"activated", activated},
           {"location",
            {{"account", account.empty() ? fmt::format("acct-{}", sid) : account},
             {"street1", "1 Test Street"},
             {"system",
              {{"serial", serial},
               {"alarmState", "OFF"},
               {"isAlarming", false},
               {"version", version},
               {"powerOutage", false},
               {"isOffline", false},
               {"cameras", json::array()}}}}}};
  s.sensors = json::parse(sensorsJSON);
  if (!systems_.contains(sid)) order_.push_back(sid);
  systems_[sid] = std::move(s);
}

void FakeCloud::PatchSystem(std::int64_t sid, const json& patch) {
  std::lock_guard lk(mu_);
  auto& sys = systems_.at(sid).sub["location"]["system"];
  for (const auto& [k, v] : patch.items()) sys[k] = v;
}

void FakeCloud::SetSensors(std::int64_t sid, std::string sensorsJSON) {
  std::lock_guard lk(mu_);
  systems_.at(sid).sensors = json::parse(sensorsJSON);
}

std::string FakeCloud::AlarmState(std::int64_t sid) const {
  std::lock_guard lk(mu_);
  return systems_.at(sid).sub["location"]["system"]["alarmState"].get<std::string>();
}

std::string FakeCloud::LockState(std::int64_t sid, const std::string& serial) const {
  std::lock_guard lk(mu_);
  auto it = locks_.find({sid, serial});
  return it == locks_.end() ? "" : it->second;
}

void FakeCloud::Hook(std::function<std::optional<ServerResponse>(Host, const ServerRequest&)> hook) {
  std::lock_guard lk(mu_);
  hook_ = std::move(hook);
}

std::vector<Seen> FakeCloud::Requests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

std::vector<std::string> FakeCloud::Calls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const Seen& s : Requests()) {
    if (s.host == Host::kAPI && s.target.starts_with(prefix)) out.push_back(s.method + " " + s.target);
  }
  return out;
}

ServerResponse FakeCloud::serve(Host host, const ServerRequest& r) {
  std::function<std::optional<ServerResponse>(Host, const ServerRequest&)> hook;
  {
    std::lock_guard lk(mu_);
    seen_.push_back({host, r.method, r.target, r.body, r.Header("Authorization"), r.Header("User-Agent"),
                     r.Header("Auth0-Client")});
    hook = hook_;
  }
  if (hook) {
    if (auto answer = hook(host, r)) return std::move(*answer);
  }
  if (host == Host::kMedia) return media(r);
  return host == Host::kAuth ? auth(r) : api(r);
}

ServerResponse FakeCloud::grantLocked(bool withRefresh) {
  const std::string at = fmt::format("at-{}", ++issued_);
  access_.insert(at);
  json reply = {{"access_token", at}, {"expires_in", life_}, {"token_type", "Bearer"}};
  if (withRefresh && !omitRefresh_) {
    const std::string rt = fmt::format("rt-{}", ++issued_);
    refresh_.insert(rt);
    reply["refresh_token"] = rt;
  }
  return jsonAnswer(200, reply);
}

ServerResponse FakeCloud::auth(const ServerRequest& r) {
  if (r.method == "GET" && r.path == "/authorize") {
    if (r.Query("client_id") != kClientID || r.Query("code_challenge_method") != "S256") {
      return ServerResponse::Text(400, "bad request");
    }
    const std::string code = Authorize(r.Query("code_challenge"));
    ServerResponse a;
    a.status = 302;
    a.headers = {{"Location", r.Query("redirect_uri") + "?code=" + code}};
    return a;
  }
  if (r.method != "POST" || r.path != "/oauth/token") return ServerResponse::Text(404, "not found");
  auto body = json::parse(r.body, nullptr, false);
  if (!body.is_object() || body.value("client_id", "") != kClientID) return jsonAnswer(401, {{"error", "client"}});
  const std::string grant = body.value("grant_type", "");
  std::lock_guard lk(mu_);
  ++grants_[grant];
  if (grant == "authorization_code") {
    auto it = codes_.find(body.value("code", ""));
    if (it == codes_.end()) return jsonAnswer(403, {{"error", "invalid_grant"}});
    const std::string challenge = it->second;
    codes_.erase(it);  // a code works once
    if (Challenge(body.value("code_verifier", "")) != challenge) return jsonAnswer(403, {{"error", "invalid_grant"}});
    const std::string host = auth_->URL().substr(std::string("https://").size());
    if (body.value("redirect_uri", "") != "com.simplisafe.mobile://" + host + "/ios/com.simplisafe.mobile/callback") {
      return jsonAnswer(403, {{"error", "invalid_grant"}});
    }
    return grantLocked(true);
  }
  if (grant == "refresh_token") {
    if (refuseRefresh_ != 0) return jsonAnswer(refuseRefresh_, {{"error", "invalid_grant"}});
    if (!refresh_.contains(body.value("refresh_token", ""))) return jsonAnswer(403, {{"error", "invalid_grant"}});
    return grantLocked(true);
  }
  return jsonAnswer(400, {{"error", "unsupported_grant_type"}});
}

ServerResponse FakeCloud::api(const ServerRequest& r) {
  std::lock_guard lk(mu_);
  // The side door of end-to-end scripts: a change of the system's record as
  // SimpliSafe itself would make it.
  if (r.method == "POST" && r.path.starts_with("/test/system/")) {
    auto sid = leadingID(std::string_view(r.path).substr(13));
    auto patch = json::parse(r.body, nullptr, false);
    if (!sid || !systems_.contains(*sid) || !patch.is_object()) return ServerResponse::Text(400, "bad request");
    auto& sys = systems_[*sid].sub["location"]["system"];
    for (const auto& [k, v] : patch.items()) sys[k] = v;
    return jsonAnswer(200, sys);
  }
  const std::string bearer = r.Header("Authorization");
  if (!bearer.starts_with("Bearer ") || !access_.contains(bearer.substr(7))) {
    return jsonAnswer(401, {{"error", "unauthorized"}});
  }
  const std::vector<std::string> p = split(r.path);  // "", "v1", ...
  auto at = [&](std::size_t i) -> std::string { return i < p.size() ? p[i] : std::string(); };
  if (at(1) == "cam") return jsonAnswer(200, json::object());
  if (at(1) != "v1") return ServerResponse::Text(404, "not found");
  if (r.method == "GET" && at(2) == "api" && at(3) == "authCheck") return jsonAnswer(200, {{"userId", user_}});
  if (r.method == "GET" && at(2) == "users" && leadingID(at(3)) == user_ && at(4) == "subscriptions") {
    json list = json::array();
    for (std::int64_t sid : order_) list.push_back(systems_[sid].sub);
    return jsonAnswer(200, {{"subscriptions", list}});
  }
  if (r.method == "GET" && at(2) == "subscriptions" && p.size() >= 4) {
    auto sid = leadingID(at(3));
    if (!sid || !systems_.contains(*sid)) return ServerResponse::Text(404, "no such system");
    if (at(4) == "events") return jsonAnswer(200, {{"events", systems_[*sid].events}});
    return jsonAnswer(200, {{"subscription", systems_[*sid].sub}});
  }
  if (at(2) == "ss3" && at(3) == "subscriptions") {
    auto sid = leadingID(at(4));
    if (!sid || !systems_.contains(*sid)) return ServerResponse::Text(404, "no such system");
    if (r.method == "GET" && at(5) == "sensors") return jsonAnswer(200, {{"sensors", systems_[*sid].sensors}});
    if (r.method == "POST" && at(5) == "state") {
      const std::string state = platform::ToUpperASCII(at(6));
      systems_[*sid].sub["location"]["system"]["alarmState"] = state;
      return jsonAnswer(200, {{"state", state}, {"exitDelay", 0}});
    }
  }
  if (r.method == "POST" && at(2) == "doorlock" && p.size() >= 6) {
    auto sid = leadingID(at(3));
    auto body = json::parse(r.body, nullptr, false);
    if (!sid || !body.is_object()) return ServerResponse::Text(400, "bad request");
    locks_[{*sid, at(4)}] = body.value("state", "");
    return jsonAnswer(200, json::object());
  }
  return ServerResponse::Text(404, "not found");
}

}  // namespace brivanta::drivers::simplisafe::testing
