/*
 * Sends requests to one bridge and turns its answers into values or errors. At the bottom, raw
 * applies the time limit, the size limit and the status check; do_ adds the application key and
 * unpacks the errors and data members. Config and Pair call raw directly because they work without
 * a key, while Resource and putLight go through do_. Copies of a Hue share one Conn, whose
 * transport is settled on first use and whose mutex guards the gamut cache.
 */
#include "internal/drivers/hue/light/hue.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/drivers/hue/light/decode.h"
#include "platform/net/tcp.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue::light {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

const platform::Error ErrWrongBridge = platform::Error::Sentinel("light: wrong bridge");

namespace {

constexpr std::size_t kBodyLimit = 1u << 20;
constexpr std::size_t kQuoteLimit = 300;  // of a bridge's answer quoted in an error
constexpr auto kDefaultTimeout = std::chrono::seconds(10);

// A bridge's answer as an error quotes it: a few hundred bytes at most.
std::string Cut(std::string_view s) {
  const std::string_view c = platform::CutUTF8(s, kQuoteLimit);
  return c.size() < s.size() ? std::string(c) + "..." : std::string(c);
}

// An empty BridgeID fails here rather than matching anything, so a caller that accepts an unpaired
// record, as Verify does, must test for it first. The sentinel is wrapped so that platform::Is can
// recognise it.
Result<void> SameBridge(const Hue& h, const BridgeConfig& c, std::string_view whose = "config") {
  if (!h.BridgeID.empty() && platform::EqualFoldASCII(h.BridgeID, c.BridgeID)) return {};
  return Fail(platform::Wrapf(ErrWrongBridge, "{}: {} is {}, {} expects {}", ErrWrongBridge.Text(), h.BridgeIP,
                              c.BridgeID, whose, h.BridgeID));
}

}  // namespace

std::string PathEscape(std::string_view s) {
  std::string out;
  // Bytes are taken as unsigned so that those above 0x7F format as two hex digits: "é" becomes
  // %C3%A9. A slash is escaped too, so "a/b" becomes a%2Fb and stays one segment.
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

std::string Hue::Name() const { return LightID.empty() ? "hue" : "hue:" + LightID; }

// Settles the transport from this record's fields before copying, so a later change to the copy's
// BridgeID or PinFile can't decide how the shared state is built.
Hue Hue::WithLight(std::string lightID) const {
  (void)conn();
  Hue h = *this;
  h.LightID = std::move(lightID);
  return h;
}

// Tasks that arrive together wait for one transport instead of building several. The fields are
// read just this once: changing Transport, BridgeID, PinFile or Log afterwards doesn't alter the
// transport in use.
Hue::Conn& Hue::conn() const {
  std::call_once(conn_->once, [&] {
    conn_->transport =
        Transport ? Transport : BridgeTransport::New({.bridge_id = BridgeID, .pin_file = PinFile, .log = Log});
  });
  return *conn_;
}

std::string Hue::origin() const {
  return "https://" + platform::net::URLHost(BridgeIP) + ":443";
}

Result<std::string> Hue::raw(const platform::Context& ctx, std::string_view method, std::string_view path, bool withKey,
                             std::string_view body) const {
  if (BridgeIP.empty())
    return Fail("hue: bridge_ip is not set; find the bridge with the \"Make a Hue light fade\" card");
  const BridgeTransport& t = *conn().transport;
  platform::http::Request req;
  req.method = std::string(method);
  req.url = origin() + std::string(path);
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  if (withKey) req.headers.emplace_back("hue-application-key", AppKey);
  req.body = std::string(body);
  req.body_limit = kBodyLimit;  // more is cut off; decoding then fails
  const auto limit = Timeout.count() > 0 ? Timeout : std::chrono::nanoseconds(kDefaultTimeout);
  auto [rctx, cancel] =
      platform::WithTimeout(ctx, std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
  // The refusal is kept apart from the response, so it is cleared before the request and read
  // after it; otherwise a reason left by an earlier request could be reported for this one.
  BridgeTransport::ClearRefusal();
  auto resp = t.Client().Do(rctx, req);
  cancel();
  if (!resp) {
    const std::string refused = BridgeTransport::Refusal();
    if (!refused.empty()) return Fail(Errorf("hue: {} {}: {}", method, path, refused));
    return Fail(platform::Wrapf(resp.error(), "hue: {} {}: {}", method, path, resp.error().Text()));
  }
  if (resp->status >= 300) {
    return Fail(Errorf("hue: {} {}: {}: {}", method, path, resp->Status(), Cut(platform::TrimSpace(resp->body))));
  }
  return std::move(resp->body);
}

// A status below 300 is not yet success: one entry in the errors list fails the call even when
// data is present. A missing or null errors member counts as none. A missing data member comes
// back as a null value, which the caller's decoder has to deal with.
Result<json::Json> Hue::do_(const platform::Context& ctx, std::string_view method, std::string_view path,
                            std::string_view body) const {
  if (AppKey.empty()) return Fail("hue: app_key is not set; pair the bridge with the \"Make a Hue light fade\" card");
  auto text = raw(ctx, method, path, true, body);
  if (!text) return Fail(text.error());
  auto doc = json::Parse(*text);
  if (!doc || !doc->is_object()) {
    const std::string why = doc ? "the answer is not an object" : doc.error().Text();
    return Fail(Errorf("hue: {} {}: decoding response: {}", method, path, why));
  }
  std::vector<std::string> errors;
  if (const json::Json* errs = json::Find(*doc, "errors"); errs != nullptr && !errs->is_null()) {
    if (!errs->is_array()) return Fail(Errorf("hue: {} {}: decoding response: errors is not a list", method, path));
    for (const json::Json& e : *errs) {
      auto d = e.is_object() ? decode::Text(e, "description") : Result<std::string>();
      if (!d) return Fail(Errorf("hue: {} {}: decoding response: {}", method, path, d.error().Text()));
      errors.push_back(*d);
    }
  }
  if (!errors.empty())
    return Fail(Errorf("hue: {} {}: {}", method, path, Cut(fmt::format("{}", fmt::join(errors, "; ")))));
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
  BridgeConfig c;
  for (auto [key, out] : {std::pair<const char*, std::string*>{"name", &c.Name},
                          {"bridgeid", &c.BridgeID},
                          {"modelid", &c.ModelID},
                          {"swversion", &c.SWVersion},
                          {"apiversion", &c.APIVersion}}) {
    auto v = decode::Text(*doc, key);
    if (!v) return Fail(platform::Wrap(v.error(), "hue: decoding bridge config"));
    *out = std::move(*v);
  }
  return c;
}

Result<void> Hue::CheckBridge(const platform::Context& ctx, std::string_view whose) const {
  auto c = Config(ctx);
  if (!c) return Fail(c.error());
  return SameBridge(*this, *c, whose);
}

// The order matters: Config sends no key, so a bridge with the wrong ID is turned away before
// Resource sends the application key.
Result<light::Resource> Hue::Verify(const platform::Context& ctx) const {
  auto c = Config(ctx);
  if (!c) return Fail(c.error());
  if (!BridgeID.empty()) {
    if (auto r = SameBridge(*this, *c); !r) return Fail(r.error());
  }
  auto res = Resource(ctx);
  if (!res) return Fail(res.error());
  // The room is an extra: if the rooms can't be read, the lamp is still returned. A lamp whose
  // owner is d1 gets the name of the room that has d1 as a child, or an empty name when there is
  // none.
  if (auto rooms = this->rooms(ctx)) {
    auto it = rooms->find(res->Owner.RID);
    res->Room = it != rooms->end() ? it->second : std::string();
  }
  return res;
}

Result<std::string> Hue::Pair(const platform::Context& ctx, std::string_view deviceType) const {
  json::OrderedJson body;
  body["devicetype"] = std::string(deviceType);
  body["generateclientkey"] = true;
  auto text = raw(ctx, "POST", "/api", false, json::Marshal(body));
  if (!text) return Fail(text.error());
  auto doc = json::Parse(*text);
  if (!doc || !doc->is_array()) {
    return Fail(Errorf("hue: decoding pair response: {}", doc ? "the answer is not a list" : doc.error().Text()));
  }
  if (doc->empty()) return Fail("hue: empty pair response");
  const json::Json& first = (*doc)[0];
  if (!first.is_object()) return Fail("hue: decoding pair response: an entry is not an object");
  if (const json::Json* e = json::Find(first, "error"); e != nullptr && e->is_object()) {
    const json::Json* type = json::Find(*e, "type");
    // Error 101 is the one the user can clear by pressing the button, so it gets its own
    // instruction. The integer test comes first because get<int> throws on a value such as a
    // string.
    if (type != nullptr && type->is_number_integer() && type->get<int>() == 101) {
      return Fail("hue: press the link button on the bridge, then run this again");
    }
    auto d = decode::Text(*e, "description");
    return Fail(Errorf("hue: pairing refused: {}", Cut(d ? *d : std::string())));
  }
  if (const json::Json* s = json::Find(first, "success"); s != nullptr && s->is_object()) {
    auto user = decode::Text(*s, "username");
    // An empty username doesn't count as a key and falls through to the failure below.
    if (user && !user->empty()) return std::move(*user);  // the client key is not kept
  }
  return Fail("hue: pair response had neither a key nor an error");
}

Result<light::Resource> Hue::Resource(const platform::Context& ctx) const {
  // Without this check the path would end in /light/ and name no lamp.
  if (LightID.empty()) return Fail("hue: light_id is not set; choose the lamp in the Light fades settings");
  auto data = do_(ctx, "GET", "/clip/v2/resource/light/" + PathEscape(LightID), "");
  if (!data) return Fail(data.error());
  auto list = decode::Lights(*data);
  if (!list) return Fail(platform::Wrap(list.error(), "hue: decoding light"));
  if (list->empty()) return Fail(Errorf("hue: no light with id {}", LightID));
  return std::move(list->front());
}

Result<void> Hue::putLight(const platform::Context& ctx, std::string_view body) const {
  if (LightID.empty()) return Fail("hue: light_id is not set; choose the lamp in the Light fades settings");
  auto r = do_(ctx, "PUT", "/clip/v2/resource/light/" + PathEscape(LightID), body);
  if (!r) return Fail(r.error());
  return {};
}

// The lock is released before the lamp is read, so a slow answer doesn't hold up tasks asking for
// other lamps. Two tasks may then both miss and both read; the later write replaces the earlier
// one.
Gamut Hue::gamut(const platform::Context& ctx) const {
  Conn& c = conn();
  {
    std::lock_guard lk(c.mu);
    if (auto it = c.gamuts.find(LightID); it != c.gamuts.end()) return it->second;
  }
  auto r = Resource(ctx);
  // A failed read and a lamp that reports no gamut both leave the cache untouched, so the next
  // call asks again and a passing failure isn't remembered.
  if (!r || !r->Color || !r->Color->Gamut) {
    if (r) {
      Log.Debug("could not read the bulb gamut, assuming gamut C", {{"light", LightID}});
    } else {
      Log.Debug("could not read the bulb gamut, assuming gamut C", {{"light", LightID}, {"err", r.error()}});
    }
    return GamutC;
  }
  std::lock_guard lk(c.mu);
  c.gamuts[LightID] = *r->Color->Gamut;
  return *r->Color->Gamut;
}

}  // namespace brivanta::drivers::hue::light
