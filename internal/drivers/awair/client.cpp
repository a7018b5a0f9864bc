#include "internal/drivers/awair/client.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/lights/json_device.h"
#include "internal/lights/skeleton.h"
#include "platform/http/client.h"
#include "platform/json_record.h"
#include "platform/net/tcp.h"
#include "platform/strings.h"

namespace brivanta::drivers::awair {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kInfoPath = "/settings/config/data";
constexpr std::string_view kLatestPath = "/air-data/latest";
constexpr lights::jsonDevice kAPI{.Driver = "awair", .Brand = "Awair"};

json::Bindings infoFields(Info& i) {
  return {{"device_uuid", &i.UUID}, {"wifi_mac", &i.MAC}, {"fw_version", &i.Firmware}, {"ip", &i.IP}};
}

json::Bindings dataFields(Data& d) {
  return {{"timestamp", &d.Timestamp},
          {"score", &d.Score},
          {"temp", &d.Temp},
          {"humid", &d.Humid},
          {"co2", &d.CO2},
          {"voc", &d.VOC},
          {"pm25", &d.PM25},
          {"pm10_est", &d.PM10},
          {"lux", &d.Lux},
          {"spl_a", &d.SPL}};
}

constexpr json::Field<Config> kConfigFields[] = {
    {"id", &Config::ID},
    {"name", &Config::Name, json::Opt::kYes},
    {"ip", &Config::IP},
    {"mac", &Config::MAC, json::Opt::kYes},
    {"firmware", &Config::Firmware, json::Opt::kYes},
    {"co2_alert", &Config::CO2Alert, json::Opt::kYes},
};

}  // namespace

Result<Info> decodeInfo(std::string_view body) { return kAPI.Read<Info>(kInfoPath, body, infoFields); }

Result<Data> decodeData(std::string_view body) { return kAPI.Read<Data>(kLatestPath, body, dataFields); }

Result<Config> Config::fromJSON(const json::OrderedJson& j) { return json::DecodeRecord(j, kConfigFields); }
json::OrderedJson Config::toJSON() const { return json::EncodeRecord(*this, kConfigFields); }

std::string kind(std::string_view id) {
  std::string k = platform::ToLowerASCII(platform::TrimSpace(id));
  if (const auto cut = k.find('_'); cut != std::string::npos) k.resize(cut);
  return k;
}

std::string modelName(std::string_view k) {
  if (k == "awair-r2") return "Awair 2nd Edition";
  if (k == "awair-mint") return "Awair Mint";
  if (k == "awair-omni") return "Awair Omni";
  if (k == "awair-element") return "Awair Element";
  return "Awair";
}

Config FromInfo(const std::string& ip, const Info& info) {
  Config c;
  c.ID = platform::TrimSpace(info.UUID);
  c.Name = modelName(kind(c.ID));
  c.IP = ip;
  c.MAC = platform::ToUpperASCII(platform::TrimSpace(info.MAC));
  c.Firmware = info.Firmware;
  return c;
}

Result<std::string> Client::get(const platform::Context& ctx, std::string_view path) const {
  if (Host.empty()) return Fail("awair: no address");
  auto resp =
      lights::localDo(ctx, Transport, "GET", fmt::format("http://{}{}", platform::net::JoinHostPort(Host, 80), path));
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) {
    return Fail(Errorf("awair: {}: {} (is the Local API on in the Awair app?)", path, resp->Status()));
  }
  return std::move(resp->body);
}

Result<Info> Client::Info(const platform::Context& ctx) const {
  auto body = get(ctx, kInfoPath);
  if (!body) return Fail(body.error());
  return decodeInfo(*body);
}

Result<Data> Client::Latest(const platform::Context& ctx) const {
  auto body = get(ctx, kLatestPath);
  if (!body) return Fail(body.error());
  return decodeData(*body);
}

}  // namespace brivanta::drivers::awair
