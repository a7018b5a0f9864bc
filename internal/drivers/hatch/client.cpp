/*
 * Talks to the Hatch cloud over HTTP and turns its JSON into devices, routines and AWS
 * credentials. Reads go through get, which logs in when no token is held and once more when the
 * held one is refused; request does each exchange, and the decode functions check the payloads.
 * Credentials needs the IotToken that Token returns, so Token comes first. The session token and
 * the HTTP client made on demand are shared under mu_, which is never held during a request,
 * because http() may lock it itself.
 */
#include "internal/drivers/hatch/client.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/ui/render.h"
#include "platform/file.h"
#include "platform/http/roots.h"
#include "platform/strings.h"

namespace brivanta::drivers::hatch {

using nlohmann::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

// Login returns this one value for each form of refusal, so a caller can tell wrong credentials
// from a failed request with platform::Is.
const platform::Error ErrRefused = platform::Error::Sentinel("hatch: the email or password was refused");

namespace {

// 4 << 20 is 4,194,304 bytes. A reply cut off at this size is reported as a bad reply, even if
// what arrived happens to parse.
constexpr std::size_t kReplyMax = 4u << 20;
constexpr auto kRequestLimit = std::chrono::seconds(30);

// An unset variable and one holding only spaces both come back empty, which the callers treat as
// not set.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? platform::TrimSpace(v) : std::string();
}

// The path of an absolute URL, "/" when it has none.
std::string pathOf(std::string_view url) {
  const auto scheme = url.find("://");
  const auto from = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (from == std::string_view::npos) return "/";
  const auto q = url.find('?', from);
  return std::string(url.substr(from, q == std::string_view::npos ? std::string_view::npos : q - from));
}

// A REST path as get takes it, without its query: what a payload that
// doesn't decode is reported under.
std::string_view withoutQuery(std::string_view path) { return path.substr(0, path.find('?')); }

// Letters, digits, dashes and dots only, 1 to 253 characters. Slashes, colons, "@" and "?" are
// refused, so a region put into a URL can't change which part of it is the host.
bool hostLike(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// A missing key or a null gives the type's empty value (0, false or ""), while a value of the
// wrong type is an error. Callers therefore can't tell an absent field from an empty one.
template <typename T>
Result<T> field(const json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key) || obj[key].is_null()) return T{};
  const json& v = obj[key];
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return Fail("bad");
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return Fail("bad");
  } else {
    if (!v.is_number_integer()) return Fail("bad");
  }
  return v.get<T>();
}

// Each element of a JSON list as R (null as an empty R); any misfit fails
// the whole list.
template <typename R, typename F>
Result<std::vector<R>> listOf(const json& v, F one) {
  std::vector<R> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return Fail("bad");
  for (const json& e : v) {
    // A null entry holds nothing: an empty one, which the callers' filters
    // leave out.
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!e.is_object()) return Fail("bad");
    auto r = one(e);
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

// An internal mark for a payload of the wrong shape. The decoders don't know which path they
// serve, so the Client methods replace it with a text that names the path.
const platform::Error errBadReply = platform::Error::Sentinel("bad reply");

// A null payload is an empty list, but one misfit field in one device fails them all. For example,
// an id of "7" as a string is refused and an id left out becomes 0.
Result<std::vector<DeviceInfo>> decodeDevices(const json& payload) {
  auto list = listOf<DeviceInfo>(payload, [](const json& e) -> Result<DeviceInfo> {
    auto id = field<std::int64_t>(e, "id");
    auto name = field<std::string>(e, "name");
    auto product = field<std::string>(e, "product");
    auto thing = field<std::string>(e, "thingName");
    auto mac = field<std::string>(e, "macAddress");
    if (!id || !name || !product || !thing || !mac) return Fail(errBadReply);
    return DeviceInfo{*id, *name, *product, *thing, *mac};
  });
  if (!list) return Fail(errBadReply);
  return list;
}

Result<std::vector<Routine>> decodeRoutines(const json& payload) {
  auto list = listOf<Routine>(payload, [](const json& e) -> Result<Routine> {
    auto id = field<std::int64_t>(e, "id");
    auto type = field<std::string>(e, "type");
    auto order = field<std::int64_t>(e, "displayOrder");
    auto b0 = field<bool>(e, "button0");
    if (!id || !type || !order || !b0) return Fail(errBadReply);
    return Routine{*id, *type, *order, *b0};
  });
  if (!list) return Fail(errBadReply);
  // The sort is stable, so routines with the same displayOrder keep the order the cloud sent. A
  // missing displayOrder counts as 0.
  std::stable_sort(list->begin(), list->end(),
                   [](const Routine& a, const Routine& b) { return a.DisplayOrder < b.DisplayOrder; });
  // Keeps favorites and whatever has button0 set. A null entry has an empty type and no button0,
  // so it is dropped here too.
  std::erase_if(*list, [](const Routine& r) { return r.Type != "favorite" && !r.Button0; });
  return list;
}

Result<IotToken> decodeToken(const json& payload) {
  // A null payload is let through and leaves every field empty; the host check below then refuses
  // it, as an empty host or region doesn't pass.
  if (!payload.is_object() && !payload.is_null()) return Fail(errBadReply);
  IotToken t;
  for (auto [key, out] : {std::pair{"endpoint", &t.Endpoint}, {"identityId", &t.IdentityID}, {"region", &t.Region},
                          {"token", &t.Token}}) {
    auto v = field<std::string>(payload, key);
    if (!v) return Fail(errBadReply);
    *out = *v;
  }
  std::string_view host = t.Endpoint;
  // The scheme is taken off only for the check, because hostLike refuses ":" and "/". The returned
  // Endpoint keeps it as it was sent.
  if (host.starts_with("https://")) host.remove_prefix(8);
  if (!hostLike(t.Region) || !hostLike(host)) return Fail("hatch: odd IoT endpoint or region");
  return t;
}

Result<Creds> decodeCreds(const json& reply) {
  // The key is tested first because reading a missing key of a const json with [] is undefined.
  const json* c = reply.is_object() && reply.contains("Credentials") ? &reply["Credentials"] : nullptr;
  Creds out;
  if (c != nullptr && !c->is_null()) {
    if (!c->is_object()) return Fail(errBadReply);
    auto id = field<std::string>(*c, "AccessKeyId");
    auto secret = field<std::string>(*c, "SecretKey");
    auto session = field<std::string>(*c, "SessionToken");
    if (!id || !secret || !session) return Fail(errBadReply);
    out = {*id, *secret, *session};
  }
  // A reply without Credentials, or with a null there, ends here as well, since out is still
  // empty. An empty session token is let through.
  if (out.AccessKeyID.empty() || out.SecretKey.empty()) return Fail("hatch: no AWS credentials in the reply");
  return out;
}

Settings SettingsFromEnvironment() {
  Settings s{.Rest = env("BRIVANTA_HATCH_REST"),
             .Cognito = env("BRIVANTA_HATCH_COGNITO"),
             .Provider = env("BRIVANTA_HATCH_COGNITO_PROVIDER"),
             .RootsPEM = {}};
  s.RootsPEM = platform::http::TrustedRoots("BRIVANTA_HATCH_ROOTS", env("BRIVANTA_HATCH_ROOTS"));
  return s;
}

bool IsRestPlus(const DeviceInfo& d) { return d.Product == "restPlus"; }

// The http pointer is kept, not owned: unless it is null, it must outlive the client. Null makes
// the client build its own on first use.
std::shared_ptr<Client> NewClient(const Settings& s, const platform::http::Client* http, std::string email,
                                  std::string password) {
  auto c = std::make_shared<Client>();
  c->HTTP = http;
  c->Base = s.Rest;
  c->Email = std::move(email);
  c->Password = std::move(password);
  c->Cognito = s.Cognito;
  c->Provider = s.Provider;
  c->RootsPEM = s.RootsPEM;
  return c;
}

const platform::http::Client& Client::http() {
  if (HTTP != nullptr) return *HTTP;
  // The lock keeps two tasks from both building the client. own_ isn't replaced once set, so the
  // reference stays good after the lock is released.
  std::lock_guard lk(mu_);
  if (!own_) {
    platform::http::ClientOptions o;
    o.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestLimit);
    o.tls.ca_pem = RootsPEM;
    own_ = std::make_unique<platform::http::Client>(o);
  }
  return *own_;
}

// Returns a copy, so the caller can go on using it while another task logs in or clears the token.
std::string Client::token() {
  std::lock_guard lk(mu_);
  return token_;
}

// Reports through answer rather than a Result because callers need the status next to the error:
// Login and get both look at it before err. Errors name the path without host or query.
Client::answer Client::request(const platform::Context& ctx, const std::string& method, const std::string& url,
                               const platform::http::Headers& extra, const json* body) {
  answer a;
  platform::http::Request req;
  req.method = method;
  req.url = url;
  if (body != nullptr) req.body = body->dump();
  req.headers = {{"USER_AGENT", "hatch_rest_api"}, {"Content-Type", "application/json"}};
  for (const auto& [name, value] : extra) {
    // Replaces a default header of the same name in any letter case, so Cognito's Content-Type
    // takes the place of application/json instead of being sent beside it.
    auto same = std::find_if(req.headers.begin(), req.headers.end(),
                             [&](const auto& h) { return platform::EqualFoldASCII(h.first, name); });
    if (same != req.headers.end()) {
      same->second = value;
    } else {
      req.headers.emplace_back(name, value);
    }
  }
  req.body_limit = kReplyMax;
  auto resp = http().Do(ctx, req);
  if (!resp) {
    a.err = resp.error();
    return a;
  }
  a.status = resp->status;
  const std::string path = pathOf(url);
  if (resp->status < 200 || resp->status > 299) {
    a.err = Errorf("hatch: {} {}: status {}", method, path, resp->status);
    return a;
  }
  // With exceptions turned off, text that isn't JSON gives a discarded value, tested on the next
  // line. An empty body, even with status 200, is a bad reply too.
  a.reply = json::parse(resp->body, nullptr, false);
  if (resp->truncated || a.reply.is_discarded()) a.err = Errorf("hatch: {}: bad reply", path);
  return a;
}

Result<void> Client::Login(const platform::Context& ctx) {
  if (Base.empty()) return Fail("hatch: the cloud's address isn't set (BRIVANTA_HATCH_REST)");
  const json body = {{"email", Email}, {"password", Password}};
  // The path is appended as it is, so Base has to end with a slash.
  answer a = request(ctx, "POST", Base + "public/v1/login", {}, &body);
  // This comes before the general error, since request sets err for these statuses as well and the
  // refusal would be lost behind "status 401".
  if (a.status == 400 || a.status == 401) return Fail(ErrRefused);
  if (a.err) return Fail(*a.err);
  auto status = field<std::string>(a.reply, "status");
  auto tok = field<std::string>(a.reply, "token");
  if (!status || !tok) return Fail(Errorf("hatch: {}: bad reply", pathOf(Base + "public/v1/login")));
  // A refusal can also arrive with a 2xx status, told by the body or by a missing token.
  if (*status == "failure" || tok->empty()) return Fail(ErrRefused);
  std::lock_guard lk(mu_);
  token_ = *tok;
  return {};
}

// At most two requests are made. If the first gets a 401, its token is dropped and the second
// round logs in again; a second 401 is returned as an error, so a token that keeps being refused
// can't cause an endless loop.
Result<json> Client::get(const platform::Context& ctx, const std::string& path) {
  if (Base.empty()) return Fail("hatch: the cloud's address isn't set (BRIVANTA_HATCH_REST)");
  answer a;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string t = token();
    if (t.empty()) {
      if (auto l = Login(ctx); !l) return Fail(l.error());
      t = token();
    }
    a = request(ctx, "GET", Base + path, {{"X-HatchBaby-Auth", t}}, nullptr);
    if (a.status != 401 || attempt == 1) break;
    std::lock_guard lk(mu_);
    // Another task may have logged in since t was read. Clearing only when the token is still t
    // keeps that newer one.
    if (token_ == t) token_.clear();
  }
  if (a.err) return Fail(*a.err);
  if (!a.reply.is_object()) return Fail(Errorf("hatch: {}: bad reply", pathOf(Base + path)));
  auto it = a.reply.find("payload");
  // A missing payload becomes null, which the list decoders read as an empty list and decodeToken
  // refuses.
  return it == a.reply.end() ? json() : *it;
}

Result<std::vector<DeviceInfo>> Client::Devices(const platform::Context& ctx) {
  std::string path = "service/app/iotDevice/v2/fetch?";
  for (std::size_t i = 0; i < std::size(kProducts); ++i) {
    // The key is repeated for each product, with "&" from the second on: for products a and b this
    // gives "iotProducts=a&iotProducts=b".
    path += (i ? "&iotProducts=" : "iotProducts=") + std::string(kProducts[i]);
  }
  auto p = get(ctx, path);
  if (!p) return Fail(p.error());
  auto list = decodeDevices(*p);
  if (!list) return Fail(Errorf("hatch: {}: bad reply", withoutQuery(path)));
  return list;
}

Result<std::vector<Routine>> Client::Routines(const platform::Context& ctx, std::string_view mac) {
  // The address is escaped because the colons of a MAC address, or anything else in mac, would
  // otherwise go into the query raw.
  const std::string path = "service/app/routine/v2/fetch?macAddress=" + ui::queryEscape(mac);
  auto p = get(ctx, path);
  if (!p) return Fail(p.error());
  auto list = decodeRoutines(*p);
  if (!list) return Fail(Errorf("hatch: {}: bad reply", withoutQuery(path)));
  return list;
}

Result<IotToken> Client::Token(const platform::Context& ctx) {
  const std::string path = "service/app/restPlus/token/v1/fetch";
  auto p = get(ctx, path);
  if (!p) return Fail(p.error());
  auto t = decodeToken(*p);
  // Only the shape error is reworded with the path; the one about an odd endpoint or region
  // already says what is wrong and passes through.
  if (!t) return Fail(platform::Is(t.error(), errBadReply) ? Errorf("hatch: {}: bad reply", withoutQuery(path))
                                                           : t.error());
  return t;
}

Result<Creds> Client::Credentials(const platform::Context& ctx, const IotToken& t) {
  if (Cognito.empty() || Provider.empty()) {
    return Fail("hatch: Cognito's address isn't set (BRIVANTA_HATCH_COGNITO, BRIVANTA_HATCH_COGNITO_PROVIDER)");
  }
  // Checked again although decodeToken does so, because t is the caller's and need not come from
  // there, and its region goes into the URL next.
  if (!hostLike(t.Region)) return Fail("hatch: odd IoT endpoint or region");
  std::string url = Cognito;
  // "{region}" is 8 characters long. With region us-east-1, "a.{region}.b" becomes
  // "a.us-east-1.b"; an address without the mark is used as it is.
  if (const auto at = url.find("{region}"); at != std::string::npos) url.replace(at, 8, t.Region);
  // The double braces make Logins an object with Provider as its key. With single braces the JSON
  // library would build a list of two strings.
  const json body = {{"IdentityId", t.IdentityID}, {"Logins", {{Provider, t.Token}}}};
  answer a = request(ctx, "POST", url,
                     {{"Content-Type", "application/x-amz-json-1.1"},
                      {"X-Amz-Target", "AWSCognitoIdentityService.GetCredentialsForIdentity"}},
                     &body);
  if (a.err) return Fail(*a.err);
  auto c = decodeCreds(a.reply);
  if (!c && platform::Is(c.error(), errBadReply)) return Fail(Errorf("hatch: {}: bad reply", pathOf(url)));
  return c;
}

}  // namespace brivanta::drivers::hatch
