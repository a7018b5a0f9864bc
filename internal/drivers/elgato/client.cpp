#include "internal/drivers/elgato/client.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/lights/json_device.h"
#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::elgato {

namespace json = platform::json;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kInfoPath = "/elgato/accessory-info";
constexpr std::string_view kLightsPath = "/elgato/lights";
constexpr lights::jsonDevice kAPI{.Driver = "elgato", .Brand = "Elgato"};

json::Bindings lightFields(Light& l) {
  return {{"on", &l.On},
          {"brightness", &l.Brightness},
          {"temperature", &l.Temperature},
          {"hue", &l.Hue},
          {"saturation", &l.Saturation}};
}

json::Bindings infoFields(Info& in) {
  return {{"productName", &in.ProductName},
          {"hardwareBoardType", &in.HardwareBoardType},
          {"firmwareVersion", &in.FirmwareVersion},
          {"serialNumber", &in.SerialNumber},
          {"displayName", &in.DisplayName},
          {"features", &in.Features}};
}

json::Bindings lightsFields(Lights& ls) {
  return {{"numberOfLights", &ls.NumberOfLights}, {"lights", json::ListOf(ls.List, lightFields, "light")}};
}

constexpr json::Field<Config> kConfigFields[] = {
    {"id", &Config::ID},
    {"name", &Config::Name, json::Opt::kYes},
    {"ip", &Config::IP},
    {"model", &Config::Model, json::Opt::kYes},
    {"firmware", &Config::Firmware, json::Opt::kYes},
    {"lights", &Config::Lights, json::Opt::kYes},
    {"color", &Config::Color, json::Opt::kYes},
};

}  // namespace

Result<Info> decodeInfo(std::string_view body) { return kAPI.Read<Info>(kInfoPath, body, infoFields); }

Result<Lights> decodeLights(std::string_view body) { return kAPI.Read<Lights>(kLightsPath, body, lightsFields); }

Result<Config> Config::fromJSON(const json::OrderedJson& j) { return json::DecodeRecord(j, kConfigFields); }
json::OrderedJson Config::toJSON() const { return json::EncodeRecord(*this, kConfigFields); }

Config FromInfo(const std::string& ip, const Info& info) {
  return Config{.ID = platform::TrimSpace(info.SerialNumber),
                .Name = info.DisplayName.empty() ? info.ProductName : info.DisplayName,
                .IP = ip,
                .Model = info.ProductName,
                .Firmware = info.FirmwareVersion,
                .Lights = 0,
                .Color = platform::ToLowerASCII(info.ProductName).find("strip") != std::string::npos};
}

Result<std::string> Client::Do(const platform::Context& ctx, std::string_view method, std::string_view path,
                               std::string_view body) const {
  const bool v6 = Host.find(':') != std::string::npos;
  return kAPI.Do(ctx, HTTP, Host, method, path,
                 fmt::format("http://{}{}{}:{}{}", v6 ? "[" : "", Host, v6 ? "]" : "", kPort, path), body);
}

Result<Info> Client::AccessoryInfo(const platform::Context& ctx) const {
  auto body = Do(ctx, "GET", kInfoPath);
  if (!body) return Fail(body.error());
  return decodeInfo(*body);
}

Result<Lights> Client::Lights(const platform::Context& ctx) const {
  auto body = Do(ctx, "GET", kLightsPath);
  if (!body) return Fail(body.error());
  return decodeLights(*body);
}

Result<void> Client::Set(const platform::Context& ctx, int index, const json::OrderedJson& members) const {
  if (index < 0) return Fail("elgato: no such light");
  auto list = json::OrderedJson::array();
  for (int i = 0; i < index; ++i) list.push_back(json::OrderedJson::object());
  list.push_back(members);
  const json::OrderedJson body = {{"numberOfLights", index + 1}, {"lights", std::move(list)}};
  auto answer = Do(ctx, "PUT", kLightsPath, json::Marshal(body));
  if (!answer) return Fail(answer.error());
  // The answer is the new state; read to check it is Elgato's, not used.
  auto st = decodeLights(*answer);
  if (!st) return Fail(st.error());
  return {};
}

}  // namespace brivanta::drivers::elgato
