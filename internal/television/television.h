#pragma once
// The HomeKit television every TV-like maker shows: one bridged accessory
// with the information service, a Television (power, the input in front,
// the remote's keys, Status Fault), an optional Television Speaker (mute,
// volume buttons, and an absolute volume where the device has one) and one
// Input Source per input, in the order Home shows them. A maker describes
// its device once (Shape) and answers Home's writes through a Remote; its
// polls show what the device reports through the TV's Show... calls.
//
//   auto tv = television::Build(ids, {.Key = "acme:" + id, .Driver = "acme", .Name = name,
//                                     .Maker = "Acme", .Model = model, .Serial = id,
//                                     .Firmware = saved.Firmware, .Inputs = inputs,
//                                     .Keys = {4, 5, 6, 7, 8, 9, 15},
//                                     .Speaker = television::SpeakerKind::kRelative},
//                               device);            // a std::weak_ptr<Remote>
//   (*tv)->ShowActive(true);                        // in a poll
//   (*tv)->ShowInput("hdmi1");
//
// The services are numbered through the bridge's IDs under the accessory
// key: the Television in the Layout's block ("tv" or "television"), the
// speaker in "speaker", each input in "input:" + its ID;
// the information service is IID 1. The blocks are asked before the AID.
// A paired controller keeps these numbers, so a maker's Layout, once
// shipped, never changes.
//
// Thread-safety: Build on one task; the Show calls on any task (each
// characteristic guards its own value); the Remote's calls run on the
// HomeKit server's tasks, several at once.
// Lifetime: the accessory's handlers hold the Remote weakly; a write after
// it is gone fails with "<driver>: the device is stopped".
// Errors: Build gives the bridge's numbering errors; a write of an Active
// Identifier outside the inputs fails with "<driver>: no input <value>"
// under a strict Layout, and is accepted (ignored, or taken as the first
// input) otherwise; every other write gives the Remote's error.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/value.h"
#include "platform/error.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::television {

// Service types.
inline constexpr std::string_view kTelevision = "D8";
inline constexpr std::string_view kTelevisionSpeaker = "113";
inline constexpr std::string_view kInputSource = "D9";

// The most input sources one television shows; inputs beyond are left out.
inline constexpr std::size_t kMaxInputs = 30;

// Input Source Types Home knows.
enum InputType : std::int64_t {
  kOther = 0,
  kTuner = 2,
  kHDMI = 3,
  kComposite = 4,
  kAirPlay = 8,
  kUSB = 9,
  kApplication = 10,
};

// Remote Key values Home sends.
enum RemoteKeyValue : std::int64_t {
  kArrowUp = 4,
  kArrowDown = 5,
  kArrowLeft = 6,
  kArrowRight = 7,
  kSelect = 8,
  kBack = 9,
  kExit = 10,
  kPlayPause = 11,
  kInformation = 15,
};

// One input as Home shows it; its position in the list, from 1, is its
// Identifier.
struct Input {
  std::string ID;    // the device's own identifier: block "input:" + ID
  std::string Name;  // its Name and Configured Name
  std::int64_t Type = kApplication;
};

enum class SpeakerKind {
  kNone,      // no Television Speaker
  kRelative,  // mute and volume buttons (Volume Control Type 1)
  kAbsolute,  // and a Volume percentage (Volume Control Type 3)
};

// What a maker's device does for Home's writes. Each returns the device's
// error, which refuses the write.
class Remote {
 public:
  virtual ~Remote() = default;
  // Active written: on is true for 1, false for anything else.
  virtual platform::Result<void> Power(bool on) = 0;
  // Active Identifier written with the position of input (already checked).
  virtual platform::Result<void> Select(const Input& input) = 0;
  // Remote Key written (one of the Shape's Keys).
  virtual platform::Result<void> Key(std::int64_t key) = 0;
  // The speaker's Mute written (a value that is not a boolean is false).
  virtual platform::Result<void> Mute(bool mute) = 0;
  // Volume Selector written: up for 0, down for anything else.
  virtual platform::Result<void> VolumeStep(bool up) = 0;
  // Volume written, the percentage as asInt reads it. Only an absolute
  // speaker has a Volume, so a television with none or a relative one never
  // gets this call and needs no override.
  virtual platform::Result<void> Volume(std::int64_t /*percent*/) { return {}; }
  // Power Mode Selection written (Layouts that show it), whatever the value:
  // the device's menu or settings key.
  virtual platform::Result<void> PowerMode() { return {}; }
};

// The characteristics of an Input Source, in the order they are numbered.
enum class InputChar { kName, kConfiguredName, kIdentifier, kType, kConfigured, kVisibility };

// What an Active Identifier outside the shown inputs does.
enum class OtherInput {
  kRefuse,  // refused with "<driver>: no input <value>"; the characteristic is bounded to the inputs
  kIgnore,  // accepted, nothing sent
  kFirst,   // accepted as the first input (a television whose one input is a key)
};

// How one maker's television is numbered and what Home may write to it.
struct Layout {
  std::string_view TelevisionBlock = "tv";
  bool PowerModeSelection = false;  // after Remote Key; writes go to Remote::PowerMode
  bool StatusFault = true;          // last on the Television
  OtherInput Other = OtherInput::kRefuse;
  // Configured Names, Is Configured and the speaker's Active take writes
  // (kept in memory, as Home expects of a television it can rename).
  bool Writable = false;
  bool InputsBeforeSpeaker = false;
  bool VolumeAfterActive = false;  // an absolute speaker's Volume second, not last
  // The block of a television whose one input has no ID of its own; empty
  // gives each input "input:" + its ID.
  std::string_view SingleInputBlock;
  std::array<InputChar, 6> InputOrder{InputChar::kName,       InputChar::kConfiguredName, InputChar::kType,
                                      InputChar::kConfigured, InputChar::kVisibility,     InputChar::kIdentifier};
};

// The receivers' and Roku's layout.
inline constexpr Layout kReceiverLayout{};
// The remote-control TVs' layout (Android TV, LG): block "television",
// Power Mode Selection, the Identifier after the names, any Active
// Identifier accepted.
inline constexpr Layout kRemoteLayout{
    .TelevisionBlock = "television",
    .PowerModeSelection = true,
    .StatusFault = false,
    .Other = OtherInput::kIgnore,
    .Writable = true,
    .InputsBeforeSpeaker = false,
    .VolumeAfterActive = true,
    .SingleInputBlock = {},
    .InputOrder = {InputChar::kName, InputChar::kConfiguredName, InputChar::kIdentifier, InputChar::kType,
                   InputChar::kConfigured, InputChar::kVisibility},
};

// The description of one television.
struct Shape {
  std::string Key;     // the accessory key
  std::string Driver;  // the maker's name, before its errors
  std::string Name;    // the display name
  std::string Maker, Model, Serial;
  std::string Firmware;              // the saved firmware text, shown as lights::firmware reads it
  std::vector<Input> Inputs;         // the first kMaxInputs distinct IDs are shown
  std::vector<std::int64_t> Keys;    // the Remote Key values accepted; empty takes any
  std::int64_t Active = 0;           // the Active shown until the first poll
  SpeakerKind Speaker = SpeakerKind::kNone;
  Layout Numbering = kReceiverLayout;
  // The Active Identifier shown until the first poll, under a Layout that
  // takes other inputs (a refusing one starts at 1).
  std::int64_t ActiveInput = 1;
  std::int64_t Volume = 0;  // an absolute speaker's Volume until the first poll
};

class TV {
 public:
  std::shared_ptr<pellow::hap::Accessory> Accessory;
  // The inputs shown.
  std::vector<Input> Inputs;
  // The characteristics polls keep in step; Mute and Volume are null
  // without a speaker (Volume also with a relative one), Fault without a
  // Status Fault.
  std::shared_ptr<pellow::hap::Characteristic> Active, ActiveIdentifier, Fault, Mute, Volume;

  // The position, from 1, of the input with that ID; 0 when not shown.
  [[nodiscard]] std::size_t Position(std::string_view id) const;

  // A poll's findings, each stored only when it changed (so an unchanged
  // television sends Home no events).
  void ShowActive(bool on) const;
  // The input in front: shown when it is one of Inputs, else left as it was.
  void ShowInput(std::string_view id) const;
  void ShowMute(bool mute) const;
  void ShowVolume(std::int64_t percent) const;
  // Status Fault after a poll; gives ok.
  bool ShowFault(bool ok) const;
};

// A written value as an integer: an integer unchanged, a boolean as 1 or 0,
// a number with a fraction cut toward zero (held within the 64-bit
// integers), anything else 0.
[[nodiscard]] std::int64_t asInt(const pellow::hap::Value& v);

// The television of s, its writes going to remote.
[[nodiscard]] platform::Result<std::shared_ptr<TV>> Build(bridge::IDs& ids, const Shape& s,
                                                          std::weak_ptr<Remote> remote);

}  // namespace brivanta::television
