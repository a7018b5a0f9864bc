#pragma once
// The plain records the SimpliSafe package shares: what the cloud says of a
// system, its sensors and cameras, one event of the event stream, and the
// saved forms of a token, a system, a sensor and a camera in accounts.json.
//
// Decoding follows the cloud's loose habits: unknown keys are ignored, a
// missing or null key leaves the zero value, keys match without regard to
// case. The saved forms write their keys in the file's order and leave out
// the optional ones when empty.
//
// Thread-safety: plain values and pure functions.
// Errors: the JSON decoder's ("json: cannot decode ...").
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::simplisafe {

// The saved sign-in of one user.
struct Token {
  std::string Access;
  std::string Refresh;
  std::chrono::system_clock::time_point Expires{};
  std::int64_t UserID = 0;

  bool operator==(const Token&) const = default;
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  // A null or absent value is the empty token.
  [[nodiscard]] static platform::Result<Token> fromJSON(const platform::json::OrderedJson& j);
};

struct CameraInfo {
  std::string UUID;
  std::string Model;
  std::string Status;
  struct {
    std::string Name;
    struct {
      std::string Firmware;
      std::string Provider;
    } Admin;
    std::string ShutterOff, ShutterHome, ShutterAway;
  } Settings;
  struct {
    bool PrivacyShutter = false;
    bool Doorbell = false;
    bool Battery = false;
  } Features;

  // Runs on a battery: the battery feature, or the outdoor camera's model.
  [[nodiscard]] bool OnBattery() const;
  // Watched over LiveKit rather than FLV.
  [[nodiscard]] bool LiveKit() const;
  // The form kept in accounts.json: never hidden, never saving its battery.
  [[nodiscard]] struct SavedCamera Saved() const;
};

// One camera of a saved system.
struct SavedCamera {
  std::string UUID;
  std::string Name;
  std::string Model;
  bool Doorbell = false;
  bool Battery = false;
  bool Hidden = false;
  bool SaveBattery = false;

  bool operator==(const SavedCamera&) const = default;
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// One device of a saved system.
struct Sensor {
  std::string Serial;
  int Type = 0;
  std::string Name;
  bool Hidden = false;

  bool operator==(const Sensor&) const = default;
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// One system as the user's entry in accounts.json keeps it.
struct SavedSystem {
  std::int64_t SID = 0;
  std::string Serial;
  std::string Name;
  std::vector<Sensor> Sensors{};
  std::vector<SavedCamera> Cameras{};

  bool operator==(const SavedSystem&) const = default;
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  [[nodiscard]] static platform::Result<SavedSystem> fromJSON(const platform::json::OrderedJson& j);
};

// A system's live record.
struct Base {
  std::string Serial;
  std::string AlarmState;
  bool IsAlarming = false;
  int Version = 0;
  bool PowerOutage = false;
  bool IsOffline = false;
  std::vector<CameraInfo> Cameras;
};

// One system (subscription) as the API lists it.
struct Subscription {
  std::int64_t SID = 0;
  int Status = 0;
  std::int64_t Activated = 0;
  struct {
    std::string Account;
    std::string Street;
    Base System;
  } Location;
};

struct SensorStatus {
  bool Triggered = false, SmokeTriggered = false, COTriggered = false, Tamper = false, Malfunction = false;
  std::optional<double> Temperature;  // degrees Fahrenheit
  std::optional<std::int64_t> LockState;
  std::int64_t LockJamState = 0;
  bool LockLowBattery = false;
};

// One sensor as the API lists it.
struct SensorInfo {
  std::string Serial;
  int Type = 0;
  std::string Name;
  SensorStatus Status;
  struct {
    bool LowBattery = false;
    bool Offline = false;
  } Flags;
};

struct EventVideo {
  std::string Timestamp;                     // the JSON number's decimal text
  std::map<std::string, std::string> Links;  // link name → "href"
};

// One event of the event stream or of the event list.
struct Event {
  int CID = 0;
  std::string Type;
  std::int64_t SID = 0;
  std::string SensorSerial;
  int SensorType = 0;
  std::map<std::string, EventVideo> Video;
  struct {
    std::string MainCamera;
  } Internal;
};

// Decoders of the cloud's replies, from their JSON text.
[[nodiscard]] platform::Result<Event> decodeEvent(std::string_view text);
[[nodiscard]] platform::Result<std::vector<Event>> decodeEvents(std::string_view text);  // {"events": [...]}
[[nodiscard]] platform::Result<std::vector<Subscription>> decodeSubscriptions(std::string_view text);
[[nodiscard]] platform::Result<Subscription> decodeSubscription(std::string_view text);
[[nodiscard]] platform::Result<std::vector<SensorInfo>> decodeSensors(std::string_view text);

// The picture of an event for one camera.
struct Picture {
  std::string Link;  // empty: the event has none
  std::chrono::system_clock::time_point Taken{};
};
// The event's picture link for camera uuid, which must be an https address on
// domain or a host under it; an empty link when there is none.
[[nodiscard]] Picture pictureLink(std::string_view uuid, const Event& e, std::string_view domain);
// Whether url is an https address on domain or a host under it.
[[nodiscard]] bool onDomain(std::string_view url, std::string_view domain);

}  // namespace brivanta::drivers::simplisafe
