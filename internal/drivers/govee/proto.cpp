#include "internal/drivers/govee/proto.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/net/ip.h"
#include "platform/strings.h"

namespace brivanta::drivers::govee {

namespace json = platform::json;
using json::Json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// The envelope with the command and its data; nlohmann's object keeps its
// keys sorted, so the text is the same on every run.
std::string encode(std::string_view cmd, Json data) {
  return json::Marshal(Json{{"msg", Json{{"cmd", std::string(cmd)}, {"data", std::move(data)}}}});
}

json::Bindings rgbFields(RGB& c) { return {{"r", &c.R}, {"g", &c.G}, {"b", &c.B}}; }

// Reads data into the bindings; a reply without data fails as an empty
// document does.
Result<void> decodeData(const std::optional<Json>& data, const json::Bindings& b) {
  if (!data) return Fail("json: unexpected end of JSON input");
  return json::Decode(*data, b);
}

}  // namespace

std::string ScanCmd() { return encode("scan", Json{{"account_topic", "reserve"}}); }
std::string StatusCmd() { return encode("devStatus", Json::object()); }
std::string TurnCmd(bool on) { return encode("turn", Json{{"value", on ? 1 : 0}}); }
std::string BrightnessCmd(std::int64_t pct) { return encode("brightness", Json{{"value", std::min<std::int64_t>(pct, 100)}}); }
std::string ColorCmd(const RGB& c) {
  return encode("colorwc", Json{{"color", Json{{"r", c.R}, {"g", c.G}, {"b", c.B}}}, {"colorTemInKelvin", 0}});
}

Result<Reply> Parse(std::span<const std::uint8_t> datagram) {
  return Parse(std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
}

Result<Reply> Parse(std::string_view datagram) {
  auto j = json::Parse(datagram);
  if (!j) return Fail(j.error());
  std::string cmd;
  std::optional<Json> data;
  auto msgFields = [&]() -> json::Bindings {
    return {{"cmd", &cmd},
            {"data", json::Custom{[&](const json::Scalar& s) -> Result<bool> {
               data = s.json != nullptr ? *s.json : Json::parse(json::Dump(s));
               return true;
             }}}};
  };
  bool hasMsg = false;
  if (auto d = json::Decode(*j, {{"msg", json::Nested{json::Nested::Shape::kOne, "msg", [&] {
                                            hasMsg = true;
                                            return msgFields();
                                          }, {}}}});
      !d) {
    return Fail(d.error());
  }
  if (cmd == "scan") {
    ScanReply r;
    if (auto d = decodeData(data, {{"ip", &r.IP}, {"device", &r.Device}, {"sku", &r.SKU}}); !d) return Fail(d.error());
    if (r.Device.empty()) return Fail("govee: scan reply without a device ID");
    if (!r.IP.empty() && !platform::net::IP::Parse(r.IP)) return Fail(Errorf("govee: bad address {}", platform::Quote(r.IP)));
    return Reply(std::move(r));
  }
  if (cmd == "devStatus") {
    Status s;
    if (auto d = decodeData(data, {{"onOff", &s.OnOff},
                                   {"brightness", &s.Brightness},
                                   {"color", json::ObjectOf(s.Color, rgbFields, "color")},
                                   {"colorTemInKelvin", &s.Kelvin}});
        !d) {
      return Fail(d.error());
    }
    return Reply(s);
  }
  return Fail(Errorf("govee: unknown reply {}", platform::Quote(cmd)));
}

RGB HSVToRGB(double hue, double saturation) {
  const double h = std::isfinite(hue) && hue > 0 ? std::fmod(hue, 360.0) : 0;
  const double c = (std::isnan(saturation) ? 0 : std::clamp(saturation, 0.0, 100.0)) / 100;
  const double x = c * (1 - std::fabs(std::fmod(h / 60, 2.0) - 1));
  const double m = 1 - c;
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h / 60)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  auto channel = [m](double v) { return static_cast<std::int64_t>(std::round((v + m) * 255)); };
  return RGB{channel(r), channel(g), channel(b)};
}

HS RGBToHS(const RGB& c) {
  const double r = static_cast<double>(c.R) / 255, g = static_cast<double>(c.G) / 255,
               b = static_cast<double>(c.B) / 255;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  const double d = max - min;
  if (max == 0 || d == 0) return {};
  double h = 0;
  if (max == r) {
    h = 60 * std::fmod((g - b) / d, 6.0);
  } else if (max == g) {
    h = 60 * ((b - r) / d + 2);
  } else {
    h = 60 * ((r - g) / d + 4);
  }
  if (h < 0) h += 360;
  return HS{std::round(h), std::round(d / max * 100)};
}

}  // namespace brivanta::drivers::govee
