#include "internal/drivers/nanoleaf/client.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/lights/skeleton.h"
#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::nanoleaf {

namespace json = platform::json;
using json::OrderedJson;
using platform::Fail;
using platform::Result;

const platform::Error ErrUnauthorized =
    platform::Error::Sentinel("nanoleaf: the panels no longer accept this helper; pair them again");
const platform::Error ErrNotPairing = platform::Error::Sentinel(
    "nanoleaf: not in pairing mode; hold the power button for 5 to 7 seconds, then try again");

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(5);
constexpr std::size_t kAnswerLimit = 1 << 20;
constexpr std::string_view kPairPath = "/api/v1/new";


// Whether host can stand in a URL as it is: letters, digits and the
// characters of names and IPv6 addresses. Anything else (a blank, a "/",
// an "@") would make another URL than the one meant.
bool plainHost(std::string_view host) {
  for (unsigned char ch : host) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '-' || ch == '_' || ch == ':';
    if (!ok) return false;
  }
  return true;
}

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + with.size())) {
    s.replace(i, what.size(), with);
  }
}

// The network's cause of a failed request alone: the HTTP client's wrapper
// (`Put "<url>": `) names the URL, and the URL holds the token. Whatever of
// the URL or the token the cause itself still names is blotted out too.
platform::Error transportCause(const platform::Error& err, const std::string& url, std::string_view token,
                               std::string_view label) {
  std::string text = err.Text();
  const std::string wrapper = fmt::format("\"{}\": ", url);
  if (const std::size_t at = text.find(wrapper); at != std::string::npos) text.erase(0, at + wrapper.size());
  replaceAll(text, url, "the controller");
  replaceAll(text, escapeSegment(token), "…");
  replaceAll(text, token, "…");
  return platform::Wrapf(err, "nanoleaf: {}: {}", label, text);
}

json::Bindings rangeFields(Range& r) { return {{"value", &r.Value}, {"min", &r.Min}, {"max", &r.Max}}; }
struct onValue {
  bool value = false;
};
json::Bindings onFields(onValue& o) { return {{"value", &o.value}}; }

constexpr json::Field<Config> kConfigFields[] = {
    {"id", &Config::ID},
    {"name", &Config::Name, json::Opt::kYes},
    {"ip", &Config::IP},
    {"model", &Config::Model, json::Opt::kYes},
    {"firmware", &Config::Firmware, json::Opt::kYes},
    {"token", &Config::Token},
};

Result<void> decodeAnswer(std::string_view label, std::string_view body, const json::Bindings& b) {
  auto j = json::ParseOrdered(body);
  if (!j) return Fail(platform::Wrapf(j.error(), "nanoleaf: {} isn't Nanoleaf's JSON", label));
  if (auto r = json::Decode(*j, b); !r) return Fail(platform::Wrapf(r.error(), "nanoleaf: {} isn't Nanoleaf's JSON", label));
  return {};
}

}  // namespace

std::string escapeSegment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<Info> decodeInfo(std::string_view body) {
  Info in;
  onValue on;
  State& st = in.State;
  auto stateFields = [&]() -> json::Bindings {
    return {{"on", json::ObjectOf(on, onFields, "on")},
            {"brightness", json::ObjectOf(st.Brightness, rangeFields, "brightness")},
            {"hue", json::ObjectOf(st.Hue, rangeFields, "hue")},
            {"sat", json::ObjectOf(st.Sat, rangeFields, "sat")},
            {"ct", json::ObjectOf(st.CT, rangeFields, "ct")},
            {"colorMode", &st.ColorMode}};
  };
  if (auto r = decodeAnswer("info", body,
                            {{"name", &in.Name},
                             {"serialNo", &in.SerialNo},
                             {"manufacturer", &in.Manufacturer},
                             {"firmwareVersion", &in.FirmwareVersion},
                             {"model", &in.Model},
                             {"state", json::Nested{.shape = json::Nested::Shape::kOne,
                                                    .what = "state",
                                                    .open = stateFields,
                                                    .reset = {}}}});
      !r) {
    return Fail(r.error());
  }
  st.On = on.value;
  return in;
}

Result<Config> Config::fromJSON(const OrderedJson& j) { return json::DecodeRecord(j, kConfigFields); }
OrderedJson Config::toJSON() const { return json::EncodeRecord(*this, kConfigFields); }

Config FromInfo(const Info& info, const std::string& ip, const std::string& token) {
  return Config{.ID = platform::TrimSpace(info.SerialNo),
                .Name = info.Name,
                .IP = ip,
                .Model = info.Model,
                .Firmware = info.FirmwareVersion,
                .Token = token};
}

Result<std::string> Client::Do(const platform::Context& ctx, std::string_view method, std::string_view path,
                               std::string_view label, const OrderedJson* body) const {
  if (Host.empty()) return Fail("nanoleaf: no address");
  if (!plainHost(Host)) return Fail(platform::Errorf("nanoleaf: {}: bad address", label));
  const bool v6 = Host.find(':') != std::string::npos;
  platform::http::Request req;
  req.method = std::string(method);
  req.url = fmt::format("http://{}{}{}:{}{}", v6 ? "[" : "", Host, v6 ? "]" : "", kPort, path);
  if (body != nullptr) {
    req.headers = {{"Content-Type", "application/json"}};
    req.body = json::Marshal(*body);
  }
  req.body_limit = kAnswerLimit;
  auto [c, cancel] = platform::WithTimeout(ctx, kRequestLimit);
  auto resp = (HTTP != nullptr ? *HTTP : lights::localHTTP()).Do(c, req);
  cancel();
  if (!resp) return Fail(transportCause(resp.error(), req.url, Token, label));
  if (resp->status == 401) return Fail(ErrUnauthorized);
  if (resp->status == 403 && path == kPairPath) return Fail(ErrNotPairing);
  if (resp->status < 200 || resp->status > 299) {
    return Fail(platform::Errorf("nanoleaf: {}: {}", label, platform::http::StatusText(resp->status)));
  }
  return std::move(resp->body);
}

Result<Info> Client::Info(const platform::Context& ctx) const {
  if (Token.empty()) return Fail(ErrUnauthorized);
  auto body = Do(ctx, "GET", "/api/v1/" + escapeSegment(Token) + "/", "info", nullptr);
  if (!body) return Fail(body.error());
  return decodeInfo(*body);
}

Result<void> Client::putAll(const platform::Context& ctx, std::string_view field, const OrderedJson& body) const {
  if (Token.empty()) return Fail(ErrUnauthorized);
  auto r = Do(ctx, "PUT", "/api/v1/" + escapeSegment(Token) + "/state", fmt::format("setting {}", field), &body);
  if (!r) return Fail(r.error());
  return {};
}

Result<void> Client::SetOn(const platform::Context& ctx, bool on) const {
  return putAll(ctx, "on", {{"on", {{"value", on}}}});
}

Result<void> Client::SetBrightness(const platform::Context& ctx, std::int64_t percent) const {
  return putAll(ctx, "brightness", {{"on", {{"value", true}}}, {"brightness", {{"value", percent}}}});
}

Result<void> Client::Set(const platform::Context& ctx, std::string_view field, std::int64_t value) const {
  if (field != "brightness" && field != "hue" && field != "sat" && field != "ct") {
    return Fail(platform::Errorf("nanoleaf: no field {}", platform::Quote(field)));
  }
  return putAll(ctx, field, {{std::string(field), {{"value", value}}}});
}

Result<std::string> Pair(const platform::Context& ctx, const Client& c) {
  const Client asker{.Host = c.Host, .Token = "", .HTTP = c.HTTP};
  auto body = asker.Do(ctx, "POST", kPairPath, "pairing", nullptr);
  if (!body) return Fail(body.error());
  std::string token;
  if (auto r = decodeAnswer("pairing", *body, {{"auth_token", &token}}); !r) return Fail(r.error());
  if (token.empty()) return Fail("nanoleaf: pairing answered without a token");
  return token;
}

}  // namespace brivanta::drivers::nanoleaf
