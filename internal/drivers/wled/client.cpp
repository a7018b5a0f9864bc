#include "internal/drivers/wled/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "internal/lights/json_device.h"
#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::wled {

namespace json = platform::json;
using platform::Fail;
using platform::Result;

namespace {

struct leds {
  std::int64_t count = 0;
};
json::Bindings ledsFields(leds& l) { return {{"count", &l.count}}; }
json::Bindings segmentFields(Segment& s) { return {{"id", &s.ID}, {"col", &s.Col}}; }
json::Bindings stateFields(State& st) {
  return {{"on", &st.On}, {"bri", &st.Bri}, {"seg", json::ListOf(st.Seg, segmentFields, "segment")}};
}

constexpr lights::jsonDevice kAPI{.Driver = "wled", .Brand = "WLED"};

constexpr json::Field<Config> kConfigFields[] = {
    {"id", &Config::ID},
    {"name", &Config::Name, json::Opt::kYes},
    {"ip", &Config::IP},
    {"model", &Config::Model, json::Opt::kYes},
    {"firmware", &Config::Firmware, json::Opt::kYes},
    {"leds", &Config::LEDs, json::Opt::kYes},
};

}  // namespace

std::optional<RGB> Segment::Primary() const {
  if (Col.empty()) return std::nullopt;
  std::vector<std::int64_t> channels;
  if (!json::DecodeValue(Col.front(), {"col", &channels}) || channels.size() < 3) return std::nullopt;
  auto clamp = [](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, 255); };
  return RGB{clamp(channels[0]), clamp(channels[1]), clamp(channels[2])};
}

std::string ID(const Info& info) {
  std::string id;
  for (char c : platform::TrimSpace(info.MAC)) {
    if (c != ':' && c != '-') id += platform::ToLowerASCII(c);
  }
  const bool hex = std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return id.size() == 12 && hex ? id : std::string();
}

Result<Info> decodeInfo(std::string_view body) {
  constexpr std::string_view path = "/json/info";
  Info info;
  leds l;
  if (auto r = kAPI.Decode(path, body,
                            {{"name", &info.Name},
                             {"mac", &info.MAC},
                             {"ver", &info.Ver},
                             {"arch", &info.Arch},
                             {"leds", json::ObjectOf(l, ledsFields, "leds")}});
      !r) {
    return Fail(r.error());
  }
  info.LEDCount = l.count;
  return info;
}

Result<State> decodeState(std::string_view body) { return kAPI.Read<State>("/json/state", body, stateFields); }

Result<Config> Config::fromJSON(const json::OrderedJson& j) { return json::DecodeRecord(j, kConfigFields); }
json::OrderedJson Config::toJSON() const { return json::EncodeRecord(*this, kConfigFields); }

Config FromInfo(const std::string& ip, const Info& info) {
  return Config{.ID = ID(info),
                .Name = info.Name,
                .IP = ip,
                .Model = info.Arch.empty() ? "WLED" : "WLED " + info.Arch,
                .Firmware = info.Ver,
                .LEDs = info.LEDCount};
}

Result<std::string> Client::Do(const platform::Context& ctx, std::string_view method, std::string_view path,
                               std::string_view body) const {
  return kAPI.Do(ctx, HTTP, Host, method, path, fmt::format("http://{}{}", Host, path), body);
}

Result<Info> Client::Info(const platform::Context& ctx) const {
  auto body = Do(ctx, "GET", "/json/info");
  if (!body) return Fail(body.error());
  return decodeInfo(*body);
}

Result<State> Client::State(const platform::Context& ctx) const {
  auto body = Do(ctx, "GET", "/json/state");
  if (!body) return Fail(body.error());
  return decodeState(*body);
}

Result<void> Client::Set(const platform::Context& ctx, const json::OrderedJson& body) const {
  constexpr std::string_view path = "/json/state";
  auto answer = Do(ctx, "POST", path, json::Marshal(body));
  if (!answer) return Fail(answer.error());
  std::optional<bool> success;
  if (auto r = kAPI.Decode(path, *answer, {{"success", &success}}); !r) return Fail(r.error());
  if (success && !*success) return Fail("wled: the controller refused the change");
  return {};
}

}  // namespace brivanta::drivers::wled
