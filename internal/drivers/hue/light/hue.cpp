#include "internal/drivers/hue/light/hue.h"

#include "platform/strings.h"

namespace brivanta::drivers::hue::light {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

const platform::Error ErrWrongBridge = platform::Error::Sentinel("light: wrong bridge");

namespace {

constexpr std::size_t kBodyLimit = 1u << 20;
constexpr auto kDefaultTimeout = std::chrono::seconds(10);

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// A text member, or empty when absent or of another type.
std::string Text(const json::Json& obj, std::string_view key) {
  const json::Json* v = json::Find(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

std::string PathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == '=' || c == ':' ||
                      c == '@';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

const platform::http::Client& Hue::client() const {
  std::call_once(conn_->once, [&] {
    if (Transport) {
      conn_->client = Transport;
      return;
    }
    platform::http::ClientOptions o;
    o.proxy = platform::http::Proxy::kNone;
    // The bridge's certificate names the bridge by its ID.
    // FIXME: trust the bridge maker's root certificate (or the certificate
    // seen at pairing); until then a real bridge is refused, never trusted
    // blindly.
    o.tls.server_name = Lower(BridgeID);
    conn_->client = std::make_shared<const platform::http::Client>(o);
  });
  return *conn_->client;
}

Result<std::string> Hue::raw(const platform::Context& ctx, std::string_view method, std::string_view path,
                             bool withKey, std::string_view body) const {
  if (BridgeIP.empty()) return Fail("hue: bridge_ip is not set; run `home hue discover`");
  const std::string host = BridgeIP.find(':') != std::string::npos ? "[" + BridgeIP + "]" : BridgeIP;
  platform::http::Request req;
  req.method = std::string(method);
  req.url = "https://" + host + ":443" + std::string(path);
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  if (withKey) req.headers.emplace_back("hue-application-key", AppKey);
  req.body = std::string(body);
  req.body_limit = kBodyLimit;  // more is cut off; decoding then fails
  const auto limit = Timeout.count() > 0 ? Timeout : std::chrono::nanoseconds(kDefaultTimeout);
  auto [rctx, cancel] = platform::WithTimeout(ctx, std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
  auto resp = client().Do(rctx, req);
  cancel();
  if (!resp) return Fail(platform::Wrapf(resp.error(), "hue: {} {}: {}", method, path, resp.error().Text()));
  if (resp->status >= 300) {
    return Fail(Errorf("hue: {} {}: {}: {}", method, path, resp->Status(), platform::TrimSpace(resp->body)));
  }
  return std::move(resp->body);
}

Result<json::Json> Hue::do_(const platform::Context& ctx, std::string_view method, std::string_view path,
                            std::string_view body) const {
  if (AppKey.empty()) return Fail("hue: app_key is not set; run `home hue pair`");
  auto text = raw(ctx, method, path, true, body);
  if (!text) return Fail(text.error());
  auto doc = json::Parse(*text);
  if (!doc || !doc->is_object()) {
    const std::string why = doc ? "the answer is not an object" : doc.error().Text();
    return Fail(Errorf("hue: {} {}: decoding response: {}", method, path, why));
  }
  std::vector<std::string> errors;
  if (const json::Json* errs = json::Find(*doc, "errors"); errs != nullptr && errs->is_array()) {
    for (const json::Json& e : *errs) errors.push_back(e.is_object() ? Text(e, "description") : std::string());
  }
  if (!errors.empty()) return Fail(Errorf("hue: {} {}: {}", method, path, fmt::join(errors, "; ")));
  const json::Json* data = json::Find(*doc, "data");
  return data != nullptr ? *data : json::Json();
}

Result<BridgeConfig> Hue::Config(const platform::Context& ctx) const {
  auto text = raw(ctx, "GET", "/api/config", false, "");
  if (!text) return Fail(text.error());
  auto doc = json::Parse(*text);
  if (!doc || !doc->is_object()) {
    return Fail(Errorf("hue: decoding bridge config: {}", doc ? "the answer is not an object" : doc.error().Text()));
  }
  return BridgeConfig{Text(*doc, "name"), Text(*doc, "bridgeid"), Text(*doc, "modelid"), Text(*doc, "swversion"),
                      Text(*doc, "apiversion")};
}

namespace {

Result<void> SameBridge(const Hue& h, const BridgeConfig& c) {
  if (!h.BridgeID.empty() && EqualFold(h.BridgeID, c.BridgeID)) return {};
  return Fail(platform::Wrapf(ErrWrongBridge, "{}: {} is {}, config expects {}", ErrWrongBridge.Text(), h.BridgeIP,
                              c.BridgeID, h.BridgeID));
}

}  // namespace

Result<void> Hue::CheckBridge(const platform::Context& ctx) const {
  auto c = Config(ctx);
  if (!c) return Fail(c.error());
  return SameBridge(*this, *c);
}

}  // namespace brivanta::drivers::hue::light
