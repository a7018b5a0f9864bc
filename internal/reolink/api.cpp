#include "internal/reolink/api.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/reolink/errors.h"

namespace brivanta::reolink {

namespace {

using nlohmann::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

constexpr std::size_t kMaxAnswer = 1u << 20;

std::string queryEscape(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Decoding as the camera's records: missing keys leave the zero value, a
// value of the wrong type fails.
bool getString(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
bool getInt(const json& o, const char* key, int& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<int>();
  return true;
}

}  // namespace

std::string APIError::Error() const { return fmt::format("reolink: {}: camera refused the request ({})", Cmd, RspCode); }

API::API(std::string base, platform::http::ClientOptions opts) : Base(std::move(base)) {
  opts.max_redirects = 0;
  client_ = std::make_unique<platform::http::Client>(std::move(opts));
}

Result<std::string> API::post(const platform::Context& ctx, std::string_view cmd, std::string_view token,
                              std::string_view paramsJSON) {
  platform::http::Request req;
  req.method = "POST";
  req.url = Base + "?cmd=" + queryEscape(cmd) + "&token=" + queryEscape(token);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json::array({json{{"cmd", cmd}, {"action", 0}, {"param", json::parse(paramsJSON)}}}).dump();
  req.body_limit = kMaxAnswer;
  auto resp = client_->Do(ctx, req);
  if (!resp) return Fail(Errorf("reolink: {}: couldn't reach the camera", cmd));
  if (resp->status < 200 || resp->status > 299) return Fail(Errorf("reolink: {}: HTTP {}", cmd, resp->status));
  const json body = json::parse(resp->body, nullptr, false);
  if (body.is_discarded() || !body.is_array() || body.empty() || !body[0].is_object()) {
    return Fail(Errorf("reolink: {}: not the camera's answer", cmd));
  }
  const json& first = body[0];
  int code = 0;
  if (!getInt(first, "code", code)) return Fail(Errorf("reolink: {}: not the camera's answer", cmd));
  if (code == 0) {
    auto v = first.find("value");
    return v == first.end() ? std::string("null") : v->dump();
  }
  APIError e{std::string(cmd), code, "", 0};
  if (auto it = first.find("error"); it != first.end() && it->is_object()) {
    (void)getString(*it, "detail", e.Detail);
    (void)getInt(*it, "rspCode", e.RspCode);
  }
  return Fail(platform::Error::WithValue(e.Error(), e));
}

Result<void> API::Login(const platform::Context& ctx, std::string_view user, std::string_view password) {
  const std::string params =
      json{{"User", {{"Version", "0"}, {"userName", user}, {"password", password}}}}.dump();
  auto v = post(ctx, "Login", "null", params);
  if (!v) {
    if (platform::As<APIError>(v.error()) != nullptr) return Fail(ErrRefused);
    return Fail(v.error());
  }
  const json value = json::parse(*v, nullptr, false);
  std::string name;
  if (!value.is_discarded() && value.is_object()) {
    if (auto t = value.find("Token"); t != value.end() && t->is_object()) (void)getString(*t, "name", name);
  }
  if (name.empty()) return Fail(Errorf("reolink: the camera's login had no token"));
  token_ = std::move(name);
  return {};
}

Result<void> API::call(const platform::Context& ctx, std::string_view cmd, std::string_view paramsJSON,
                       const Fill& fill) {
  if (token_.empty()) return Fail(ErrNotSignedIn);
  auto v = post(ctx, cmd, token_, paramsJSON.empty() ? "{}" : paramsJSON);
  if (!v) return Fail(v.error());
  if (!fill) return {};
  if (auto r = fill(*v); !r) return Fail(Errorf("reolink: {}: unexpected camera answer", cmd));
  return {};
}

void API::Logout(const platform::Context&) {
  if (token_.empty()) return;
  // Never cancelled: the sign-out goes out while the caller is being cancelled.
  (void)post(platform::Context::Background(), "Logout", token_, "{}");
  token_.clear();
}

Result<void> API::SetPassword(const platform::Context& ctx, std::string_view user, std::string_view oldPassword,
                              std::string_view newPassword) {
  const std::string params =
      json{{"User", {{"userName", user}, {"oldPassword", oldPassword}, {"newPassword", newPassword}}}}.dump();
  return call(ctx, "ModifyUser", params, nullptr);
}

Result<reolink::DevInfo> API::DevInfo(const platform::Context& ctx) {
  reolink::DevInfo out;
  auto r = call(ctx, "GetDevInfo", "{}", [&](std::string_view raw) -> Result<void> {
    const json v = json::parse(raw, nullptr, false);
    if (v.is_discarded() || (!v.is_object() && !v.is_null())) return Fail(Errorf("not an object"));
    if (v.is_null()) return {};
    auto d = v.find("DevInfo");
    if (d == v.end() || d->is_null()) return {};
    if (!d->is_object() || !getString(*d, "model", out.Model) || !getString(*d, "name", out.Name) ||
        !getString(*d, "serial", out.Serial) || !getInt(*d, "wifi", out.Wifi) || !getString(*d, "firmVer", out.Firm)) {
      return Fail(Errorf("bad DevInfo"));
    }
    return {};
  });
  if (!r) return Fail(r.error());
  return out;
}

Result<Link> API::LocalLink(const platform::Context& ctx) {
  Link out;
  auto r = call(ctx, "GetLocalLink", "{}", [&](std::string_view raw) -> Result<void> {
    const json v = json::parse(raw, nullptr, false);
    if (v.is_discarded() || (!v.is_object() && !v.is_null())) return Fail(Errorf("not an object"));
    if (v.is_null()) return {};
    auto l = v.find("LocalLink");
    if (l == v.end() || l->is_null()) return {};
    if (!l->is_object() || !getString(*l, "activeLink", out.ActiveLink) || !getString(*l, "mac", out.MAC)) {
      return Fail(Errorf("bad LocalLink"));
    }
    return {};
  });
  if (!r) return Fail(r.error());
  return out;
}

Result<void> API::SetWifi(const platform::Context& ctx, std::string_view ssid, std::string_view password) {
  const std::string params = json{{"Wifi", {{"ssid", ssid}, {"password", password}}}}.dump();
  return call(ctx, "SetWifi", params, nullptr);
}

}  // namespace brivanta::reolink
