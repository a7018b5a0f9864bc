#pragma once
// Named constructors for every characteristic the program's drivers,
// cameras, bridge and lights use, so that type, format, permissions, unit,
// bounds and initial value are decided in one place; and the ready-made
// services: accessory information (NewInfo), protocol information
// (NewProtocolInfo) and the buttons of a programmable switch (Buttons, Press).
//
// Every characteristic comes with IID 0 (the caller or Accessory::Number
// assigns it), no handlers, MaxLen 0 and no valid values unless its
// constructor takes them. Nothing here is bound to a server.
//
// Thread-safety: the functions keep no state.
// Errors: only Buttons fails ("hap: 1 to 255 buttons", "hap: unknown press").
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"
#include "platform/error.h"

namespace pellow::hap {

using CharPtr = std::shared_ptr<Characteristic>;
using ServicePtr = std::shared_ptr<Service>;
using Bytes = std::span<const std::uint8_t>;
using ValidList = std::vector<std::int64_t>;

// A characteristic of that type, format and permissions holding
// normalize(format, value).
[[nodiscard]] CharPtr NewChar(std::string type, std::string format, std::vector<std::string> perms, const Input& value);
// A "tlv8" characteristic holding the base64 text of the bytes ("" for none).
[[nodiscard]] CharPtr TLV(std::string type, Bytes value, std::vector<std::string> perms);

// Enumerations ("uint8", Min 0, Step 1).
[[nodiscard]] CharPtr Active();
[[nodiscard]] CharPtr InUse();
[[nodiscard]] CharPtr ProgramMode();
[[nodiscard]] CharPtr ValveType(std::int64_t kind);
[[nodiscard]] CharPtr IsConfigured();
[[nodiscard]] CharPtr StatusFault();
[[nodiscard]] CharPtr LeakDetected();
[[nodiscard]] CharPtr ContactState();
[[nodiscard]] CharPtr CurrentHumidifierState();
[[nodiscard]] CharPtr TargetHumidifierState(ValidList valid = {});
[[nodiscard]] CharPtr SecurityCurrentState();
[[nodiscard]] CharPtr SecurityTargetState(ValidList valid = {});
[[nodiscard]] CharPtr StatusLowBattery();
[[nodiscard]] CharPtr ChargingState();
[[nodiscard]] CharPtr ThirdPartyCameraActive();
[[nodiscard]] CharPtr SwitchEvent(ValidList valid = {});
[[nodiscard]] CharPtr SmokeDetected();
[[nodiscard]] CharPtr CODetected();
[[nodiscard]] CharPtr OccupancyDetected();
[[nodiscard]] CharPtr LockCurrentState();
[[nodiscard]] CharPtr LockTargetState();
[[nodiscard]] CharPtr CurrentHeatingCooling();
[[nodiscard]] CharPtr TargetHeatingCooling(ValidList valid = {});
[[nodiscard]] CharPtr DisplayUnits(ValidList valid = {});
[[nodiscard]] CharPtr ServiceLabelNamespace();
[[nodiscard]] CharPtr HomeKitCameraActive();
[[nodiscard]] CharPtr EventSnapshotsActive();
[[nodiscard]] CharPtr PeriodicSnapshotsActive();
[[nodiscard]] CharPtr RecordingAudioActive();

// A television's characteristics: read-only enumerations unless said.
// Active Identifier ("uint32", 1 to count, or 1 to 1 with no inputs; "pr pw
// ev"; starts at 1).
[[nodiscard]] CharPtr ActiveIdentifier(std::int64_t count);
[[nodiscard]] CharPtr SleepDiscoveryMode();               // "E8", 0 to 1, starts at 1
[[nodiscard]] CharPtr RemoteKey(ValidList valid);          // "E1", "pw" only, the keys accepted
[[nodiscard]] CharPtr SpeakerActive();                     // "B0", "pr ev", 1, no bounds
[[nodiscard]] CharPtr VolumeControlType(std::int64_t kind);  // "E9", 0 to 3 (1 relative, 3 absolute)
[[nodiscard]] CharPtr VolumeSelector();                    // "EA", "pw" only, 0 up or 1 down
[[nodiscard]] CharPtr InputSourceType(std::int64_t kind);  // "DB", 0 to 10
[[nodiscard]] CharPtr InputConfigured();                   // "D6", "pr ev", starts at 1
[[nodiscard]] CharPtr CurrentVisibilityState();            // "135", 0 shown, 1 hidden
[[nodiscard]] CharPtr Identifier(std::int64_t id);         // "E6", "uint32", "pr"

// Percentages ("float", 0 to 100, Step 1).
[[nodiscard]] CharPtr CurrentHumidity();
[[nodiscard]] CharPtr HumidifierThreshold();
[[nodiscard]] CharPtr RotationSpeed();
[[nodiscard]] CharPtr WaterLevel();

// Durations ("uint32" seconds, 0 to 3600).
[[nodiscard]] CharPtr SetDuration();
[[nodiscard]] CharPtr RemainingDuration();

// Booleans.
[[nodiscard]] CharPtr On();
[[nodiscard]] CharPtr MotionDetected();
[[nodiscard]] CharPtr StatusActive();
[[nodiscard]] CharPtr ManuallyDisabled();
[[nodiscard]] CharPtr Mute();
[[nodiscard]] CharPtr OutletInUse();
[[nodiscard]] CharPtr OperatingModeIndicator();
[[nodiscard]] CharPtr StreamingEnabled();
[[nodiscard]] CharPtr MotionEnabled();

// Numbers with bounds of their own.
[[nodiscard]] CharPtr ServiceLabelIndex(std::int64_t index);
[[nodiscard]] CharPtr BatteryLevel();
[[nodiscard]] CharPtr Volume();
[[nodiscard]] CharPtr Brightness();
[[nodiscard]] CharPtr CurrentTemperature();
[[nodiscard]] CharPtr Hue();
[[nodiscard]] CharPtr Saturation();
// Mired bounds; 0 or less gives 140 and 500. Starts half-way.
[[nodiscard]] CharPtr ColorTemperature(std::int64_t min, std::int64_t max);
// Celsius bounds; 0 or less gives 10 and 38. Starts at the minimum.
[[nodiscard]] CharPtr TargetTemperature(double min, double max);
[[nodiscard]] CharPtr WebRTCActiveSessions();
[[nodiscard]] CharPtr ActiveTransitionCount();

// Texts.
[[nodiscard]] CharPtr Name(std::string name);
[[nodiscard]] CharPtr Version(std::string version);
[[nodiscard]] CharPtr ConfiguredName(std::string name);
// A Configured Name Home shows but cannot rename ("pr ev").
[[nodiscard]] CharPtr FixedConfiguredName(std::string name);
[[nodiscard]] CharPtr SensorUUID(Bytes uuid16);

// TLV8 values: those taking bytes start with them, the others empty.
[[nodiscard]] CharPtr SupportedVideo(Bytes b);
[[nodiscard]] CharPtr SupportedAudio(Bytes b);
[[nodiscard]] CharPtr SupportedRTP(Bytes b);
[[nodiscard]] CharPtr SelectedStream();
[[nodiscard]] CharPtr SetupEndpoints();
[[nodiscard]] CharPtr StreamingStatus(Bytes b);
[[nodiscard]] CharPtr SupportedDataStream(Bytes b);
[[nodiscard]] CharPtr SetupDataStream();
[[nodiscard]] CharPtr SupportedRecording(Bytes b);
[[nodiscard]] CharPtr SupportedVideoRecording(Bytes b);
[[nodiscard]] CharPtr SupportedAudioRecording(Bytes b);
[[nodiscard]] CharPtr SelectedRecording();
[[nodiscard]] CharPtr CapabilitiesConfig(Bytes b);
[[nodiscard]] CharPtr CameraZones();
[[nodiscard]] CharPtr SupportedVideoTiers(Bytes b);
[[nodiscard]] CharPtr SupportedAudioTiers(Bytes b);
[[nodiscard]] CharPtr RTPStreamingControl();
[[nodiscard]] CharPtr WebRTCControl(std::string type);
[[nodiscard]] CharPtr WebRTCSupportedVideo(Bytes b);
[[nodiscard]] CharPtr WebRTCSupportedAudio(Bytes b);
[[nodiscard]] CharPtr ContributingSensors(Bytes b);
[[nodiscard]] CharPtr SupportedTransitions();
[[nodiscard]] CharPtr TransitionControl();

// The accessory-information service ("3E", IID 1): identify, manufacturer,
// model, name, serial number and firmware revision, with defaults for the
// empty texts except the name. Writing identify runs info.Identify if set.
[[nodiscard]] ServicePtr NewInfo(Info info);
// The protocol-information service ("A2") with the version "1.1.0".
[[nodiscard]] ServicePtr NewProtocolInfo();

struct ButtonSet {
  ServicePtr Label;                 // "CC" with the label namespace
  std::vector<ServicePtr> Buttons;  // "89" each, in name order, indexed from 1
};
// The services of a programmable switch with one button per name; kinds are
// the press kinds the buttons accept (0 single, 1 double, 2 long; none means
// any of them).
[[nodiscard]] platform::Result<ButtonSet> Buttons(const std::vector<std::string>& names, const ValidList& kinds);
// Reports a press of kind on a button service: an event to every subscribed
// controller, queued behind earlier presses. False when the service has no
// switch event or the kind is not accepted.
bool Press(const Service& button, std::int64_t kind);

}  // namespace pellow::hap
