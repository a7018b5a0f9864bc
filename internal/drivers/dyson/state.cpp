#include "internal/drivers/dyson/state.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::dyson {

using platform::Fail;
using platform::Result;
using Json = nlohmann::json;

namespace {

// A decimal whole number without sign, leading zeros allowed.
std::optional<std::int64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.front() == '-') return std::nullopt;
  return v;
}

// The text of key in obj, when it is there and value reads it.
std::optional<std::string> present(const Json* obj, std::string_view key) {
  if (obj == nullptr || !obj->is_object()) return std::nullopt;
  auto it = obj->find(std::string(key));
  if (it == obj->end()) return std::nullopt;
  return value(*it);
}

// A sensor reading that is a number: neither "OFF" nor "INIT".
std::optional<std::int64_t> reading(const Json* data, std::string_view key) {
  auto v = present(data, key);
  if (!v || *v == "OFF" || *v == "INIT") return std::nullopt;
  return decimal(*v);
}

int level(std::int64_t v, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  if (v <= a) return 1;
  if (v <= b) return 2;
  if (v <= c) return 3;
  if (v <= d) return 4;
  return 5;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& productNames() {
  static const std::map<std::string, std::string, std::less<>> names{
      {"475", "Pure Cool Link Tower"}, {"469", "Pure Cool Link Desk"}, {"455", "Pure Hot+Cool Link"},
      {"438", "Pure Cool Tower"},      {"520", "Pure Cool Desk"},      {"527", "Pure Hot+Cool"},
  };
  return names;
}

std::string modelName(std::string_view product) {
  auto it = productNames().find(product);
  return it == productNames().end() ? "Pure Cool" : it->second;
}

bool isLinkModel(std::string_view product) { return product == "475" || product == "469" || product == "455"; }

std::string HashPassword(std::string_view wifiPassword) {
  const std::string p = platform::TrimSpace(wifiPassword);
  if (p.size() == 88 && p.ends_with("==")) {
    // Valid standard base64 is what decodes and encodes back to itself.
    if (auto raw = platform::json::FromBase64(p); raw && platform::json::Base64(*raw) == p) return p;
  }
  std::uint8_t sum[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(p.data()), p.size(), sum);
  return platform::json::Base64(sum);
}

Sticker ParseSSID(std::string_view ssid) {
  const std::string s = platform::ToUpperASCII(platform::TrimSpace(ssid));
  constexpr std::string_view kPrefix = "DYSON-";
  if (!s.starts_with(kPrefix)) return {};
  const std::string_view rest = std::string_view(s).substr(kPrefix.size());
  const auto dash = rest.rfind('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view serial = rest.substr(0, dash), product = rest.substr(dash + 1);
  if (serial.empty() || !decimal(product) || !productNames().contains(product)) return {};
  return {std::string(serial), std::string(product), true};
}

std::optional<std::string> value(const Json& raw) {
  if (raw.is_string()) return raw.get<std::string>();
  if (raw.is_array() && raw.size() == 2 && raw[0].is_string() && raw[1].is_string()) return raw[1].get<std::string>();
  return std::nullopt;
}

int Sensors::Quality() const {
  if (!QualityOK) return 0;
  return std::max({level(PM25, 12, 35, 55, 150), level(PM10, 54, 154, 254, 354), level(VOC, 30, 60, 80, 90),
                   level(NO2, 30, 60, 80, 90), level(Dust, 2, 4, 6, 8), level(LinkVOC, 2, 4, 6, 8)});
}

Result<void> State::Apply(std::span<const std::uint8_t> message) {
  auto doc = platform::json::Parse(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
  if (!doc) return Fail(platform::Wrapf(doc.error(), "dyson: status: {}", doc.error().Text()));
  if (!doc->is_object()) return Fail("dyson: status: not a JSON object");
  const Json* kind = platform::json::Find(*doc, "msg");
  const std::string msg = kind != nullptr && kind->is_string() ? kind->get<std::string>() : "";
  if (msg == "ENVIRONMENTAL-CURRENT-SENSOR-DATA") {
    const Json* data = platform::json::Find(*doc, "data");
    Sensors& s = Sensor;
    if (auto t = reading(data, "tact"); t && *t > 0) {
      s.Celsius = std::round(static_cast<double>(*t) - 2731.5) / 10;
      s.TempOK = true;
    } else {
      s.TempOK = false;
    }
    if (auto h = reading(data, "hact"); h && *h <= 100) {
      s.Humidity = static_cast<double>(*h);
      s.HumOK = true;
    } else {
      s.HumOK = false;
    }
    s.QualityOK = false;
    const std::pair<std::string_view, std::int64_t*> quality[] = {
        {"pm25", &s.PM25}, {"pm10", &s.PM10}, {"va10", &s.VOC},
        {"noxl", &s.NO2},  {"pact", &s.Dust}, {"vact", &s.LinkVOC},
    };
    for (const auto& [key, field] : quality) {
      if (auto v = reading(data, key)) {
        *field = *v;
        s.QualityOK = true;
      }
    }
    return {};
  }
  if (msg == "CURRENT-STATE" || msg == "STATE-CHANGE") {
    const Json* ps = platform::json::Find(*doc, "product-state");
    const auto fmod = present(ps, "fmod");
    if (auto v = present(ps, "fpwr")) {
      Power = *v != "OFF";
    } else if (fmod) {
      Power = *fmod != "OFF";
    }
    if (auto v = present(ps, "auto")) {
      Auto = *v == "ON";
    } else if (fmod) {
      Auto = *fmod == "AUTO";
    }
    if (auto v = present(ps, "oson")) Swing = *v != "OFF";
    if (auto v = present(ps, "fnsp"); v && *v != "AUTO") {
      if (auto n = decimal(*v); n && *n >= 1 && *n <= 10) Speed = static_cast<int>(*n);
    }
    Known = true;
  }
  return {};
}

Bytes request(std::string_view kind, const std::map<std::string, std::string>* data,
              std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  platform::json::OrderedJson o;
  o["msg"] = std::string(kind);
  o["time"] = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                          hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
  if (data != nullptr) {
    o["mode-reason"] = "LAPP";
    platform::json::OrderedJson d = platform::json::OrderedJson::object();
    for (const auto& [k, v] : *data) d[k] = v;
    o["data"] = d;
  }
  const std::string s = platform::json::Marshal(o);
  return Bytes(s.begin(), s.end());
}

std::string SpeedCode(double percent) {
  const double n = std::clamp(std::round(percent / 10), 1.0, 10.0);
  return fmt::format("{:04}", static_cast<int>(std::isnan(n) ? 1 : n));
}

}  // namespace brivanta::drivers::dyson
