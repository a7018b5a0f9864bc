#pragma once
// Plain records a camera reports: what it is, its saved views, its alarms,
// its battery and its wake call.
//
// Thread-safety: values.
#include <cstdint>
#include <string>

namespace brivanta::reolink {

// What a camera says of itself.
struct Version {
  std::string Name;
  std::string Model;
  std::string Serial;
  std::string Firmware;
  std::string Hardware;
};

// One saved pan/tilt position; ID 1 to 64.
struct View {
  int ID = 0;
  std::string Name;
  friend bool operator==(const View&, const View&) = default;
};

// What a camera reported.
struct Event {
  bool Motion = false;
  bool Still = false;     // an alarm report whose elements held no motion
  bool Doorbell = false;  // a visitor alarm, or a wake caused by the doorbell
  bool Awake = false;
  bool Asleep = false;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Battery {
  int Percent = 0;  // 0 to 100
  bool Charging = false;
  bool Full = false;  // charging is complete
  bool Low = false;   // the camera says its battery is low
  friend bool operator==(const Battery&, const Battery&) = default;
};

// The address a battery camera calls when it wakes.
struct Webhook {
  bool Enable = false;
  std::string URL;
};

// A reply's XML document and status.
struct Reply {
  std::string xml;
  std::uint16_t status = 0;
};

}  // namespace brivanta::reolink
