#include "internal/drivers/ring/testing/fake_cloud.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::ring::testing {

namespace {

using platform::json::Json;

ServerResponse jsonAnswer(int status, const Json& body) {
  ServerResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = platform::json::Marshal(body);
  return r;
}

ServerResponse rawAnswer(int status, std::string body) {
  ServerResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// The ID between a path's prefix and its next slash, in decimal.
std::optional<std::int64_t> idIn(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  const auto slash = path.find('/');
  const std::string_view digits = path.substr(0, slash);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string textField(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string Seen::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (platform::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

std::unique_ptr<FakeCloud> FakeCloud::Start() {
  std::unique_ptr<FakeCloud> f(new FakeCloud());
  platform::http::testing::ServerOptions so;
  so.tls = true;
  FakeCloud* self = f.get();
  f->signIn_ = platform::http::testing::TestServer::Start(
      [self](const ServerRequest& r) { return self->serve(Host::kSignIn, r); }, so);
  f->api_ = platform::http::testing::TestServer::Start(
      [self](const ServerRequest& r) { return self->serve(Host::kAPI, r); }, so);
  f->location_ = platform::http::testing::TestServer::Start(
      [self](const ServerRequest& r) { return self->serve(Host::kLocation, r); }, so);
  return f;
}

FakeCloud::~FakeCloud() {
  location_.reset();
  api_.reset();
  signIn_.reset();
}

Endpoints FakeCloud::Cloud() const {
  Endpoints e;
  e.SignIn = signIn_->URL();
  e.API = api_->URL();
  e.LocationAPI = location_->URL();
  e.Snapshot = api_->URL();
  e.Domain = "localhost";
  e.RootsPEM = signIn_->CertPEM() + api_->CertPEM() + location_->CertPEM();
  return e;
}

std::shared_ptr<Client> FakeCloud::NewClient(std::string hardwareID, std::string refresh,
                                             platform::Clock* clock) const {
  auto c = ring::NewClient(std::move(hardwareID), std::move(refresh), {.cloud = Cloud(), .clock = clock});
  c->HTTP = cloudHTTP(c->Cloud);
  return c;
}

void FakeCloud::SetAccount(FakeAccount a) {
  std::lock_guard lk(mu_);
  account_ = std::move(a);
}

std::string FakeCloud::IssueRefresh() {
  std::lock_guard lk(mu_);
  std::string t = fmt::format("rt-{}", ++issued_);
  refresh_.insert(t);
  latestRefresh_ = t;
  return t;
}

void FakeCloud::SetAccessLife(std::int64_t seconds) {
  std::lock_guard lk(mu_);
  life_ = seconds;
}

void FakeCloud::KeepOldRefresh(bool keep) {
  std::lock_guard lk(mu_);
  keepOld_ = keep;
}

void FakeCloud::ExpireAccessTokens() {
  std::lock_guard lk(mu_);
  access_.clear();
}

void FakeCloud::RequireSession(bool require) {
  std::lock_guard lk(mu_);
  requireSession_ = require;
}

int FakeCloud::Grants(std::string_view grantType) const {
  std::lock_guard lk(mu_);
  auto it = grants_.find(std::string(grantType));
  return it == grants_.end() ? 0 : it->second;
}

std::string FakeCloud::LatestRefresh() const {
  std::lock_guard lk(mu_);
  return latestRefresh_;
}

void FakeCloud::SetDevices(std::string json) {
  std::lock_guard lk(mu_);
  devices_ = std::move(json);
}

void FakeCloud::SetMotionDetection(std::int64_t id, bool on) {
  std::lock_guard lk(mu_);
  motion_[id] = on;
}

void FakeCloud::SetLocations(std::string json) {
  std::lock_guard lk(mu_);
  locations_ = std::move(json);
}

void FakeCloud::SetMode(const std::string& locationID, std::string m, bool readOnly) {
  std::lock_guard lk(mu_);
  modes_[locationID] = {std::move(m), readOnly};
}

std::string FakeCloud::Mode(const std::string& locationID) const {
  std::lock_guard lk(mu_);
  auto it = modes_.find(locationID);
  return it == modes_.end() ? std::string() : it->second.mode;
}

void FakeCloud::SetSignalTicket(std::string ticket) {
  std::lock_guard lk(mu_);
  signalTicket_ = std::move(ticket);
}

void FakeCloud::Script(Host host, std::string method, std::string path, ServerResponse answer) {
  std::lock_guard lk(mu_);
  scripts_.push_back({host, std::move(method), std::move(path), std::move(answer)});
}

void FakeCloud::Route(Host host, std::string method, std::string prefix,
                      std::function<ServerResponse(const ServerRequest&)> handler) {
  std::lock_guard lk(mu_);
  routes_.push_back({host, std::move(method), std::move(prefix), std::move(handler)});
}

std::vector<Seen> FakeCloud::Requests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

std::vector<Seen> FakeCloud::Requests(Host host, std::string_view path) const {
  std::lock_guard lk(mu_);
  std::vector<Seen> out;
  for (const Seen& s : seen_) {
    if (s.host == host && s.path == path) out.push_back(s);
  }
  return out;
}

ServerResponse FakeCloud::serve(Host host, const ServerRequest& r) {
  std::function<ServerResponse(const ServerRequest&)> handler;
  {
    std::lock_guard lk(mu_);
    seen_.push_back({host, r.method, r.target, r.path, r.headers, r.body});
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      if (it->host == host && it->method == r.method && it->path == r.path) {
        ServerResponse a = std::move(it->answer);
        scripts_.erase(it);
        return a;
      }
    }
    for (const route& rt : routes_) {
      if (rt.host == host && (rt.method.empty() || rt.method == r.method) && r.path.starts_with(rt.prefix)) {
        handler = rt.handler;
        break;
      }
    }
  }
  if (handler) return handler(r);
  switch (host) {
    case Host::kSignIn:
      return signIn(r);
    case Host::kAPI:
      return api(r);
    case Host::kLocation:
      return location(r);
  }
  return ServerResponse::Text(500, "no host");
}

ServerResponse FakeCloud::grantLocked(const std::string& refresh, const std::string& grantType) {
  if (!refresh.empty() && !keepOld_) refresh_.erase(refresh);
  std::string rt = fmt::format("rt-{}", ++issued_);
  std::string at = fmt::format("at-{}", issued_);
  refresh_.insert(rt);
  access_.insert(at);
  latestRefresh_ = rt;
  ++grants_[grantType];
  Json body = {{"access_token", at}, {"refresh_token", rt}, {"scope", "client"}, {"token_type", "Bearer"}};
  if (life_ != 0) body["expires_in"] = life_;
  return jsonAnswer(200, body);
}

ServerResponse FakeCloud::signIn(const ServerRequest& r) {
  if (r.method != "POST" || r.path != "/oauth/token") return ServerResponse::Text(404, "not found");
  auto j = platform::json::Parse(r.body);
  if (!j || !j->is_object() || textField(*j, "client_id") != "door_partnerkit_phone" ||
      textField(*j, "scope") != "client") {
    return jsonAnswer(400, {{"error", "invalid_request"}, {"error_description", "bad token request"}});
  }
  const std::string grant = textField(*j, "grant_type");
  std::lock_guard lk(mu_);
  if (grant == "refresh_token") {
    const std::string rt = textField(*j, "refresh_token");
    if (!refresh_.contains(rt)) {
      return jsonAnswer(401, {{"error", "invalid_grant"}, {"error_description", "token is invalid or does not exists"}});
    }
    return grantLocked(rt, grant);
  }
  if (grant != "password") return jsonAnswer(400, {{"error", "unsupported_grant_type"}});
  if (textField(*j, "username") != account_.Email || textField(*j, "password") != account_.Password) {
    return jsonAnswer(401, {{"error", "access_denied"}, {"error_description", "invalid user credentials"}});
  }
  if (!account_.Code.empty()) {
    std::string code;
    for (const auto& [k, v] : r.headers) {
      if (platform::EqualFoldASCII(k, "2fa-code")) code = v;
    }
    if (code.empty()) {
      if (++codesSent_ > account_.CodeLimit) {
        return jsonAnswer(400, {{"error", "too many requests"},
                                {"error_description", "too many requests from dependency service"}});
      }
      return jsonAnswer(412, {{"next_time_in_secs", 60}, {"phone", account_.Phone}, {"tsv_state", account_.TsvState}});
    }
    if (code != account_.Code) {
      return jsonAnswer(400, {{"err_msg", "bad code"}, {"error", "Verification Code is invalid or expired"}});
    }
  }
  return grantLocked("", grant);
}

bool FakeCloud::authorizedLocked(const ServerRequest& r) const {
  const std::string auth = r.Header("Authorization");
  return auth.starts_with("Bearer ") && access_.contains(auth.substr(7));
}

ServerResponse FakeCloud::api(const ServerRequest& r) {
  std::lock_guard lk(mu_);
  if (!authorizedLocked(r)) return jsonAnswer(401, {{"error", "Unauthorized"}});
  const std::string hw = r.Header("hardware_id");
  const std::string& p = r.path;
  if (p == "/clients_api/session" && r.method == "POST") {
    auto j = platform::json::Parse(r.body);
    const Json* dev = j && j->is_object() ? platform::json::Find(*j, "device") : nullptr;
    if (!dev || !dev->is_object() || textField(*dev, "hardware_id") != hw) {
      return jsonAnswer(400, {{"error", "bad session request"}});
    }
    sessions_.insert(hw);
    return jsonAnswer(201, {{"profile", {{"email", account_.Email}}}});
  }
  if (p.starts_with("/clients_api/") && requireSession_ && !sessions_.contains(hw)) {
    return rawAnswer(404, fmt::format(R"({{"error":"Session not found for {}"}})", hw));
  }
  if (p == "/clients_api/profile" && r.method == "GET") {
    return jsonAnswer(200, {{"profile", {{"email", account_.Email}, {"id", 1}}}});
  }
  if (p == "/clients_api/ring_devices" && r.method == "GET") return rawAnswer(200, devices_);
  if (r.method == "PUT" && idIn(p, "/clients_api/doorbots/")) {
    for (const char* verb : {"/floodlight_light_on", "/floodlight_light_off", "/siren_on", "/siren_off"}) {
      if (p.ends_with(verb)) return ServerResponse{200, {}, ""};
    }
  }
  if (auto id = idIn(p, "/devices/v1/devices/"); id && p.ends_with("/settings")) {
    if (r.method == "PATCH") {
      auto j = platform::json::Parse(r.body);
      const Json* ms = j && j->is_object() ? platform::json::Find(*j, "motion_settings") : nullptr;
      const Json* on = ms && ms->is_object() ? platform::json::Find(*ms, "motion_detection_enabled") : nullptr;
      if (!on || !on->is_boolean()) return jsonAnswer(400, {{"error", "bad settings"}});
      motion_[*id] = on->get<bool>();
      return ServerResponse{204, {}, ""};
    }
    if (r.method == "GET") {
      auto it = motion_.find(*id);
      if (it == motion_.end()) return jsonAnswer(200, {{"motion_settings", Json::object()}});
      return jsonAnswer(200, {{"motion_settings", {{"motion_detection_enabled", it->second}}}});
    }
  }
  if (r.method == "POST" && idIn(p, "/clients_api/chimes/") &&
      (p.ends_with("/play_sound") || p.ends_with("/do_not_disturb"))) {
    return ServerResponse{204, {}, ""};
  }
  if (p == "/devices/v1/locations" && r.method == "GET") return rawAnswer(200, locations_);
  if (r.method == "PUT" && idIn(p, "/commands/v1/devices/") && p.ends_with("/device_rpc")) {
    return jsonAnswer(200, {{"result", {{"code", 0}}}});
  }
  return jsonAnswer(404, {{"error", "not found"}});
}

ServerResponse FakeCloud::location(const ServerRequest& r) {
  std::lock_guard lk(mu_);
  if (!authorizedLocked(r)) return jsonAnswer(401, {{"error", "Unauthorized"}});
  if (r.path == "/api/v1/clap/ticket/request/signalsocket" && r.method == "POST") {
    if (signalTicket_.empty()) return jsonAnswer(200, nlohmann::json::object());
    return jsonAnswer(200, {{"ticket", signalTicket_}});
  }
  constexpr std::string_view kModes = "/api/v1/mode/location/";
  if (!r.path.starts_with(kModes)) return jsonAnswer(404, {{"error", "not found"}});
  const std::string id = r.path.substr(kModes.size());
  auto it = modes_.find(id);
  if (it == modes_.end()) return jsonAnswer(404, {{"error", "no such location"}});
  if (r.method == "POST") {
    auto j = platform::json::Parse(r.body);
    if (!j || !j->is_object()) return jsonAnswer(400, {{"error", "bad mode"}});
    const std::string m = textField(*j, "mode");
    if (it->second.readOnly || (m != "disarmed" && m != "home" && m != "away")) {
      return jsonAnswer(400, {{"error", "bad mode"}});
    }
    it->second.mode = m;
    return jsonAnswer(200, {{"mode", m}, {"readOnly", false}});
  }
  return jsonAnswer(200, {{"mode", it->second.mode}, {"readOnly", it->second.readOnly}});
}

}  // namespace brivanta::drivers::ring::testing
