#include "pellow/hap/chars.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/json.h"

namespace pellow::hap {
namespace {

using Perms = std::vector<std::string>;

const Perms kR{"pr"};
const Perms kRE{"pr", "ev"};
const Perms kRWE{"pr", "pw", "ev"};
const Perms kRWET{"pr", "pw", "ev", "tw"};
const Perms kRW{"pr", "pw"};
const Perms kRWR{"pr", "pw", "wr"};
const Perms kW{"pw"};

CharPtr stringChar(std::string type, std::string text) { return NewChar(std::move(type), "string", kR, text); }

CharPtr enumChar(std::string type, std::int64_t max, const Perms& p) {
  CharPtr c = NewChar(std::move(type), "uint8", p, 0);
  c->Min = 0;
  c->Max = static_cast<double>(max);
  c->Step = 1;
  return c;
}

// An enumeration whose first value is set as it stands.
CharPtr enumSet(std::string type, std::int64_t max, const Perms& p, std::int64_t value) {
  CharPtr c = enumChar(std::move(type), max, p);
  c->store(value);
  return c;
}

CharPtr secondsChar(std::string type, const Perms& p) {
  CharPtr c = NewChar(std::move(type), "uint32", p, 0);
  c->Unit = "seconds";
  c->Min = 0;
  c->Max = 3600;
  c->Step = 1;
  return c;
}

CharPtr percentChar(std::string type, const Perms& p) {
  CharPtr c = NewChar(std::move(type), "float", p, 0);
  c->Unit = "percentage";
  c->Min = 0;
  c->Max = 100;
  c->Step = 1;
  return c;
}

CharPtr toggle(std::string type, bool timed) {
  CharPtr c = enumSet(std::move(type), 1, timed ? kRWET : kRWE, 1);
  return c;
}

CharPtr onOff(std::string type) { return NewChar(std::move(type), "bool", kRWET, true); }

CharPtr numeric(std::string type, std::string format, const Perms& p, std::string unit, std::optional<double> min,
                std::optional<double> max, std::optional<double> step, const Input& value) {
  CharPtr c = NewChar(std::move(type), std::move(format), p, value);
  c->Unit = std::move(unit);
  c->Min = min;
  c->Max = max;
  c->Step = step;
  return c;
}

std::string def(std::string s, std::string_view d) { return s.empty() ? std::string(d) : s; }

std::int64_t firstOr0(const ValidList& v) { return v.empty() ? 0 : v.front(); }

}  // namespace

CharPtr NewChar(std::string type, std::string format, std::vector<std::string> perms, const Input& value) {
  auto c = std::make_shared<Characteristic>();
  c->Type = std::move(type);
  c->Format = std::move(format);
  c->Perms = std::move(perms);
  c->store(normalize(c->Format, value));
  return c;
}

CharPtr TLV(std::string type, Bytes value, std::vector<std::string> perms) {
  return NewChar(std::move(type), "tlv8", std::move(perms), value);
}

CharPtr Active() {
  CharPtr c = enumChar("B0", 1, kRWE);
  c->ValidValues = {0, 1};
  return c;
}
CharPtr InUse() { return enumChar("D2", 1, kRE); }
CharPtr ProgramMode() { return enumChar("D1", 2, kRE); }
CharPtr ValveType(std::int64_t kind) { return enumSet("D5", 3, kRE, kind); }
CharPtr IsConfigured() { return enumSet("D6", 1, kRWE, 1); }
CharPtr StatusFault() { return enumChar("77", 1, kRE); }
CharPtr LeakDetected() { return enumChar("70", 1, kRE); }
CharPtr ContactState() { return enumChar("6A", 1, kRE); }
CharPtr CurrentHumidifierState() { return enumChar("B3", 3, kRE); }
CharPtr TargetHumidifierState(ValidList valid) {
  CharPtr c = enumSet("B4", 2, kRWE, firstOr0(valid));
  c->ValidValues = std::move(valid);
  return c;
}
CharPtr SecurityCurrentState() { return enumSet("66", 4, kRE, 3); }
CharPtr SecurityTargetState(ValidList valid) {
  CharPtr c = enumSet("67", 3, kRWE, 3);
  c->ValidValues = std::move(valid);
  return c;
}
CharPtr StatusLowBattery() { return enumChar("79", 1, kRE); }
CharPtr ChargingState() { return enumChar("8F", 2, kRE); }
CharPtr ThirdPartyCameraActive() { return enumSet("21C", 1, kRE, 1); }
CharPtr SwitchEvent(ValidList valid) {
  CharPtr c = enumChar("73", 2, kRE);
  c->ValidValues = std::move(valid);
  c->store(Value{});
  return c;
}
CharPtr SmokeDetected() { return enumChar("76", 1, kRE); }
CharPtr CODetected() { return enumChar("69", 1, kRE); }
CharPtr OccupancyDetected() { return enumChar("71", 1, kRE); }
CharPtr LockCurrentState() { return enumSet("1D", 3, kRE, 3); }
CharPtr LockTargetState() { return enumChar("1E", 1, kRWE); }
CharPtr CurrentHeatingCooling() { return enumChar("F", 2, kRE); }
CharPtr TargetHeatingCooling(ValidList valid) {
  CharPtr c = enumChar("33", 3, kRWE);
  c->ValidValues = std::move(valid);
  return c;
}
CharPtr DisplayUnits(ValidList valid) {
  CharPtr c = enumSet("36", 1, kRWE, firstOr0(valid));
  c->ValidValues = std::move(valid);
  return c;
}
CharPtr ServiceLabelNamespace() {
  CharPtr c = enumSet("CD", 1, kR, 1);
  c->ValidValues = {0, 1};
  return c;
}
CharPtr HomeKitCameraActive() { return toggle("21B", false); }
CharPtr EventSnapshotsActive() { return toggle("223", false); }
CharPtr PeriodicSnapshotsActive() { return toggle("225", false); }
CharPtr RecordingAudioActive() {
  CharPtr c = toggle("226", true);
  c->store(std::int64_t{0});
  return c;
}

CharPtr CurrentHumidity() { return percentChar("10", kRE); }
CharPtr HumidifierThreshold() { return percentChar("CA", kRWE); }
CharPtr RotationSpeed() { return percentChar("29", kRWE); }
CharPtr WaterLevel() { return percentChar("B5", kRE); }

CharPtr SetDuration() { return secondsChar("D3", kRWE); }
CharPtr RemainingDuration() { return secondsChar("D4", kRE); }

CharPtr On() { return NewChar("25", "bool", kRWE, false); }
CharPtr MotionDetected() { return NewChar("22", "bool", kRE, false); }
CharPtr StatusActive() { return NewChar("75", "bool", kRE, true); }
CharPtr ManuallyDisabled() { return NewChar("227", "bool", kRE, false); }
CharPtr ActiveIdentifier(std::int64_t count) {
  CharPtr c = numeric("E7", "uint32", kRWE, "", 1, static_cast<double>(std::max<std::int64_t>(count, 1)), 1, 1);
  return c;
}
CharPtr SleepDiscoveryMode() { return enumSet("E8", 1, kRE, 1); }
CharPtr RemoteKey(ValidList valid) {
  CharPtr c = NewChar("E1", "uint8", kW, 0);
  c->ValidValues = std::move(valid);
  return c;
}
CharPtr SpeakerActive() { return NewChar("B0", "uint8", kRE, 1); }
CharPtr VolumeControlType(std::int64_t kind) { return enumSet("E9", 3, kRE, std::clamp<std::int64_t>(kind, 0, 3)); }
CharPtr VolumeSelector() {
  CharPtr c = NewChar("EA", "uint8", kW, 0);
  c->ValidValues = {0, 1};
  return c;
}
CharPtr InputSourceType(std::int64_t kind) { return enumSet("DB", 10, kRE, std::clamp<std::int64_t>(kind, 0, 10)); }
CharPtr InputConfigured() { return enumSet("D6", 1, kRE, 1); }
CharPtr CurrentVisibilityState() { return enumChar("135", 1, kRE); }
CharPtr Identifier(std::int64_t id) { return NewChar("E6", "uint32", kR, id); }

CharPtr Mute() { return NewChar("11A", "bool", kRWE, false); }
CharPtr OutletInUse() { return NewChar("26", "bool", kRE, false); }
CharPtr OperatingModeIndicator() { return onOff("21D"); }
CharPtr StreamingEnabled() { return onOff("8041"); }
CharPtr MotionEnabled() { return onOff("8087"); }

CharPtr ServiceLabelIndex(std::int64_t index) { return numeric("CB", "uint8", kR, "", 1, 255, 1, index); }
CharPtr BatteryLevel() { return numeric("68", "uint8", kRE, "percentage", 0, 100, 1, 0); }
CharPtr Volume() { return numeric("119", "uint8", kRWE, "percentage", 0, 100, 1, 100); }
CharPtr Brightness() { return numeric("8", "int", kRWE, "percentage", 0, 100, 1, 100); }
CharPtr CurrentTemperature() { return numeric("11", "float", kRE, "celsius", -270, 100, 0.1, 0.0); }
CharPtr Hue() { return numeric("13", "float", kRWE, "arcdegrees", 0, 360, std::nullopt, 0.0); }
CharPtr Saturation() { return numeric("2F", "float", kRWE, "percentage", 0, 100, 1, 0.0); }
CharPtr ColorTemperature(std::int64_t min, std::int64_t max) {
  if (min <= 0) min = 140;
  if (max <= 0) max = 500;
  return numeric("CE", "int", kRWE, "", static_cast<double>(min), static_cast<double>(max), 1,
                 min + (max - min) / 2);
}
CharPtr TargetTemperature(double min, double max) {
  if (min <= 0) min = 10;
  if (max <= 0) max = 38;
  return numeric("35", "float", kRWE, "celsius", min, max, 0.1, min);
}
CharPtr WebRTCActiveSessions() { return numeric("8057", "uint8", kRE, "", 0, 255, std::nullopt, 0); }
CharPtr ActiveTransitionCount() {
  return numeric("24B", "uint8", kRE, "", std::nullopt, std::nullopt, std::nullopt, 0);
}

CharPtr Name(std::string name) { return stringChar("23", std::move(name)); }
CharPtr Version(std::string version) { return stringChar("37", std::move(version)); }
CharPtr ConfiguredName(std::string name) { return NewChar("E3", "string", kRWE, std::move(name)); }
CharPtr FixedConfiguredName(std::string name) { return NewChar("E3", "string", kRE, std::move(name)); }
CharPtr SensorUUID(Bytes uuid16) { return NewChar("805B", "data", kR, uuid16); }

CharPtr SupportedVideo(Bytes b) { return TLV("114", b, kR); }
CharPtr SupportedAudio(Bytes b) { return TLV("115", b, kR); }
CharPtr SupportedRTP(Bytes b) { return TLV("116", b, kR); }
CharPtr SelectedStream() { return TLV("117", {}, kRW); }
CharPtr SetupEndpoints() { return TLV("118", {}, kRW); }
CharPtr StreamingStatus(Bytes b) { return TLV("120", b, kRE); }
CharPtr SupportedDataStream(Bytes b) { return TLV("130", b, kR); }
CharPtr SetupDataStream() { return TLV("131", {}, kRWR); }
CharPtr SupportedRecording(Bytes b) { return TLV("205", b, kRE); }
CharPtr SupportedVideoRecording(Bytes b) { return TLV("206", b, kRE); }
CharPtr SupportedAudioRecording(Bytes b) { return TLV("207", b, kRE); }
CharPtr SelectedRecording() { return TLV("209", {}, kRWE); }
CharPtr CapabilitiesConfig(Bytes b) { return TLV("8011", b, kR); }
CharPtr CameraZones() { return TLV("8022", {}, kRW); }
CharPtr SupportedVideoTiers(Bytes b) { return TLV("8043", b, kRE); }
CharPtr SupportedAudioTiers(Bytes b) { return TLV("8044", b, kRE); }
CharPtr RTPStreamingControl() { return TLV("8045", {}, kRWR); }
CharPtr WebRTCControl(std::string type) { return TLV(std::move(type), {}, kRWR); }
CharPtr WebRTCSupportedVideo(Bytes b) { return TLV("8059", b, kRE); }
CharPtr WebRTCSupportedAudio(Bytes b) { return TLV("805A", b, kRE); }
CharPtr ContributingSensors(Bytes b) { return TLV("8086", b, kRE); }
CharPtr SupportedTransitions() { return TLV("144", {}, kR); }
CharPtr TransitionControl() { return TLV("143", {}, kRWR); }

ServicePtr NewInfo(Info info) {
  auto s = std::make_shared<Service>();
  s->Type = "3E";
  s->IID = 1;
  CharPtr identify = NewChar("14", "bool", {"pw"}, false);
  identify->OnWrite = [action = std::move(info.Identify)](const Value&) -> platform::Result<void> {
    if (action) action();
    return {};
  };
  s->Chars = {
      identify,
      stringChar("20", def(std::move(info.Manufacturer), "Default-Manufacturer")),
      stringChar("21", def(std::move(info.Model), "Default-Model")),
      stringChar("23", std::move(info.Name)),
      stringChar("30", def(std::move(info.Serial), "Default-SerialNumber")),
      stringChar("52", def(std::move(info.Firmware), "1.0.0")),
  };
  return s;
}

ServicePtr NewProtocolInfo() {
  auto s = std::make_shared<Service>();
  s->Type = "A2";
  s->Chars = {stringChar("37", "1.1.0")};
  return s;
}

platform::Result<ButtonSet> Buttons(const std::vector<std::string>& names, const ValidList& kinds) {
  if (names.empty() || names.size() > 255) return platform::Fail("hap: 1 to 255 buttons");
  for (std::int64_t k : kinds) {
    if (static_cast<std::uint64_t>(k) > 2) return platform::Fail("hap: unknown press");
  }
  ButtonSet set;
  set.Label = std::make_shared<Service>();
  set.Label->Type = "CC";
  set.Label->Chars = {ServiceLabelNamespace()};
  std::int64_t index = 1;
  for (const std::string& name : names) {
    auto b = std::make_shared<Service>();
    b->Type = "89";
    b->Chars = {Name(name), SwitchEvent(kinds), ServiceLabelIndex(index++)};
    set.Buttons.push_back(std::move(b));
  }
  return set;
}

bool Press(const Service& button, std::int64_t kind) {
  CharPtr c = button.Char("73");
  if (c == nullptr || static_cast<std::uint64_t>(kind) > 2) return false;
  if (!c->ValidValues.empty() && std::find(c->ValidValues.begin(), c->ValidValues.end(), kind) == c->ValidValues.end()) {
    return false;
  }
  c->Send(kind);
  return true;
}

}  // namespace pellow::hap
