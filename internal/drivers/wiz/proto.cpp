#include "internal/drivers/wiz/proto.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::wiz {

namespace json = platform::json;
using json::OrderedJson;
using platform::Fail;
using platform::Result;

namespace {

json::Bindings replyErrorFields(replyError& e) { return {{"code", &e.Code}, {"message", &e.Message}}; }

}  // namespace

std::string KindOf(std::string_view moduleName) {
  const std::string upper = platform::ToUpperASCII(moduleName);
  if (upper.find("SOCKET") != std::string::npos) return std::string(kPlug);
  if (upper.find("RGB") != std::string::npos) return std::string(kColor);
  if (upper.find("TW") != std::string::npos) return std::string(kTunable);
  return std::string(kDimmable);
}

Result<std::string> encodeRequest(std::string_view method, const OrderedJson& params) {
  OrderedJson req = OrderedJson::object();
  req["method"] = std::string(method);
  req["params"] = params;
  try {
    return json::Marshal(req);
  } catch (const std::exception& e) {
    // Text that is not UTF-8 cannot be written as JSON.
    return Fail(platform::Errorf("wiz: {}: {}", method, e.what()));
  }
}

Result<reply> decodeReply(std::string_view datagram) {
  auto j = json::ParseOrdered(datagram);
  if (!j) return Fail(j.error());
  reply r;
  if (auto d = json::Decode(*j, {{"method", &r.Method}, {"error", json::OptionalOf(r.Error, replyErrorFields, "error")}});
      !d) {
    return Fail(d.error());
  }
  // The raw result, read later into the caller's record: the last member
  // that names it wins, as with every other member.
  for (const auto& [key, value] : j->items()) {
    if (json::KeyMatches(key, "result", json::Fold::kSimple)) r.Result = value;
  }
  return r;
}

Result<Pilot> decodePilot(const OrderedJson& result) {
  Pilot p;
  if (auto d = json::Decode(result, {{"mac", &p.MAC},
                                     {"state", &p.State},
                                     {"dimming", &p.Dimming},
                                     {"temp", &p.Temp},
                                     {"r", &p.R},
                                     {"g", &p.G},
                                     {"b", &p.B},
                                     {"sceneId", &p.SceneID}});
      !d) {
    return Fail(d.error());
  }
  return p;
}

Result<SystemConfig> decodeSystemConfig(const OrderedJson& result) {
  SystemConfig c;
  if (auto d = json::Decode(result, {{"mac", &c.MAC},
                                     {"moduleName", &c.ModuleName},
                                     {"fwVersion", &c.FwVersion},
                                     {"homeId", &c.HomeID}});
      !d) {
    return Fail(d.error());
  }
  return c;
}

std::optional<std::string> macOf(const OrderedJson& result) {
  if (!result.is_object()) return std::nullopt;
  std::optional<std::string> mac;
  if (!json::Decode(result, {{"mac", &mac}})) return std::nullopt;
  return mac;
}

const std::string& registrationMessage() {
  static const std::string msg = [] {
    OrderedJson params = OrderedJson::object();
    params["phoneMac"] = "AAAAAAAAAAAA";
    params["register"] = false;
    params["phoneIp"] = "1.2.3.4";
    params["id"] = "1";
    return encodeRequest("registration", params).value();
  }();
  return msg;
}

}  // namespace brivanta::drivers::wiz
