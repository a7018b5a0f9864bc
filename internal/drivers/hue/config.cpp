#include "internal/drivers/hue/config.h"

#include "platform/duration.h"
#include "platform/file.h"

namespace brivanta::drivers::hue {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kDefaultTimeout = std::chrono::seconds(10);

// The field a key names: an exact match first, else one that differs only in
// letter case; nothing when no field has that name.
const char* Field(std::string_view key, std::initializer_list<const char*> fields) {
  for (const char* f : fields) {
    if (key == f) return f;
  }
  for (const char* f : fields) {
    const std::string_view fv(f);
    if (key.size() == fv.size() && std::equal(key.begin(), key.end(), fv.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return f;
    }
  }
  return nullptr;
}

Result<std::string> TextOf(const json::Json& v, std::string_view key) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return Fail(Errorf("json: cannot unmarshal {} into field {} of type string", v.type_name(), key));
  return v.get<std::string>();
}

Result<void> DecodeBridge(const json::Json& v, Bridge& b) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(Errorf("json: cannot unmarshal {} into field hue", v.type_name()));
  for (const auto& [key, val] : v.items()) {
    const char* f = Field(key, {"bridge_ip", "bridge_id", "app_key", "timeout"});
    if (f == nullptr) return Fail(Errorf("json: unknown field \"{}\"", key));
    const std::string_view name(f);
    if (name == "timeout") {
      if (!val.is_string()) {
        return Fail(Errorf("duration must be a string like \"25s\": json: cannot unmarshal {} into a duration",
                           val.type_name()));
      }
      auto d = platform::ParseDuration(val.get<std::string>());
      if (!d) return Fail(d.error());
      b.Timeout = *d;
      continue;
    }
    auto t = TextOf(val, name);
    if (!t) return Fail(t.error());
    (name == "bridge_ip" ? b.BridgeIP : name == "bridge_id" ? b.BridgeID : b.AppKey) = std::move(*t);
  }
  return {};
}

Result<void> Decode(const json::Json& doc, Config& c) {
  if (!doc.is_object()) return Fail(Errorf("json: cannot unmarshal {} into a configuration", doc.type_name()));
  for (const auto& [key, val] : doc.items()) {
    const char* f = Field(key, {"hue", "lights", "fades", "dials"});
    if (f == nullptr) return Fail(Errorf("json: unknown field \"{}\"", key));
    const std::string_view name(f);
    if (name == "hue") {
      if (auto r = DecodeBridge(val, c.Hue); !r) return r;
    } else if (name == "lights") {
      c.Lights = val;
    } else if (name == "fades") {
      c.Fades = val;
    } else if (!val.is_null()) {
      if (!val.is_boolean()) return Fail(Errorf("json: cannot unmarshal {} into field dials", val.type_name()));
      c.Dials = val.get<bool>();
    }
  }
  return {};
}

Result<void> Validate(const Config& c) {
  if (c.Hue.BridgeIP.empty() || c.Hue.AppKey.empty()) return Fail("hue needs bridge_ip and app_key");
  const std::string& id = c.Hue.BridgeID;
  if (id.size() != 16 || id.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
    return Fail("hue.bridge_id must be the bridge's 16 hex digits; it's the accessories' identity in Home");
  }
  return {};
}

}  // namespace

Result<Config> Parse(std::string_view text) {
  auto fail = [](const platform::Error& e) { return Fail(platform::Wrap(e, "hue.json")); };
  // Only the first JSON value counts; what follows it is not read.
  json::Json doc;
  nlohmann::detail::json_sax_dom_parser<json::Json> dom(doc, false);
  if (!json::Json::sax_parse(text, &dom, json::Json::input_format_t::json, false) || doc.is_discarded()) {
    return fail(platform::Error("json: the text is not valid JSON"));
  }
  Config c;
  if (auto r = Decode(doc, c); !r) return fail(r.error());
  if (c.Hue.Timeout.count() == 0) c.Hue.Timeout = kDefaultTimeout;
  for (char& ch : c.Hue.BridgeID) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (auto r = Validate(c); !r) return fail(r.error());
  return c;
}

Result<std::optional<Config>> Load(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) {
    if (platform::Is(text.error(), platform::ErrNotExist)) return std::optional<Config>();
    return Fail(text.error());
  }
  auto c = Parse(*text);
  if (!c) return Fail(c.error());
  return std::optional<Config>(std::move(*c));
}

light::Hue Config::BridgeClient(platform::LogFunc log, std::shared_ptr<const platform::http::Client> transport) const {
  light::Hue h;
  h.BridgeIP = Hue.BridgeIP;
  h.BridgeID = Hue.BridgeID;
  h.AppKey = Hue.AppKey;
  h.Timeout = Hue.Timeout;
  h.Log = std::move(log);
  h.Transport = std::move(transport);
  return h;
}

}  // namespace brivanta::drivers::hue
