#pragma once
// Ring's device list as the integration reads it, and the facts drawn from a
// camera's raw fields for Home and the web pages: battery level, mains power,
// light and siren, connection, whether snapshots can be had, and a one-line
// health text. The REST operations that fetch and change these are members
// of Client (client.h).
//
//   auto d = ring::DecodeDevices(replyText);
//   for (const ring::Camera& c : d->Cameras()) if (ring::OnBattery(c)) ...
//
// A raw field keeps the value's JSON text exactly as Ring sent it, or
// nothing when the key was absent; a JSON null is the text null. A field of
// an unexpected form never fails a fact: each falls back to false, absent,
// empty or -1.
//
// Thread-safety: plain values and pure functions.
// Errors: decoding gives the parser's "json: ..." texts and "json: cannot
// decode <kind> into \"<key>\" of type <type>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::drivers::ring {

struct CameraAlerts {
  std::string Connection;  // "offline" when the device is offline
  std::string Battery;     // "low" when the battery is low
};

struct CameraSettings {
  bool LiveViewDisabled = false;
  std::optional<bool> MotionDetectionEnabled;
  std::string PowerMode;  // "wired" on mains
};

struct Camera {
  std::int64_t ID = 0;
  std::string Description;
  std::string Kind;
  std::string LocationID;
  std::optional<std::string> LEDStatus;  // "led_status"
  std::optional<std::string> Siren;      // "siren_status"
  std::optional<std::string> Battery;    // "battery_life"
  std::optional<std::string> Battery2;   // "battery_life_2"
  CameraAlerts Alerts;
  bool Subscribed = false;
  bool SubscribedMotions = false;
  CameraSettings Settings;
  std::optional<std::string> Health;  // "health"
  // Set by this program, not read from JSON: the record came from
  // "doorbots" or "authorized_doorbots".
  bool Doorbell = false;
};

struct Chime {
  std::int64_t ID = 0;
  std::string Description;
  std::string LocationID;
  double DoNotDisturbSecondsLeft = 0;  // "do_not_disturb" → "seconds_left"

  [[nodiscard]] bool Snoozed() const { return DoNotDisturbSecondsLeft > 0; }
};

// A location with an alarm base station or a lighting bridge.
struct HubLocation {
  std::string LocationID;
};

struct Devices {
  std::vector<Camera> Doorbots;
  std::vector<Camera> AuthorizedDoorbots;
  std::vector<Camera> StickupCams;
  std::vector<HubLocation> BaseStations;
  std::vector<HubLocation> BeamsBridges;
  std::vector<Chime> Chimes;
  std::vector<Camera> Other;

  // The doorbots (marked as doorbells), the stickup cameras, then the shared
  // doorbells (marked), each in its list's order.
  [[nodiscard]] std::vector<Camera> Cameras() const;
  // The entries of "other" that are intercom handsets, in list order.
  [[nodiscard]] std::vector<Camera> Intercoms() const;
};

struct Place {
  std::string ID;    // "location_id"
  std::string Name;  // "name"
};

struct LocationMode {
  std::string Mode;  // "disarmed", "home" or "away"; else it cannot be switched
  bool ReadOnly = false;

  [[nodiscard]] bool Switchable() const;
};

// A camera's link and power state from its "health" object; an absent
// optional means the key was missing or unusable.
struct Health {
  std::optional<bool> Connected;
  std::optional<std::int64_t> RSSI;
  std::string RSSICategory;
  std::string PacketLoss;
  std::string Network;
  std::optional<std::int64_t> ACPower;
  std::optional<std::int64_t> Battery;
  std::string BatteryCategory;
  std::string RunMode;

  // One line for logs and pages ("not connected, wifi -62 dBm (good), on
  // mains"); empty when nothing is known.
  [[nodiscard]] std::string Summary() const;
  // Changes when what Summary shows changes, except the RSSI number and the
  // battery percentage.
  [[nodiscard]] std::string key() const;
};

// The device list of a reply's text; every key may be missing.
[[nodiscard]] platform::Result<Devices> DecodeDevices(std::string_view text);
// One camera record of its JSON text.
[[nodiscard]] platform::Result<Camera> DecodeCamera(std::string_view text);

[[nodiscard]] Health HealthOf(const Camera& c);
// 0 to 100, or -1 when the camera has no battery.
[[nodiscard]] int BatteryLevel(const Camera& c);
[[nodiscard]] bool OnBattery(const Camera& c);
[[nodiscard]] bool HasLight(const Camera& c);
[[nodiscard]] bool LightOn(const Camera& c);
[[nodiscard]] bool HasSiren(const Camera& c);
[[nodiscard]] bool SirenOn(const Camera& c);
[[nodiscard]] bool Offline(const Camera& c);
// With motion detection off Ring takes no new pictures of the camera.
[[nodiscard]] bool SnapshotsBlocked(const Camera& c);

}  // namespace brivanta::drivers::ring
