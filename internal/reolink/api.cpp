/*
 * Talks to the camera's JSON web API, one POST per command. Login obtains a token and stores it in
 * token_; the later operations go through call, which refuses to run without a token, adds it to
 * the request and hands the answer's value to a small decoder. Both rest on post, which builds the
 * request, checks the reply's outer shape and turns a refusal into an error carrying an APIError.
 * Logout sends the token one last time and drops it.
 */
#include "internal/reolink/api.h"

#include <fmt/format.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "internal/reolink/errors.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace brivanta::reolink {

namespace {

using nlohmann::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

// Limits an answer's body to 1 MiB.
constexpr std::size_t kMaxAnswer = 1u << 20;

// Escapes for a query string, byte by byte: "a b/c" becomes "a+b%2Fc". The cast to unsigned char
// is needed because std::isalnum is undefined for negative values, which bytes of UTF-8 text can
// be where char is signed.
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

// Decoding as the camera's records: keys exactly as the camera writes them,
// missing keys leave the zero value, a value of the wrong type fails.
const platform::json::Options kCamera{.fold = platform::json::Fold::kExact, .null_document = false};

// Any whole number, cut to an int as the camera's fields are.
platform::json::Target cameraInt(int& out) {
  // The target holds a reference to out, so out must live until decoding is done.
  return platform::json::Custom{[&out](const platform::json::Scalar& v) -> Result<bool> {
    if (v.kind != platform::json::Kind::kNumber || v.fraction) return false;
    out = v.int64 ? static_cast<int>(*v.int64) : static_cast<int>(*v.uint64);
    return true;
  }};
}

// The value itself, kept by address while the document lives.
platform::json::Target cameraValue(const platform::json::Json*& out) {
  return platform::json::Custom{[&out](const platform::json::Scalar& v) -> Result<bool> {
    out = v.json;
    return true;
  }};
}

// Reads the one object key of a command's value into fields: a value that is
// null, or without key, reads as nothing.
Result<void> cameraRecord(const platform::json::Json& value, std::string_view key,
                          std::function<platform::json::Bindings()> fields) {
  const platform::json::Bindings outer = {{key, platform::json::Nested{platform::json::Nested::Shape::kOne, key,
                                                                       std::move(fields), {}}}};
  return platform::json::Decode(value, outer, {.fold = platform::json::Fold::kExact});
}

}  // namespace

// Only RspCode is shown; Code and Detail can be read from the APIError itself. A refusal without
// an error object ends in "(0)".
std::string APIError::Error() const { return fmt::format("reolink: {}: camera refused the request ({})", Cmd, RspCode); }

API::API(std::string base, platform::http::ClientOptions opts) : Base(std::move(base)) {
  // Overrides whatever the caller set, so a 302 comes back to post as a status and is reported as
  // an HTTP error.
  opts.max_redirects = 0;
  client_ = std::make_unique<platform::http::Client>(std::move(opts));
}

// Gives the value of the first record as JSON text, or "null" when the record has none, so
// commands that answer without a value still succeed.
Result<std::string> API::post(const platform::Context& ctx, std::string_view cmd, std::string_view token,
                              std::string_view paramsJSON) {
  platform::http::Request req;
  req.method = "POST";
  req.url = Base + "?cmd=" + queryEscape(cmd) + "&token=" + queryEscape(token);
  req.headers = {{"Content-Type", "application/json"}};
  // json::parse throws on malformed text, so paramsJSON must be valid JSON; the callers pass a
  // dump or a literal "{}".
  req.body = json::array({json{{"cmd", cmd}, {"action", 0}, {"param", json::parse(paramsJSON)}}}).dump();
  req.body_limit = kMaxAnswer;
  auto resp = client_->Do(ctx, req);
  // The underlying cause is left out, since the request's address carries the token.
  if (!resp) return Fail(Errorf("reolink: {}: couldn't reach the camera", cmd));
  if (resp->status < 200 || resp->status > 299) return Fail(Errorf("reolink: {}: HTTP {}", cmd, resp->status));
  // The answer is a list of one record per command: its code, its value and,
  // when refused, an error record.
  namespace pj = platform::json;
  // entries, value and error point into this document, so it must outlive their last use.
  auto body = pj::Parse(resp->body);
  std::vector<const pj::Json*> entries;
  int code = 0;
  const pj::Json* value = nullptr;
  const pj::Json* error = nullptr;
  const pj::Bindings fields = {
      {"code", cameraInt(code)},
      {"value", cameraValue(value), {}, pj::Null::kRefuse},
      {"error", cameraValue(error), {}, pj::Null::kRefuse},
  };
  // The order matters: entries[0] is touched only once the body has parsed as a list and the list
  // is not empty. Only the first record's fields are read, as one command was sent.
  if (!body || !pj::DecodeValue(*body, {{}, pj::EachOf(entries, cameraValue, pj::NullItem::kRefuse)}, kCamera) ||
      entries.empty() || !pj::Decode(*entries[0], fields, kCamera)) {
    return Fail(Errorf("reolink: {}: not the camera's answer", cmd));
  }
  if (code == 0) return value == nullptr ? std::string("null") : value->dump();
  APIError e{std::string(cmd), code, "", 0};
  if (error != nullptr) {
    // Each member read where it has its type; the others keep their zero.
    (void)pj::Decode(*error, {{"detail", &e.Detail}, {"rspCode", cameraInt(e.RspCode)}},
                     {.fold = pj::Fold::kExact});
  }
  // The APIError travels with the error, which is how Login tells a refusal from a network or
  // format failure.
  return Fail(platform::Error::WithValue(e.Error(), e));
}

// Signs in with the literal token "null", as there is none yet. Any refusal becomes ErrRefused,
// while other failures pass unchanged. token_ is replaced only after a name was found, so a failed
// attempt leaves an earlier token in place.
Result<void> API::Login(const platform::Context& ctx, std::string_view user, std::string_view password) {
  const std::string params =
      json{{"User", {{"Version", "0"}, {"userName", user}, {"password", password}}}}.dump();
  auto v = post(ctx, "Login", "null", params);
  if (!v) {
    if (platform::As<APIError>(v.error()) != nullptr) return Fail(ErrRefused);
    return Fail(v.error());
  }
  std::string name;
  if (auto value = platform::json::Parse(*v)) {
    // Whatever is not a token's name leaves the name empty.
    (void)cameraRecord(*value, "Token", [&name] { return platform::json::Bindings{{"name", &name}}; });
  }
  if (name.empty()) return Fail(Errorf("reolink: the camera's login had no token"));
  token_ = std::move(name);
  return {};
}

// Fails before sending anything when there is no token. Without fill the value is ignored; with
// it, fill's own error is replaced by one general message naming the command.
Result<void> API::call(const platform::Context& ctx, std::string_view cmd, std::string_view paramsJSON,
                       const Fill& fill) {
  if (token_.empty()) return Fail(ErrNotSignedIn);
  auto v = post(ctx, cmd, token_, paramsJSON.empty() ? "{}" : paramsJSON);
  if (!v) return Fail(v.error());
  if (!fill) return {};
  if (auto r = fill(*v); !r) return Fail(Errorf("reolink: {}: unexpected camera answer", cmd));
  return {};
}

// The token is dropped even when the camera can't be reached or refuses, so a second call sends
// nothing.
void API::Logout(const platform::Context&) {
  if (token_.empty()) return;
  // Never cancelled: the sign-out goes out while the caller is being cancelled.
  (void)post(platform::Context::Background(), "Logout", token_, "{}");
  token_.clear();
}

// Leaves token_ as it is; a caller that wants it gone after the change uses ClearToken.
Result<void> API::SetPassword(const platform::Context& ctx, std::string_view user, std::string_view oldPassword,
                              std::string_view newPassword) {
  const std::string params =
      json{{"User", {{"userName", user}, {"oldPassword", oldPassword}, {"newPassword", newPassword}}}}.dump();
  return call(ctx, "ModifyUser", params, nullptr);
}

Result<reolink::DevInfo> API::DevInfo(const platform::Context& ctx) {
  reolink::DevInfo out;
  auto r = call(ctx, "GetDevInfo", "{}", [&](std::string_view raw) -> Result<void> {
    auto v = platform::json::Parse(raw);
    if (!v) return Fail(v.error());
    // An answer without a DevInfo object, or without some of its members, still succeeds and
    // leaves those fields empty or 0. A member of the wrong type, such as wifi "yes", fails the
    // call.
    return cameraRecord(*v, "DevInfo", [&out] {
      return platform::json::Bindings{{"model", &out.Model},
                                      {"name", &out.Name},
                                      {"serial", &out.Serial},
                                      {"wifi", cameraInt(out.Wifi)},
                                      {"firmVer", &out.Firm}};
    });
  });
  if (!r) return Fail(r.error());
  return out;
}

Result<Link> API::LocalLink(const platform::Context& ctx) {
  Link out;
  auto r = call(ctx, "GetLocalLink", "{}", [&](std::string_view raw) -> Result<void> {
    auto v = platform::json::Parse(raw);
    if (!v) return Fail(v.error());
    return cameraRecord(*v, "LocalLink", [&out] {
      return platform::json::Bindings{{"activeLink", &out.ActiveLink}, {"mac", &out.MAC}};
    });
  });
  if (!r) return Fail(r.error());
  return out;
}

// Success means the camera accepted the settings, not that it has joined the network.
Result<void> API::SetWifi(const platform::Context& ctx, std::string_view ssid, std::string_view password) {
  const std::string params = json{{"Wifi", {{"ssid", ssid}, {"password", password}}}}.dump();
  return call(ctx, "SetWifi", params, nullptr);
}

}  // namespace brivanta::reolink
