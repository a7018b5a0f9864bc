#pragma once
// Plain records a camera reports: what it is, its saved views, its alarms,
// its battery, its wake call, its user-facing settings and its mail alerts.
//
// Thread-safety: values.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

// One allowed value of a "choice" setting: as the camera's document writes
// it, and as shown.
struct Choice {
  std::string Value;
  std::string Label;
  friend bool operator==(const Choice&, const Choice&) = default;
};

// One user-facing camera setting, as shown and as changed. Kind is
// "choice", "number", "check" or "action".
struct Setting {
  std::string Key;    // the key of a change request, e.g. "bright"
  std::string Group;  // "Picture", "Lights", "Motion", "Sound", "Video" or "Clock"
  std::string Label;
  std::string Help;  // may be empty
  std::string Kind;
  std::int64_t Min = 0;  // inclusive bounds of a "number"
  std::int64_t Max = 0;
  std::vector<reolink::Choice> Choices;
  std::string Value;  // as read from the camera
  friend bool operator==(const Setting&, const Setting&) = default;
};

// A camera's mail settings. SenderMax and PasswordMax are the camera's
// limits (0: none given) and are never written back.
struct Email {
  std::string Server;
  std::string User;
  std::string Password;
  std::array<std::string, 3> To;  // an empty text is an unused slot
  int Port = 0;
  std::string Nickname;
  bool Attachment = false;
  std::string AttachmentType;  // "picture", "video" or "none"
  std::string TextType;        // "withText" or "noText"
  bool SSL = false;
  int Interval = 30;
  int SenderMax = 0;
  int PasswordMax = 0;
  friend bool operator==(const Email&, const Email&) = default;
};

// One kind of alert and the hours of the week (168 characters, "1" = mails
// during that hour) at which the camera mails it.
struct EmailSlot {
  std::string Type;  // e.g. "MD"
  std::string Hours;
  friend bool operator==(const EmailSlot&, const EmailSlot&) = default;
};

// The Hours of a slot that mails at every hour of the week.
inline const std::string AllHours(168, '1');

// A camera's mail schedule.
struct EmailTask {
  bool Enable = false;
  std::vector<EmailSlot> Slots;
  friend bool operator==(const EmailTask&, const EmailTask&) = default;
};

}  // namespace brivanta::reolink
