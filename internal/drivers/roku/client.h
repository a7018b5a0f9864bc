#pragma once
// A Roku's External Control Protocol on the home network: plain HTTP on TCP
// port 8060, requests without a body, answers in XML. The device's
// description ("/query/device-info"), its installed apps and TV inputs
// ("/query/apps"), the app in front ("/query/active-app"), key presses and
// app launches; the saved entry of a Roku (Config), how it is made from a
// probe (FromInfo) and how a fresh list of apps folds into a saved one
// (MergeApps).
//
//   roku::Client c{.Host = "192.168.1.40"};
//   auto info = c.DeviceInfo(ctx);
//   auto ok = c.Keypress(ctx, "Home");
//
// Every request has 5 s and reads at most 1 MiB of the answer.
//
// Thread-safety: a Client is a plain value; its calls may run on several
// tasks at once.
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: "roku: no address", the HTTP client's transport errors unchanged,
// "roku: <method> <path>: <status>" for a status other than 200, "roku:
// <path> isn't Roku's XML: <cause>", and "roku: no app id".
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::roku {

// The members of "/query/device-info" that are read: each the text of the
// root's child element of that name.
struct DeviceInfo {
  std::string SerialNumber;        // "serial-number"
  std::string DeviceID;            // "device-id"
  std::string ModelName;           // "model-name"
  std::string FriendlyDeviceName;  // "friendly-device-name"
  std::string UserDeviceName;      // "user-device-name"
  std::string SoftwareVersion;     // "software-version"
  bool IsTV = false;               // "is-tv"
  std::string PowerMode;           // "power-mode", such as "PowerOn"
};

// One app as saved (and as "/query/apps" lists it).
struct App {
  std::string ID;    // "id": an app number, or a TV input such as "tvinput.dtv"
  std::string Name;  // "name"
  friend bool operator==(const App&, const App&) = default;
};

// The app in front: its ID (empty when none) and its name.
struct ActiveApp {
  std::string ID, Name;
};

// The answers as the client decodes them, for tests of every cut answer.
[[nodiscard]] platform::Result<DeviceInfo> decodeDeviceInfo(std::string_view body);
// The apps of types "appl" and "tvin" with an ID, names trimmed.
[[nodiscard]] platform::Result<std::vector<App>> decodeApps(std::string_view body);
[[nodiscard]] platform::Result<ActiveApp> decodeActiveApp(std::string_view body);

// The most apps MergeApps keeps (and a Roku shows as inputs).
inline constexpr std::size_t kMaxApps = 30;

// One saved Roku, a list of them under "roku" in accounts.json.
struct Config {
  std::string ID;        // "id": the serial number (or device ID)
  std::string Name;      // "name", left out when empty: the name in Home
  std::string IP;        // "ip": the address
  std::string Model;     // "model", left out when empty
  std::string Firmware;  // "firmware", left out when empty: the software version
  bool TV = false;       // "tv", left out when false: a Roku TV rather than a player
  std::vector<App> Apps; // "apps", left out when empty: the inputs in Home's order

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// The saved entry of the Roku probed at address.
[[nodiscard]] Config FromInfo(const std::string& address, std::vector<App> apps, const DeviceInfo& info);

// The saved apps, then the fresh ones: each ID once, in the order first met,
// named by the last non-empty name given to it (its ID when none), at most
// kMaxApps; entries without an ID are dropped.
[[nodiscard]] std::vector<App> MergeApps(const std::vector<App>& saved, const std::vector<App>& fresh);

struct Client {
  std::string Host;  // an IPv4 or IPv6 address
  // The HTTP client requests go through; null: the package's own.
  const platform::http::Client* HTTP = nullptr;

  // "http://" + the address + ":8060" + path (an IPv6 address in brackets).
  [[nodiscard]] std::string URL(std::string_view path) const;
  // One request without a body; the answer's body once its status is 200.
  [[nodiscard]] platform::Result<std::string> Do(const platform::Context& ctx, std::string_view method,
                                                 std::string_view path) const;
  [[nodiscard]] platform::Result<roku::DeviceInfo> DeviceInfo(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<std::vector<App>> Apps(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<roku::ActiveApp> ActiveApp(const platform::Context& ctx) const;
  // A press of the remote's key ("Home", "VolumeUp", ...).
  [[nodiscard]] platform::Result<void> Keypress(const platform::Context& ctx, std::string_view key) const;
  // Brings the app (or TV input) to the front.
  [[nodiscard]] platform::Result<void> Launch(const platform::Context& ctx, std::string_view app) const;
};

}  // namespace brivanta::drivers::roku
