#include "internal/drivers/flo/device.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::flo {

namespace {

using platform::json::Opt;

constexpr platform::json::Field<Device> kDeviceFields[] = {
    {"id", &Device::ID},
    {"location_id", &Device::Location, Opt::kYes},
    {"mac", &Device::MAC, Opt::kYes},
    {"name", &Device::Name},
    {"type", &Device::Type},
    {"model", &Device::Model, Opt::kYes},
    {"serial", &Device::Serial, Opt::kYes},
    {"firmware", &Device::Firmware, Opt::kYes},
    {"temperature", &Device::Temperature, Opt::kYes},
};

constexpr double kLowBattery = 20;

}  // namespace

platform::Result<Device> Device::fromJSON(const platform::json::OrderedJson& j) {
  return platform::json::DecodeRecord(j, kDeviceFields);
}

platform::json::OrderedJson Device::toJSON() const { return platform::json::EncodeRecord(*this, kDeviceFields); }

std::string KindFor(std::string_view deviceType) {
  if (deviceType == "puck_oem") return "detector";
  if (deviceType.starts_with("flo_device")) return "shutoff";
  return "";
}

std::string MAC(std::string_view text) {
  std::string bare;
  for (char c : text) {
    if (c != ':' && c != '-') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (bare.size() != 12) return "";
  std::string out;
  for (std::size_t i = 0; i < 12; i += 2) {
    if (i > 0) out += ':';
    out += bare.substr(i, 2);
  }
  return out;
}

Device Saved(const Info& in) {
  return {.ID = in.ID,
          .Location = in.LocationID,
          .MAC = MAC(in.MAC),
          .Name = in.Nickname,
          .Type = in.DeviceType,
          .Model = in.DeviceModel,
          .Serial = in.Serial,
          .Firmware = in.Firmware,
          .Temperature = Celsius(in).has_value()};
}

std::string Kind(const Info& in) { return KindFor(in.DeviceType); }

std::optional<double> Celsius(const Info& in) {
  if (!in.Telemetry.TempF || !(*in.Telemetry.TempF < 212)) return std::nullopt;
  return (*in.Telemetry.TempF - 32) * 5 / 9;
}

bool Open(const Info& in) { return in.Valve.LastKnown == "open"; }
bool TargetOpen(const Info& in) { return in.Valve.Target.empty() ? Open(in) : in.Valve.Target == "open"; }
bool Water(const Info& in) { return in.Water.value_or(false); }
bool Alert(const Info& in) { return in.Notifications.Critical > 0; }

bool LowBattery(const Info& in) {
  if (!in.BatteryLevel) return false;
  const double threshold = in.BatteryOKMin && *in.BatteryOKMin > 0 ? *in.BatteryOKMin : kLowBattery;
  return *in.BatteryLevel < threshold;
}

platform::Result<std::string> ValveMode(std::string_view text) {
  if (text == kControl || text == kCloseOnly || text == kReadOnly) return std::string(text);
  return platform::Fail(platform::Errorf("flo: valve mode {}: want control, close-only or read-only",
                                         platform::Quote(text)));
}

}  // namespace brivanta::drivers::flo
