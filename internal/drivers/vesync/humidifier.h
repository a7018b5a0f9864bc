#pragma once
// The humidifiers of the VeSync cloud: which device types are humidifiers
// the program knows (the model table), how a status is read, and the
// commands that change one. Family 1 speaks snake-case keys
// ("mist_virtual_level"), family 2 camel-case ones ("virtualLevel").
//
//   auto m = vesync::ModelFor(device.Type);
//   if (m) { vesync::Humidifier h{&client, device, *m}; auto s = h.Status(ctx); }
//
// Thread-safety: the model table is constant; a Humidifier's calls may run
// from any task (the Client is shared and locks its own state).
// Lifetime: a Humidifier's C must outlive it.
// Errors: "vesync: unknown family %d", "vesync: the humidifier sent an
// empty status", a field's decoding error, and the Client's.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/vesync/client.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::vesync {

struct Model {
  std::string Name;
  int Family = 0;
  std::map<std::string, std::string> Modes;  // "auto", "sleep", "manual" to the device's own texts
  int MistMax = 0;
  int MinRH = 0, MaxRH = 0;
  std::vector<std::string> prefixes;

  // The program's mode name of a device's mode text, or the text itself.
  [[nodiscard]] std::string ModeOf(const std::string& device) const;
};

// The model whose type prefix begins deviceType (any case); none when the
// device is no humidifier the program knows.
[[nodiscard]] std::optional<Model> ModelFor(std::string_view deviceType);

struct Status {
  bool On = false;
  std::int64_t Humidity = 0, Target = 0;
  std::string Mode;
  std::int64_t Mist = 0;
  bool WaterLacks = false, TankLifted = false;
  bool operator==(const Status&) const = default;
};

[[nodiscard]] platform::Result<Status> DecodeStatus(int family, const nlohmann::json& raw);

// One command: its method and data.
struct Command {
  std::string Method;
  nlohmann::json Data;
};
[[nodiscard]] Command PowerCommand(const Model& m, bool on);
[[nodiscard]] Command TargetCommand(const Model& m, int percent);
[[nodiscard]] Command ModeCommand(const Model& m, const std::string& deviceMode);
[[nodiscard]] Command MistCommand(const Model& m, int level);

struct Humidifier {
  Client* C = nullptr;
  vesync::Device Device;
  vesync::Model Model;

  [[nodiscard]] platform::Result<vesync::Status> Status(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<void> Send(const platform::Context& ctx, const std::string& method,
                                            const nlohmann::json& data) const;
  [[nodiscard]] platform::Result<void> Send(const platform::Context& ctx, const Command& c) const {
    return Send(ctx, c.Method, c.Data);
  }
};

}  // namespace brivanta::drivers::vesync
