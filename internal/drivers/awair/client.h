#pragma once
// An Awair air-quality monitor's Local API: plain JSON over HTTP on the home
// network, no sign-in. Two requests: the monitor's settings (when it is
// added) and its latest reading (each poll). Also the saved entry of a
// monitor and how it is made from the settings. Nothing is ever written to
// the monitor.
//
//   awair::Client c{.Host = "192.168.1.30"};
//   auto info = c.Info(ctx);
//   auto data = c.Latest(ctx);
//
// Every request has 5 s and reads at most 1 MiB of the answer.
//
// Thread-safety: a Client is a plain value; its calls may run on several
// tasks at once.
// Lifetime: Transport, when set, must outlive the calls.
// Errors: "awair: no address", the HTTP client's errors unchanged, "awair:
// <path> isn't Awair's JSON: <cause>", "awair: <path>: <status> (is the
// Local API on in the Awair app?)".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::awair {

// The members of "/settings/config/data" that are read.
struct Info {
  std::string UUID;      // "device_uuid": the Awair ID; before its first "_" the kind
  std::string MAC;       // "wifi_mac"
  std::string Firmware;  // "fw_version"
  std::string IP;        // "ip": read, never used
};

// The members of "/air-data/latest"; a missing or null reading is absent.
struct Data {
  std::string Timestamp;  // "timestamp": not used
  std::optional<double> Score, Temp, Humid, CO2, VOC, PM25, PM10, Lux, SPL;
};

// The answers as the client decodes them.
[[nodiscard]] platform::Result<Info> decodeInfo(std::string_view body);
[[nodiscard]] platform::Result<Data> decodeData(std::string_view body);

// One saved monitor, a list of them under "awair" in accounts.json.
struct Config {
  std::string ID;            // "id"
  std::string Name;          // "name", left out when empty
  std::string IP;            // "ip"
  std::string MAC;           // "mac", left out when empty
  std::string Firmware;      // "firmware", left out when empty
  std::int64_t CO2Alert = 0; // "co2_alert", left out when 0 (which means 1000)

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// The monitor's kind: its ID trimmed, lower-cased and cut before its first
// "_"; and the model name of a kind ("Awair" for one not known).
[[nodiscard]] std::string kind(std::string_view id);
[[nodiscard]] std::string modelName(std::string_view kind);

// The saved entry of the monitor asked at ip: the trimmed UUID as ID, the
// model name as name, the upper-cased MAC, the firmware as it is.
[[nodiscard]] Config FromInfo(const std::string& ip, const Info& info);

struct Client {
  std::string Host;  // the monitor's IP address, without a port
  // The HTTP client requests go through; null: the package's own.
  const platform::http::Client* Transport = nullptr;

  // One GET of path on port 80; the body once its status is 200.
  [[nodiscard]] platform::Result<std::string> get(const platform::Context& ctx, std::string_view path) const;
  [[nodiscard]] platform::Result<awair::Info> Info(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<Data> Latest(const platform::Context& ctx) const;
};

}  // namespace brivanta::drivers::awair
